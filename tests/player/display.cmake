zorvan_add_qtest(NAME test_quicktime_display
  SOURCES test_quicktime_display.cpp i420_pattern.h
  LIBS player_display Qt6::Widgets
  LABELS gui
  TSAN)

# Shows the display with colour bars and a text for a few seconds, to look at
# under Xvfb: display_demo [SECONDS]. Not a test.
if(ZORVAN_BUILD_TESTS AND NOT ZORVAN_TSAN_ONLY)
  add_executable(display_demo display_demo.cpp i420_pattern.h)
  set_target_properties(display_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(display_demo PRIVATE player_display Qt6::Widgets)
  zorvan_warnings(display_demo)
endif()
