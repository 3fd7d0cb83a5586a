# Client of the local test service (tools/test_service.py) for tests and
# benchmarks: starts it and reads its ports and logs; scripts its answers. QtCore and QtNetwork.
add_library(tools_test_service STATIC test_service_client.cpp)
target_include_directories(tools_test_service PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tools_test_service PUBLIC Qt6::Core Qt6::Network)
target_compile_definitions(tools_test_service PRIVATE ZORVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
zorvan_warnings(tools_test_service)
