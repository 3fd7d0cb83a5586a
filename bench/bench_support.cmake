# What the benchmarks share: the movies they keep in build/bench/bench-data,
# made once, and timing and running the reference tools (bench_support.h).
add_library(bench_support STATIC bench_support.cpp bench_support.h)
target_include_directories(bench_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(bench_support PRIVATE ZORVAN_BUILD_DIR="${CMAKE_BINARY_DIR}"
  ZORVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(bench_support PUBLIC Qt6::Core)
zorvan_warnings(bench_support)
