# The render thread's state machine on fakes (sound to the null sink), also
# under ThreadSanitizer.
zorvan_add_qtest(NAME test_renderthread SOURCES test_renderthread.cpp render_fakes.h
  ${PROJECT_SOURCE_DIR}/tests/support/audio_test_support.h LIBS player_render
  TSAN TIMEOUT 300 ENVIRONMENT ZORVAN_AUDIO_SINK=null)
# A real movie through the decoder module and the audio engine (null sink for
# the timing, PulseAudio for the tone).
zorvan_add_qtest(NAME test_renderthread_play SOURCES test_renderthread_play.cpp render_fakes.h
  ${PROJECT_SOURCE_DIR}/tests/support/audio_test_support.h
  LIBS player_render common_ddmodule LABELS audio TSAN TIMEOUT 300 ENVIRONMENT ZORVAN_AUDIO_SINK=pulse)
if(TARGET test_renderthread_play)
  add_dependencies(test_renderthread_play decoder_module)
endif()
# Movies whose pictures come out of the decoder a packet late (B-frames, also
# packed): each picture at its own time, frame steps and seeks exact.
zorvan_add_qtest(NAME test_renderthread_bframes SOURCES test_renderthread_bframes.cpp render_fakes.h
  LIBS player_render common_ddmodule test_support TIMEOUT 300 ENVIRONMENT ZORVAN_AUDIO_SINK=null)
if(TARGET test_renderthread_bframes)
  add_dependencies(test_renderthread_bframes decoder_module)
endif()
