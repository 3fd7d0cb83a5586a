/*
 * Manages the packet's owned buffer. A move hands the buffer over and leaves the source empty.
 * Resize only ever reallocates upward, and CopyFrom relies on it before copying the bytes.
 */
#include "common/packet.h"

#include <cstring>
#include <utility>

Packet::~Packet() { delete[] data; }

Packet::Packet(Packet&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      capacity(std::exchange(other.capacity, 0)),
      time_ms(other.time_ms),
      chunk_id(other.chunk_id) {}

Packet& Packet::operator=(Packet&& other) noexcept {
  // Without this guard, a self-move would free the buffer and then take the dangling pointer back.
  if (this != &other) {
    delete[] data;
    data = std::exchange(other.data, nullptr);
    size = std::exchange(other.size, 0);
    capacity = std::exchange(other.capacity, 0);
    time_ms = other.time_ms;
    chunk_id = other.chunk_id;
  }
  return *this;
}

void Packet::Resize(quint32 new_size) {
  // Kept in release builds too: an oversized packet would be an unbounded
  // allocation, and every reader checks sizes before it gets here.
  if (!(new_size <= kMaxPacketSize)) {
    qFatal("ASSERT: \"size <= kMaxPacketSize\" in file %s, line %d", __FILE__, __LINE__);
  }
  size = new_size;
  // With capacity 100, Resize(50) keeps the buffer and its capacity. Resize(200) allocates exactly
  // 200 bytes and drops the old contents.
  if (capacity < new_size) {
    char* grown = new char[new_size];
    delete[] data;
    data = grown;
    capacity = new_size;
  }
}

void Packet::CopyFrom(const Packet& source) {
  Resize(source.size);
  time_ms = source.time_ms;
  chunk_id = source.chunk_id;
  // A size-0 source may have a null buffer, so no copy is attempted.
  if (source.size > 0) {
    std::memcpy(data, source.data, source.size);
  }
}
