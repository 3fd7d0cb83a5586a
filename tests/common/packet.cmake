zorvan_add_qtest(NAME test_packet SOURCES test_packet.cpp LIBS common_packet)
