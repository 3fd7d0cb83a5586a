# Arbitrary bytes as the Flash settings object that the service's web site
# shares with the player.
zorvan_add_fuzzer(NAME fuzz_flash_settings SOURCES fuzz_flash_settings.cpp LIBS player_flash)
