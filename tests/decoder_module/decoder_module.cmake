# The module's codec choice is checked against libavformat's own lookup.
pkg_check_modules(ZORVAN_TEST_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
zorvan_add_qtest(NAME test_decoder_module SOURCES test_decoder_module.cpp
  LIBS common_ddmodule test_movie_fixture PkgConfig::ZORVAN_TEST_AVFORMAT TIMEOUT 300)

zorvan_add_qtest(NAME test_decoder_threads SOURCES test_decoder_threads.cpp
  LIBS common_ddmodule test_movie_fixture TSAN TIMEOUT 300)

zorvan_add_qtest(NAME test_clean_files SOURCES test_clean_files.cpp
  LIBS common_ddmodule moviefileparser test_support TIMEOUT 300)
if(TARGET test_clean_files)
  add_dependencies(test_clean_files decoder_module)
endif()
