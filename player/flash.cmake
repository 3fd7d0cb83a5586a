# The Flash settings object that the service's web site shares with the
# player: QtCore only.
add_library(player_flash STATIC flash_shared_object.cpp flash_shared_object.h)
target_include_directories(player_flash PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_flash PUBLIC Qt6::Core PRIVATE platform_app)
zorvan_warnings(player_flash)
