# The player program itself: the application object and everything of the
# interface layer (player_ui, in ui.cmake) behind RunPlayer.
add_executable(zorvan-video-player main.cpp)
target_link_libraries(zorvan-video-player PRIVATE player_ui)
zorvan_warnings(zorvan-video-player)
