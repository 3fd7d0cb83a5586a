# The warning channel that lower layers raise alerts through: QtCore only.
add_library(common_warnings STATIC warning_channel.cpp warning_channel.h warning_severity.h)
target_include_directories(common_warnings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(common_warnings PUBLIC Qt6::Core)
zorvan_warnings(common_warnings)
