zorvan_add_qtest(NAME test_decoder_module SOURCES test_decoder_module.cpp
  LIBS common_ddmodule test_movie_fixture TIMEOUT 300)

zorvan_add_qtest(NAME test_decoder_threads SOURCES test_decoder_threads.cpp
  LIBS common_ddmodule test_movie_fixture TSAN TIMEOUT 300)
