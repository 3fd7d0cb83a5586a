zorvan_add_qtest(NAME test_test_service SOURCES test_service.cpp LIBS test_support)
