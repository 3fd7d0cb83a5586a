zorvan_add_qtest(NAME test_machine_identifier SOURCES maclinux/test_machine_identifier.cpp LIBS player_machine_id)
# The probe lets the engine download from the loopback service.
zorvan_add_qtest(NAME test_update_glue
                 SOURCES maclinux/test_update_glue.cpp ${PROJECT_SOURCE_DIR}/tests/support/sen_test_probe.cpp
                 LIBS player_update_glue test_support)
