zorvan_add_qtest(NAME test_alerts SOURCES test_alerts.cpp LIBS platform_alerts LABELS gui)
