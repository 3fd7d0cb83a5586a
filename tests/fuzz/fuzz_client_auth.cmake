# Arbitrary bytes as the account service's sign-in answer, and as text for the
# sign-in form's encoding.
zorvan_add_fuzzer(NAME fuzz_client_auth SOURCES fuzz_client_auth.cpp LIBS quon_auth)
