// Conversion of planar YUV 4:2:0 pictures (BT.601 colours, limited range:
// luma 16-235, chroma 16-240 around 128) into 32-bit RGB pixels as QImage's
// Format_RGB32 holds them (native 0xffRRGGBB words), at the same size. Each
// chroma sample colours the 2 x 2 luma pixels it covers (the last column or
// row of an odd size alone), as swscale's unscaled conversion does.
//
// Fixed-point in 16 bits with 1/32 of a level: every pixel is within one
// level of the exact formula, and the vector paths give the same bytes as
// the plain one. Stateless and thread-safe.
#pragma once

#include <cstdint>

enum class YuvConversionPath {
  kBest,    // the fastest the processor runs
  kPlain,   // one pixel at a time, no vector instructions
  kSse2,    // 16 pixels at a time
  kAvx2,    // 32 pixels at a time; SSE2 where YuvConverterHasAvx2() is false
  kAvx512,  // 64 pixels at a time (AVX-512BW); AVX2 where YuvConverterHasAvx512() is false
};

bool YuvConverterHasAvx2();
bool YuvConverterHasAvx512();

// Converts a width x height picture (both at least 1) whose planes start at
// `planes` with rows `strides` bytes apart into `bits`, rows `bytes_per_line`
// apart. Reads only the planes' pixels (width, or (width + 1) / 2 chroma
// bytes of each row) and writes only the picture's width x 4 bytes of each
// output row, so planes and image may end right after their last pixel.
void ConvertI420ToRgb32(const std::uint8_t* const planes[3], const int strides[3], int width, int height,
                        std::uint8_t* bits, int bytes_per_line, YuvConversionPath path = YuvConversionPath::kBest);
