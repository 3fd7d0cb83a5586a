// The one symbol the decoder module exports; everything else is hidden.
#include "common/ddmodule_vtab.h"
#include "decoder_module/dd_decoder.h"

extern "C" __attribute__((visibility("default"))) const DDModuleVtab* zorvan_dd_module_vtab(void) {
  return dd_module::Vtab();
}
