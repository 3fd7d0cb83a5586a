# Opening and indexing a 10-minute 720p movie beside ffprobe.
add_executable(bench_movie_open movie_open.cpp)
target_link_libraries(bench_movie_open PRIVATE moviefileparser bench_support)
zorvan_warnings(bench_movie_open)
