# The decoder module: a shared library named exactly "dd-macosx.x86.zll.4" in
# the folder of the player's executable, exporting only the entry function of
# common/ddmodule_vtab.h. FFmpeg is used here and nowhere else in the product.
pkg_check_modules(ZORVAN_FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavutil libswscale libswresample)

# libavformat is needed for its RIFF codec tag tables only: they are written
# out at build time, so that the module (loaded when a movie opens) does not
# load libavformat and the libraries it links.
pkg_check_modules(ZORVAN_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
add_executable(riff_tags_gen riff_tags_gen.cpp)
target_link_libraries(riff_tags_gen PRIVATE PkgConfig::ZORVAN_AVFORMAT)
# A build tool: kept out of the folder of the player's executables.
set_target_properties(riff_tags_gen PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
zorvan_warnings(riff_tags_gen)
set(riff_tags_dir ${CMAKE_CURRENT_BINARY_DIR}/riff_tags)
add_custom_command(OUTPUT ${riff_tags_dir}/decoder_module/riff_tags.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${riff_tags_dir}/decoder_module
  COMMAND riff_tags_gen > ${riff_tags_dir}/decoder_module/riff_tags.inc
  DEPENDS riff_tags_gen
  COMMENT "Writing the RIFF codec tag tables")

# The module's inside, also linked straight into the decoder fuzzer.
add_library(decoder_module_impl STATIC dd_decoder.cpp ${riff_tags_dir}/decoder_module/riff_tags.inc)
target_include_directories(decoder_module_impl PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(decoder_module_impl PRIVATE ${riff_tags_dir})
target_link_libraries(decoder_module_impl PUBLIC PkgConfig::ZORVAN_FFMPEG)
set_target_properties(decoder_module_impl PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON AUTOMOC OFF)
zorvan_warnings(decoder_module_impl)
if(ZORVAN_BUILD_FUZZ)
  # Coverage feedback for the fuzzer from the module's own code.
  target_compile_options(decoder_module_impl PRIVATE -fsanitize=fuzzer-no-link)
endif()

add_library(decoder_module SHARED dd_module_entry.cpp)
target_link_libraries(decoder_module PRIVATE decoder_module_impl)
set_target_properties(decoder_module PROPERTIES
  OUTPUT_NAME "dd-macosx.x86.zll.4" PREFIX "" SUFFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${ZORVAN_BIN_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON AUTOMOC OFF)
# Static parts of the toolchain stay private to the module too.
target_link_options(decoder_module PRIVATE -Wl,--exclude-libs,ALL)
zorvan_warnings(decoder_module)
