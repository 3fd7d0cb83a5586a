# The video widget playing a 1280x720 movie in a 1280x720 window under Xvfb,
# with the QuickTime display and with the OpenGL canvas, beside mpv --vo=x11
# and --vo=gpu under the same Xvfb: CPU per played second as ratios.
# scripts/build bench, then build/bench/bin/bench_display_play [SECONDS].
add_executable(bench_display_play display_play.cpp)
target_compile_definitions(bench_display_play PRIVATE ZORVAN_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(bench_display_play PRIVATE player_videowidget common_ddmodule moviefileparser bench_support
  Qt6::Widgets)
add_dependencies(bench_display_play decoder_module)
zorvan_warnings(bench_display_play)
