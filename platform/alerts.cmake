# Standard alerts: QMessageBox, so QtWidgets.
add_library(platform_alerts STATIC alerts.cpp)
target_include_directories(platform_alerts PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_alerts PUBLIC Qt6::Widgets)
zorvan_warnings(platform_alerts)
