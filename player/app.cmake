# The application object and the URL launcher (QtWidgets), and the player
# program itself.
add_library(player_app STATIC main_app.cpp url_launcher.cpp)
target_include_directories(player_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_app PUBLIC Qt6::Widgets player_core player_net common_download platform_app platform_alerts
                      platform_browser platform_document_channel player_ui
                      player_controller)
zorvan_warnings(player_app)

add_executable(zorvan-video-player main.cpp)
target_link_libraries(zorvan-video-player PRIVATE player_app)
zorvan_warnings(zorvan-video-player)
