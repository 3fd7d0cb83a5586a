# The thumbnailer: single frames of a movie decoded with a reader and a
# decoder of its own, scaled to small pictures. QtCore and QtGui, no widgets.
add_library(player_thumbnailer STATIC thumbnailer.cpp thumbnailer.h)
target_include_directories(player_thumbnailer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_thumbnailer PUBLIC Qt6::Core Qt6::Gui moviefileparser common_ddmodule
  common_packet player_core)
zorvan_warnings(player_thumbnailer)
