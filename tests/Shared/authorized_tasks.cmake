zorvan_add_qtest(NAME test_authorized_task_manager SOURCES test_authorized_task_manager.cpp
                 LIBS shared_authorized_tasks)
