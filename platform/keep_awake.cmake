# Keep-awake: user activity reported over the session bus. QtDBus only.
add_library(platform_keep_awake STATIC keep_awake.cpp)
target_include_directories(platform_keep_awake PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_keep_awake PUBLIC Qt6::Core Qt6::DBus)
zorvan_warnings(platform_keep_awake)
