zorvan_add_qtest(NAME test_riff_records SOURCES test_riff_records.cpp LIBS moviefileparser)
zorvan_add_qtest(NAME test_avi_index SOURCES test_avi_index.cpp LIBS moviefileparser)
zorvan_add_qtest(NAME test_avi_file SOURCES test_avi_file.cpp LIBS moviefileparser)
zorvan_add_qtest(NAME test_movie_file SOURCES test_movie_file.cpp LIBS moviefileparser)
zorvan_add_qtest(NAME test_avi_ffmpeg SOURCES test_avi_ffmpeg.cpp LIBS moviefileparser TIMEOUT 600)
zorvan_add_qtest(NAME test_avi_reader SOURCES test_avi_reader.cpp LIBS moviefileparser)
zorvan_add_qtest(NAME test_avi_reader_threads SOURCES test_avi_reader_threads.cpp LIBS moviefileparser TSAN)
zorvan_add_qtest(NAME test_buffered_reader SOURCES test_buffered_reader.cpp
  LIBS moviefileparser_buffered moviefileparser TSAN)
zorvan_add_qtest(NAME test_reader_fixtures SOURCES test_reader_fixtures.cpp
  LIBS moviefileparser_buffered moviefileparser TIMEOUT 600)
zorvan_add_qtest(NAME test_readers_agree SOURCES test_readers_agree.cpp
  LIBS moviefileparser_buffered moviefileparser TSAN TIMEOUT 600)
zorvan_add_qtest(NAME test_reader_sees_writes SOURCES test_reader_sees_writes.cpp LIBS moviefileparser)
zorvan_add_qtest(NAME test_readers_first_lock SOURCES test_readers_first_lock.cpp LIBS moviefileparser TSAN)
