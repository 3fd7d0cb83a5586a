# The event controller: opening movies, playback commands, actions, shortcuts
# and the interface state.
add_library(player_controller STATIC event_controller.cpp event_controller.h)
target_include_directories(player_controller PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_controller PUBLIC Qt6::Widgets player_settings player_core player_ui
  player_app platform_app moviefileparser common_ddmodule movie_metadata player_opening)
zorvan_warnings(player_controller)
