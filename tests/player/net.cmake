zorvan_add_qtest(NAME test_secure_storage SOURCES test_secure_storage.cpp
  LIBS player_net LABELS dbus)
zorvan_add_qtest(NAME test_proxy_settings SOURCES test_proxy_settings.cpp
  LIBS player_net LABELS dbus TSAN)
