# The uninstaller program (in maclinux/mac_uninstaller/), which lands in bin/
# beside the player, and the player's installation of its copy.
add_library(player_uninstaller STATIC
  maclinux/mac_uninstaller/ZRKqmUninstallerController.cpp
  maclinux/mac_uninstaller/ZRKqmUninstallerController.h)
target_include_directories(player_uninstaller PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_uninstaller PUBLIC Qt6::Widgets shared_paths platform_app platform_trash)
zorvan_warnings(player_uninstaller)

add_executable(uninstall-zorvan-video-player maclinux/mac_uninstaller/main.cpp)
target_link_libraries(uninstall-zorvan-video-player PRIVATE player_uninstaller)
zorvan_warnings(uninstall-zorvan-video-player)

add_library(player_install_uninstaller STATIC
  maclinux/mac_uninstaller/install_uninstaller.cpp
  maclinux/mac_uninstaller/install_uninstaller.h)
target_include_directories(player_install_uninstaller PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_install_uninstaller PUBLIC Qt6::Core shared_paths platform_app)
zorvan_warnings(player_install_uninstaller)
# The player starts the uninstaller from its bin/ and copies it from there.
add_dependencies(player_install_uninstaller uninstall-zorvan-video-player)
