# Secure storage and the proxy settings over the run's keyring.
zorvan_add_qtest(NAME test_secure_storage SOURCES test_secure_storage.cpp
  LIBS player_net LABELS dbus KEYRING)
zorvan_add_qtest(NAME test_proxy_settings SOURCES test_proxy_settings.cpp
  LIBS player_net common_download test_support LABELS dbus TSAN KEYRING)
