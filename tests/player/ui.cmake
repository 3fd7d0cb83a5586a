# The player window and its control bar, under Xvfb.
add_executable(ui_showcase ui_showcase.cpp)
set_target_properties(ui_showcase PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(ui_showcase PRIVATE player_ui)
zorvan_warnings(ui_showcase)

foreach(ui_test test_skinned_controls test_control_pane test_seek_slider test_search_box test_main_layout
        test_main_window)
  zorvan_add_qtest(NAME ${ui_test} SOURCES ${ui_test}.cpp LIBS player_ui LABELS gui)
endforeach()

# The window's geometry and full screen once more under a window manager,
# which places, frames and resizes windows itself.
zorvan_add_qtest(NAME test_main_window_openbox SOURCES test_main_window.cpp
  LIBS player_ui LABELS gui ENVIRONMENT ZORVAN_TEST_WINDOW_MANAGER=openbox)
zorvan_add_qtest(NAME test_main_layout_openbox SOURCES test_main_layout.cpp
  LIBS player_ui LABELS gui ENVIRONMENT ZORVAN_TEST_WINDOW_MANAGER=openbox)
