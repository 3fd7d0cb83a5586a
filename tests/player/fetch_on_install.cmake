# The first start after an install, end to end: the real application object
# (in a child process per case) fetches the pointer file the web site left in
# the Flash settings object from the local video service, and plays its movie
# with the real decoder module.
zorvan_add_qtest(NAME test_fetch_on_install SOURCES test_fetch_on_install.cpp
  LIBS player_ui player_flash test_support
  LABELS gui
  TIMEOUT 300
  ENVIRONMENT ZORVAN_AUDIO_SINK=null)
zorvan_test_beside_decoder_module(test_fetch_on_install fetch_on_install)
