#pragma once

// A picture plane for tests of code that reads and writes planes of bytes:
// width x height bytes, rows `stride` apart, in a buffer that ends with its
// last pixel, so that a read or write past the plane is one past the buffer
// (which the address sanitizer reports). The bytes between rows hold
// kPlaneGuard, so that writes into the padding can be seen.

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint8_t kPlaneGuard = 0xa5;

struct GuardedPlane {
  int width;
  int height;
  int stride;
  std::vector<std::uint8_t> bytes;

  GuardedPlane(int w, int h, int pad)
      : width(w), height(h), stride(w + pad), bytes(static_cast<std::size_t>(h - 1) * (w + pad) + w, kPlaneGuard) {}
  std::uint8_t& at(int x, int y) { return bytes[static_cast<std::size_t>(y) * stride + x]; }
  template <typename F>
  void Fill(F value_at) {  // value_at(x, y) -> value
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) at(x, y) = static_cast<std::uint8_t>(value_at(x, y));
    }
  }
  // The padding between the rows untouched.
  bool GuardsKept() const {
    for (int y = 0; y + 1 < height; ++y) {
      for (int x = width; x < stride; ++x) {
        if (bytes[static_cast<std::size_t>(y) * stride + x] != kPlaneGuard) return false;
      }
    }
    return true;
  }
};
