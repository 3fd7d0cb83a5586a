zorvan_add_qtest(NAME test_avi_streaming SOURCES test_avi_streaming.cpp
  LIBS moviefileparser test_support Qt6::Network TSAN TIMEOUT 600
  # ms: one test function downloads 40 MB cut every 2 MB; QtTest would end
  # any function after 5 minutes.
  ENVIRONMENT QTEST_FUNCTION_TIMEOUT=1500000)
zorvan_add_qtest(NAME test_avi_response SOURCES test_avi_response.cpp LIBS moviefileparser)
zorvan_add_qtest(NAME test_avi_download_failures SOURCES test_avi_download_failures.cpp
  LIBS moviefileparser test_support Qt6::Network TSAN TIMEOUT 300)
