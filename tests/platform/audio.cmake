# The audio engine: the null sink's timing and the channel's threading
# (also under ThreadSanitizer), and sound through the real PulseAudio server.
zorvan_add_qtest(NAME test_audio_engine SOURCES test_audio_engine.cpp LIBS platform_audio TSAN
  TIMEOUT 120 ENVIRONMENT ZORVAN_AUDIO_SINK=null)
zorvan_add_qtest(NAME test_audio_pulse SOURCES test_audio_pulse.cpp LIBS platform_audio Qt6::Core
  LABELS audio TSAN TIMEOUT 120 ENVIRONMENT ZORVAN_AUDIO_SINK=pulse)
