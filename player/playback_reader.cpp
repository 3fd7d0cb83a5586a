#include "player/playback_reader.h"

#include <mutex>

#include "common/packet.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"

namespace {

// Two plain readers over the same file, one per stream. A local file's
// packets are always at hand, so the buffer counts as full.
class DirectPlaybackReader final : public PlaybackReader {
 public:
  DirectPlaybackReader(MovieReader* video, MovieReader* audio) : video_(video), audio_(audio) {}

  int ReadVideoPacket(Packet* packet) override { return Remember(video_->ReadVideoPacket(packet), video_.get()); }
  int ReadAudioPacket(Packet* packet) override { return Remember(audio_->ReadAudioPacket(packet), audio_.get()); }
  int Seek(unsigned ms) override {
    const int video = Remember(video_->Seek(ms), video_.get());
    if (video != MovieFile::OK) return video;
    return Remember(audio_->Seek(ms), audio_.get());
  }
  QString GetErrorMessage() override {
    std::lock_guard lock(mutex_);
    return error_;
  }
  unsigned GetBufferedDuration() override { return 2000; }
  bool IsBufferFull() override { return true; }

 private:
  int Remember(int status, MovieReader* reader) {
    if (status != MovieFile::OK && status != MovieFile::DATA_NOT_READY && status != MovieFile::END_OF_STREAM) {
      const QString message = reader->GetErrorMessage();
      std::lock_guard lock(mutex_);
      error_ = message;
    }
    return status;
  }

  std::unique_ptr<MovieReader> video_;
  std::unique_ptr<MovieReader> audio_;
  std::mutex mutex_;  // guards error_, set by both consumer threads
  QString error_;
};

}  // namespace

std::unique_ptr<PlaybackReader> CreatePlaybackReader(MovieFile* movie_file, unsigned read_ahead_ms) {
  (void)read_ahead_ms;
  std::unique_ptr<MovieReader> video(movie_file->CreateReader());
  std::unique_ptr<MovieReader> audio(movie_file->CreateReader());
  if (!video || !audio) return nullptr;
  return std::make_unique<DirectPlaybackReader>(video.release(), audio.release());
}
