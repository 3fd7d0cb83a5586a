zorvan_add_qtest(NAME test_zrlog SOURCES test_zrlog.cpp LIBS shared_update)
zorvan_add_qtest(NAME test_modal_safe_url_connection SOURCES test_modal_safe_url_connection.cpp
                 LIBS shared_update test_support Qt6::Widgets TSAN)
# Links its own switchable unit-test probe.
zorvan_add_qtest(NAME test_zrautoupdate SOURCES test_zrautoupdate.cpp LIBS shared_update test_support)
zorvan_add_qtest(NAME test_update_installer SOURCES test_update_installer.cpp LIBS shared_update)

# An update installed by an unprivileged user over a folder of root's,
# through the privileged helper and the pkexec stand-in.
if(ZORVAN_BUILD_TESTS AND NOT ZORVAN_TSAN_ONLY)
  add_executable(update_install_driver update_install_driver.cpp)
  target_link_libraries(update_install_driver PRIVATE shared_update)
  set_target_properties(update_install_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  zorvan_warnings(update_install_driver)
endif()
zorvan_add_qtest(NAME test_root_update SOURCES test_root_update.cpp LIBS shared_update)
if(TARGET test_root_update)
  add_dependencies(test_root_update update_install_driver zorvan-authorized-task-helper fake_pkexec)
endif()
# The helper against everything its caller sets up before pkexec starts it:
# a terminal, limits, timers, signals; its lock, its swap, its space check.
zorvan_add_qtest(NAME test_root_helper_process SOURCES test_root_helper_process.cpp LIBS shared_authorized_tasks)
if(TARGET test_root_helper_process)
  add_dependencies(test_root_helper_process zorvan-authorized-task-helper fake_pkexec terminal_session)
endif()
