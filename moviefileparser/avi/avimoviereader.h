#pragma once

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"

class QFile;

// A cursor over an AVIFile's packets: finds each packet through the index
// and reads it with an unbuffered file handle of its own: every read goes to
// the file, so it sees what a download wrote meanwhile (the download writes
// into the same file in place). The first reader of a file
// is its primary reader: only its seeks fetch missing parts.
//
// One thread at a time uses a reader; `mutex_` is held by Seek and by the
// reads for their whole run, and is always taken before the file's index
// lock.
class AVIFile::AVIMovieReader : public MovieReader {
 public:
  AVIMovieReader(AVIFile* avi_file, const QString& path, bool primary);
  ~AVIMovieReader() override;

  MovieFile* GetMovieFile() override { return avi_file_; }
  int PeekVideoPacket(Packet* packet) override;
  int PeekAudioPacket(Packet* packet) override;
  int ReadVideoPacket(Packet* packet) override;
  int ReadAudioPacket(Packet* packet) override;
  int Seek(unsigned ms) override;
  unsigned GetVideoPosition() override;
  unsigned GetAudioPosition() override;
  QString GetErrorMessage() override;

  bool is_primary() const { return is_primary_; }

 private:
  friend class AVIFile;
  void SetError(const QString& text);

  QMutex mutex_;
  QMutex error_mutex_;  // guards error_message_, which reads set under the index lock
  std::unique_ptr<QFile> file_;
  AVIFile* avi_file_;
  // Read by the download thread for the next missing range.
  std::atomic<int> video_index_ = 0;
  std::atomic<int> audio_index_ = 0;
  QString error_message_;
  bool is_primary_;
  unsigned last_requested_ms_ = 4294967295u;
  bool resync_video_ = false;
};
