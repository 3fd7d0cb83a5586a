# Settings key names: QtCore only, no widgets.
add_library(player_settings STATIC settings_keys.cpp)
target_include_directories(player_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_settings PUBLIC Qt6::Core)
zorvan_warnings(player_settings)
