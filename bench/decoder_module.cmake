# Decoding speed of the decoder module through its host, against the ffmpeg
# tool. Run: build/bench/benchmarks/bench_decoder [MOVIE]
pkg_check_modules(ZORVAN_BENCH_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
add_executable(bench_decoder bench_decoder.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/movie_fixture.cpp)
set_target_properties(bench_decoder PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
target_include_directories(bench_decoder PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(bench_decoder PRIVATE ZORVAN_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(bench_decoder PRIVATE common_ddmodule bench_support Qt6::Core PkgConfig::ZORVAN_BENCH_AVFORMAT)
zorvan_warnings(bench_decoder)
