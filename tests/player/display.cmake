# The checks every display passes (tests/support/video_display_suite.h), and
# each display's own, run against each display.
set(ZORVAN_DISPLAY_SUITE ${PROJECT_SOURCE_DIR}/tests/support/video_display_suite.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/video_display_suite.h ${PROJECT_SOURCE_DIR}/tests/support/display_checks.h)

# Reads the display's own X window back through the X server.
pkg_check_modules(ZORVAN_TEST_XCB REQUIRED IMPORTED_TARGET xcb xcb-composite)
zorvan_add_qtest(NAME test_quicktime_display
  SOURCES test_quicktime_display.cpp ${ZORVAN_DISPLAY_SUITE}
  LIBS player_display Qt6::Widgets PkgConfig::ZORVAN_TEST_XCB
  LABELS gui
  TSAN)

# Shows the display with colour bars and a text for a few seconds, to look at
# under Xvfb: display_demo [SECONDS]. Not a test.
if(ZORVAN_BUILD_TESTS AND NOT ZORVAN_TSAN_ONLY)
  add_executable(display_demo display_demo.cpp )
  set_target_properties(display_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(display_demo PRIVATE player_display Qt6::Widgets)
  zorvan_warnings(display_demo)
endif()

# The OpenGL canvas under Xvfb (Mesa's llvmpipe).
zorvan_add_qtest(NAME test_glcanvas
  SOURCES test_glcanvas.cpp ${ZORVAN_DISPLAY_SUITE}
  LIBS player_display Qt6::Widgets
  LABELS gui
  TSAN)

# A real movie through the render thread into a canvas-backed video widget.
zorvan_add_qtest(NAME test_glcanvas_play
  SOURCES test_glcanvas_play.cpp render_fakes.h
  LIBS player_videowidget common_ddmodule common_threads Qt6::Widgets
  LABELS gui
  TSAN
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
if(TARGET test_glcanvas_play)
  add_dependencies(test_glcanvas_play decoder_module)
endif()

# The display's shrinker on its own: planes of many shapes, no window.
zorvan_add_qtest(NAME test_quicktime_display_shrinker
  SOURCES test_quicktime_display_shrinker.cpp
  LIBS player_display)

# The display's YUV to RGB converter on its own: every path, many shapes, no window.
zorvan_add_qtest(NAME test_quicktime_display_converter
  SOURCES test_quicktime_display_converter.cpp
  LIBS player_display)
