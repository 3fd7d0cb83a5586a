/*
 * Computes a SHA-1 digest in steps. Sha1Init sets the chaining values and zeroes the bit count,
 * Sha1Update gathers bytes into the 64-byte buffer and compresses each full block with
 * Sha1Transform, and Sha1Final pads, appends the length and reads the state out as the digest. The
 * number of bytes waiting in the buffer is not stored: each call derives it from the low word of
 * the bit count.
 */
#include "player/maclinux/sha1.h"

#include <cstring>

namespace {

inline std::uint32_t Rotl(std::uint32_t v, int bits) { return (v << bits) | (v >> (32 - bits)); }

}  // namespace

void Sha1Init(Sha1Context* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->state[4] = 0xC3D2E1F0u;
  context->count[0] = 0;
  context->count[1] = 0;
}

void Sha1Transform(Sha1Context* context, const std::uint8_t block[64]) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    // Each group of four block bytes becomes one message word, first byte highest.
    w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
           (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
  }
  // Widens the 16 message words to the 80 the rounds consume.
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = context->state[0], b = context->state[1], c = context->state[2];
  std::uint32_t d = context->state[3], e = context->state[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
  context->state[4] += e;
}

void Sha1Update(Sha1Context* context, const std::uint8_t* data, unsigned int length) {
  // Bytes already waiting in the buffer, from the bit count before this call.
  const unsigned int buffered = (context->count[0] >> 3) & 63;
  // The byte count times 8 may wrap the low word; a result below the old value means a carry into
  // the high word. The length >> 29 term adds the bits that the shift by 3 pushed out, e.g.
  // 0x20000000 bytes adds 1 there.
  const std::uint32_t old_low = context->count[0];
  context->count[0] += std::uint32_t(length) << 3;
  if (context->count[0] < old_low) ++context->count[1];
  context->count[1] += std::uint32_t(length) >> 29;

  unsigned int i = 0;
  // Worked case: 10 bytes buffered and 100 arriving. The first 54 complete the block, the loop
  // runs no further block because 54 + 63 is not below 100, and the last 46 are kept, matching 110
  // & 63.
  if (buffered + length >= 64) {
    i = 64 - buffered;
    std::memcpy(context->buffer + buffered, data, i);
    Sha1Transform(context, context->buffer);
    for (; i + 63 < length; i += 64) Sha1Transform(context, data + i);
    std::memcpy(context->buffer, data + i, length - i);
  } else if (length > 0) {
    std::memcpy(context->buffer + buffered, data, length);
  }
}

void Sha1Final(Sha1Context* context, std::uint8_t digest[20]) {
  // The length is captured before padding, because the Sha1Update calls below also advance the
  // count.
  std::uint8_t length_bytes[8];
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = std::uint8_t(context->count[1] >> (24 - 8 * i));
    length_bytes[4 + i] = std::uint8_t(context->count[0] >> (24 - 8 * i));
  }
  static const std::uint8_t kPad[64] = {0x80};
  const unsigned int buffered = (context->count[0] >> 3) & 63;
  // Pad to 56 bytes into a block, then the 64-bit big-endian bit count.
  const unsigned int pad = buffered < 56 ? 56 - buffered : 120 - buffered;
  Sha1Update(context, kPad, pad);
  Sha1Update(context, length_bytes, 8);
  for (int i = 0; i < 20; ++i) digest[i] = std::uint8_t(context->state[i / 4] >> (24 - 8 * (i % 4)));
  // A wiped context needs Sha1Init before reuse.
  std::memset(context, 0, sizeof(*context));
}
