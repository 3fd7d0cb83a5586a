zorvan_add_qtest(NAME test_download_thread SOURCES test_download_thread.cpp
  LIBS common_download tools_test_service LABELS dbus TSAN TIMEOUT 300)
# Saves proxy settings with a password in the keyring.
if(TEST test_download_thread)
  set_tests_properties(test_download_thread PROPERTIES RESOURCE_LOCK keyring)
endif()
