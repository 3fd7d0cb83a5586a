# The reaper of threads that the GUI thread told to end and does not wait
# for. QtCore only.
add_library(common_threads STATIC thread_reaper.cpp thread_reaper.h thread_end_order.h)
target_include_directories(common_threads PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(common_threads PUBLIC Qt6::Core)
zorvan_warnings(common_threads)
