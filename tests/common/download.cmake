zorvan_add_qtest(NAME test_download_thread SOURCES test_download_thread.cpp
  LIBS common_download test_support TSAN TIMEOUT 300)
