# Compressed audio and video packets: QtCore only.
add_library(common_packet STATIC packet.cpp)
target_include_directories(common_packet PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(common_packet PUBLIC Qt6::Core)
zorvan_warnings(common_packet)
