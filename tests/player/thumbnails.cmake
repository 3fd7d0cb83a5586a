# The thumbnailer on fixture movies with the real decoder module: its pixel
# buffers with QtCore alone, and its pixmaps.
zorvan_add_qtest(NAME test_thumbnailer SOURCES test_thumbnailer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_code.h ${PROJECT_SOURCE_DIR}/tests/support/thumbnailer_movies.h
  LIBS player_thumbnailer TIMEOUT 300)
zorvan_add_qtest(NAME test_thumbnailer_pixmap SOURCES test_thumbnailer_pixmap.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_code.h ${PROJECT_SOURCE_DIR}/tests/support/thumbnailer_movies.h
  LIBS player_thumbnailer_pixmap TIMEOUT 300)
foreach(nailer_test test_thumbnailer test_thumbnailer_pixmap)
  if(TARGET ${nailer_test})
    add_dependencies(${nailer_test} decoder_module)
  endif()
endforeach()

# The thumbnail cache and its thread, also under ThreadSanitizer; one case
# downloads a movie from the local video service.
zorvan_add_qtest(NAME test_thumbnail_dict SOURCES test_thumbnail_dict.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_code.h ${PROJECT_SOURCE_DIR}/tests/support/gated_movie_file.h
  ${PROJECT_SOURCE_DIR}/tests/support/thumbnail_thread_hold.h
  LIBS player_thumbnails common_threads test_support Qt6::Network TSAN TIMEOUT 300)
if(TARGET test_thumbnail_dict)
  add_dependencies(test_thumbnail_dict decoder_module)
endif()

# Geometry and hit tests of the thumbnail cells, the panel's grid and the seek
# preview pane, under Xvfb.
zorvan_add_qtest(NAME test_thumbnail_cells SOURCES test_thumbnail_cells.cpp
  LIBS player_ui test_support LABELS gui)

# The navigation thumbnails and the seek preview in the real application
# object and window, on fixture movies played by the real video widget.
zorvan_add_qtest(NAME test_thumbnail_views
  SOURCES test_thumbnail_views.cpp
  LIBS player_ui test_support
  LABELS gui
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
zorvan_test_beside_decoder_module(test_thumbnail_views thumbnail_views)
