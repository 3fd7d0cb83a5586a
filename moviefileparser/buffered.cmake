# The read-ahead reader: a producer thread that keeps queues of packets.
add_library(moviefileparser_buffered STATIC bufferedmoviefilereader.cpp bufferedmoviefilereader.h)
target_include_directories(moviefileparser_buffered PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(moviefileparser_buffered PUBLIC moviefileparser common_packet Qt6::Core)
zorvan_warnings(moviefileparser_buffered)
