// Test pictures in kPixelFormatI420, made from RGB with the BT.601
// limited-range coefficients, and the colours they should show as.
#pragma once

#include <QColor>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "player/pixel_formats.h"

namespace i420_pattern {

struct Yuv {
  std::uint8_t y, u, v;
};

inline Yuv ToYuv(QColor rgb) {
  const double r = rgb.red() / 255.0, g = rgb.green() / 255.0, b = rgb.blue() / 255.0;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return {clamp(16 + 219 * y), clamp(128 + 224 * 0.564 * (b - y)), clamp(128 + 224 * 0.713 * (r - y))};
}

// The colour bars: seven bars from left to right over the top three quarters,
// a grey strip (no bar is black, so the picture's edges stand out against the
// black bars of the display) over the bottom quarter.
inline const std::vector<QColor>& Bars() {
  static const std::vector<QColor> bars = {
      QColor(255, 255, 255), QColor(255, 255, 0), QColor(0, 255, 255), QColor(0, 255, 0),
      QColor(255, 0, 255),   QColor(255, 0, 0),   QColor(0, 0, 255)};
  return bars;
}
inline QColor Strip() { return QColor(128, 128, 128); }

// Colour of the pattern at picture pixel (x, y) of a width x height picture.
inline QColor PatternColor(int x, int y, int width, int height) {
  if (y >= height * 3 / 4) return Strip();
  const int bar = std::min(static_cast<int>(Bars().size()) - 1, x * static_cast<int>(Bars().size()) / width);
  return Bars()[static_cast<std::size_t>(bar)];
}

// A picture where every pixel has colour `color_at(x, y)`; chroma is taken
// from the top-left pixel of each 2 x 2 block.
template <typename ColorAt>
std::vector<std::uint8_t> MakeI420(int width, int height, ColorAt color_at) {
  std::vector<std::uint8_t> picture(I420FrameBytes(width, height));
  const int cw = I420ChromaWidth(width), ch = I420ChromaHeight(height);
  std::uint8_t* y_plane = picture.data();
  std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(width) * height;
  std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(cw) * ch;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Yuv yuv = ToYuv(color_at(x, y));
      y_plane[static_cast<std::size_t>(y) * width + x] = yuv.y;
      if (x % 2 == 0 && y % 2 == 0) {
        u_plane[static_cast<std::size_t>(y / 2) * cw + x / 2] = yuv.u;
        v_plane[static_cast<std::size_t>(y / 2) * cw + x / 2] = yuv.v;
      }
    }
  }
  return picture;
}

inline std::vector<std::uint8_t> MakeBars(int width, int height) {
  return MakeI420(width, height, [&](int x, int y) { return PatternColor(x, y, width, height); });
}

inline std::vector<std::uint8_t> MakeUniform(int width, int height, QColor color) {
  return MakeI420(width, height, [&](int, int) { return color; });
}

// Largest difference of one channel.
inline int ColorDistance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

}  // namespace i420_pattern
