# The URL launcher and the standard alert: QtWidgets for the alert. A low
# piece that the interface, the sign-in dialogs and the update glue share;
# failures go up through the warning channel.
add_library(player_url STATIC url_launcher.cpp url_launcher.h)
target_include_directories(player_url PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_url PUBLIC Qt6::Core Qt6::Widgets common_warnings common_threads platform_alerts
  platform_browser)
zorvan_warnings(player_url)
