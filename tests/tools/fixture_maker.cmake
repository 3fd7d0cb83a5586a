# The movie fixture maker (tools/fixture_maker.py), checked against ffprobe.
if(ZORVAN_BUILD_TESTS AND NOT ZORVAN_TSAN_ONLY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME fixture_maker
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_fixture_maker.py)
  set_tests_properties(fixture_maker PROPERTIES TIMEOUT 900
    ENVIRONMENT "ZORVAN_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZORVAN_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
