/*
 * Parses the header part of an AVI (RIFF) file from a QIODevice, and writes little-endian words
 * back to one. Each Read reads a chunk header at the device's current position and checks its
 * kind, code and size. It then checks that the chunk ends inside both the caller's limit and the
 * device, and decodes fixed little-endian fields. Readers nest by passing their own chunk's end as
 * the limit for the chunks inside, so a header list bounds its main header and stream lists, and a
 * stream list bounds its stream header and format. List readers look at each child with Peek, then
 * hand it to a child reader or seek past it. Any failure returns false with the device left
 * wherever the failing step stopped.
 */
#include "moviefileparser/avi/riffchunks.h"

#include <QIODevice>

#include <algorithm>

namespace {

// Reads exactly n bytes into out; false on a short read.
bool ReadExactly(QIODevice* device, char* out, qint64 n) {
  // QIODevice::read returns -1 on error and fewer bytes at the end of data; both differ from n and
  // give false.
  return device->read(out, n) == n;
}

// The end of the enclosing region: the limit, and never past the device.
qint64 EffectiveLimit(QIODevice* device, qint64 limit) {
  // A limit past the end of the device is cut to the device's size, so a size field from a
  // truncated file fails the bounds check instead of a later read.
  return std::min(limit, device->size());
}

// The chunk that starts at `start` with this header ends inside `limit` and
// inside the device.
bool EndsInside(QIODevice* device, const RIFFChunkHeader& header, qint64 start, qint64 limit) {
  // The end is what header.End gives for a chunk whose header starts at `start`.
  return header.End(start) <= EffectiveLimit(device, limit);
}

}  // namespace

// Encodes into a local buffer with the char-pointer overload; a partial write or -1 gives false.
bool WriteLE32(QIODevice* device, quint32 value) {
  char bytes[4];
  WriteLE32(bytes, value);
  return device->write(bytes, 4) == 4;
}

void RIFFChunkHeader::Clear() {
  kind = kNone;
  fourcc = 0;
  size = 0;
}

bool RIFFChunkHeader::Is(int want_kind, quint32 want_fourcc) const {
  return kind == want_kind && fourcc == want_fourcc;
}

bool RIFFChunkHeader::Is(int want_kind, quint32 want_fourcc, quint32 want_size) const {
  return kind == want_kind && fourcc == want_fourcc && size == want_size;
}

// Bytes 0 to 3 are the code and 4 to 7 the size, stored as read. For RIFF and LIST, a 4-byte form
// type follows and becomes fourcc, leaving the device 12 bytes past the start; any other code is
// itself the fourcc, after 8 bytes.
bool RIFFChunkHeader::Read(QIODevice* device) {
  char bytes[8];
  if (!ReadExactly(device, bytes, 8)) return false;
  const quint32 code = ReadLE32(bytes);
  size = ReadLE32(bytes + 4);
  if (code != FourCC("RIFF") && code != FourCC("LIST")) {
    kind = kChunk;
    fourcc = code;
    return true;
  }
  kind = code == FourCC("RIFF") ? kRiff : kList;
  char type[4];
  if (!ReadExactly(device, type, 4)) return false;
  fourcc = ReadLE32(type);
  return true;
}

// Seeks back even when Read fails; false if either the read or the seek back fails.
bool RIFFChunkHeader::Peek(QIODevice* device) {
  const qint64 start = device->pos();
  const bool read = Read(device);
  const bool back = device->seek(start);
  return read && back;
}

bool AVIMainHeaderChunk::Read(QIODevice* device, qint64 limit) {
  const qint64 start = device->pos();
  // The size must be exactly 56: a longer avih chunk is rejected, not skipped.
  if (!header.Read(device) || !header.Is(RIFFChunkHeader::kChunk, FourCC("avih"), 56)) return false;
  if (!EndsInside(device, header, start, limit)) return false;
  char d[56];
  if (!ReadExactly(device, d, 56)) return false;
  micro_seconds_per_frame = ReadLE32(d);
  max_bytes_per_second = ReadLE32(d + 4);
  padding_granularity = ReadLE32(d + 8);
  flags = ReadLE32(d + 12);
  total_frames = ReadLE32(d + 16);
  initial_frames = ReadLE32(d + 20);
  streams = ReadLE32(d + 24);
  suggested_buffer_size = ReadLE32(d + 28);
  width = ReadLE32(d + 32);
  height = ReadLE32(d + 36);
  for (int i = 0; i < 4; ++i) reserved[i] = ReadLE32(d + 40 + 4 * i);
  return true;
}

bool AVIStreamHeaderChunk::Read(QIODevice* device, qint64 limit) {
  const qint64 start = device->pos();
  if (!header.Read(device) || !header.Is(RIFFChunkHeader::kChunk, FourCC("strh"), 56)) return false;
  if (!EndsInside(device, header, start, limit)) return false;
  char d[56];
  if (!ReadExactly(device, d, 56)) return false;
  type = ReadLE32(d);
  handler = ReadLE32(d + 4);
  flags = ReadLE32(d + 8);
  priority = ReadLE16(d + 12);
  language = ReadLE16(d + 14);
  initial_frames = ReadLE32(d + 16);
  scale = ReadLE32(d + 20);
  rate = ReadLE32(d + 24);
  // `this->` because the local `start` (the device position) hides the member.
  this->start = ReadLE32(d + 28);
  length = ReadLE32(d + 32);
  suggested_buffer_size = ReadLE32(d + 36);
  quality = ReadLE32(d + 40);
  sample_size = ReadLE32(d + 44);
  // The four 16-bit values are reinterpreted as signed.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<qint16>(ReadLE16(d + 48 + 2 * i));
  return true;
}

// The stream type from the strh chunk picks the decoding; any type other than vids, auds, midi or
// text gives false.
bool AVIStreamFormatChunk::Read(QIODevice* device, quint32 stream_type, qint64 limit) {
  const qint64 start = device->pos();
  if (!header.Read(device) || header.kind != RIFFChunkHeader::kChunk || header.fourcc != FourCC("strf")) {
    return false;
  }
  if (!EndsInside(device, header, start, limit)) return false;
  const qint64 end = header.End(start);
  if (stream_type == FourCC("vids")) {
    kind = kVideo;
    // Resetting the other pointer leaves at most one of bitmap and wave set after the call.
    bitmap = std::make_unique<BitmapInfo>();
    wave.reset();
    // Size 44 passes with 4 extra bytes; 42 fails for not being a multiple of 4.
    if (header.size < 40 || header.size % 4 != 0) return false;
    char d[40];
    if (!ReadExactly(device, d, 40)) return false;
    BitmapInfo& b = *bitmap;
    b.header_size = ReadLE32(d);
    b.width = static_cast<qint32>(ReadLE32(d + 4));
    b.height = static_cast<qint32>(ReadLE32(d + 8));
    b.planes = ReadLE16(d + 12);
    b.bit_count = ReadLE16(d + 14);
    b.compression = ReadLE32(d + 16);
    b.image_size = ReadLE32(d + 20);
    b.x_pels_per_meter = static_cast<qint32>(ReadLE32(d + 24));
    b.y_pels_per_meter = static_cast<qint32>(ReadLE32(d + 28));
    b.colors_used = ReadLE32(d + 32);
    b.colors_important = ReadLE32(d + 36);
    // Extra data beyond the cap is never used: keep the start, seek past the rest.
    const qint64 extra = std::min<qint64>(header.size - 40, kMaxFormatExtraSize);
    b.extra.resize(extra);
    if (extra > 0 && !ReadExactly(device, b.extra.data(), extra)) return false;
    // Seeking to end skips extra bytes beyond the cap and anything header.End counts past the
    // size.
    return device->seek(end);
  }
  if (stream_type == FourCC("auds")) {
    kind = kAudio;
    wave = std::make_unique<WaveFormat>();
    bitmap.reset();
    // The PCM form of the record ends before the extra-size field (16 bytes);
    // every other form has it (18 bytes and the extra bytes it counts).
    if (header.size != 16 && header.size < 18) return false;
    // Zero-filled so that, for the 16-byte PCM record, extra_size reads as 0.
    char d[18] = {};
    if (!ReadExactly(device, d, header.size == 16 ? 16 : 18)) return false;
    WaveFormat& w = *wave;
    w.format_tag = ReadLE16(d);
    w.channels = ReadLE16(d + 2);
    w.samples_per_second = ReadLE32(d + 4);
    w.average_bytes_per_second = ReadLE32(d + 8);
    w.block_align = ReadLE16(d + 12);
    w.bits_per_sample = ReadLE16(d + 14);
    w.extra_size = ReadLE16(d + 16);
    if (header.size == 16) return true;
    // The size must match the count exactly: extra_size 2 needs size 20, so size 22 fails.
    if (header.size != 18u + w.extra_size) return false;
    w.extra.resize(w.extra_size);  // at most 65535 bytes
    return w.extra_size == 0 || ReadExactly(device, w.extra.data(), w.extra_size);
  }
  if (stream_type == FourCC("midi") || stream_type == FourCC("text")) {
    kind = kOther;
    bitmap.reset();
    wave.reset();
    return device->seek(end);
  }
  return false;
}

bool AVIStreamListChunk::Read(QIODevice* device, qint64 limit) {
  const qint64 start = device->pos();
  if (!header.Read(device) || !header.Is(RIFFChunkHeader::kList, FourCC("strl"))) return false;
  if (!EndsInside(device, header, start, limit)) return false;
  const qint64 end = header.End(start);
  stream_header = std::make_unique<AVIStreamHeaderChunk>();
  // Passing end as the limit makes strh fit inside the list; it must come first and strf directly
  // after it.
  if (!stream_header->Read(device, end)) return false;
  stream_format = std::make_unique<AVIStreamFormatChunk>();
  if (!stream_format->Read(device, stream_header->type, end)) return false;
  // Other sub-chunks of the stream list (padding, properties) are not used.
  if (device->pos() < end && !device->seek(end)) return false;
  // True only when the position lands exactly on the list's end.
  return device->pos() == end;
}

void AVIHeaderListChunk::Clear() {
  header.Clear();
  main_header = AVIMainHeaderChunk();
  video_stream.reset();
  audio_stream.reset();
}

bool AVIHeaderListChunk::Read(QIODevice* device, qint64 limit) {
  // Reset first so a failed Read never leaves streams from an earlier call.
  video_stream.reset();
  audio_stream.reset();
  const qint64 start = device->pos();
  if (!header.Read(device) || !header.Is(RIFFChunkHeader::kList, FourCC("hdrl"))) return false;
  if (!EndsInside(device, header, start, limit)) return false;
  const qint64 end = header.End(start);
  if (!main_header.Read(device, end)) return false;
  // Stops once the position reaches or passes end; the final check rejects passing it.
  while (device->pos() < end) {
    const qint64 position = device->pos();
    RIFFChunkHeader next;
    if (!next.Peek(device)) return false;
    // Muxers pad the header list ("JUNK") and reserve room for the extended
    // header ("odml"); neither describes a stream.
    if (next.Is(RIFFChunkHeader::kChunk, FourCC("JUNK")) ||
        next.Is(RIFFChunkHeader::kList, FourCC("odml"))) {
      // Padding and odml lists are skipped only if they end inside the header list.
      if (!EndsInside(device, next, position, end) || !device->seek(next.End(position))) return false;
      continue;
    }
    auto stream = std::make_unique<AVIStreamListChunk>();
    // A stream list that fails to parse fails the whole header list, even when its type would not
    // be kept.
    if (!stream->Read(device, end)) return false;
    const quint32 type = stream->stream_header->type;
    // Only the first vids and first auds stream are kept; later ones and other types are freed
    // when `stream` leaves scope.
    if (type == FourCC("vids") && !video_stream) {
      video_stream = std::move(stream);
    } else if (type == FourCC("auds") && !audio_stream) {
      audio_stream = std::move(stream);
    }
  }
  return device->pos() == end;
}

bool ZDATChunk::Read(QIODevice* device, qint64 limit) {
  const qint64 start = device->pos();
  // At least 32 bytes are needed; any beyond the 32 decoded are skipped by the final seek.
  if (!header.Read(device) || header.kind != RIFFChunkHeader::kChunk || header.fourcc != FourCC("ZDAT") ||
      header.size < 32) {
    return false;
  }
  if (!EndsInside(device, header, start, limit)) return false;
  char d[32];
  if (!ReadExactly(device, d, 32)) return false;
  // Two 64-bit offsets at bytes 0 and 8, then four 32-bit values.
  movi_offset = ReadLE64(d);
  unused_offset = ReadLE64(d + 8);
  unused_value1 = ReadLE32(d + 16);
  unused_value2 = ReadLE32(d + 20);
  first_video_frame = ReadLE32(d + 24);
  first_audio_frame = ReadLE32(d + 28);
  return device->seek(header.End(start));
}

void ZorvListChunk::Clear() {
  header.Clear();
  zdat.reset();
}

bool ZorvListChunk::Read(QIODevice* device, qint64 limit) {
  // Reset so a list with no ZDAT chunk leaves zdat null.
  zdat.reset();
  const qint64 start = device->pos();
  if (!header.Read(device) || !header.Is(RIFFChunkHeader::kList, FourCC("zorv"))) return false;
  if (!EndsInside(device, header, start, limit)) return false;
  const qint64 end = header.End(start);
  while (device->pos() < end) {
    const qint64 position = device->pos();
    RIFFChunkHeader next;
    if (!next.Peek(device)) return false;
    // Unlike the header list, every child here must fit inside the list before it is read or
    // skipped.
    if (!EndsInside(device, next, position, end)) return false;
    if (next.Is(RIFFChunkHeader::kChunk, FourCC("ZDAT"))) {
      auto record = std::make_unique<ZDATChunk>();
      if (!record->Read(device, end)) return false;
      // With several ZDAT chunks, the last one read replaces the earlier ones.
      zdat = std::move(record);
    } else if (!device->seek(next.End(position))) {
      return false;
    }
  }
  return device->pos() == end;
}
