# Our SHA-1 and the machine identifier that the update check sends: QtCore only.
add_library(player_machine_id STATIC
  maclinux/sha1.cpp maclinux/sha1.h
  maclinux/machine_identifier.cpp maclinux/machine_identifier.h)
target_include_directories(player_machine_id PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_machine_id PUBLIC Qt6::Core)
zorvan_warnings(player_machine_id)

# The player's calls into the update engine.
add_library(player_update_glue STATIC maclinux/update_glue.cpp maclinux/update_glue.h)
target_include_directories(player_update_glue PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(player_update_glue PUBLIC player_machine_id shared_update platform_app)
zorvan_warnings(player_update_glue)
