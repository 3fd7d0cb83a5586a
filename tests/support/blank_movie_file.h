// A movie file with nothing in it, for tests of what surrounds a movie file:
// no streams, no size, no length, no frames, no downloaded stretches, no
// reader and no error text. Nothing is read from disk. A test derives from
// it, sets up Initialize and overrides the answers it cares about.
#pragma once

#include <QList>
#include <QString>

#include "moviefileparser/moviefile.h"

class BlankMovieFile : public MovieFile {
 public:
  explicit BlankMovieFile(const QString& path) : MovieFile(path) {}

  int GetAudioCodecType() override { return 0; }
  int GetVideoCodecType() override { return 0; }
  int GetAudioCodec() override { return 0; }
  int GetVideoCodec() override { return 0; }
  int GetHeight() override { return 0; }
  int GetWidth() override { return 0; }
  unsigned GetVideoRate() override { return 0; }
  unsigned GetVideoScale() override { return 0; }
  unsigned GetAudioSampleRate() override { return 0; }
  unsigned GetAudioChannels() override { return 0; }
  unsigned GetMovieLength() override { return 0; }
  unsigned GetVideoFrameCount() override { return 0; }
  unsigned GetAudioFrameCount() override { return 0; }
  unsigned GetSamplesPerAudioFrame() override { return 0; }
  QList<quint32> GetSegmentBoundaries() override { return {}; }
  bool IsComplete() override { return false; }
  MovieReader* CreateReader() override { return nullptr; }
  QString GetErrorMessage() override { return QString(); }
};
