# Opening a movie off the GUI thread: the movie manager and its thread.
# QtCore only, no widgets.
add_library(player_opening STATIC
  moviemanager.cpp moviemanager.h
  moviemanagerthread.cpp moviemanagerthread.h)
target_include_directories(player_opening PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_opening
  PUBLIC Qt6::Core moviefileparser movie_metadata common_ddmodule
  PRIVATE platform_app common_threads)
zorvan_warnings(player_opening)
