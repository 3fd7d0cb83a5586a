# A pointer file's movie downloaded by the opening thread from the local
# video service, with the real decoder module.
zorvan_add_qtest(NAME test_opening_download SOURCES test_opening_download.cpp
  LIBS player_opening moviefileparser test_support Qt6::Network TSAN TIMEOUT 300)
if(TARGET test_opening_download)
  add_dependencies(test_opening_download decoder_module)
  target_compile_definitions(test_opening_download PRIVATE DD_MODULE_PATH="$<TARGET_FILE:decoder_module>")
endif()
