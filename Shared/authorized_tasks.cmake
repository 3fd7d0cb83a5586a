# The authorized task manager (QtCore) and its privileged helper, a plain
# program that pkexec starts (libcrypto for the update signature); it lands in
# bin/ beside the player.
find_package(OpenSSL 3 REQUIRED)
add_library(shared_authorized_tasks STATIC
  AutoUpdate/ZRAuthorizedTaskManager.cpp AutoUpdate/ZRAuthorizedTaskManager.h
  AutoUpdate/ZRAuthorizedTasks.h AutoUpdate/ZRRootOwned.h)
target_include_directories(shared_authorized_tasks PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shared_authorized_tasks PUBLIC Qt6::Core)
zorvan_warnings(shared_authorized_tasks)

add_library(shared_authorized_helper STATIC
  AutoUpdate/ZRAuthorizedHelper.cpp AutoUpdate/ZRAuthorizedHelper.h)
target_include_directories(shared_authorized_helper PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shared_authorized_helper PRIVATE OpenSSL::Crypto)
zorvan_warnings(shared_authorized_helper)

add_executable(zorvan-authorized-task-helper AutoUpdate/zorvan_authorized_task_helper.cpp)
target_link_libraries(zorvan-authorized-task-helper PRIVATE shared_authorized_helper)
zorvan_warnings(zorvan-authorized-task-helper)
add_dependencies(shared_authorized_tasks zorvan-authorized-task-helper)
