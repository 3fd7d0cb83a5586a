# bench_display_shrink: the video display's picture shrinker beside
# swscale's bilinear scaler (what it replaces) on the same I420 pictures and
# shapes. scripts/build bench, then build/bench/bench/bench_display_shrink [ROUNDS].
pkg_check_modules(ZORVAN_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
add_executable(bench_display_shrink display_shrink.cpp)
set_target_properties(bench_display_shrink PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_display_shrink PRIVATE player_display PkgConfig::ZORVAN_BENCH_SWSCALE)
zorvan_warnings(bench_display_shrink)
