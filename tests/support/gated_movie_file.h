// A movie file that reads a real one but tells its own downloaded parts, set
// by the test at any time from any thread: a stand-in for a movie that is
// still downloading, whose parts "arrive" when the test says so. Readers come
// from the real file, so they read every packet.
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include "moviefileparser/moviefile.h"

class GatedMovieFile : public MovieFile {
 public:
  // inner: an initialised movie file, not owned, outliving this one.
  explicit GatedMovieFile(MovieFile* inner) : MovieFile(inner->GetPath()), inner_(inner) {}

  // [begin, end) ms pairs.
  void SetSegments(const QList<quint32>& segments) {
    QMutexLocker lock(&mutex_);
    segments_ = segments;
  }

  int Initialize(const QString&) override { return OK; }
  int GetAudioCodecType() override { return inner_->GetAudioCodecType(); }
  int GetVideoCodecType() override { return inner_->GetVideoCodecType(); }
  int GetAudioCodec() override { return inner_->GetAudioCodec(); }
  int GetVideoCodec() override { return inner_->GetVideoCodec(); }
  int GetHeight() override { return inner_->GetHeight(); }
  int GetWidth() override { return inner_->GetWidth(); }
  unsigned GetVideoRate() override { return inner_->GetVideoRate(); }
  unsigned GetVideoScale() override { return inner_->GetVideoScale(); }
  unsigned GetAudioSampleRate() override { return inner_->GetAudioSampleRate(); }
  unsigned GetAudioChannels() override { return inner_->GetAudioChannels(); }
  unsigned GetMovieLength() override { return inner_->GetMovieLength(); }
  unsigned GetVideoFrameCount() override { return inner_->GetVideoFrameCount(); }
  unsigned GetAudioFrameCount() override { return inner_->GetAudioFrameCount(); }
  unsigned GetSamplesPerAudioFrame() override { return inner_->GetSamplesPerAudioFrame(); }
  QList<quint32> GetSegmentBoundaries() override {
    QMutexLocker lock(&mutex_);
    return segments_;
  }
  bool IsComplete() override { return false; }
  MovieReader* CreateReader() override { return inner_->CreateReader(); }
  QString GetErrorMessage() override { return inner_->GetErrorMessage(); }

 private:
  MovieFile* inner_;
  QMutex mutex_;  // guards segments_
  QList<quint32> segments_;
};
