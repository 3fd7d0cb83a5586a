# Arbitrary packets into every decoder of the decoder module.
zorvan_add_fuzzer(NAME fuzz_decoder SOURCES fuzz_decoder.cpp LIBS decoder_module_impl)
