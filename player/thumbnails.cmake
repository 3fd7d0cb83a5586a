# The thumbnailer and the thumbnail thread: single frames of a movie decoded
# with a reader and a decoder of their own, scaled to small pixel buffers.
# QtCore only: no QtGui, and so no D-Bus.
add_library(player_thumbnailer STATIC
  thumbnail_pixels.h
  thumbnailer.cpp thumbnailer.h
  thumbnailthread.cpp thumbnailthread.h)
target_include_directories(player_thumbnailer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_thumbnailer PUBLIC Qt6::Core moviefileparser common_ddmodule
  common_packet player_core)
zorvan_warnings(player_thumbnailer)

# The thumbnailer's pixmaps, for the properties dialog. QtGui, no widgets.
add_library(player_thumbnailer_pixmap STATIC thumbnailer_pixmap.cpp)
target_include_directories(player_thumbnailer_pixmap PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_thumbnailer_pixmap PUBLIC Qt6::Gui player_thumbnailer)
zorvan_warnings(player_thumbnailer_pixmap)

# The thumbnail cache, which turns the thread's pixels into images. QtCore and
# QtGui, no widgets.
add_library(player_thumbnails STATIC
  thumbnail_client_interface.h
  thumbnaildict.cpp thumbnaildict.h)
target_include_directories(player_thumbnails PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_thumbnails PUBLIC Qt6::Core Qt6::Gui player_thumbnailer moviefileparser
  PRIVATE common_threads)
zorvan_warnings(player_thumbnails)
