# Opening and indexing a 10-minute 720p movie beside ffprobe.
add_executable(bench_movie_open movie_open.cpp)
target_link_libraries(bench_movie_open PRIVATE moviefileparser)
target_compile_definitions(bench_movie_open PRIVATE ZORVAN_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data")
zorvan_warnings(bench_movie_open)
