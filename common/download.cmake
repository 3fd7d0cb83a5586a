# The download layer (the download thread and the file downloader): QtCore
# and QtNetwork, no widgets.
add_library(common_download STATIC download_thread.cpp http_header.cpp proxy_provider.cpp
  file_downloader.cpp)
target_include_directories(common_download PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(common_download PUBLIC Qt6::Core Qt6::Network platform_app)
zorvan_warnings(common_download)
