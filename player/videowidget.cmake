# The video area: the render thread's owner and the display it draws on.
add_library(player_videowidget STATIC videowidget.cpp videowidget.h)
target_include_directories(player_videowidget PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_videowidget PUBLIC Qt6::Widgets player_render player_display moviefileparser
  PRIVATE common_threads)
zorvan_warnings(player_videowidget)
