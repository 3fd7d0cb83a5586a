# Reading every packet of a 10-minute 720p movie, one reader and the
# read-ahead reader, beside ffmpeg's stream copy.
add_executable(bench_reader bench_reader.cpp)
target_link_libraries(bench_reader PRIVATE moviefileparser_buffered moviefileparser bench_support)
zorvan_warnings(bench_reader)
