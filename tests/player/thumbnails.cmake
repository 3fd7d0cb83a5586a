# The thumbnailer on fixture movies with the real decoder module.
zorvan_add_qtest(NAME test_thumbnailer SOURCES test_thumbnailer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_code.h
  LIBS player_thumbnailer Qt6::Gui TIMEOUT 300)
if(TARGET test_thumbnailer)
  add_dependencies(test_thumbnailer decoder_module)
endif()
