# Command-line flags and small shared helpers: QtCore only, no widgets.
add_library(player_core STATIC command_line_flags.cpp shared_helpers.cpp)
target_include_directories(player_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_core PUBLIC Qt6::Core)
zorvan_warnings(player_core)

# The keep-awake timer over the keep-awake layer: QtCore and QtDBus.
add_library(player_keep_awake STATIC keep_awake_timer.cpp keep_awake_timer.h)
target_include_directories(player_keep_awake PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_keep_awake PUBLIC Qt6::Core platform_keep_awake)
zorvan_warnings(player_keep_awake)
