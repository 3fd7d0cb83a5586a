# Command-line flags and small shared helpers: QtCore, QtGui and QtDBus (the
# keep-awake layer), no widgets.
add_library(player_core STATIC command_line_flags.cpp shared_helpers.cpp)
target_include_directories(player_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_core PUBLIC Qt6::Core Qt6::Gui Qt6::DBus player_settings platform_keep_awake)
zorvan_warnings(player_core)
