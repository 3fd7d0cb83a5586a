// For tests that play a real movie through the decoder module: the movie
// file with a module instance and its two decoders, the pictures of a movie
// told apart by their bytes, and the check that the pictures presented are
// the movie's own in order. Needs moviefileparser and common_ddmodule,
// and the module built (the decoder_module target).
#pragma once

#include <QHash>
#include <QString>
#include <QTest>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/ddmodule_wrapper.h"
#include "common/packet.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"

namespace module_movie {

// The decoder module of the build tree the test belongs to.
inline QString ModulePath() { return QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4"); }

// Tells pictures apart by their bytes.
inline std::size_t PictureHash(const void* picture, std::size_t size) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(picture), size));
}

// A movie file opened with a module instance of its own and the module's
// decoders for its two streams (owned by the module).
struct MovieWithDecoders {
  std::unique_ptr<MovieFile> file;
  std::unique_ptr<DDModuleWrapper> module;  // destroyed before `file`
  DecoderInterface* audio = nullptr;
  DecoderInterface* video = nullptr;

  bool Open(const QString& path) {
    file.reset(MovieFile::CreateMovieFileByExtension(path));
    if (!file || file->Initialize() != MovieFile::OK) return false;
    module.reset(DDModuleWrapper::Load(ModulePath()));
    if (!module) return false;
    audio = module->CreateDecoder(file->GetAudioCodec());
    video = module->CreateDecoder(file->GetVideoCodec());
    return audio != nullptr && video != nullptr;
  }
};

// Every picture of a movie, decoded once in order beforehand as the player
// makes them (I420 at the movie's size): a picture presented later gives the
// time of the packet that made it.
struct PictureTimes {
  int width = 0;
  int height = 0;
  QHash<std::size_t, unsigned> times;  // picture hash -> ms of its packet

  // The time of the packet that made `picture`; UINT32_MAX for a picture the
  // movie does not have.
  unsigned TimeOf(const unsigned char* picture) const {
    const auto bytes = static_cast<std::size_t>(DDPictureByteSize(kPixelFormatI420, width, height));
    return times.value(PictureHash(picture, bytes), UINT32_MAX);
  }

  // Fails the running test where the movie cannot be decoded.
  void Decode(const QString& path) {
    std::unique_ptr<MovieFile> file(MovieFile::CreateMovieFileByExtension(path));
    QCOMPARE(file->Initialize(), int(MovieFile::OK));
    width = file->GetWidth();
    height = file->GetHeight();
    std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(ModulePath()));
    QVERIFY(module);
    DecoderInterface* decoder = module->CreateDecoder(file->GetVideoCodec());
    QVERIFY(decoder);
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    Packet packet;
    QCOMPARE(reader->ReadVideoPacket(&packet), int(MovieFile::OK));
    decoder->SetOutputFormat(kPixelFormatI420);
    decoder->SetOption(kDDOptionPictureWidth, width);
    decoder->SetOption(kDDOptionPictureHeight, height);
    QVERIFY(decoder->Initialize(file->GetVideoCodec(), static_cast<int>(packet.chunk_id), packet.data,
                                static_cast<int>(packet.size)));
    QCOMPARE(reader->Seek(0), int(MovieFile::OK));
    while (reader->ReadVideoPacket(&packet) == MovieFile::OK) {
      if (packet.size == 0) continue;
      if (!decoder->Decode(static_cast<int>(packet.chunk_id), packet.data, static_cast<int>(packet.size))) continue;
      const std::size_t hash =
          PictureHash(decoder->GetDecodedFrame(), static_cast<std::size_t>(decoder->GetDecodedFrameSize()));
      if (!times.contains(hash)) times.insert(hash, packet.time_ms);
    }
  }
};

// Empty when `shown` (pictures presented, each with its `picture` the time
// PictureTimes::TimeOf gives it) holds pictures, all of them the movie's own
// and in order; else what is wrong.
template <typename Presented>
QString CheckMoviesOwnInOrder(const std::vector<Presented>& shown) {
  if (shown.empty()) return QStringLiteral("no picture presented");
  unsigned last = 0;
  for (const Presented& s : shown) {
    if (s.picture == UINT32_MAX) return QStringLiteral("a picture that the movie does not have");
    if (s.picture < last) return QStringLiteral("the picture at %1 ms after the one at %2 ms").arg(s.picture).arg(last);
    last = s.picture;
  }
  return QString();
}

}  // namespace module_movie
