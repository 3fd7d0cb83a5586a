# The service request header: QtCore and QtNetwork (host lookup).
add_library(dddownload STATIC request_header.cpp)
target_include_directories(dddownload PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(dddownload PUBLIC Qt6::Core Qt6::Network common_download)
zorvan_warnings(dddownload)
