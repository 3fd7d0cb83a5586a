zorvan_add_qtest(NAME test_deployment SOURCES test_deployment.cpp LIBS platform_app)
