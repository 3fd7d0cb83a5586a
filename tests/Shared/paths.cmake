zorvan_add_qtest(NAME test_path_helpers
                 SOURCES test_path_helpers.cpp ${PROJECT_SOURCE_DIR}/tests/support/sen_test_probe.cpp
                 LIBS shared_paths)
