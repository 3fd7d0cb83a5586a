#pragma once

// Byte-level builders of small RIFF/AVI movies for the parser's tests: each
// test states exactly the bytes that show the case it checks.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <QSet>

#include "tests/support/files.h"

namespace avi_builder {

inline QByteArray U32(quint32 v) {
  QByteArray b(4, '\0');
  qToLittleEndian(v, b.data());
  return b;
}
inline QByteArray U16(quint16 v) {
  QByteArray b(2, '\0');
  qToLittleEndian(v, b.data());
  return b;
}
inline QByteArray U64(quint64 v) {
  QByteArray b(8, '\0');
  qToLittleEndian(v, b.data());
  return b;
}
inline quint32 Code(const char* c) { return qFromLittleEndian<quint32>(c); }

// A plain chunk; with pad an odd size gets a pad byte as in "movi".
inline QByteArray Chunk(const char* id, const QByteArray& data, bool pad = false) {
  QByteArray out = QByteArray(id, 4) + U32(data.size()) + data;
  if (pad && (data.size() & 1)) out.append('\0');
  return out;
}
// A chunk whose size field says `size` whatever follows.
inline QByteArray ChunkWithSize(const char* id, quint32 size, const QByteArray& data) {
  return QByteArray(id, 4) + U32(size) + data;
}
inline QByteArray List(const char* type, const QByteArray& body) {
  return QByteArray("LIST") + U32(body.size() + 4) + QByteArray(type, 4) + body;
}
inline QByteArray Riff(const QByteArray& body) {
  return QByteArray("RIFF") + U32(body.size() + 4) + QByteArray("AVI ") + body;
}

inline QByteArray Avih(quint32 width, quint32 height, quint32 flags, quint32 size = 56) {
  QByteArray d = U32(40000) + U32(0) + U32(0) + U32(flags) + U32(0) + U32(0) + U32(2) + U32(0) +
                 U32(width) + U32(height) + QByteArray(16, '\0');
  d.resize(size);
  return Chunk("avih", d);
}

inline QByteArray Strh(const char* type, quint32 handler, quint32 scale, quint32 rate, quint32 length,
                       quint32 size = 56) {
  QByteArray d = QByteArray(type, 4) + U32(handler) + U32(0) + U16(0) + U16(0) + U32(0) + U32(scale) +
                 U32(rate) + U32(0) + U32(length) + U32(0) + U32(0xffffffff) + U32(0) + QByteArray(8, '\0');
  d.resize(size);
  return Chunk("strh", d);
}

inline QByteArray StrfVideo(quint32 width, quint32 height, int extra = 0) {
  QByteArray d = U32(40 + extra) + U32(width) + U32(height) + U16(1) + U16(24) + U32(Code("FMP4")) +
                 U32(width * height * 3) + U32(0) + U32(0) + U32(0) + U32(0);
  d.append(QByteArray(extra, '\x11'));
  return Chunk("strf", d);
}

inline QByteArray StrfAudio(quint16 tag, quint16 channels, quint32 rate, quint16 extra_size = 0,
                            int actual_extra = -1) {
  QByteArray d = U16(tag) + U16(channels) + U32(rate) + U32(16000) + U16(1) + U16(0) + U16(extra_size);
  d.append(QByteArray(actual_extra < 0 ? extra_size : actual_extra, '\x22'));
  return Chunk("strf", d);
}

inline QByteArray Zdat(quint32 first_video, quint32 first_audio, quint64 movi_offset = 0, int size = 32) {
  QByteArray d = U64(movi_offset) + U64(0) + U32(0) + U32(0) + U32(first_video) + U32(first_audio);
  d.resize(size);
  return Chunk("ZDAT", d);
}

// A small movie. Video chunk k holds the MPEG-4 start code 00 00 01 B3 when k
// is a multiple of key_interval; its size is video_size + (k % 2), so odd
// sizes with pad bytes appear too.
struct Movie {
  int width = 320;
  int height = 240;
  quint32 video_handler = Code("divx");
  quint32 video_scale = 1;
  quint32 video_rate = 25;
  int video_frames = 10;
  quint32 video_length = 0xffffffff;  // strh length; default = video_frames
  int key_interval = 5;
  int first_key = 0;              // no key frame before this frame
  bool empty_first_video = false; // frame 0 is an empty chunk
  int video_size = 40;
  bool audio = true;
  quint32 audio_handler = 0x55;
  quint16 audio_tag = 0x55;
  quint16 channels = 2;
  quint32 sample_rate = 44100;
  int audio_chunks = 10;
  quint32 audio_length = 0xffffffff;  // strh length; default = audio_chunks
  int audio_size = 417;
  bool index = true;        // write "idx1" and set the has-index flag
  bool zorv = true;
  quint32 first_video_frame = 0;
  quint32 first_audio_frame = 0;
  QByteArray hdrl_extra;    // appended inside "hdrl" after the stream lists
  QByteArray before_movi;   // chunks between "hdrl" and "movi"
  QByteArray after_riff;    // bytes after the "RIFF" chunk (e.g. "ZMET")
  QSet<int> missing_video;  // entries written as placeholders in "idx1"
  QSet<int> missing_audio;
};

inline bool IsKey(const Movie& m, int k) { return k >= m.first_key && (k - m.first_key) % m.key_interval == 0; }

inline QByteArray VideoData(const Movie& m, int k) {
  if (k == 0 && m.empty_first_video) return QByteArray();
  QByteArray d(m.video_size + (k % 2), '\x07');
  if (IsKey(m, k)) {
    const int at = d.size() >= 6 ? 2 : 0;
    d[at] = 0;
    d[at + 1] = 0;
    d[at + 2] = 1;
    d[at + 3] = static_cast<char>(0xB3);
  }
  return d;
}

inline QByteArray Build(const Movie& m) {
  QByteArray streams = List("strl", Strh("vids", m.video_handler, m.video_scale, m.video_rate,
                                         m.video_length == 0xffffffff ? m.video_frames : m.video_length) +
                                        StrfVideo(m.width, m.height));
  if (m.audio) {
    streams += List("strl", Strh("auds", m.audio_handler, 1152, m.sample_rate,
                                 m.audio_length == 0xffffffff ? m.audio_chunks : m.audio_length) +
                                StrfAudio(m.audio_tag, m.channels, m.sample_rate));
  }
  const QByteArray hdrl = List("hdrl", Avih(m.width, m.height, m.index ? 0x10 : 0) + streams + m.hdrl_extra);

  // Interleave: one video chunk, then one audio chunk while both last.
  QByteArray movi_body;
  QByteArray video_index;
  QByteArray audio_index;
  const int n = qMax(m.video_frames, m.audio ? m.audio_chunks : 0);
  for (int k = 0; k < n; ++k) {
    if (k < m.video_frames) {
      const QByteArray d = VideoData(m, k);
      video_index += m.missing_video.contains(k)
                         ? QByteArray("00dc") + U32(0x10000000) + U32(0) + U32(0)
                         : QByteArray("00dc") + U32(IsKey(m, k) ? 0x10 : 0) + U32(4 + movi_body.size()) +
                               U32(d.size());
      movi_body += Chunk("00dc", d, true);
    }
    if (m.audio && k < m.audio_chunks) {
      const QByteArray d(m.audio_size, '\x33');
      audio_index += m.missing_audio.contains(k)
                         ? QByteArray("01wb") + U32(0x10000000) + U32(0) + U32(0)
                         : QByteArray("01wb") + U32(0x10) + U32(4 + movi_body.size()) + U32(d.size());
      movi_body += Chunk("01wb", d, true);
    }
  }
  QByteArray body;
  if (m.zorv) body += List("zorv", Zdat(m.first_video_frame, m.first_audio_frame));
  body += hdrl + m.before_movi + List("movi", movi_body);
  if (m.index) body += Chunk("idx1", video_index + audio_index);
  return Riff(body) + m.after_riff;
}

// A read-only device over bytes, positioned at 0.
struct Device {
  explicit Device(const QByteArray& bytes) : data(bytes), buffer(&data) { buffer.open(QIODevice::ReadOnly); }
  QByteArray data;
  QBuffer buffer;
};

using test_files::ReadFile;
using test_files::WriteFile;

}  // namespace avi_builder
