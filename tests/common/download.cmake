zorvan_add_qtest(NAME test_download_thread SOURCES test_download_thread.cpp
  LIBS common_download test_support TSAN TIMEOUT 300)

zorvan_add_qtest(NAME test_file_downloader SOURCES test_file_downloader.cpp
  LIBS common_download test_support TSAN TIMEOUT 300)
