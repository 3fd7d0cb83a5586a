# Secret Service items (libsecret) and the system's proxies: QtCore only.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(platform_secrets STATIC secret_store.cpp system_proxy.cpp)
target_include_directories(platform_secrets PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_secrets PUBLIC Qt6::Core PRIVATE PkgConfig::LIBSECRET)
zorvan_warnings(platform_secrets)
