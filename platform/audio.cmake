# The audio engine: user-fed PCM streams played through PulseAudio or the
# null sink (ZORVAN_AUDIO_SINK). No Qt.
find_package(Threads REQUIRED)
pkg_check_modules(ZORVAN_LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
add_library(platform_audio STATIC audio_engine.cpp audio_engine_null.cpp audio_engine_pulse.cpp)
target_include_directories(platform_audio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_audio PUBLIC Threads::Threads PRIVATE PkgConfig::ZORVAN_LIBPULSE)
zorvan_warnings(platform_audio)
