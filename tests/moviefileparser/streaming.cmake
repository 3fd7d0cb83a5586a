zorvan_add_qtest(NAME test_avi_streaming SOURCES test_avi_streaming.cpp
  LIBS moviefileparser test_support Qt6::Network TSAN TIMEOUT 600)
zorvan_add_qtest(NAME test_avi_response SOURCES test_avi_response.cpp LIBS moviefileparser)
