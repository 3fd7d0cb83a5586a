# The event controller driving the real video widget: the real application
# object and window, fixture movies decoded by the real decoder module, sound
# to the null sink.
zorvan_add_qtest(NAME test_controller_playback
  SOURCES test_controller_playback.cpp
  LIBS player_ui player_videowidget
  LABELS gui
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
if(TARGET test_controller_playback)
  add_dependencies(test_controller_playback decoder_module)
  # The player loads the decoder module from its own folder: this test runs
  # from a folder of its own with a link to the module.
  set(playback_test_dir ${CMAKE_BINARY_DIR}/tests/controller_playback)
  set_target_properties(test_controller_playback PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${playback_test_dir})
  add_custom_command(TARGET test_controller_playback POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:decoder_module>
            ${playback_test_dir}/$<TARGET_FILE_NAME:decoder_module>)
endif()
