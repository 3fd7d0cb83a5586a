/*
 * Turns millisecond times into clock text and reshapes raw 32-bit pixel buffers: a
 * nearest-neighbour copy at a new size and an in-place row flip. Nothing is kept between calls.
 */
#include "player/shared_helpers.h"

#include <algorithm>
#include <cstring>
#include <memory>

QString FormatDuration(qint64 milliseconds) {
  // Sub-second remainders are dropped: 1,999 ms gives s = 1 and "0:01".
  const qint64 s = milliseconds / 1000;
  const qint64 seconds = s % 60;
  const qint64 minutes = (s / 60) % 60;
  const qint64 hours = (s / 3600) % 24;
  // Example: 3,725,000 ms gives s = 3725, hours 1, minutes 2, seconds 5, so "1:02:05"; 90,000 ms
  // has no hours and gives "1:30", with the minutes unpadded.
  if (hours > 0) {
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

std::unique_ptr<quint32[]> ScalePixels(const quint32* source, int source_width, int source_height,
                                       int target_width, int target_height) {
  const qsizetype width = std::max(target_width, 0);
  const qsizetype height = std::max(target_height, 0);
  // Left uninitialised: every pixel is written below, either by the fill or by the copy loop.
  auto target = std::make_unique_for_overwrite<quint32[]>(width * height);
  if (width == 0 || height == 0) return target;
  if (source == nullptr || source_width <= 0 || source_height <= 0) {
    std::fill_n(target.get(), width * height, 0u);
    return target;
  }
  // The positions advance by repeated single-precision addition (not by
  // multiplication); that decides which source pixel a column near the right
  // or bottom edge picks. The clamp only guards against the accumulated
  // rounding stepping past the last source row or column of a large upscale.
  const float x_step = static_cast<float>(source_width) / static_cast<float>(target_width);
  // Example: 4 source columns scaled to 8 target columns give x_step 0.5, so the target columns
  // pick source columns 0, 0, 1, 1, 2, 2, 3, 3.
  const float y_step = static_cast<float>(source_height) / static_cast<float>(target_height);
  quint32* out = target.get();
  float y = 0.0f;
  for (qsizetype row = 0; row < height; ++row) {
    const int source_row = std::min(static_cast<int>(y), source_height - 1);
    const quint32* source_line = source + static_cast<qsizetype>(source_row) * source_width;
    float x = 0.0f;
    for (qsizetype column = 0; column < width; ++column) {
      *out++ = source_line[std::min(static_cast<int>(x), source_width - 1)];
      x += x_step;
    }
    y += y_step;
  }
  return target;
}

void FlipRows(quint32* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 1) return;
  const qsizetype row_pixels = width;
  const size_t row_bytes = static_cast<size_t>(row_pixels) * sizeof(quint32);
  std::unique_ptr<quint32[]> temp(new quint32[row_pixels]);
  // Only the first half of the rows drives swaps: with height 5, rows 0 and 4 trade places, then
  // rows 1 and 3, and row 2 stays.
  for (int i = 0; i < height / 2; ++i) {
    quint32* top = pixels + i * row_pixels;
    quint32* bottom = pixels + (height - 1 - i) * row_pixels;
    std::memcpy(temp.get(), top, row_bytes);
    std::memcpy(top, bottom, row_bytes);
    std::memcpy(bottom, temp.get(), row_bytes);
  }
}
