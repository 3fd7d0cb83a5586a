# Audio engine CPU per second of sound beside pacat, and position accuracy:
# scripts/build bench, then scripts/with-services build/bench/bin/bench_audio_engine [SECONDS].
add_executable(bench_audio_engine bench_audio_engine.cpp)
target_link_libraries(bench_audio_engine PRIVATE platform_audio)
zorvan_warnings(bench_audio_engine)
