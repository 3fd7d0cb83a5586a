# The update library: logging, the modal-safe URL connection and the update
# engine. QtCore, QtGui (to see a modal window) and QtNetwork, libcrypto for
# the signature check, and the download layer's proxy provider (the proxy the
# player is configured with).
find_package(OpenSSL 3 REQUIRED)
add_library(shared_update STATIC
  Logging/ZRLog.cpp Logging/ZRLog.h
  URLConnection/ZRModalSafeURLConnection.cpp URLConnection/ZRModalSafeURLConnection.h
  AutoUpdate/ZRAutoUpdate.cpp AutoUpdate/ZRAutoUpdate.h
  AutoUpdate/ZRBundle.cpp AutoUpdate/ZRBundle.h
  AutoUpdate/ZRPropertyList.cpp AutoUpdate/ZRPropertyList.h
  AutoUpdate/ZRUpdateInstaller.cpp AutoUpdate/ZRUpdateInstaller.h)
target_include_directories(shared_update PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shared_update PUBLIC shared_paths shared_authorized_tasks platform_app platform_trash
                      common_download Qt6::Core Qt6::Gui Qt6::Network
                      PRIVATE OpenSSL::Crypto common_threads)
zorvan_warnings(shared_update)
