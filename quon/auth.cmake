# Signing in to the account service: the request, its reply and the sign-in
# state. QtCore and QtNetwork, no widgets.
add_library(quon_auth STATIC client_auth.cpp client_auth.h sign_in_state.cpp sign_in_state.h)
target_include_directories(quon_auth PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quon_auth PUBLIC Qt6::Core Qt6::Network common_download dddownload
  player_net player_settings platform_app PRIVATE common_threads)
zorvan_warnings(quon_auth)
