# The event controller: the wait estimate alone, and the controller inside the
# real application object and window (fake video area, real movie files and
# decoder module, a second player process for the open-documents path).
zorvan_add_qtest(NAME test_download_estimator SOURCES test_download_estimator.cpp fake_movie_file.h
  LIBS player_ui)
zorvan_add_qtest(NAME test_event_controller
  SOURCES test_event_controller.cpp fake_movie_file.h fake_video_widget.h
  LIBS player_ui
  LABELS gui
  TIMEOUT 300)
zorvan_test_beside_decoder_module(test_event_controller event_controller)
if(TARGET test_event_controller)
  add_dependencies(test_event_controller zorvan-video-player)
endif()

# A downloading movie let go for an opening that fails: the real application
# object and window against the local video service.
zorvan_add_qtest(NAME test_let_go_download SOURCES test_let_go_download.cpp
  LIBS player_ui test_support
  LABELS gui
  TIMEOUT 300)
zorvan_test_beside_decoder_module(test_let_go_download let_go_download)
