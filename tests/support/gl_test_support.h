// For tests that draw with OpenGL: Mesa unloads its driver (and the LLVM it
// pulled in) when the process exits, before the leak check runs, so what the
// driver keeps until exit shows up as leaks in an unknown module that no
// suppression can name. KeepGLDriverLoaded, called once a context exists,
// keeps those libraries loaded to the end, so the leak check sees their names
// (tests/lsan.supp suppresses them).
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace gl_test_support {

inline void KeepGLDriverLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) -> int {
        const char* name = info->dlpi_name;
        if (name != nullptr && (std::strstr(name, "_dri.so") != nullptr || std::strstr(name, "libLLVM") != nullptr ||
                                std::strstr(name, "libgallium") != nullptr)) {
          // Only raises the library's flags: it is loaded already.
          dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

}  // namespace gl_test_support
