# The video widget under Xvfb on a fake movie; sound to the null sink.
zorvan_add_qtest(NAME test_videowidget SOURCES test_videowidget.cpp render_fakes.h
  LIBS player_videowidget common_threads Qt6::Widgets LABELS gui TSAN TIMEOUT 120 ENVIRONMENT ZORVAN_AUDIO_SINK=null)
