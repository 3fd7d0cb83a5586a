# The freedesktop Trash: QtCore only.
add_library(platform_trash STATIC trash.cpp trash.h)
target_include_directories(platform_trash PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_trash PUBLIC Qt6::Core)
zorvan_warnings(platform_trash)
