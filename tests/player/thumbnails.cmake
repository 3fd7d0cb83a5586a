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
  LIBS player_thumbnails test_support Qt6::Network TSAN TIMEOUT 300)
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
if(TARGET test_thumbnail_views)
  add_dependencies(test_thumbnail_views decoder_module)
  # The player loads the decoder module from its own folder.
  set(thumbnail_views_dir ${CMAKE_BINARY_DIR}/tests/thumbnail_views)
  set_target_properties(test_thumbnail_views PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${thumbnail_views_dir})
  add_custom_command(TARGET test_thumbnail_views POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:decoder_module>
            ${thumbnail_views_dir}/$<TARGET_FILE_NAME:decoder_module>)
endif()
