# Movies made by the ffmpeg tool, split into packets with libavformat (tests
# and benchmarks only; the product links FFmpeg only inside the module).
if(ZORVAN_BUILD_TESTS)
  pkg_check_modules(ZORVAN_TEST_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
  add_library(test_movie_fixture STATIC movie_fixture.cpp movie_fixture.h)
  target_include_directories(test_movie_fixture PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_movie_fixture PUBLIC Qt6::Core PRIVATE PkgConfig::ZORVAN_TEST_AVFORMAT)
  zorvan_warnings(test_movie_fixture)
endif()

zorvan_add_qtest(NAME test_decoder_module SOURCES test_decoder_module.cpp
  LIBS common_ddmodule test_movie_fixture TIMEOUT 300)

zorvan_add_qtest(NAME test_decoder_threads SOURCES test_decoder_threads.cpp
  LIBS common_ddmodule test_movie_fixture TSAN TIMEOUT 300)
