// A movie file whose download state the test sets: its length, the
// downloaded stretches and whether it is complete. Nothing is read from disk.
#pragma once

#include <QList>
#include <QString>

#include "moviefileparser/moviefile.h"

class FakeMovieFile : public MovieFile {
 public:
  // The path passed to the base names no real file; is_local_ is a base member, set here after
  // construction, and is false unless the test asks for a local file.
  explicit FakeMovieFile(unsigned length_ms, bool local = false)
      : MovieFile(QStringLiteral("/nonexistent/fake.kqn")), length_ms_(length_ms) {
    is_local_ = local;
  }

  // [begin, end) ms pairs.
  void SetSegments(const QList<quint32>& segments) { segments_ = segments; }
  void SetComplete(bool complete) { complete_ = complete; }
  void SetDownloadFailure(const QString& text) { failure_ = text; }

  int Initialize(const QString&) override { return OK; }
  int GetAudioCodecType() override { return 2; }
  int GetVideoCodecType() override { return 2; }
  int GetAudioCodec() override { return 0x55; }
  int GetVideoCodec() override { return 0x78766964; }
  int GetHeight() override { return 240; }
  int GetWidth() override { return 320; }
  unsigned GetVideoRate() override { return 25; }
  unsigned GetVideoScale() override { return 1; }
  unsigned GetAudioSampleRate() override { return 44100; }
  unsigned GetAudioChannels() override { return 2; }
  unsigned GetMovieLength() override { return length_ms_; }
  // Derived at 40 ms a frame, which matches the rate/scale of 25/1: 1000 ms gives 25 frames, and
  // 1030 ms also gives 25 because the division truncates.
  unsigned GetVideoFrameCount() override { return length_ms_ / 40; }
  unsigned GetAudioFrameCount() override { return 0; }
  unsigned GetSamplesPerAudioFrame() override { return 1152; }
  QList<quint32> GetSegmentBoundaries() override { return segments_; }
  bool IsComplete() override { return complete_; }
  // No reader is ever made, so this file can describe a movie but cannot give frames.
  MovieReader* CreateReader() override { return nullptr; }
  QString GetErrorMessage() override { return QString(); }
  QString GetDownloadFailure() override { return failure_; }

 private:
  unsigned length_ms_;
  QList<quint32> segments_;
  // A fresh fake counts as still downloading until SetComplete(true).
  bool complete_ = false;
  QString failure_;
};
