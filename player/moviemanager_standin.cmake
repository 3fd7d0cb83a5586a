# Stand-in movie manager (local files, opened on the GUI thread) until the
# real one with its opening thread is merged.
add_library(player_moviemanager STATIC moviemanager_standin.cpp moviemanager.h)
target_include_directories(player_moviemanager PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_moviemanager PUBLIC Qt6::Core moviefileparser common_ddmodule movie_metadata)
zorvan_warnings(player_moviemanager)
