# The render thread's state machine on fakes (sound to the null sink), also
# under ThreadSanitizer.
zorvan_add_qtest(NAME test_renderthread SOURCES test_renderthread.cpp render_fakes.h LIBS player_render
  TSAN TIMEOUT 300 ENVIRONMENT ZORVAN_AUDIO_SINK=null)
