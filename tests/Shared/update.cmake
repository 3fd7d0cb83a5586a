zorvan_add_qtest(NAME test_zrlog SOURCES test_zrlog.cpp LIBS shared_update)
