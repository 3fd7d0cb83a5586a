# The first start after an install, end to end: the real application object
# (in a child process per case) fetches the pointer file the web site left in
# the Flash settings object from the local video service, and plays its movie
# with the real decoder module.
zorvan_add_qtest(NAME test_fetch_on_install SOURCES test_fetch_on_install.cpp
  LIBS player_ui player_flash test_support
  LABELS gui
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
if(TARGET test_fetch_on_install)
  add_dependencies(test_fetch_on_install decoder_module)
  # The player loads the decoder module from its own folder: this test runs
  # from a folder of its own with a link to the module.
  set(fetch_test_dir ${CMAKE_BINARY_DIR}/tests/fetch_on_install)
  set_target_properties(test_fetch_on_install PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fetch_test_dir})
  add_custom_command(TARGET test_fetch_on_install POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:decoder_module>
            ${fetch_test_dir}/$<TARGET_FILE_NAME:decoder_module>)
endif()
