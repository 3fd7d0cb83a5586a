/*
 * Puts BufferedMovieFileReader behind the PlaybackReader interface, and every call is forwarded to
 * it unchanged. CreatePlaybackReader is the default factory that makes this reader.
 */
#include "player/playback_reader.h"

#include "moviefileparser/bufferedmoviefilereader.h"

namespace {

// The read-ahead reader of the movie file behind the seam.
class BufferedPlaybackReader final : public PlaybackReader {
 public:
  BufferedPlaybackReader(MovieFile* movie_file, unsigned read_ahead_ms)
      : reader_(movie_file, static_cast<int>(read_ahead_ms)) {}

  int ReadVideoPacket(Packet* packet) override { return reader_.ReadVideoPacket(packet); }
  int ReadAudioPacket(Packet* packet) override { return reader_.ReadAudioPacket(packet); }
  int Seek(unsigned ms) override { return reader_.Seek(ms); }
  QString GetErrorMessage() override { return reader_.GetErrorMessage(); }
  unsigned GetBufferedDuration() override { return reader_.GetBufferedDuration(); }
  bool IsBufferFull() override { return reader_.IsBufferFull(); }

 private:
  BufferedMovieFileReader reader_;
};

}  // namespace

// Matches the PlaybackReaderFactory signature, so it can be passed wherever a factory is expected.
std::unique_ptr<PlaybackReader> CreatePlaybackReader(MovieFile* movie_file, unsigned read_ahead_ms) {
  return std::make_unique<BufferedPlaybackReader>(movie_file, read_ahead_ms);
}
