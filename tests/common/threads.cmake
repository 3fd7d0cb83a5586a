zorvan_add_qtest(NAME test_thread_reaper SOURCES test_thread_reaper.cpp
  LIBS common_threads test_support TSAN)
