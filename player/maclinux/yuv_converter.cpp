#include "player/maclinux/yuv_converter.h"

#include "player/maclinux/prefetch_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The arithmetic, the same in every path: 16-bit values in 1/32 of a level.
// Luma comes in as Y << 8 and is multiplied by an unsigned 16-bit constant
// keeping the high half (SSE2's unsigned multiply-high); chroma as
// (C - 128) << 8, which fills a signed 16-bit lane exactly, with signed
// constants. Each product is truncated towards minus infinity, as the
// multiply-high instructions do, so the plain path matches the vector ones
// bit for bit. The sums stay within about +-17200: no lane overflows.
constexpr int kFractionBits = 5;
constexpr double kUnit = 1 << (kFractionBits + 8);  // the constants' scale: 1/32 level after >> 16 of x << 8

constexpr int Fixed(double k) { return static_cast<int>(k * kUnit + 0.5); }

// Limited range to full: luma 16-235 spreads over 0-255, chroma 16-240
// around 128 over +-127.5 before the BT.601 matrix.
constexpr double kLumaGain = 255.0 / 219.0;
constexpr double kChromaGain = 255.0 / 224.0;
constexpr int kY = Fixed(kLumaGain);                        // 9539
constexpr int kRV = Fixed(1.402 * kChromaGain);             // 13075
constexpr int kGU = Fixed(0.344136 * kChromaGain);          // 3209
constexpr int kGV = Fixed(0.714136 * kChromaGain);          // 6660
constexpr int kBU = Fixed(1.772 * kChromaGain);             // 16525
// Luma's offset of 16 levels, and half a level so that the final shift
// rounds to nearest.
constexpr int kBias = static_cast<int>((0.5 - 16.0 * kLumaGain) * (1 << kFractionBits) - 0.5);  // -580
static_assert(kY < 65536 && kBU < 32768, "the constants must fit the multiplies' 16-bit lanes");

inline std::uint8_t Clamp255(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// The high half of a signed 16 x 16-bit product, as _mm_mulhi_epi16
// (arithmetic shift: floor).
inline int MulHigh(int a, int b) { return (a * b) >> 16; }

inline void PlainPixel(std::uint8_t y, int r_chroma, int g_chroma, int b_chroma, std::uint8_t* out) {
  const int luma = MulHigh(y << 8, kY) + kBias;
  const std::uint32_t pixel = 0xff000000u | static_cast<std::uint32_t>(Clamp255((luma + r_chroma) >> kFractionBits)) << 16 |
                              static_cast<std::uint32_t>(Clamp255((luma - g_chroma) >> kFractionBits)) << 8 |
                              Clamp255((luma + b_chroma) >> kFractionBits);
  std::memcpy(out, &pixel, sizeof pixel);
}

// Luma columns [x, width) of two rows sharing one chroma row (the rows may be
// the same, for the last row of an odd height). `x` is even.
void RowsPlain(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
               std::uint8_t* out0, std::uint8_t* out1, int x, int width) {
  for (; x < width; ++x) {
    const int cu = (u[x / 2] - 128) << 8;
    const int cv = (v[x / 2] - 128) << 8;
    const int r = MulHigh(cv, kRV);
    const int g = MulHigh(cu, kGU) + MulHigh(cv, kGV);
    const int b = MulHigh(cu, kBU);
    PlainPixel(y0[x], r, g, b, out0 + static_cast<std::ptrdiff_t>(x) * 4);
    PlainPixel(y1[x], r, g, b, out1 + static_cast<std::ptrdiff_t>(x) * 4);
  }
}

// 16 pixels of one row from their luma and the chroma terms of pixels 0-7
// (lo) and 8-15 (hi), each already doubled to one term per pixel.
inline void Sse2Row16(const std::uint8_t* y, __m128i r_lo, __m128i r_hi, __m128i g_lo, __m128i g_hi, __m128i b_lo,
                      __m128i b_hi, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i luma_scale = _mm_set1_epi16(static_cast<std::int16_t>(kY));
  const __m128i bias = _mm_set1_epi16(static_cast<std::int16_t>(kBias));
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xff));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i y_lo = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, bytes), luma_scale), bias);
  const __m128i y_hi = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, bytes), luma_scale), bias);
  const __m128i r = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(y_lo, r_lo), kFractionBits),
                                     _mm_srai_epi16(_mm_add_epi16(y_hi, r_hi), kFractionBits));
  const __m128i g = _mm_packus_epi16(_mm_srai_epi16(_mm_sub_epi16(y_lo, g_lo), kFractionBits),
                                     _mm_srai_epi16(_mm_sub_epi16(y_hi, g_hi), kFractionBits));
  const __m128i b = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(y_lo, b_lo), kFractionBits),
                                     _mm_srai_epi16(_mm_add_epi16(y_hi, b_hi), kFractionBits));
  // Bytes B, G, R, 0xff per pixel: the 0xffRRGGBB word in memory.
  const __m128i bg_lo = _mm_unpacklo_epi8(b, g);
  const __m128i bg_hi = _mm_unpackhi_epi8(b, g);
  const __m128i ra_lo = _mm_unpacklo_epi8(r, opaque);
  const __m128i ra_hi = _mm_unpackhi_epi8(r, opaque);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg_lo, ra_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg_lo, ra_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(bg_hi, ra_hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(bg_hi, ra_hi));
}

// As RowsPlain for whole blocks of 16 columns from `x` on; returns where it
// stopped.
int RowsSse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
             std::uint8_t* out0, std::uint8_t* out1, int x, int width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i flip = _mm_set1_epi16(static_cast<std::int16_t>(0x8000));  // (c << 8) ^ 0x8000 == (c - 128) << 8
  const __m128i rv = _mm_set1_epi16(static_cast<std::int16_t>(kRV));
  const __m128i gu = _mm_set1_epi16(static_cast<std::int16_t>(kGU));
  const __m128i gv = _mm_set1_epi16(static_cast<std::int16_t>(kGV));
  const __m128i bu = _mm_set1_epi16(static_cast<std::int16_t>(kBU));
  for (; x + 16 <= width; x += 16) {
    const __m128i cu =
        _mm_xor_si128(_mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2))), flip);
    const __m128i cv =
        _mm_xor_si128(_mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2))), flip);
    const __m128i r = _mm_mulhi_epi16(cv, rv);
    const __m128i g = _mm_add_epi16(_mm_mulhi_epi16(cu, gu), _mm_mulhi_epi16(cv, gv));
    const __m128i b = _mm_mulhi_epi16(cu, bu);
    const __m128i r_lo = _mm_unpacklo_epi16(r, r);
    const __m128i r_hi = _mm_unpackhi_epi16(r, r);
    const __m128i g_lo = _mm_unpacklo_epi16(g, g);
    const __m128i g_hi = _mm_unpackhi_epi16(g, g);
    const __m128i b_lo = _mm_unpacklo_epi16(b, b);
    const __m128i b_hi = _mm_unpackhi_epi16(b, b);
    Sse2Row16(y0 + x, r_lo, r_hi, g_lo, g_hi, b_lo, b_hi, out0 + static_cast<std::ptrdiff_t>(x) * 4);
    Sse2Row16(y1 + x, r_lo, r_hi, g_lo, g_hi, b_lo, b_hi, out1 + static_cast<std::ptrdiff_t>(x) * 4);
  }
  return x;
}

// 32 pixels of one row. Within each 128-bit lane the unpacks work on that
// lane's half: the "lo" terms are pixels 0-7 and 16-23, the "hi" ones 8-15
// and 24-31, and so are the luma bytes unpacked below.
__attribute__((target("avx2"))) inline void Avx2Row32(const std::uint8_t* y, __m256i r_lo, __m256i r_hi,
                                                       __m256i g_lo, __m256i g_hi, __m256i b_lo, __m256i b_hi,
                                                       std::uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i luma_scale = _mm256_set1_epi16(static_cast<std::int16_t>(kY));
  const __m256i bias = _mm256_set1_epi16(static_cast<std::int16_t>(kBias));
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xff));
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i y_lo = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, bytes), luma_scale), bias);
  const __m256i y_hi = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, bytes), luma_scale), bias);
  // Packing lo and hi back together restores the pixel order in each lane.
  const __m256i r = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(y_lo, r_lo), kFractionBits),
                                        _mm256_srai_epi16(_mm256_add_epi16(y_hi, r_hi), kFractionBits));
  const __m256i g = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_sub_epi16(y_lo, g_lo), kFractionBits),
                                        _mm256_srai_epi16(_mm256_sub_epi16(y_hi, g_hi), kFractionBits));
  const __m256i b = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(y_lo, b_lo), kFractionBits),
                                        _mm256_srai_epi16(_mm256_add_epi16(y_hi, b_hi), kFractionBits));
  const __m256i bg_lo = _mm256_unpacklo_epi8(b, g);  // pixels 0-7 | 16-23
  const __m256i bg_hi = _mm256_unpackhi_epi8(b, g);  // pixels 8-15 | 24-31
  const __m256i ra_lo = _mm256_unpacklo_epi8(r, opaque);
  const __m256i ra_hi = _mm256_unpackhi_epi8(r, opaque);
  const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo);  // pixels 0-3 | 16-19
  const __m256i p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);  // 4-7 | 20-23
  const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi);  // 8-11 | 24-27
  const __m256i p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);  // 12-15 | 28-31
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
}

// As RowsSse2, 32 columns at a time.
__attribute__((target("avx2"))) int RowsAvx2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                                             const std::uint8_t* v, std::uint8_t* out0, std::uint8_t* out1, int x,
                                             int width) {
  const __m256i flip = _mm256_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m256i rv = _mm256_set1_epi16(static_cast<std::int16_t>(kRV));
  const __m256i gu = _mm256_set1_epi16(static_cast<std::int16_t>(kGU));
  const __m256i gv = _mm256_set1_epi16(static_cast<std::int16_t>(kGV));
  const __m256i bu = _mm256_set1_epi16(static_cast<std::int16_t>(kBU));
  for (; x + 32 <= width; x += 32) {
    // 16 chroma samples, in order across the whole register.
    const __m256i cu = _mm256_xor_si256(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), 8),
        flip);
    const __m256i cv = _mm256_xor_si256(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), 8),
        flip);
    const __m256i r = _mm256_mulhi_epi16(cv, rv);
    const __m256i g = _mm256_add_epi16(_mm256_mulhi_epi16(cu, gu), _mm256_mulhi_epi16(cv, gv));
    const __m256i b = _mm256_mulhi_epi16(cu, bu);
    // Samples 0-3 | 8-11 doubled: pixels 0-7 | 16-23; samples 4-7 | 12-15: pixels 8-15 | 24-31.
    const __m256i r_lo = _mm256_unpacklo_epi16(r, r);
    const __m256i r_hi = _mm256_unpackhi_epi16(r, r);
    const __m256i g_lo = _mm256_unpacklo_epi16(g, g);
    const __m256i g_hi = _mm256_unpackhi_epi16(g, g);
    const __m256i b_lo = _mm256_unpacklo_epi16(b, b);
    const __m256i b_hi = _mm256_unpackhi_epi16(b, b);
    Avx2Row32(y0 + x, r_lo, r_hi, g_lo, g_hi, b_lo, b_hi, out0 + static_cast<std::ptrdiff_t>(x) * 4);
    Avx2Row32(y1 + x, r_lo, r_hi, g_lo, g_hi, b_lo, b_hi, out1 + static_cast<std::ptrdiff_t>(x) * 4);
  }
  return x;
}

// 64 pixels of one row with AVX-512: as Avx2Row32 in each 128-bit lane, so
// the "lo" terms are pixels 0-7, 16-23, 32-39 and 48-55. The four vectors of
// pixels come out with their lanes crossed (vector k holds pixels 4k to
// 4k + 3 of each group of 16) and are put in order by a 4 x 4 transpose of
// their lanes.
__attribute__((target("avx512bw"))) inline void Avx512Row64(const std::uint8_t* y, __m512i r_lo, __m512i r_hi,
                                                            __m512i g_lo, __m512i g_hi, __m512i b_lo, __m512i b_hi,
                                                            std::uint8_t* out) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i luma_scale = _mm512_set1_epi16(static_cast<std::int16_t>(kY));
  const __m512i bias = _mm512_set1_epi16(static_cast<std::int16_t>(kBias));
  const __m512i opaque = _mm512_set1_epi8(static_cast<char>(0xff));
  const __m512i bytes = _mm512_loadu_si512(y);
  const __m512i y_lo = _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_unpacklo_epi8(zero, bytes), luma_scale), bias);
  const __m512i y_hi = _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_unpackhi_epi8(zero, bytes), luma_scale), bias);
  const __m512i r = _mm512_packus_epi16(_mm512_srai_epi16(_mm512_add_epi16(y_lo, r_lo), kFractionBits),
                                        _mm512_srai_epi16(_mm512_add_epi16(y_hi, r_hi), kFractionBits));
  const __m512i g = _mm512_packus_epi16(_mm512_srai_epi16(_mm512_sub_epi16(y_lo, g_lo), kFractionBits),
                                        _mm512_srai_epi16(_mm512_sub_epi16(y_hi, g_hi), kFractionBits));
  const __m512i b = _mm512_packus_epi16(_mm512_srai_epi16(_mm512_add_epi16(y_lo, b_lo), kFractionBits),
                                        _mm512_srai_epi16(_mm512_add_epi16(y_hi, b_hi), kFractionBits));
  const __m512i bg_lo = _mm512_unpacklo_epi8(b, g);
  const __m512i bg_hi = _mm512_unpackhi_epi8(b, g);
  const __m512i ra_lo = _mm512_unpacklo_epi8(r, opaque);
  const __m512i ra_hi = _mm512_unpackhi_epi8(r, opaque);
  const __m512i p0 = _mm512_unpacklo_epi16(bg_lo, ra_lo);  // pixels 0-3 | 16-19 | 32-35 | 48-51
  const __m512i p1 = _mm512_unpackhi_epi16(bg_lo, ra_lo);  // 4-7 | 20-23 | ...
  const __m512i p2 = _mm512_unpacklo_epi16(bg_hi, ra_hi);  // 8-11 | ...
  const __m512i p3 = _mm512_unpackhi_epi16(bg_hi, ra_hi);  // 12-15 | ...
  // Pairs of lanes first (lanes 0 and 1 of p0 and p1 interleaved, and so
  // on), then the pairs: qword indices, 8 and up from the second vector.
  const __m512i pairs_low = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i pairs_high = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const __m512i halves_low = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i halves_high = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  const __m512i p01_low = _mm512_permutex2var_epi64(p0, pairs_low, p1);    // lane 0 of p0, p1; lane 1 of p0, p1
  const __m512i p23_low = _mm512_permutex2var_epi64(p2, pairs_low, p3);    // the same of p2, p3
  const __m512i p01_high = _mm512_permutex2var_epi64(p0, pairs_high, p1);  // lanes 2 and 3
  const __m512i p23_high = _mm512_permutex2var_epi64(p2, pairs_high, p3);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi64(p01_low, halves_low, p23_low));           // lane 0 of p0..p3
  _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi64(p01_low, halves_high, p23_low));     // lane 1
  _mm512_storeu_si512(out + 128, _mm512_permutex2var_epi64(p01_high, halves_low, p23_high));   // lane 2
  _mm512_storeu_si512(out + 192, _mm512_permutex2var_epi64(p01_high, halves_high, p23_high));  // lane 3
}

// As RowsAvx2, 64 columns at a time.
__attribute__((target("avx512bw"))) int RowsAvx512(const std::uint8_t* y0, const std::uint8_t* y1,
                                                   const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out0,
                                                   std::uint8_t* out1, int x, int width) {
  const __m512i flip = _mm512_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m512i rv = _mm512_set1_epi16(static_cast<std::int16_t>(kRV));
  const __m512i gu = _mm512_set1_epi16(static_cast<std::int16_t>(kGU));
  const __m512i gv = _mm512_set1_epi16(static_cast<std::int16_t>(kGV));
  const __m512i bu = _mm512_set1_epi16(static_cast<std::int16_t>(kBU));
  for (; x + 64 <= width; x += 64) {
    const __m512i cu = _mm512_xor_si512(
        _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x / 2))), 8),
        flip);
    const __m512i cv = _mm512_xor_si512(
        _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x / 2))), 8),
        flip);
    const __m512i r = _mm512_mulhi_epi16(cv, rv);
    const __m512i g = _mm512_add_epi16(_mm512_mulhi_epi16(cu, gu), _mm512_mulhi_epi16(cv, gv));
    const __m512i b = _mm512_mulhi_epi16(cu, bu);
    const __m512i r_lo = _mm512_unpacklo_epi16(r, r);
    const __m512i r_hi = _mm512_unpackhi_epi16(r, r);
    const __m512i g_lo = _mm512_unpacklo_epi16(g, g);
    const __m512i g_hi = _mm512_unpackhi_epi16(g, g);
    const __m512i b_lo = _mm512_unpacklo_epi16(b, b);
    const __m512i b_hi = _mm512_unpackhi_epi16(b, b);
    Avx512Row64(y0 + x, r_lo, r_hi, g_lo, g_hi, b_lo, b_hi, out0 + static_cast<std::ptrdiff_t>(x) * 4);
    Avx512Row64(y1 + x, r_lo, r_hi, g_lo, g_hi, b_lo, b_hi, out1 + static_cast<std::ptrdiff_t>(x) * 4);
  }
  return x;
}

// The last columns [x, width) of two rows, fewer than 16, through RowsSse2
// on copies padded to 16 columns: only the pixels asked for are read and
// written, and they come out as from the other paths.
void RowsSse2Tail(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
                  std::uint8_t* out0, std::uint8_t* out1, int x, int width) {
  const int count = width - x;
  if (count <= 0) return;
  const int chroma_count = (count + 1) / 2;
  alignas(16) std::uint8_t luma[2][16] = {};
  alignas(16) std::uint8_t chroma[2][8] = {};
  alignas(16) std::uint8_t rgb[2][16 * 4];
  std::memcpy(luma[0], y0 + x, static_cast<std::size_t>(count));
  std::memcpy(luma[1], y1 + x, static_cast<std::size_t>(count));
  std::memcpy(chroma[0], u + x / 2, static_cast<std::size_t>(chroma_count));
  std::memcpy(chroma[1], v + x / 2, static_cast<std::size_t>(chroma_count));
  RowsSse2(luma[0], luma[1], chroma[0], chroma[1], rgb[0], rgb[1], 0, 16);
  std::memcpy(out0 + static_cast<std::ptrdiff_t>(x) * 4, rgb[0], static_cast<std::size_t>(count) * 4);
  std::memcpy(out1 + static_cast<std::ptrdiff_t>(x) * 4, rgb[1], static_cast<std::size_t>(count) * 4);
}

}  // namespace

bool YuvConverterHasAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool YuvConverterHasAvx512() {
  // The AVX2 loop converts what is left after the blocks of 64 columns.
  static const bool have = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2");
  return have;
}

void ConvertI420ToRgb32(const std::uint8_t* const planes[3], const int strides[3], int width, int height,
                        std::uint8_t* bits, int bytes_per_line, YuvConversionPath path) {
  if (width <= 0 || height <= 0) return;
  if (path == YuvConversionPath::kBest) {
    path = YuvConverterHasAvx512() ? YuvConversionPath::kAvx512
           : YuvConverterHasAvx2() ? YuvConversionPath::kAvx2
                                   : YuvConversionPath::kSse2;
  }
  if (path == YuvConversionPath::kAvx512 && !YuvConverterHasAvx512()) path = YuvConversionPath::kAvx2;
  if (path == YuvConversionPath::kAvx2 && !YuvConverterHasAvx2()) path = YuvConversionPath::kSse2;
  // The rows two pairs below the pair converted are asked for ahead of it
  // (prefetch_rows.h): a picture at its own size is converted straight from
  // the render thread's copy.
  constexpr int kRowsAhead = 4;
  const int chroma_width = (width + 1) / 2;
  // Two rows per chroma row; the last row of an odd height is converted as
  // a pair of itself (written twice, the same bytes).
  for (int row = 0; row < height; row += 2) {
    const int next = std::min(row + 1, height - 1);
    if (row + kRowsAhead < height) {
      const int ahead = row + kRowsAhead;
      PrefetchRow(planes[0] + static_cast<std::ptrdiff_t>(ahead) * strides[0], width);
      if (ahead + 1 < height) PrefetchRow(planes[0] + static_cast<std::ptrdiff_t>(ahead + 1) * strides[0], width);
      PrefetchRow(planes[1] + static_cast<std::ptrdiff_t>(ahead / 2) * strides[1], chroma_width);
      PrefetchRow(planes[2] + static_cast<std::ptrdiff_t>(ahead / 2) * strides[2], chroma_width);
    }
    const std::uint8_t* y0 = planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0];
    const std::uint8_t* y1 = planes[0] + static_cast<std::ptrdiff_t>(next) * strides[0];
    const std::uint8_t* u = planes[1] + static_cast<std::ptrdiff_t>(row / 2) * strides[1];
    const std::uint8_t* v = planes[2] + static_cast<std::ptrdiff_t>(row / 2) * strides[2];
    std::uint8_t* out0 = bits + static_cast<std::ptrdiff_t>(row) * bytes_per_line;
    std::uint8_t* out1 = bits + static_cast<std::ptrdiff_t>(next) * bytes_per_line;
    int x = 0;
    if (path == YuvConversionPath::kAvx512) x = RowsAvx512(y0, y1, u, v, out0, out1, x, width);
    // What is left of 64 columns may hold a block of 32.
    if (path == YuvConversionPath::kAvx2 || path == YuvConversionPath::kAvx512) {
      x = RowsAvx2(y0, y1, u, v, out0, out1, x, width);
    }
    if (path == YuvConversionPath::kPlain) {
      RowsPlain(y0, y1, u, v, out0, out1, x, width);
    } else {
      x = RowsSse2(y0, y1, u, v, out0, out1, x, width);
      RowsSse2Tail(y0, y1, u, v, out0, out1, x, width);
    }
  }
}
