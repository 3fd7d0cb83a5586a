zorvan_add_qtest(NAME test_download_thread SOURCES test_download_thread.cpp
  LIBS common_download tools_test_service TSAN TIMEOUT 300)
