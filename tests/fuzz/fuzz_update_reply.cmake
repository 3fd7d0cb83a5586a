# Arbitrary bytes as the update service's check reply, as a stored
# "response.plist", and as two versions to compare.
zorvan_add_fuzzer(NAME fuzz_update_reply SOURCES fuzz_update_reply.cpp LIBS shared_update)
