# The sign-in request against the local account service (HTTPS with the test
# CA), and the sign-in state over the settings and the real keyring.
zorvan_add_qtest(NAME test_client_auth SOURCES test_client_auth.cpp account_service.h
  LIBS quon_auth test_support
  TSAN)
if(ZORVAN_BUILD_TESTS AND NOT ZORVAN_TSAN_ONLY)
  add_executable(sign_in_probe sign_in_probe.cpp)
  set_target_properties(sign_in_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(sign_in_probe PRIVATE quon_auth)
  zorvan_warnings(sign_in_probe)
  zorvan_add_qtest(NAME test_sign_in_state SOURCES test_sign_in_state.cpp
    LIBS quon_auth LABELS dbus KEYRING)
  add_dependencies(test_sign_in_state sign_in_probe)
endif()
