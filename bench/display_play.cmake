# The video widget playing a 1280x720 movie in windows of several sizes under
# Xvfb with openbox (QuickTime display beside mpv --vo=x11; the OpenGL canvas
# beside --vo=gpu at the movie's size): CPU per played second as ratios.
# scripts/build bench, then [scripts/with-services] build/bench/bin/bench_display_play [SECONDS].
add_executable(bench_display_play display_play.cpp)
target_compile_definitions(bench_display_play PRIVATE ZORVAN_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(bench_display_play PRIVATE player_videowidget common_ddmodule common_threads moviefileparser bench_support
  Qt6::Widgets)
add_dependencies(bench_display_play decoder_module)
zorvan_warnings(bench_display_play)
