// Scales one 8-bit picture plane (luma or chroma) to a smaller size with a
// separable tent filter whose width grows with the reduction (below 2:1,
// the mean of two such tents half a pixel apart), so that fine detail
// averages out to its mean instead of aliasing into a moire. Fixed-point: each
// output pixel's weights add up to exactly 1 << 14 across and 1 << 6 or
// 1 << 14 down, so a flat plane stays exactly its value, the edges (which
// repeat the outermost pixels) included.
// Sizes that grow on one side are interpolated linearly there.
//
// Not thread-safe: one object per thread (the display uses it on the GUI
// thread only).
#pragma once

#include <cstdint>
#include <vector>

class PlaneShrinker {
 public:
  // Sets up the filters for `from_width` x `from_height` planes scaled to
  // `to_width` x `to_height` (all at least 1). Cheap when they are the
  // sizes set up last.
  void Prepare(int from_width, int from_height, int to_width, int to_height);

  // Scales `source` (the `from` size, rows `source_stride` bytes apart)
  // into `destination` (the `to` size). Reads and writes no byte outside
  // the two planes' rows.
  void Scale(const std::uint8_t* source, int source_stride, std::uint8_t* destination, int destination_stride);

  static constexpr int kWeightBits = 14;  // the horizontal weights' fixed-point scale

 private:
  // One dimension's filter: for each output position, `taps` consecutive
  // weights (zero-padded) starting at input position `start`.
  struct Filter {
    int taps = 0;
    std::vector<int> start;           // per output position; may lie before 0 or run past the end
    std::vector<std::int16_t> weights;  // taps per output position, adding up to 1 << weight_bits
  };
  static Filter MakeFilter(int from, int to, int tap_multiple, int weight_bits);

  int from_width_ = 0;
  int from_height_ = 0;
  int to_width_ = 0;
  int to_height_ = 0;
  Filter horizontal_;
  Filter vertical_;
  // Bits the vertical pass's sums are shifted right by (0: exact sums of
  // byte-sized weights).
  int vertical_shift_ = 0;
  // Input rows of the vertical filter, clamped into the plane, per output
  // row (vertical_.taps each).
  std::vector<int> rows_;
  // One row after the vertical pass: 16-bit, scaled by 1 << kRowBits, with
  // `row_left_` copies of the first column before it and enough copies of
  // the last after it for the horizontal filter's reach.
  std::vector<std::int16_t> row_;
  int row_left_ = 0;
  // The horizontal pass with AVX2, when it applies: per block of eight
  // outputs, four pairs of outputs each taken from one 8-sample load at its
  // start (block_starts_) and put in place by a byte shuffle (block_masks_,
  // 16 bytes per pair), with their weights (block_weights_, 4 per output).
  // The pairs are kept in the order the pass reads them.
  int block_count_ = 0;  // blocks of eight outputs; 0: not used
  std::vector<int> block_starts_;
  std::vector<std::uint8_t> block_masks_;
  std::vector<std::int16_t> block_weights_;
};
