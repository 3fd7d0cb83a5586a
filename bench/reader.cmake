# Reading every packet of a 10-minute 720p movie, one reader and the
# read-ahead reader, beside ffmpeg's stream copy.
add_executable(bench_reader bench_reader.cpp)
target_link_libraries(bench_reader PRIVATE moviefileparser_buffered moviefileparser)
target_compile_definitions(bench_reader PRIVATE ZORVAN_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data"
  ZORVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
zorvan_warnings(bench_reader)
