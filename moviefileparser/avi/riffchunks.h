#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <limits>
#include <memory>

class QFile;
class QIODevice;

// Records of a RIFF/AVI movie: the chunk header, the "hdrl" list with its
// main header and stream lists, the bitmap and wave formats, and the "zorv"
// list with its "ZDAT" record. Every integer in the file is little-endian.
//
// Each Read starts at the device's current position and leaves it after what
// it read; a false result leaves the position undefined, so callers seek
// before reading on. Sizes in the file are outside input: a chunk is read
// only when it ends inside its enclosing list (`limit`, a file position) and
// inside the device, and skipped parts are seeked over, never read.

// The four bytes of a code read as a little-endian integer: "00dc" compares
// equal to the integer whose lowest byte is '0'.
constexpr quint32 FourCC(const char (&code)[5]) {
  return static_cast<quint32>(static_cast<unsigned char>(code[0])) |
         static_cast<quint32>(static_cast<unsigned char>(code[1])) << 8 |
         static_cast<quint32>(static_cast<unsigned char>(code[2])) << 16 |
         static_cast<quint32>(static_cast<unsigned char>(code[3])) << 24;
}

inline quint16 ReadLE16(const char* p) {
  return static_cast<quint16>(static_cast<unsigned char>(p[0]) |
                              static_cast<unsigned char>(p[1]) << 8);
}
inline quint32 ReadLE32(const char* p) {
  return static_cast<quint32>(static_cast<unsigned char>(p[0])) |
         static_cast<quint32>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<quint32>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<quint32>(static_cast<unsigned char>(p[3])) << 24;
}
inline quint64 ReadLE64(const char* p) {
  return static_cast<quint64>(ReadLE32(p)) | static_cast<quint64>(ReadLE32(p + 4)) << 32;
}
inline void WriteLE32(char* p, quint32 value) {
  p[0] = static_cast<char>(value & 0xff);
  p[1] = static_cast<char>((value >> 8) & 0xff);
  p[2] = static_cast<char>((value >> 16) & 0xff);
  p[3] = static_cast<char>((value >> 24) & 0xff);
}

// a * b * c / d without overflow, saturated to 32 bits (times in ms and
// entry numbers); d must not be 0.
inline quint32 MulDiv(quint64 a, quint64 b, quint64 c, quint64 d) {
  const unsigned __int128 result = static_cast<unsigned __int128>(a) * b * c / d;
  return result > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<quint32>(result);
}

// Writes value as 4 little-endian bytes at the device's position.
bool WriteLE32(QIODevice* device, quint32 value);

// No limit beyond the device's own end.
inline constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max();

struct RIFFChunkHeader {
  enum Kind : int { kNone = 0, kRiff = 1, kChunk = 2, kList = 3 };

  int kind = kNone;
  quint32 fourcc = 0;  // the chunk code; for "RIFF" and "LIST" the form or list type
  quint32 size = 0;    // the size field as stored, bytes

  void Clear();
  bool Is(int want_kind, quint32 want_fourcc) const;
  bool Is(int want_kind, quint32 want_fourcc, quint32 want_size) const;
  // Reads the code and the size, and for "RIFF" and "LIST" the 4-byte type.
  bool Read(QIODevice* device);
  // Read, then back to where it started; true when both succeeded.
  bool Peek(QIODevice* device);
  // The file position after the chunk that starts at `start` (no pad byte).
  qint64 End(qint64 start) const { return start + 8 + static_cast<qint64>(size); }
};

struct AVIMainHeaderChunk {
  static constexpr quint32 kHasIndexFlag = 0x10;  // AVIF_HASINDEX

  RIFFChunkHeader header;
  quint32 micro_seconds_per_frame = 0;
  quint32 max_bytes_per_second = 0;
  quint32 padding_granularity = 0;
  quint32 flags = 0;  // at the "hdrl" list's start + 32 in the file
  quint32 total_frames = 0;
  quint32 initial_frames = 0;
  quint32 streams = 0;
  quint32 suggested_buffer_size = 0;
  quint32 width = 0;
  quint32 height = 0;
  quint32 reserved[4] = {};

  bool Read(QIODevice* device, qint64 limit = kNoLimit);
};

struct AVIStreamHeaderChunk {
  RIFFChunkHeader header;
  quint32 type = 0;     // "vids", "auds", "midi", "text"
  quint32 handler = 0;  // video: codec four-character code; audio: codec code
  quint32 flags = 0;
  quint16 priority = 0;
  quint16 language = 0;
  quint32 initial_frames = 0;
  quint32 scale = 0;
  quint32 rate = 0;
  quint32 start = 0;
  quint32 length = 0;  // video frames, or audio chunks
  quint32 suggested_buffer_size = 0;
  quint32 quality = 0;
  quint32 sample_size = 0;
  qint16 frame[4] = {};

  bool Read(QIODevice* device, qint64 limit = kNoLimit);
};

struct BitmapInfo {
  quint32 header_size = 0;
  qint32 width = 0;
  qint32 height = 0;
  quint16 planes = 0;
  quint16 bit_count = 0;
  quint32 compression = 0;
  quint32 image_size = 0;
  qint32 x_pels_per_meter = 0;
  qint32 y_pels_per_meter = 0;
  quint32 colors_used = 0;
  quint32 colors_important = 0;
  QByteArray extra;  // at most kMaxFormatExtraSize bytes of the data after the 40
};

struct WaveFormat {
  quint16 format_tag = 0;  // 0x55 for MPEG audio layer 3
  quint16 channels = 0;
  quint32 samples_per_second = 0;
  quint32 average_bytes_per_second = 0;
  quint16 block_align = 0;
  quint16 bits_per_sample = 0;
  quint16 extra_size = 0;
  QByteArray extra;
};

// Codec set-up data kept from a format chunk, bytes; the rest is skipped.
inline constexpr qint64 kMaxFormatExtraSize = 65536;

struct AVIStreamFormatChunk {
  enum Kind : int { kOther = 0, kVideo = 1, kAudio = 2 };

  RIFFChunkHeader header;
  int kind = kOther;
  std::unique_ptr<BitmapInfo> bitmap;  // video streams
  std::unique_ptr<WaveFormat> wave;    // audio streams

  bool Read(QIODevice* device, quint32 stream_type, qint64 limit = kNoLimit);
};

struct AVIStreamListChunk {
  RIFFChunkHeader header;
  std::unique_ptr<AVIStreamHeaderChunk> stream_header;
  std::unique_ptr<AVIStreamFormatChunk> stream_format;

  bool Read(QIODevice* device, qint64 limit = kNoLimit);
};

struct AVIHeaderListChunk {
  RIFFChunkHeader header;
  AVIMainHeaderChunk main_header;
  std::unique_ptr<AVIStreamListChunk> video_stream;  // first "vids" stream list
  std::unique_ptr<AVIStreamListChunk> audio_stream;  // first "auds" stream list

  void Clear();
  // Besides stream lists, "JUNK" padding and an "odml" list are skipped.
  bool Read(QIODevice* device, qint64 limit = kNoLimit);
};

struct ZDATChunk {
  RIFFChunkHeader header;
  quint64 movi_offset = 0;  // only the low 32 bits are used
  quint64 unused_offset = 0;
  quint32 unused_value1 = 0;
  quint32 unused_value2 = 0;
  quint32 first_video_frame = 0;  // within the whole movie
  quint32 first_audio_frame = 0;  // within the whole movie

  bool Read(QIODevice* device, qint64 limit = kNoLimit);
};

struct ZorvListChunk {
  RIFFChunkHeader header;
  std::unique_ptr<ZDATChunk> zdat;  // null when the list holds none

  void Clear();
  bool Read(QIODevice* device, qint64 limit = kNoLimit);
};
