# Open-documents channel between a second start and the running player:
# QLocalServer / QLocalSocket, QtCore and QtNetwork only.
add_library(platform_document_channel STATIC document_channel.cpp document_channel.h)
target_include_directories(platform_document_channel PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_document_channel PUBLIC Qt6::Core Qt6::Network)
zorvan_warnings(platform_document_channel)
