zorvan_add_qtest(NAME test_desktop SOURCES test_desktop.cpp LIBS Qt6::Core)
