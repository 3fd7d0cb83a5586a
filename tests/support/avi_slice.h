// Responses of the video service made from an avi_builder movie: the headers
// alone (what a first response holds before its media), and the body of a
// time-range request from a pair of chunks on.
#pragma once

#include <QByteArray>
#include <QMutexLocker>
#include <QString>
#include <QtEndian>

#include "moviefileparser/avi/avifile.h"
#include "tests/support/avi_builder.h"

namespace avi_slice {

using namespace avi_builder;

inline quint32 ReadU32(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint32>(b.constData() + at);
}

// Position of the "LIST" header of the list `type` in a built movie.
inline qsizetype ListAt(const QByteArray& movie, const char* type) { return movie.indexOf(type) - 8; }

// The response's bytes up to and including the "movi" list header.
inline QByteArray Headers(const QByteArray& movie) { return movie.left(ListAt(movie, "movi") + 12); }

// The body of a range request whose data begins with video chunk `pair`
// and audio chunk `pair` (the builder interleaves them), with an index of
// its own and a trailing chunk after the "RIFF" form. Needs m.audio and
// m.video_frames == m.audio_chunks.
inline QByteArray Slice(const Movie& m, int pair, const QByteArray& trailer = Chunk("ZMET", "kqm_version:1\n")) {
  const QByteArray movie = Build(m);
  const qsizetype movi = ListAt(movie, "movi");
  const qsizetype movi_end = movi + 8 + ReadU32(movie, movi + 4);
  qsizetype p = movi + 12;
  for (int chunks = 0; chunks < 2 * pair && p + 8 <= movi_end; ++chunks) p += 8 + ((ReadU32(movie, p + 4) + 1) & ~1u);
  const qsizetype hdrl = ListAt(movie, "hdrl");
  const QByteArray header_list = movie.mid(hdrl, 8 + ReadU32(movie, hdrl + 4));
  const QByteArray body = List("zorv", Zdat(m.first_video_frame + pair, m.first_audio_frame + pair, p - movi - 12)) +
                          header_list + List("movi", movie.mid(p, movi_end - p)) +
                          Chunk("idx1", QByteArray(64, '\x5a'));
  return Riff(body) + trailer;
}

// Feeds bytes to a movie file's response handling as arrivals of at most
// `piece` bytes.
class BufferBody : public AVIFile::ResponseBody {
 public:
  explicit BufferBody(const QByteArray& bytes) : bytes_(bytes) {}
  qint64 Available() override { return std::min<qint64>(bytes_.size() - at_, limit_); }
  qint64 Read(char* data, qint64 max_size) override {
    const qint64 n = std::min(max_size, Available());
    memcpy(data, bytes_.constData() + at_, static_cast<size_t>(n));
    at_ += n;
    limit_ -= n;
    return n;
  }
  // Makes the next `n` bytes available; false when none are left.
  bool Arrive(qint64 n) {
    limit_ = n;
    return at_ < bytes_.size();
  }

 private:
  QByteArray bytes_;
  qint64 at_ = 0;
  qint64 limit_ = 0;
};

// A movie file whose response handling is fed from buffers instead of a
// download.
class ResponseTarget : public AVIFile {
 public:
  using AVIFile::AVIFile;
  // A new response begins (what every request does before its data).
  int Begin() {
    QMutexLocker lock(&download_mutex_);
    return ResetDownload();
  }
  // The bytes arrive in pieces of at most `piece` bytes, status 200.
  void Feed(const QByteArray& bytes, qint64 piece) {
    BufferBody body(bytes);
    while (body.Arrive(piece)) HandleResponseData(&body, 200);
  }
  int response_status() const { return response_status_; }
  QString text() const { return download_error_message_; }
};

}  // namespace avi_slice
