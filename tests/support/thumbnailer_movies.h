// The movies the thumbnailer's tests decode, made by the fixture maker: every
// frame shows its own number (frame_code.h), 25 frames a second, a key frame
// every 12, 6 s at 320 x 240. "code" has no B-frames; "bframes" and "packed"
// have two between references (stored in decoding order, and packed as DivX
// and Xvid store them), whose decoder gives each picture a packet late.
// Also the real decoder module to decode them with, and the one open movie.
// QtCore only.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/moviefile.h"
#include "tests/support/run_program.h"

namespace thumbnailer_movies {

inline constexpr int kGop = 12;            // frames between key frames
inline constexpr unsigned kFrameMs = 40;   // 25 frames a second
inline constexpr const char* kNames[] = {"code", "bframes", "packed"};

inline QString ModulePath() { return QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4"); }

// Makes NAME.kqn in dir for each of kNames; true when all were made.
inline bool Make(const QTemporaryDir& dir) {
  const QStringList common{"--pattern", "framecode", "--seconds", "6", "--size", "320x240",
                           "--gop",     QString::number(kGop), "--qscale", "3", "--no-audio"};
  const QStringList xvid{"--video-codec", "xvid", "--bframes", "2"};
  return RunFixtureMaker(QStringList{"make", dir.filePath("code.kqn")} + common) &&
         RunFixtureMaker(QStringList{"make", dir.filePath("bframes.kqn")} + xvid + common) &&
         RunFixtureMaker(QStringList{"make", dir.filePath("packed.kqn")} + xvid + QStringList{"--packed"} +
                         common);
}

// The decoder module and one open movie, for one test function at a time.
class Decoding {
 public:
  ~Decoding() { Reset(); }

  bool LoadModule() {
    module_.reset(DDModuleWrapper::Load(ModulePath()));
    return module_ != nullptr;
  }
  // Closes the movie (its readers first), then the module.
  void Reset() {
    movie_.reset();
    module_.reset();
  }
  // The movie at path, opened once and kept until another path is asked
  // for or CloseMovie; fatal when it does not open.
  MovieFile* Open(const QString& path) {
    if (!movie_ || movie_->GetPath() != path) {
      movie_.reset(MovieFile::CreateMovieFileByExtension(path));
      if (!movie_ || movie_->Initialize() != MovieFile::OK) qFatal("cannot open %s", qPrintable(path));
    }
    return movie_.get();
  }
  void CloseMovie() { movie_.reset(); }
  // A new video decoder of the module for the open movie; the module owns it.
  DecoderInterface* decoder() { return module_->CreateDecoder(movie_->GetVideoCodec()); }

 private:
  std::unique_ptr<DDModuleWrapper> module_;
  std::unique_ptr<MovieFile> movie_;
};

}  // namespace thumbnailer_movies
