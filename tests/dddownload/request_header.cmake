zorvan_add_qtest(NAME test_request_header SOURCES test_request_header.cpp
  LIBS dddownload test_support LABELS dbus
  ENVIRONMENT LC_ALL=fr_CA.UTF-8)
