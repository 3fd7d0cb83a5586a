# Path helpers, the unit-test probe and the update library's locations:
# QtCore only, used by the update engine and the uninstaller.
add_library(shared_paths STATIC
  String/ZRStringPathAdditions.cpp String/ZRStringPathAdditions.h
  UnitTesting/UnitTestingUtilities.cpp UnitTesting/UnitTestingUtilities.h
  AutoUpdate/ZRUpdateLocations.cpp AutoUpdate/ZRUpdateLocations.h)
target_include_directories(shared_paths PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shared_paths PUBLIC Qt6::Core)
zorvan_warnings(shared_paths)
