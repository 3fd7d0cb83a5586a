#pragma once

#include <cstdint>

// SHA-1 (FIPS 180-1), used to turn the machine's serial number into the
// identifier that the update check sends. Not for anything that needs a
// collision-resistant hash.
struct Sha1Context {
  std::uint8_t buffer[64];  // the block being filled
  std::uint32_t state[5];   // the chaining values
  std::uint32_t count[2];   // message length in bits: low word, high word
};

void Sha1Init(Sha1Context* context);
void Sha1Update(Sha1Context* context, const std::uint8_t* data, unsigned int length);
// The 80-step compression of one 64-byte block; only Sha1Update calls it.
void Sha1Transform(Sha1Context* context, const std::uint8_t block[64]);
// Pads the message, appends its length and writes the 20 digest bytes. The
// context is wiped afterwards.
void Sha1Final(Sha1Context* context, std::uint8_t digest[20]);
