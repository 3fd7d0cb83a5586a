// Reads the frame number that the fixture maker's "framecode" pattern draws
// into every frame: 18 bits as blocks in the top three quarters of the
// picture, 3 rows of 6, least significant bit top left, white for a set bit.
// The centre of each block is sampled, so pictures scaled down to a few
// pixels per block still read back.
#pragma once

#include <QImage>
#include <QtGlobal>

namespace frame_code {

inline constexpr int kColumns = 6;
inline constexpr int kRows = 3;

// The frame number shown by a picture of that pattern; -1 for a null image.
inline int Read(const QImage& image) {
  if (image.isNull()) return -1;
  const int w = image.width();
  const int h = image.height();
  int code = 0;
  for (int bit = 0; bit < kColumns * kRows; ++bit) {
    const int col = bit % kColumns;
    const int row = bit / kColumns;
    const int x = static_cast<int>((col + 0.5) * w / kColumns);
    const int y = static_cast<int>((row + 0.5) * h / (kRows + 1));
    if (qGray(image.pixel(x, y)) > 128) code |= 1 << bit;
  }
  return code;
}

// The same for rows-top-down 32-bit pixels (0xAARRGGBB words).
inline int Read(const quint32* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0) return -1;
  const QImage view(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                    QImage::Format_RGB32);
  return Read(view);
}

}  // namespace frame_code
