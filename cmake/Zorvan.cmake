# Build settings shared by every target of the project.

set(ZORVAN_WARNINGS -Wall -Wextra -Werror)

# Compiles go through ccache when it is installed (scripts/deps installs it)
# and no other launcher was asked for. Paths under the checkout are hashed
# relative to it and the build folder is left out of the hash, so separate
# clones of the repository, such as CI's fresh one, share one cache. The
# price: debug information of a hit names the build folder of the clone
# that compiled it first.
find_program(ZORVAN_CCACHE ccache)
if(ZORVAN_CCACHE)
  foreach(_lang C CXX)
    if(NOT CMAKE_${_lang}_COMPILER_LAUNCHER)
      set(CMAKE_${_lang}_COMPILER_LAUNCHER
          env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true ${ZORVAN_CCACHE})
    endif()
  endforeach()
endif()

if(ZORVAN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZORVAN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZORVAN_SANITIZE STREQUAL "none")
  message(FATAL_ERROR "ZORVAN_SANITIZE must be none, address or thread")
endif()

# Our own code builds with warnings as errors; third-party headers are
# included as system headers by their imported targets.
function(zorvan_warnings target)
  target_compile_options(${target} PRIVATE ${ZORVAN_WARNINGS})
endfunction()

# Includes every *.cmake fragment of the calling folder, in name order.
# Folders shared by several components keep one fragment per component.
macro(zorvan_include_fragments)
  file(GLOB _zorvan_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _zorvan_fragments)
  foreach(_fragment IN LISTS _zorvan_fragments)
    include(${_fragment})
  endforeach()
endmacro()

# Every test executable; `scripts/build tsan zorvan_tests` builds only these
# (and what they link or depend on) instead of the whole tree.
add_custom_target(zorvan_tests)

# zorvan_add_qtest(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TSAN] [KEYRING]
#                  [TIMEOUT seconds] [ENVIRONMENT VAR=value ...])
# One Qt Test executable registered with CTest. TSAN marks it for the
# ThreadSanitizer run as well. Labels used by scripts/test: "gui" (needs the
# X server), "dbus" (needs the session bus), "audio" (needs PulseAudio).
# KEYRING marks a test that reads or writes items of the run's one keyring
# (gnome-keyring on the shared session bus), itself or through a program it
# starts: secure storage, the proxy password, a remembered sign-in, the
# secret-tool command. All of them hold one CTest lock, so none runs beside
# another and sees, replaces or removes its items. A test that talks to a
# Secret Service of its own on a private bus (DBUS_SESSION_BUS_ADDRESS set
# in ENVIRONMENT or by the test itself) needs no lock.
# A test that runs a program or loads a module at run time adds that target
# with add_dependencies(test target), so building zorvan_tests builds it.
function(zorvan_add_qtest)
  cmake_parse_arguments(T "TSAN;KEYRING" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ZORVAN_BUILD_TESTS OR (ZORVAN_TSAN_ONLY AND NOT T_TSAN))
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(ZORVAN_SANITIZE STREQUAL "address")
    target_sources(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/threads_end_before_leak_check.cpp)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    ZORVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZORVAN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # The QTRY_* waits get the bound of the other waits in the tests.
  target_compile_options(${T_NAME} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/qtry_bounds.h>")
  zorvan_warnings(${T_NAME})
  add_dependencies(zorvan_tests ${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # TIMEOUT is about what a test takes on an idle machine. The bound only
  # ends a test that hangs; a sanitized test on a busy two-core machine runs
  # several times slower, so it gets three times as long.
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ZORVAN_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZORVAN_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENVIRONMENT}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_KEYRING)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK keyring)
  endif()
endfunction()

# Every fuzz target; scripts/fuzz builds only these.
add_custom_target(zorvan_fuzzers)

# zorvan_add_fuzzer(NAME name SOURCES ... [LIBS ...])
# A libFuzzer target, built only in the fuzz tree (scripts/build fuzz) into
# build/fuzz/fuzzers/. scripts/fuzz runs it over build/fuzz/corpus/NAME, which
# it first fills by running tests/fuzz/NAME.seeds DIR when that script exists.
function(zorvan_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ZORVAN_BUILD_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  zorvan_warnings(${F_NAME})
  add_dependencies(zorvan_fuzzers ${F_NAME})
endfunction()
