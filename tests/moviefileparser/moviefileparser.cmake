zorvan_add_qtest(NAME test_riff_records SOURCES test_riff_records.cpp avi_builder.h LIBS moviefileparser)
zorvan_add_qtest(NAME test_avi_index SOURCES test_avi_index.cpp avi_builder.h LIBS moviefileparser)
zorvan_add_qtest(NAME test_avi_file SOURCES test_avi_file.cpp avi_builder.h LIBS moviefileparser)
zorvan_add_qtest(NAME test_movie_file SOURCES test_movie_file.cpp LIBS moviefileparser)
