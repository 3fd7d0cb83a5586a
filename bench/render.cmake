# The render thread playing a 1280x720 movie beside the mpv tool: CPU per
# played second as a ratio, and the largest audio/video offset.
# scripts/build bench, then build/bench/bin/bench_render [SECONDS].
add_executable(bench_render bench_render.cpp)
target_compile_definitions(bench_render PRIVATE ZORVAN_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(bench_render PRIVATE player_render common_ddmodule bench_support Qt6::Core)
add_dependencies(bench_render decoder_module)
zorvan_warnings(bench_render)
