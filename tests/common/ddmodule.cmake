# A recording stub module for the host's tests, and the host's test.
if(ZORVAN_BUILD_TESTS)
  add_library(test_ddmodule_stub SHARED ddmodule_stub.cpp ddmodule_stub.h)
  target_include_directories(test_ddmodule_stub PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(test_ddmodule_stub PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CXX_VISIBILITY_PRESET hidden AUTOMOC OFF)
  zorvan_warnings(test_ddmodule_stub)
endif()

zorvan_add_qtest(NAME test_ddmodule_wrapper SOURCES test_ddmodule_wrapper.cpp
  LIBS common_ddmodule TSAN TIMEOUT 120)
if(TARGET test_ddmodule_wrapper)
  add_dependencies(test_ddmodule_wrapper test_ddmodule_stub)
  target_compile_definitions(test_ddmodule_wrapper PRIVATE
    DD_STUB_PATH="$<TARGET_FILE:test_ddmodule_stub>")
endif()
