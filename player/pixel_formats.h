// Pixel formats a video decoder can be asked for with
// DecoderInterface::SetOutputFormat, and the byte layout of one picture.
// Shared by the decoder module host, the render thread and the displays.
#pragma once

#include <cstddef>

// Planar YUV 4:2:0 (BT.601, limited range): the Y plane, then the U plane,
// then the V plane, packed without padding. What both video displays ask for.
inline constexpr int kPixelFormatI420 = 2;
// One 32-bit word per pixel, rows stored bottom-up.
inline constexpr int kPixelFormat32Bit = 9;

// Size of the chroma planes of a kPixelFormatI420 picture: half the picture
// size, rounded up, so an odd width or height keeps its last column or row.
inline constexpr int I420ChromaWidth(int width) { return (width + 1) / 2; }
inline constexpr int I420ChromaHeight(int height) { return (height + 1) / 2; }

// Bytes of one kPixelFormatI420 picture of width x height pixels (both > 0).
inline constexpr std::size_t I420FrameBytes(int width, int height) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t chroma = static_cast<std::size_t>(I420ChromaWidth(width)) *
                             static_cast<std::size_t>(I420ChromaHeight(height));
  return luma + 2 * chroma;
}
