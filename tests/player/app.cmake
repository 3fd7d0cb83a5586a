# The player's entry with alerts printed instead of shown and a fatal warning
# raised at once; test_main_app runs it as a process.
if(ZORVAN_BUILD_TESTS AND NOT ZORVAN_TSAN_ONLY)
  add_executable(fatal_warning_player fatal_warning_player.cpp)
  set_target_properties(fatal_warning_player PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(fatal_warning_player PRIVATE player_ui)
  zorvan_warnings(fatal_warning_player)
endif()

zorvan_add_qtest(NAME test_main_app SOURCES test_main_app.cpp LIBS player_ui
                 LABELS gui)
if(TARGET test_main_app)
  add_dependencies(test_main_app zorvan-video-player fatal_warning_player)
endif()

# The player's start while the Secret Service never answers: in this process
# and in a player process of its own, on a private bus.
zorvan_add_qtest(NAME test_start_silent_keyring SOURCES test_start_silent_keyring.cpp
                 LIBS player_ui LABELS gui dbus)
if(TARGET test_start_silent_keyring)
  add_dependencies(test_start_silent_keyring zorvan-video-player silent_secret_service)
endif()

zorvan_add_qtest(NAME test_url_launcher SOURCES test_url_launcher.cpp LIBS player_ui
                 LABELS gui)

# Runs the real player without any display, against the local update service.
zorvan_add_qtest(NAME test_installer_modes SOURCES test_installer_modes.cpp LIBS player_flash test_support)
if(TARGET test_installer_modes)
  add_dependencies(test_installer_modes zorvan-video-player)
endif()

# Starts of the real player that end at once (a start that hands its files
# over, "-install") against an update service that never answers or trickles;
# the handed-over start needs the display.
zorvan_add_qtest(NAME test_slow_update_service SOURCES test_slow_update_service.cpp
                 LIBS platform_document_channel test_support LABELS gui)
if(TARGET test_slow_update_service)
  add_dependencies(test_slow_update_service zorvan-video-player)
endif()
