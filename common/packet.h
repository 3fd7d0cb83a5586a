#pragma once

#include <QtGlobal>

// The largest compressed chunk that any reader hands out, in bytes. Readers
// check a chunk's size against it before they size a packet.
inline constexpr quint32 kMaxPacketSize = 1000000;

// One compressed audio or video chunk of a movie.
//
// A packet starts with no buffer, size 0 and capacity 0, and owns its buffer
// (allocated with the array new, freed by the destructor). The buffer only
// grows: callers that read packet after packet into one Packet allocate once.
// No locking: a packet belongs to one thread at a time.
struct Packet {
  char* data = nullptr;     // the bytes; `size` of them are valid
  quint32 size = 0;         // bytes
  quint32 capacity = 0;     // bytes allocated
  quint32 time_ms = 0;      // stream position of the packet, ms
  quint32 chunk_id = 0;     // four-character chunk code ("00dc", "01wb"), little-endian

  Packet() = default;
  ~Packet();
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  Packet(Packet&& other) noexcept;
  Packet& operator=(Packet&& other) noexcept;

  // Sets `size`; grows the buffer to exactly `new_size` bytes when it is too
  // small (the old contents are not kept then). A size above kMaxPacketSize is
  // a programming error and ends the process: callers check first.
  void Resize(quint32 new_size);

  // Resizes to the source's size and copies its bytes, time and chunk id.
  void CopyFrom(const Packet& source);
};
