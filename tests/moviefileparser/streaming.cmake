zorvan_add_qtest(NAME test_avi_streaming SOURCES test_avi_streaming.cpp
  LIBS moviefileparser tools_test_service Qt6::Network TSAN TIMEOUT 600)
zorvan_add_qtest(NAME test_avi_response SOURCES test_avi_response.cpp avi_builder.h avi_slice.h LIBS moviefileparser)
