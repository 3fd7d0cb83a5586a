zorvan_add_qtest(NAME test_zrlog SOURCES test_zrlog.cpp LIBS shared_update)
zorvan_add_qtest(NAME test_modal_safe_url_connection SOURCES test_modal_safe_url_connection.cpp
                 LIBS shared_update test_support Qt6::Widgets TSAN)
# Links its own switchable unit-test probe.
zorvan_add_qtest(NAME test_zrautoupdate SOURCES test_zrautoupdate.cpp LIBS shared_update test_support)
zorvan_add_qtest(NAME test_update_installer SOURCES test_update_installer.cpp LIBS shared_update)
