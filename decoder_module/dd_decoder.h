// The decoder module's inside: module instances, their decoder streams and
// the entry table. Built on libavcodec, libswscale and libswresample; nothing
// of it is visible outside the module's shared library but the one entry
// function (dd_module_entry.cpp).
#pragma once

#include "common/ddmodule_vtab.h"

namespace dd_module {

// The entry table of this module (static storage).
const DDModuleVtab* Vtab();

// Streams one instance may open; bounds the memory an instance can hold.
inline constexpr int kMaxStreamsPerInstance = 256;

// Largest picture side accepted, pixels; keeps byte sizes within int.
inline constexpr int kMaxPictureSide = 16384;

}  // namespace dd_module
