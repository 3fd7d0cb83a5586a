# The player window and its control bar, under Xvfb.
add_executable(ui_showcase ui_showcase.cpp)
set_target_properties(ui_showcase PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(ui_showcase PRIVATE player_ui)
zorvan_warnings(ui_showcase)

zorvan_add_qtest(NAME test_skinned_controls SOURCES test_skinned_controls.cpp
  LIBS player_ui LABELS gui)
zorvan_add_qtest(NAME test_control_pane SOURCES test_control_pane.cpp
  LIBS player_ui LABELS gui)
zorvan_add_qtest(NAME test_seek_slider SOURCES test_seek_slider.cpp
  LIBS player_ui LABELS gui)
zorvan_add_qtest(NAME test_search_box SOURCES test_search_box.cpp
  LIBS player_ui LABELS gui)
zorvan_add_qtest(NAME test_main_layout SOURCES test_main_layout.cpp
  LIBS player_ui LABELS gui)
zorvan_add_qtest(NAME test_main_window SOURCES test_main_window.cpp
  LIBS player_ui LABELS gui)

# The window's geometry and full screen once more under a window manager,
# which places, frames and resizes windows itself.
zorvan_add_qtest(NAME test_main_window_openbox SOURCES test_main_window.cpp
  LIBS player_ui LABELS gui ENVIRONMENT ZORVAN_TEST_WINDOW_MANAGER=openbox)
zorvan_add_qtest(NAME test_main_layout_openbox SOURCES test_main_layout.cpp
  LIBS player_ui LABELS gui ENVIRONMENT ZORVAN_TEST_WINDOW_MANAGER=openbox)
