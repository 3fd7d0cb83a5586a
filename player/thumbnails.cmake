# The thumbnailer: single frames of a movie decoded with a reader and a
# decoder of its own, scaled to small pictures. QtCore and QtGui, no widgets.
add_library(player_thumbnailer STATIC thumbnailer.cpp thumbnailer.h)
target_include_directories(player_thumbnailer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_thumbnailer PUBLIC Qt6::Core Qt6::Gui moviefileparser common_ddmodule
  common_packet player_core)
zorvan_warnings(player_thumbnailer)

# The thumbnail cache and its thread. QtCore and QtGui, no widgets.
add_library(player_thumbnails STATIC
  thumbnail_client_interface.h
  thumbnaildict.cpp thumbnaildict.h
  thumbnailthread.cpp thumbnailthread.h)
target_include_directories(player_thumbnails PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_thumbnails PUBLIC Qt6::Core Qt6::Gui player_thumbnailer moviefileparser)
zorvan_warnings(player_thumbnails)
