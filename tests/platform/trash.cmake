zorvan_add_qtest(NAME test_trash SOURCES test_trash.cpp LIBS platform_trash)
