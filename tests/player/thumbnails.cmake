# The thumbnailer on fixture movies with the real decoder module.
zorvan_add_qtest(NAME test_thumbnailer SOURCES test_thumbnailer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_code.h
  LIBS player_thumbnailer Qt6::Gui TIMEOUT 300)
if(TARGET test_thumbnailer)
  add_dependencies(test_thumbnailer decoder_module)
endif()

# The thumbnail cache and its thread, also under ThreadSanitizer; one case
# downloads a movie from the local video service.
zorvan_add_qtest(NAME test_thumbnail_dict SOURCES test_thumbnail_dict.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_code.h ${PROJECT_SOURCE_DIR}/tests/support/gated_movie_file.h
  LIBS player_thumbnails test_support Qt6::Network TSAN TIMEOUT 300)
if(TARGET test_thumbnail_dict)
  add_dependencies(test_thumbnail_dict decoder_module)
endif()

# Geometry and hit tests of the thumbnail cells, the panel's grid and the seek
# preview pane, under Xvfb.
zorvan_add_qtest(NAME test_thumbnail_cells SOURCES test_thumbnail_cells.cpp ui_test_support.h
  LIBS player_ui LABELS gui)
