zorvan_add_qtest(NAME test_secure_storage SOURCES test_secure_storage.cpp
  LIBS player_net LABELS dbus)
zorvan_add_qtest(NAME test_proxy_settings SOURCES test_proxy_settings.cpp
  LIBS player_net common_download test_support LABELS dbus TSAN)
# These tests write the same keyring items (the proxy password); CTest must
# not run them at the same time.
foreach(t test_secure_storage test_proxy_settings)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK keyring)
  endif()
endforeach()
