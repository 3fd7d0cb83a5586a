# The sign-in dialogs and the sign-in loop: QtWidgets.
add_library(quon_dialogs STATIC quon_dialogs.cpp quon_dialogs.h)
target_include_directories(quon_dialogs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quon_dialogs PUBLIC Qt6::Widgets quon_auth player_url platform_app ui_images)
zorvan_warnings(quon_dialogs)
