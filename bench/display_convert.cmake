# bench_display_convert: the video display's YUV 4:2:0 to RGB converter beside
# swscale's unscaled conversion (what it replaces) on the same pictures and
# shapes. scripts/build bench, then build/bench/bench/bench_display_convert [ROUNDS].
pkg_check_modules(ZORVAN_BENCH_CONVERT_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
add_executable(bench_display_convert display_convert.cpp)
set_target_properties(bench_display_convert PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_display_convert PRIVATE player_display PkgConfig::ZORVAN_BENCH_CONVERT_SWSCALE)
zorvan_warnings(bench_display_convert)
