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
if(TARGET test_event_controller)
  add_dependencies(test_event_controller decoder_module zorvan-video-player)
  # The player loads the decoder module from its own folder: this test runs
  # from a folder of its own with a link to the module.
  set(controller_test_dir ${CMAKE_BINARY_DIR}/tests/event_controller)
  set_target_properties(test_event_controller PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${controller_test_dir})
  add_custom_command(TARGET test_event_controller POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:decoder_module>
            ${controller_test_dir}/$<TARGET_FILE_NAME:decoder_module>)
endif()
