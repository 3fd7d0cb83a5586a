# The event controller driving the real video widget: the real application
# object and window, fixture movies decoded by the real decoder module, sound
# to the null sink.
zorvan_add_qtest(NAME test_controller_playback
  SOURCES test_controller_playback.cpp
  LIBS player_ui player_videowidget
  LABELS gui
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
zorvan_test_beside_decoder_module(test_controller_playback controller_playback)
