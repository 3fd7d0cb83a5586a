# bench_display: cost of showing one picture on the video display (copy on
# the render thread, conversion and drawing at paint time) beside the ffmpeg
# tool's bilinear scaler on the same pictures.
add_executable(bench_display display_bench.cpp)
set_target_properties(bench_display PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_display PRIVATE player_display Qt6::Widgets)
zorvan_warnings(bench_display)
