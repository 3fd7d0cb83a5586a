# The authorized task manager (QtCore) and its privileged helper, a plain
# program that pkexec starts; it lands in bin/ beside the player.
add_library(shared_authorized_tasks STATIC
  AutoUpdate/ZRAuthorizedTaskManager.cpp AutoUpdate/ZRAuthorizedTaskManager.h
  AutoUpdate/ZRAuthorizedTasks.h)
target_include_directories(shared_authorized_tasks PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shared_authorized_tasks PUBLIC Qt6::Core)
zorvan_warnings(shared_authorized_tasks)

add_executable(zorvan-authorized-task-helper AutoUpdate/zorvan_authorized_task_helper.cpp)
target_include_directories(zorvan-authorized-task-helper PRIVATE ${PROJECT_SOURCE_DIR})
zorvan_warnings(zorvan-authorized-task-helper)
add_dependencies(shared_authorized_tasks zorvan-authorized-task-helper)
