zorvan_add_qtest(NAME test_authorized_task_manager SOURCES test_authorized_task_manager.cpp
                 LIBS shared_authorized_tasks)
if(TARGET test_authorized_task_manager)
  add_dependencies(test_authorized_task_manager zorvan-authorized-task-helper fake_pkexec update_install_driver)
endif()
