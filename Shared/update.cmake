# The update library: logging, the modal-safe URL connection and the update
# engine. QtCore, QtGui (to see a modal window) and QtNetwork, and libcrypto
# for the signature check.
add_library(shared_update STATIC
  Logging/ZRLog.cpp Logging/ZRLog.h
  URLConnection/ZRModalSafeURLConnection.cpp URLConnection/ZRModalSafeURLConnection.h)
target_include_directories(shared_update PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shared_update PUBLIC shared_paths Qt6::Core Qt6::Gui Qt6::Network)
zorvan_warnings(shared_update)
