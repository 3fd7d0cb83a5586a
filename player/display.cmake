# The video display shared interface and the two displays: the widget the
# player shows pictures with (scaled and converted to RGB by its own code but
# for libswscale's enlarger, on X straight into shared memory the X server
# reads) and the OpenGL canvas (a shader converts them on the graphics card).
pkg_check_modules(ZORVAN_DISPLAY_FFMPEG REQUIRED IMPORTED_TARGET libswscale libavutil)
pkg_check_modules(ZORVAN_DISPLAY_XCB REQUIRED IMPORTED_TARGET xcb xcb-shm)

add_library(player_display STATIC
  pixel_formats.h
  video_display_interface.h
  maclinux/glcanvas.cpp
  maclinux/glcanvas.h
  maclinux/plane_shrinker.cpp
  maclinux/plane_shrinker.h
  maclinux/prefetch_rows.h
  maclinux/quicktime_display_widget.cpp
  maclinux/quicktime_display_widget.h
  maclinux/x_shm_presenter.cpp
  maclinux/x_shm_presenter.h
  maclinux/yuv_converter.cpp
  maclinux/yuv_converter.h)
target_include_directories(player_display PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_display
  PUBLIC Qt6::Widgets Qt6::OpenGL Qt6::OpenGLWidgets
  PRIVATE PkgConfig::ZORVAN_DISPLAY_FFMPEG PkgConfig::ZORVAN_DISPLAY_XCB)
zorvan_warnings(player_display)
