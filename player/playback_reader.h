// What the render thread reads a playing movie through: a reader that keeps
// some of the movie read ahead, consumed by two threads, the render thread
// (video packets, seeks, buffer queries) and the audio engine's pump thread
// (audio packets).
#pragma once

#include <QString>

#include <functional>
#include <memory>

class MovieFile;
struct Packet;

class PlaybackReader {
 public:
  virtual ~PlaybackReader() = default;
  // MovieFile::Status results.
  virtual int ReadVideoPacket(Packet* packet) = 0;  // render thread
  virtual int ReadAudioPacket(Packet* packet) = 0;  // audio pump thread
  // Render thread, only while no audio packet is being read.
  virtual int Seek(unsigned ms) = 0;
  virtual QString GetErrorMessage() = 0;
  virtual unsigned GetBufferedDuration() = 0;  // ms of packets ready to be read
  virtual bool IsBufferFull() = 0;
};

// Makes the reader of a movie that keeps read_ahead_ms read ahead (per
// stream).
using PlaybackReaderFactory = std::function<std::unique_ptr<PlaybackReader>(MovieFile*, unsigned read_ahead_ms)>;

// The default: the movie file's read-ahead reader (BufferedMovieFileReader).
std::unique_ptr<PlaybackReader> CreatePlaybackReader(MovieFile* movie_file, unsigned read_ahead_ms);
