#include "player/maclinux/plane_shrinker.h"

#include "player/maclinux/prefetch_rows.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The vertical pass's 16-bit rows hold the picture scaled by 1 << kRowBits
// (255 << 6 still fits an int16). Filters of up to four rows have weights
// adding up to 1 << kRowBits, small enough for byte-sized weights (AVX2's
// multiply-add of bytes): their rows are exact sums and the picture is
// rounded once, at the end of the horizontal pass. Wider filters, whose
// many small weights need more bits, add up to 1 << kWeightBits and are
// rounded to kRowBits.
constexpr int kRowBits = 6;
constexpr int kByteWeightTaps = 4;
constexpr int kHorizontalShift = PlaneShrinker::kWeightBits + kRowBits;

inline std::uint8_t HorizontalPixel(const std::int16_t* row, const std::int16_t* weights, int taps) {
  int sum = 1 << (kHorizontalShift - 1);
  for (int k = 0; k < taps; ++k) sum += row[k] * weights[k];
  return static_cast<std::uint8_t>(std::clamp(sum >> kHorizontalShift, 0, 255));
}

// The four int32 lanes of a..d added up per vector: {sum(a), sum(b), sum(c), sum(d)}.
inline __m128i AddLanes4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Sums of adjacent int32 lane pairs of m01 and m23: {m01[0]+m01[1], m01[2]+m01[3], m23[0]+m23[1], m23[2]+m23[3]}.
inline __m128i AddPairs(__m128i m01, __m128i m23) {
  const __m128 a = _mm_castsi128_ps(m01);
  const __m128 b = _mm_castsi128_ps(m23);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

inline __m128i LoadLow64(const std::int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The vertical pass over columns [0, width) - a multiple of 32 - with AVX2,
// 32 columns at a time: the bytes of two rows interleaved and multiplied by
// their pair of byte-sized weights, the products of each column added in
// 16 bits (at most 255 << kRowBits, so no saturation). The sums are exact,
// as in the SSE2 loop in Scale.
__attribute__((target("avx2"))) void VerticalAvx2(const std::uint8_t* const* lines, const int* pair_weights,
                                                  int pairs, int width, std::int16_t* row) {
  for (int x = 0; x < width; x += 32) {
    __m256i lo_sum = _mm256_setzero_si256();
    __m256i hi_sum = _mm256_setzero_si256();
    for (int p = 0; p < pairs; ++p) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * p] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * p + 1] + x));
      // The pair's weights (each at most 1 << kRowBits) as two bytes.
      const int w0 = pair_weights[p] & 0xffff;
      const int w1 = pair_weights[p] >> 16;
      const __m256i w = _mm256_set1_epi16(static_cast<std::int16_t>(w0 | (w1 << 8)));
      // Per 128-bit lane: lo holds columns 0-7 (16-23), hi 8-15 (24-31).
      lo_sum = _mm256_add_epi16(lo_sum, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), w));
      hi_sum = _mm256_add_epi16(hi_sum, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_permute2x128_si256(lo_sum, hi_sum, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x + 16), _mm256_permute2x128_si256(lo_sum, hi_sum, 0x31));
  }
}

// The horizontal 4-tap pass over outputs [0, count) - a multiple of 8 -
// with AVX2: each pair of outputs from one 8-sample load, its samples put in
// place by a byte shuffle (see PlaneShrinker::block_masks_).
__attribute__((target("avx2"))) void Horizontal4Avx2(const std::int16_t* row, const int* pair_start,
                                                     const std::uint8_t* masks, const std::int16_t* weights,
                                                     int count, std::uint8_t* out) {
  const __m256i round = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
  for (int o = 0; o < count; o += 8) {
    // Pairs in the order the tables keep them: (o, o+1), (o+4, o+5) in m0's
    // lanes, (o+2, o+3), (o+6, o+7) in m1's.
    const int* s = pair_start + o / 2;
    const __m256i in0 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + s[2]),
                                            reinterpret_cast<const __m128i*>(row + s[0]));
    const __m256i in1 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + s[3]),
                                            reinterpret_cast<const __m128i*>(row + s[1]));
    const __m256i* m = reinterpret_cast<const __m256i*>(masks + static_cast<std::ptrdiff_t>(o) * 8);
    const __m256i* w = reinterpret_cast<const __m256i*>(weights + static_cast<std::ptrdiff_t>(o) * 4);
    const __m256i m0 = _mm256_madd_epi16(_mm256_shuffle_epi8(in0, _mm256_loadu_si256(m)), _mm256_loadu_si256(w));
    const __m256i m1 =
        _mm256_madd_epi16(_mm256_shuffle_epi8(in1, _mm256_loadu_si256(m + 1)), _mm256_loadu_si256(w + 1));
    // Lane 0: outputs o..o+3; lane 1: o+4..o+7.
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(m0, m1), round), kHorizontalShift);
    const __m256i words = _mm256_packs_epi32(sum, sum);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i both = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), both);
  }
}

// The same for filters of 16-bit weights, 32 columns at a time: the bytes of
// two rows interleaved and widened, multiplied by the pair of weights and
// added in 32 bits, then rounded to kRowBits (`shift` bits off).
__attribute__((target("avx2"))) void VerticalWideAvx2(const std::uint8_t* const* lines, const int* pair_weights,
                                                      int pairs, int width, int shift, std::int16_t* row) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int x = 0; x < width; x += 32) {
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (int p = 0; p < pairs; ++p) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * p] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[2 * p + 1] + x));
      const __m256i w = _mm256_set1_epi32(pair_weights[p]);
      // Per 128-bit lane: lo holds columns 0-7 (16-23), hi 8-15 (24-31).
      const __m256i lo = _mm256_unpacklo_epi8(a, b);
      const __m256i hi = _mm256_unpackhi_epi8(a, b);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    acc0 = _mm256_sra_epi32(_mm256_add_epi32(acc0, round), count);
    acc1 = _mm256_sra_epi32(_mm256_add_epi32(acc1, round), count);
    acc2 = _mm256_sra_epi32(_mm256_add_epi32(acc2, round), count);
    acc3 = _mm256_sra_epi32(_mm256_add_epi32(acc3, round), count);
    const __m256i p01 = _mm256_packs_epi32(acc0, acc1);  // columns 0-7 | 16-23
    const __m256i p23 = _mm256_packs_epi32(acc2, acc3);  // columns 8-15 | 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_permute2x128_si256(p01, p23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x + 16), _mm256_permute2x128_si256(p01, p23, 0x31));
  }
}

// The horizontal 8-tap pass over outputs [0, count) - a multiple of 8 -
// with AVX2: two outputs per multiply-add, their sums gathered by three
// rounds of pairwise adds.
__attribute__((target("avx2"))) void Horizontal8Avx2(const std::int16_t* row, const int* start,
                                                     const std::int16_t* weights, int count, std::uint8_t* out) {
  const __m256i round = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
  // The adds leave the outputs in the order 0 2 4 6 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int o = 0; o < count; o += 8) {
    __m256i m[4];
    for (int j = 0; j < 4; ++j) {
      const int a = o + 2 * j;
      const __m256i in = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + start[a + 1]),
                                             reinterpret_cast<const __m128i*>(row + start[a]));
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + static_cast<std::ptrdiff_t>(a) * 8));
      m[j] = _mm256_madd_epi16(in, w);
    }
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
    const __m256i sum =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_permutevar8x32_epi32(h, order), round), kHorizontalShift);
    const __m256i words = _mm256_packs_epi32(sum, sum);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i both = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), both);
  }
}

// The vertical pass with AVX-512BW over all columns [0, width), 64 at a
// time, as VerticalAvx2 (exact sums of byte-sized weights) for filters of
// one or two pairs of rows (at most kByteWeightTaps). The last block's loads
// are masked to the columns that are there; its stores may run up to 63
// words past `width`, into the row's right margin (see Prepare).
__attribute__((target("avx512bw"))) void VerticalAvx512(const std::uint8_t* const* lines, const int* pair_weights,
                                                        int pairs, int width, std::int16_t* row) {
  static_assert(kByteWeightTaps == 4, "two pairs of rows at most");
  // Per 128-bit lane k the sums hold columns 16k to 16k + 7 (lo) and
  // 16k + 8 to 16k + 15 (hi); these qword indices (8 and up: hi) put them
  // in order, columns 0-31 and 32-63.
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  // Each pair's weights (each at most 1 << kRowBits) as two bytes; a
  // missing second pair weighs 0 and reads the first pair's rows again.
  const int pair0 = pair_weights[0];
  const int pair1 = pairs > 1 ? pair_weights[1] : 0;
  const __m512i w0 = _mm512_set1_epi16(static_cast<std::int16_t>((pair0 & 0xff) | ((pair0 >> 16) << 8)));
  const __m512i w1 = _mm512_set1_epi16(static_cast<std::int16_t>((pair1 & 0xff) | ((pair1 >> 16) << 8)));
  const std::uint8_t* const l0 = lines[0];
  const std::uint8_t* const l1 = lines[1];
  const std::uint8_t* const l2 = pairs > 1 ? lines[2] : l0;
  const std::uint8_t* const l3 = pairs > 1 ? lines[3] : l1;
  for (int x = 0; x < width; x += 64) {
    const int left = width - x;
    const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i a0 = _mm512_maskz_loadu_epi8(mask, l0 + x);
    const __m512i b0 = _mm512_maskz_loadu_epi8(mask, l1 + x);
    const __m512i a1 = _mm512_maskz_loadu_epi8(mask, l2 + x);
    const __m512i b1 = _mm512_maskz_loadu_epi8(mask, l3 + x);
    const __m512i lo_sum = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a0, b0), w0),
                                            _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a1, b1), w1));
    const __m512i hi_sum = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(a0, b0), w0),
                                            _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a1, b1), w1));
    _mm512_storeu_si512(row + x, _mm512_permutex2var_epi64(lo_sum, first, hi_sum));
    _mm512_storeu_si512(row + x + 32, _mm512_permutex2var_epi64(lo_sum, second, hi_sum));
  }
}

// GCC 12 takes the "undefined" pass-through operand inside its own AVX-512
// shift and max intrinsics for an uninitialised variable. Clang has no such
// warning and refuses to be told to ignore one it does not know.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The same for filters of 16-bit weights, as VerticalWideAvx2: the products
// added in 32 bits, then rounded to kRowBits (`shift` bits off).
__attribute__((target("avx512bw"))) void VerticalWideAvx512(const std::uint8_t* const* lines,
                                                            const int* pair_weights, int pairs, int width, int shift,
                                                            std::int16_t* row) {
  const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i round = _mm512_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int x = 0; x < width; x += 64) {
    const int left = width - x;
    const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    __m512i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (int p = 0; p < pairs; ++p) {
      const __m512i a = _mm512_maskz_loadu_epi8(mask, lines[2 * p] + x);
      const __m512i b = _mm512_maskz_loadu_epi8(mask, lines[2 * p + 1] + x);
      const __m512i w = _mm512_set1_epi32(pair_weights[p]);
      // Per 128-bit lane k: acc0 holds columns 16k to 16k + 3, acc1 the
      // next four, and so on.
      const __m512i lo = _mm512_unpacklo_epi8(a, b);
      const __m512i hi = _mm512_unpackhi_epi8(a, b);
      acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(_mm512_unpacklo_epi8(lo, zero), w));
      acc1 = _mm512_add_epi32(acc1, _mm512_madd_epi16(_mm512_unpackhi_epi8(lo, zero), w));
      acc2 = _mm512_add_epi32(acc2, _mm512_madd_epi16(_mm512_unpacklo_epi8(hi, zero), w));
      acc3 = _mm512_add_epi32(acc3, _mm512_madd_epi16(_mm512_unpackhi_epi8(hi, zero), w));
    }
    acc0 = _mm512_sra_epi32(_mm512_add_epi32(acc0, round), count);
    acc1 = _mm512_sra_epi32(_mm512_add_epi32(acc1, round), count);
    acc2 = _mm512_sra_epi32(_mm512_add_epi32(acc2, round), count);
    acc3 = _mm512_sra_epi32(_mm512_add_epi32(acc3, round), count);
    // Per lane k: columns 16k to 16k + 7 and 16k + 8 to 16k + 15, as the
    // sums of VerticalAvx512.
    const __m512i lo_sum = _mm512_packs_epi32(acc0, acc1);
    const __m512i hi_sum = _mm512_packs_epi32(acc2, acc3);
    _mm512_storeu_si512(row + x, _mm512_permutex2var_epi64(lo_sum, first, hi_sum));
    _mm512_storeu_si512(row + x + 32, _mm512_permutex2var_epi64(lo_sum, second, hi_sum));
  }
}

// The horizontal pass with AVX-512BW for filters of 2 * kPairs taps, over
// outputs [0, count), 16 at a time from one 32-sample load (two when
// kTwoLoads: 64 samples), see PlaneShrinker::wide_tables_. The sums are not
// negative (weights and samples are not), so taking them to bytes with
// unsigned saturation after a floor of 0 is the plain path's clamp to
// [0, 255].
template <int kPairs, bool kTwoLoads>
__attribute__((target("avx512bw"))) void HorizontalAvx512(const std::int16_t* row, const int* starts,
                                                          const std::int16_t* tables, int count, std::uint8_t* out) {
  constexpr int kTableWords = 32 * (1 + kPairs);
  const __m512i round = _mm512_set1_epi32(1 << (kHorizontalShift - 1));
  const __m512i zero = _mm512_setzero_si512();
  for (int o = 0, b = 0; o < count; o += 16, ++b) {
    const std::int16_t* in = row + starts[b];
    const __m512i in0 = _mm512_loadu_si512(in);
    const __m512i in1 = kTwoLoads ? _mm512_loadu_si512(in + 32) : zero;
    const std::int16_t* t = tables + static_cast<std::ptrdiff_t>(b) * kTableWords;
    const __m512i index = _mm512_loadu_si512(t);
    __m512i sum = round;
    for (int p = 0; p < kPairs; ++p) {
      // Each output's taps 2p and 2p + 1 side by side in its 32-bit lane.
      const __m512i pair_index =
          p == 0 ? index : _mm512_add_epi16(index, _mm512_set1_epi16(static_cast<std::int16_t>(2 * p)));
      const __m512i taps = kTwoLoads ? _mm512_permutex2var_epi16(in0, pair_index, in1)
                                     : _mm512_permutexvar_epi16(pair_index, in0);
      sum = _mm512_add_epi32(sum, _mm512_madd_epi16(taps, _mm512_loadu_si512(t + 32 * (1 + p))));
    }
    const __m512i pixels = _mm512_max_epi32(_mm512_srai_epi32(sum, kHorizontalShift), zero);
    // Narrowed in a register and then stored: the narrowing store to memory
    // is many times slower on some processors.
    const __m128i bytes = _mm512_cvtusepi32_epi8(pixels);
    if (count - o >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
    } else {
      alignas(16) std::uint8_t last[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
      std::memcpy(out + o, last, static_cast<std::size_t>(count - o));
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The vertical pass with SSE2 over columns [x, width), 16 at a time; returns
// the first column it left (fewer than 16 before `width`). The bytes of two
// rows interleaved and widened, each pair multiplied by the pair of weights
// and added in 32 bits, rounded to kRowBits when `shift` is not 0.
int VerticalSse2(const std::uint8_t* const* lines, const int* pair_weights, int pairs, int x, int width, int shift,
                 std::int16_t* row) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(shift > 0 ? 1 << (shift - 1) : 0);
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (; x + 16 <= width; x += 16) {
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (int p = 0; p < pairs; ++p) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * p] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[2 * p + 1] + x));
      const __m128i w = _mm_set1_epi32(pair_weights[p]);
      const __m128i lo = _mm_unpacklo_epi8(a, b);
      const __m128i hi = _mm_unpackhi_epi8(a, b);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    if (shift > 0) {
      acc0 = _mm_sra_epi32(_mm_add_epi32(acc0, round), count);
      acc1 = _mm_sra_epi32(_mm_add_epi32(acc1, round), count);
      acc2 = _mm_sra_epi32(_mm_add_epi32(acc2, round), count);
      acc3 = _mm_sra_epi32(_mm_add_epi32(acc3, round), count);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packs_epi32(acc0, acc1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x + 8), _mm_packs_epi32(acc2, acc3));
  }
  return x;
}

// The horizontal 4-tap pass with SSE2 over outputs [0, count), 8 at a time:
// two outputs per multiply-add, their four taps side by side. Returns the
// first output it left.
int Horizontal4Sse2(const std::int16_t* row, const int* start, const std::int16_t* weights, int count,
                    std::uint8_t* out) {
  const __m128i round = _mm_set1_epi32(1 << (kHorizontalShift - 1));
  int o = 0;
  for (; o + 8 <= count; o += 8) {
    __m128i sums[2];
    for (int half = 0; half < 2; ++half) {
      const int b = o + 4 * half;
      const __m128i r01 = _mm_unpacklo_epi64(LoadLow64(row + start[b]), LoadLow64(row + start[b + 1]));
      const __m128i r23 = _mm_unpacklo_epi64(LoadLow64(row + start[b + 2]), LoadLow64(row + start[b + 3]));
      const __m128i w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + b * 4));
      const __m128i w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + b * 4 + 8));
      const __m128i sum = AddPairs(_mm_madd_epi16(r01, w01), _mm_madd_epi16(r23, w23));
      sums[half] = _mm_srai_epi32(_mm_add_epi32(sum, round), kHorizontalShift);
    }
    const __m128i words = _mm_packs_epi32(sums[0], sums[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(words, words));
  }
  return o;
}

// The horizontal pass with SSE2 for filters of a multiple of 8 taps, four
// outputs at a time, eight taps per multiply-add. Returns the first output
// it left.
int HorizontalWideSse2(const std::int16_t* row, const int* start, const std::int16_t* weights, int taps, int count,
                       std::uint8_t* out) {
  const __m128i round = _mm_set1_epi32(1 << (kHorizontalShift - 1));
  int o = 0;
  for (; o + 4 <= count; o += 4) {
    __m128i acc[4];
    for (int j = 0; j < 4; ++j) {
      const std::int16_t* in = row + start[o + j];
      const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(o + j) * taps;
      __m128i a = _mm_setzero_si128();
      for (int k = 0; k < taps; k += 8) {
        a = _mm_add_epi32(a, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
      }
      acc[j] = a;
    }
    const __m128i sum =
        _mm_srai_epi32(_mm_add_epi32(AddLanes4(acc[0], acc[1], acc[2], acc[3]), round), kHorizontalShift);
    const __m128i words = _mm_packs_epi32(sum, sum);
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out + o, &bytes, 4);
  }
  return o;
}

}  // namespace

bool PlaneShrinkerHasAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool PlaneShrinkerHasAvx512() {
  // The AVX2 passes take over where the AVX-512 ones do not apply.
  static const bool have = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2");
  return have;
}

PlaneShrinker::Filter PlaneShrinker::MakeFilter(int from, int to, int tap_multiple, int weight_bits) {
  Filter filter;
  const double scale = static_cast<double>(from) / to;
  // The tent's half-width in input pixels: one when enlarging (linear
  // interpolation), the reduction when shrinking.
  const double radius = std::max(1.0, scale);
  // Below 2:1 the tent alone lets through much of the finest detail (one-
  // pixel stripes come out as a beat of up to half their contrast), so it
  // is then taken as the mean of two tents half a pixel to either side,
  // which cancels detail at the input's pixel frequency at every phase.
  // From 2:1 on the tent leaves at most a faint ripple of it.
  const bool two_tents = scale > 1.0 && scale < 2.0;
  const double reach = two_tents ? radius + 0.5 : radius;
  const auto tent = [radius](double t) { return std::max(0.0, 1.0 - std::abs(t) / radius); };
  const auto kernel = [&](double t) { return two_tents ? (tent(t - 0.5) + tent(t + 0.5)) / 2 : tent(t); };
  // Slack against rounding in the tent's ends, so that a tap whose weight
  // is 0 in exact arithmetic is left out.
  constexpr double kSlack = 1e-9;
  std::vector<int> first(static_cast<std::size_t>(to));
  std::vector<std::vector<double>> raw(static_cast<std::size_t>(to));
  int taps = 1;
  for (int o = 0; o < to; ++o) {
    // The output pixel's centre in input coordinates (pixel centres at .0).
    const double centre = (o + 0.5) * scale - 0.5;
    const int lo = static_cast<int>(std::floor(centre - reach + kSlack)) + 1;
    const int hi = static_cast<int>(std::ceil(centre + reach - kSlack)) - 1;
    first[static_cast<std::size_t>(o)] = lo;
    auto& w = raw[static_cast<std::size_t>(o)];
    for (int i = lo; i <= hi; ++i) w.push_back(kernel(i - centre));
    if (w.empty()) w.push_back(1.0);  // cannot happen with radius >= 1; keeps the weights whole
    taps = std::max(taps, static_cast<int>(w.size()));
  }
  taps = (taps + tap_multiple - 1) / tap_multiple * tap_multiple;
  filter.taps = taps;
  filter.start = std::move(first);
  filter.weights.assign(static_cast<std::size_t>(to) * taps, 0);
  const int one = 1 << weight_bits;
  for (int o = 0; o < to; ++o) {
    const auto& w = raw[static_cast<std::size_t>(o)];
    double total = 0.0;
    for (double v : w) total += v;
    std::int16_t* out = &filter.weights[static_cast<std::size_t>(o) * taps];
    int sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      out[k] = static_cast<std::int16_t>(std::lround(w[k] / total * one));
      sum += out[k];
      if (w[k] > w[largest]) largest = k;
    }
    // Rounding leaves the sum a little off: the largest weight takes the rest.
    out[largest] = static_cast<std::int16_t>(out[largest] + (one - sum));
  }
  return filter;
}

void PlaneShrinker::Prepare(int from_width, int from_height, int to_width, int to_height, ShrinkPath path) {
  if (from_width == from_width_ && from_height == from_height_ && to_width == to_width_ &&
      to_height == to_height_ && path == asked_path_) {
    return;
  }
  asked_path_ = path;
  if (path == ShrinkPath::kBest) {
    path = PlaneShrinkerHasAvx512() ? ShrinkPath::kAvx512
           : PlaneShrinkerHasAvx2() ? ShrinkPath::kAvx2
                                    : ShrinkPath::kSse2;
  }
  if (path == ShrinkPath::kAvx512 && !PlaneShrinkerHasAvx512()) path = ShrinkPath::kAvx2;
  if (path == ShrinkPath::kAvx2 && !PlaneShrinkerHasAvx2()) path = ShrinkPath::kSse2;
  path_ = path;
  from_width_ = from_width;
  from_height_ = from_height;
  to_width_ = to_width;
  to_height_ = to_height;
  // Horizontally four taps (two 2-tap multiply-adds) cover reductions up to
  // about 2:1; wider filters go by eight.
  const Filter probe = MakeFilter(from_width, to_width, 1, kWeightBits);
  horizontal_ = MakeFilter(from_width, to_width, probe.taps <= 4 ? 4 : 8, kWeightBits);
  // Rows by pairs.
  vertical_ = MakeFilter(from_height, to_height, 2, kWeightBits);
  vertical_shift_ = kWeightBits - kRowBits;
  if (vertical_.taps <= kByteWeightTaps) {
    vertical_ = MakeFilter(from_height, to_height, 2, kRowBits);
    vertical_shift_ = 0;
  }

  rows_.resize(static_cast<std::size_t>(to_height) * vertical_.taps);
  for (int o = 0; o < to_height; ++o) {
    for (int k = 0; k < vertical_.taps; ++k) {
      rows_[static_cast<std::size_t>(o) * vertical_.taps + k] =
          std::clamp(vertical_.start[static_cast<std::size_t>(o)] + k, 0, from_height - 1);
    }
  }
  int left = 0;
  int end = from_width;
  for (int o = 0; o < to_width; ++o) {
    left = std::max(left, -horizontal_.start[static_cast<std::size_t>(o)]);
    end = std::max(end, horizontal_.start[static_cast<std::size_t>(o)] + horizontal_.taps);
  }
  row_left_ = left;
  // 64 more for the vector passes: the 64-column stores of the AVX-512
  // vertical pass past the last column, and the horizontal passes' loads of
  // up to 64 samples from an output's start.
  row_.assign(static_cast<std::size_t>(left + end + 64), 0);

  wide_block_count_ = 0;
  block_count_ = 0;
  if (path_ == ShrinkPath::kAvx512 && PrepareWideBlocks()) return;
  if (horizontal_.taps != 4) return;
  // The AVX2 pass's tables, when each pair of outputs lies within eight
  // samples.
  if (path_ != ShrinkPath::kAvx2 && path_ != ShrinkPath::kAvx512) return;
  const int blocks = to_width / 8;
  for (int o = 0; o + 1 < blocks * 8; o += 2) {
    if (horizontal_.start[static_cast<std::size_t>(o + 1)] - horizontal_.start[static_cast<std::size_t>(o)] > 4) {
      return;
    }
  }
  block_starts_.resize(static_cast<std::size_t>(blocks) * 4);
  block_masks_.resize(static_cast<std::size_t>(blocks) * 64);
  block_weights_.resize(static_cast<std::size_t>(blocks) * 32);
  // Per block of eight outputs, the pairs in the order (o, o+1), (o+4, o+5),
  // (o+2, o+3), (o+6, o+7).
  constexpr int kPairOrder[4] = {0, 4, 2, 6};
  for (int b = 0; b < blocks; ++b) {
    for (int slot = 0; slot < 4; ++slot) {
      const int o = b * 8 + kPairOrder[slot];
      const int base = horizontal_.start[static_cast<std::size_t>(o)];
      // Slots 0,1 are m0's lanes and 2,3 m1's; the start table is read as
      // s[0] (m0 lane 0), s[1] (m1 lane 0), s[2] (m0 lane 1), s[3] (m1 lane 1).
      const int start_index = slot == 0 ? 0 : slot == 1 ? 2 : slot == 2 ? 1 : 3;
      block_starts_[static_cast<std::size_t>(b) * 4 + start_index] = base;
      for (int j = 0; j < 2; ++j) {
        const int offset = horizontal_.start[static_cast<std::size_t>(o + j)] - base;
        for (int k = 0; k < 4; ++k) {
          std::uint8_t* mask = &block_masks_[static_cast<std::size_t>(b) * 64 + slot * 16 + j * 8 + k * 2];
          mask[0] = static_cast<std::uint8_t>(2 * (offset + k));
          mask[1] = static_cast<std::uint8_t>(2 * (offset + k) + 1);
          block_weights_[static_cast<std::size_t>(b) * 32 + slot * 8 + j * 4 + k] =
              horizontal_.weights[static_cast<std::size_t>(o + j) * 4 + k];
        }
      }
    }
  }
  block_count_ = blocks;
}

bool PlaneShrinker::PrepareWideBlocks() {
  const int taps = horizontal_.taps;
  if (taps != 4 && taps != 8) return false;
  const int blocks = (to_width_ + 15) / 16;
  int reach = 0;  // samples from a block's start to its last output's last tap
  for (int b = 0; b < blocks; ++b) {
    const int last = std::min(b * 16 + 15, to_width_ - 1);
    reach = std::max(reach, horizontal_.start[static_cast<std::size_t>(last)] + taps -
                                horizontal_.start[static_cast<std::size_t>(b) * 16]);
  }
  if (reach > 64) return false;
  wide_pairs_ = taps / 2;
  wide_two_loads_ = reach > 32;
  const int table_words = 32 * (1 + wide_pairs_);
  wide_starts_.resize(static_cast<std::size_t>(blocks));
  wide_tables_.assign(static_cast<std::size_t>(blocks) * table_words, 0);
  for (int b = 0; b < blocks; ++b) {
    const int base = horizontal_.start[static_cast<std::size_t>(b) * 16];
    wide_starts_[static_cast<std::size_t>(b)] = base;
    std::int16_t* table = &wide_tables_[static_cast<std::size_t>(b) * table_words];
    for (int j = 0; j < 16; ++j) {
      const int o = b * 16 + j;
      if (o >= to_width_) break;  // padding: weights 0 at index 0
      const int offset = horizontal_.start[static_cast<std::size_t>(o)] - base;
      table[2 * j] = static_cast<std::int16_t>(offset);
      table[2 * j + 1] = static_cast<std::int16_t>(offset + 1);
      const std::int16_t* w = &horizontal_.weights[static_cast<std::size_t>(o) * taps];
      for (int p = 0; p < wide_pairs_; ++p) {
        table[32 * (1 + p) + 2 * j] = w[2 * p];
        table[32 * (1 + p) + 2 * j + 1] = w[2 * p + 1];
      }
    }
  }
  wide_block_count_ = blocks;
  return true;
}

void PlaneShrinker::Scale(const std::uint8_t* source, int source_stride, std::uint8_t* destination,
                          int destination_stride) {
  const int width = from_width_;
  const int vtaps = vertical_.taps;
  const int htaps = horizontal_.taps;
  std::int16_t* const row = row_.data() + row_left_;
  const std::int16_t* const hweights = horizontal_.weights.data();
  const int* const hstart = horizontal_.start.data();
  const bool avx2 = path_ == ShrinkPath::kAvx2 || path_ == ShrinkPath::kAvx512;
  std::vector<const std::uint8_t*> lines(static_cast<std::size_t>(vtaps));
  std::vector<int> pair_weights(static_cast<std::size_t>(vtaps / 2));  // two int16 weights per int32

  // The source rows the vertical pass reads are asked for this many output
  // rows ahead of it (prefetch_rows.h): a picture the GUI thread was handed
  // shrinks in about half the time with it.
  constexpr int kRowsAhead = 2;
  int prefetched = -1;  // the last source row asked for
  for (int y = 0; y < to_height_; ++y) {
    // rows_ grows with y, its last tap the furthest.
    const int last = rows_[static_cast<std::size_t>(std::min(y + kRowsAhead, to_height_ - 1)) * vtaps + vtaps - 1];
    for (; prefetched < last; ++prefetched) {
      PrefetchRow(source + static_cast<std::ptrdiff_t>(prefetched + 1) * source_stride, width);
    }
    const std::int16_t* vweights = &vertical_.weights[static_cast<std::size_t>(y) * vtaps];
    for (int k = 0; k < vtaps; ++k) {
      lines[static_cast<std::size_t>(k)] =
          source + static_cast<std::ptrdiff_t>(rows_[static_cast<std::size_t>(y) * vtaps + k]) * source_stride;
    }
    // Only the pairs up to the row's last weight that is not 0: the filter
    // is padded to the most taps any output row needs.
    int pairs = 1;
    for (int k = 0; k < vtaps; ++k) {
      if (vweights[k] != 0) pairs = k / 2 + 1;
    }
    for (int p = 0; p < pairs; ++p) {
      const auto w0 = static_cast<std::uint16_t>(vweights[2 * p]);
      const auto w1 = static_cast<std::uint16_t>(vweights[2 * p + 1]);
      pair_weights[static_cast<std::size_t>(p)] = static_cast<int>(w0 | (std::uint32_t{w1} << 16));
    }

    // Vertical pass.
    int x = 0;
    if (path_ == ShrinkPath::kAvx512) {
      if (vertical_shift_ == 0) {
        VerticalAvx512(lines.data(), pair_weights.data(), pairs, width, row);
      } else {
        VerticalWideAvx512(lines.data(), pair_weights.data(), pairs, width, vertical_shift_, row);
      }
      x = width;
    } else if (avx2) {
      x = width / 32 * 32;
      if (vertical_shift_ == 0) {
        VerticalAvx2(lines.data(), pair_weights.data(), pairs, x, row);
      } else {
        VerticalWideAvx2(lines.data(), pair_weights.data(), pairs, x, vertical_shift_, row);
      }
    }
    if (path_ != ShrinkPath::kPlain) {
      x = VerticalSse2(lines.data(), pair_weights.data(), pairs, x, width, vertical_shift_, row);
    }
    for (; x < width; ++x) {
      int sum = vertical_shift_ > 0 ? 1 << (vertical_shift_ - 1) : 0;
      for (int k = 0; k < vtaps; ++k) sum += lines[static_cast<std::size_t>(k)][x] * vweights[k];
      row[x] = static_cast<std::int16_t>(sum >> vertical_shift_);
    }
    // The edges repeat for the horizontal filter's reach past them.
    std::fill(row_.data(), row, row[0]);
    std::fill(row + width, row_.data() + row_.size(), row[width - 1]);

    // Horizontal pass.
    std::uint8_t* out = destination + static_cast<std::ptrdiff_t>(y) * destination_stride;
    int o = 0;
    if (wide_block_count_ > 0) {
      const auto pass = wide_pairs_ == 2 ? (wide_two_loads_ ? HorizontalAvx512<2, true> : HorizontalAvx512<2, false>)
                                         : (wide_two_loads_ ? HorizontalAvx512<4, true> : HorizontalAvx512<4, false>);
      pass(row, wide_starts_.data(), wide_tables_.data(), to_width_, out);
      o = to_width_;
    } else if (block_count_ > 0) {
      o = block_count_ * 8;
      Horizontal4Avx2(row, block_starts_.data(), block_masks_.data(), block_weights_.data(), o, out);
    } else if (htaps == 8 && avx2) {
      o = to_width_ / 8 * 8;
      Horizontal8Avx2(row, hstart, hweights, o, out);
    } else if (path_ != ShrinkPath::kPlain) {
      o = htaps == 4 ? Horizontal4Sse2(row, hstart, hweights, to_width_, out)
                     : HorizontalWideSse2(row, hstart, hweights, htaps, to_width_, out);
    }
    for (; o < to_width_; ++o) {
      out[o] = HorizontalPixel(row + hstart[o], hweights + static_cast<std::ptrdiff_t>(o) * htaps, htaps);
    }
  }
}
