// Asking for picture rows ahead of the pass that reads them. A picture that
// another thread has just written (the render thread's copy, handed over to
// the GUI thread) is in neither this core's cache nor on its way there, and
// its rows, a few hundred to a few thousand bytes each and a stride apart,
// are too short for the processor's own prefetching to get going: without
// this the display's passes spend more time waiting for memory than
// computing.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

// Asks for the `bytes` bytes from `row` on, into every cache level. Only a
// hint: it reads nothing and cannot fault, but callers keep to bytes of the
// picture all the same.
inline void PrefetchRow(const std::uint8_t* row, int bytes) {
  constexpr int kLine = 64;  // bytes
  const char* p = reinterpret_cast<const char*>(row);
  for (int offset = 0; offset < bytes; offset += kLine) _mm_prefetch(p + offset, _MM_HINT_T0);
}
