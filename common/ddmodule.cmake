# Decoder-module host: loads the module file and wraps its instances and
# decoder streams. QtCore only; FFmpeg lives inside the module.
add_library(common_ddmodule STATIC ddmodule_wrapper.cpp ddmodule_wrapper.h ddmodule_vtab.h)
target_include_directories(common_ddmodule PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(common_ddmodule PUBLIC Qt6::Core PRIVATE platform_app)
zorvan_warnings(common_ddmodule)
# Whatever runs the host needs the module file beside it.
# (decoder_module is defined later, in decoder_module/; that is allowed.)
add_dependencies(common_ddmodule decoder_module)
