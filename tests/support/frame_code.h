// Reads the frame number that the fixture maker's "framecode" pattern draws
// into every frame: 18 bits as blocks in the top three quarters of the
// picture, 3 rows of 6, least significant bit top left, white for a set bit.
// The centre of each block is sampled, so pictures scaled down to a few
// pixels per block still read back.
#pragma once

#include <QtGlobal>

#ifdef QT_GUI_LIB
#include <QImage>
#endif

namespace frame_code {

inline constexpr int kColumns = 6;
inline constexpr int kRows = 3;

// The frame number in a width x height picture whose pixel gray levels
// (0 to 255) gray(x, y) gives.
template <typename Gray>
int ReadGray(int w, int h, Gray gray) {
  int code = 0;
  for (int bit = 0; bit < kColumns * kRows; ++bit) {
    const int col = bit % kColumns;
    const int row = bit / kColumns;
    const int x = static_cast<int>((col + 0.5) * w / kColumns);
    const int y = static_cast<int>((row + 0.5) * h / (kRows + 1));
    if (gray(x, y) > 128) code |= 1 << bit;
  }
  return code;
}

// The frame number shown by rows-top-down 32-bit pixels of that pattern
// (0xAARRGGBB words, alpha ignored); -1 for no pixels. QtCore alone.
inline int Read(const quint32* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0) return -1;
  return ReadGray(width, height, [&](int x, int y) {
    const quint32 p = pixels[static_cast<qsizetype>(y) * width + x];
    // QtGui's qGray weights.
    return static_cast<int>((((p >> 16) & 0xff) * 11 + ((p >> 8) & 0xff) * 16 + (p & 0xff) * 5) / 32);
  });
}

#ifdef QT_GUI_LIB
// The same for an image; -1 for a null image. Only where QtGui is linked.
inline int Read(const QImage& image) {
  if (image.isNull()) return -1;
  return ReadGray(image.width(), image.height(), [&](int x, int y) { return qGray(image.pixel(x, y)); });
}
#endif

}  // namespace frame_code
