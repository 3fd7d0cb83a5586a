# The opening pipeline on fixture movies, with the real decoder module (its
# path is compiled in: test programs do not live beside it).
zorvan_add_qtest(NAME test_movie_manager SOURCES test_movie_manager.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/blank_movie_file.h
  LIBS player_opening moviefileparser common_threads Qt6::Network TSAN TIMEOUT 300)
if(TARGET test_movie_manager)
  add_dependencies(test_movie_manager decoder_module)
  target_compile_definitions(test_movie_manager PRIVATE DD_MODULE_PATH="$<TARGET_FILE:decoder_module>")
endif()
