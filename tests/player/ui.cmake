# The player window and its control bar, under Xvfb.
add_executable(ui_showcase ui_showcase.cpp)
set_target_properties(ui_showcase PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(ui_showcase PRIVATE player_ui)
zorvan_warnings(ui_showcase)
