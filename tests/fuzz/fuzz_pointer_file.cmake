# Arbitrary bytes as a pointer file: its text, the URL check and the name of
# its movie in the video folder.
zorvan_add_fuzzer(NAME fuzz_pointer_file SOURCES fuzz_pointer_file.cpp LIBS player_opening)
