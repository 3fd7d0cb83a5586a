# Proxy settings and secure storage: QtCore only, no widgets.
add_library(player_net STATIC proxy_settings.cpp secure_storage.cpp)
target_include_directories(player_net PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_net PUBLIC Qt6::Core player_settings platform_secrets)
zorvan_warnings(player_net)
