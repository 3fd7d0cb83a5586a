# Application folder and deployment values: QtCore only.
add_library(platform_app STATIC app_paths.cpp deployment.cpp flash_store.cpp)
target_include_directories(platform_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_app PUBLIC Qt6::Core)
zorvan_warnings(platform_app)
