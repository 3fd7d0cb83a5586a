# Browser launching through xdg-open: QtCore only.
add_library(platform_browser STATIC browser.cpp)
target_include_directories(platform_browser PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_browser PUBLIC Qt6::Core)
zorvan_warnings(platform_browser)
