# Time to fill the navigation grid against the ffmpeg tool.
# Run: build/bench/benchmarks/bench_thumbnails [MOVIE]
add_executable(bench_thumbnails bench_thumbnails.cpp)
set_target_properties(bench_thumbnails PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
target_compile_definitions(bench_thumbnails PRIVATE ZORVAN_BUILD_DIR="${CMAKE_BINARY_DIR}"
  ZORVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(bench_thumbnails PRIVATE player_thumbnails common_threads common_ddmodule bench_support Qt6::Core)
add_dependencies(bench_thumbnails decoder_module)
zorvan_warnings(bench_thumbnails)
