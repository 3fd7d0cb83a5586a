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

// The instructions the shrinker uses. Every path gives the same bytes.
enum class ShrinkPath {
  kBest,    // the fastest the processor runs
  kPlain,   // one pixel at a time, no vector instructions
  kSse2,    // 16 columns down, 4 or 8 outputs across at a time
  kAvx2,    // 32 columns, 8 outputs at a time; SSE2 where PlaneShrinkerHasAvx2() is false
  kAvx512,  // 64 columns, 16 outputs at a time (AVX-512BW) where the filters allow; AVX2 elsewhere, and where
            // PlaneShrinkerHasAvx512() is false
};

bool PlaneShrinkerHasAvx2();
bool PlaneShrinkerHasAvx512();

class PlaneShrinker {
 public:
  // Sets up the filters for `from_width` x `from_height` planes scaled to
  // `to_width` x `to_height` (all at least 1), scaled with `path`. Cheap
  // when they are the sizes and path set up last.
  void Prepare(int from_width, int from_height, int to_width, int to_height, ShrinkPath path = ShrinkPath::kBest);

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
  // Sets up wide_starts_ and wide_tables_ for the horizontal filter; false
  // where it is not four or eight taps or a block of outputs reaches past
  // two loads.
  bool PrepareWideBlocks();

  int from_width_ = 0;
  int from_height_ = 0;
  int to_width_ = 0;
  int to_height_ = 0;
  ShrinkPath asked_path_ = ShrinkPath::kBest;  // as given to Prepare
  ShrinkPath path_ = ShrinkPath::kPlain;       // what this processor runs of it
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
  // The horizontal pass with AVX-512, when it applies (four or eight taps,
  // each block of 16 outputs within 64 samples): per block of 16 outputs
  // (the last one padded with outputs of weight 0), one 32-sample load at
  // wide_starts_ (two, 64 samples, when wide_two_loads_), from which a 16-bit
  // permute gathers each output's taps 0 and 1 into one 32-bit lane, and
  // the same permute with its indices plus 2p taps 2p and 2p + 1.
  // wide_tables_ holds per block the 32 indices, then for each pair of taps
  // their 32 weights.
  int wide_block_count_ = 0;  // 0: not used
  int wide_pairs_ = 0;        // taps / 2
  bool wide_two_loads_ = false;
  std::vector<int> wide_starts_;
  std::vector<std::int16_t> wide_tables_;
};
