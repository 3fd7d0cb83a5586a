#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "moviefileparser/moviereader.h"

class MovieFile;
struct Packet;

// A MovieReader that reads ahead. It wraps an ordinary reader of the movie
// file; a producer thread of its own (BufferThread) keeps one queue of video
// packets and one of audio packets filled with up to `buffer_ms` of media
// each. Consumers take packets from the queues without touching the file.
// Once a queue is full the producer leaves it until half of it has been
// taken, then reads it full again, so that it wakes once a batch of packets
// rather than once a packet.
//
// Threads: the producer; the render thread (video consumer and the only
// caller of Seek, IsBufferFull and GetBufferedDuration); the audio engine's
// thread (audio consumer). A consumer whose queue is empty never waits: it
// gets DATA_NOT_READY and asks again later.
class BufferedMovieFileReader : public MovieReader {
 public:
  // Most packets one queue holds, whatever the file's header rates say, so
  // that a file announcing absurd rates cannot make us allocate without
  // bound (each packet's buffer grows up to kMaxPacketSize bytes). 2000 ms
  // of 120 fps video is 240 packets.
  static constexpr int kMaxQueuePackets = 256;
  // Most bytes of media one queue holds, and the most its free packets keep
  // allocated, whatever the packets' sizes (up to kMaxPacketSize each): a
  // file of large packets holds fewer of them. One packet may pass it.
  static constexpr qint64 kMaxQueueBytes = 4 * 1024 * 1024;

  // `movie_file` must be set up already (its Initialize answers OK); the
  // reader does not own it and must be deleted before it. `buffer_ms` is the
  // read-ahead per stream, in ms.
  BufferedMovieFileReader(MovieFile* movie_file, int buffer_ms);
  ~BufferedMovieFileReader() override;

  BufferedMovieFileReader(const BufferedMovieFileReader&) = delete;
  BufferedMovieFileReader& operator=(const BufferedMovieFileReader&) = delete;

  MovieFile* GetMovieFile() override { return movie_file_; }
  int PeekVideoPacket(Packet* packet) override;
  int PeekAudioPacket(Packet* packet) override;
  int ReadVideoPacket(Packet* packet) override;
  int ReadAudioPacket(Packet* packet) override;
  // Parks the producer, moves the wrapped reader, empties both queues and
  // lets the producer go on. Returns the wrapped reader's result; a result
  // other than OK and DATA_NOT_READY fails the reader for good.
  int Seek(unsigned ms) override;
  unsigned GetVideoPosition() override { return video_position_ms_.load(); }
  unsigned GetAudioPosition() override { return audio_position_ms_.load(); }
  QString GetErrorMessage() override;

  // Each queue is full or resting, or its stream has ended: the producer
  // reads no more until a consumer takes packets. A queue rests from when it
  // fills up until it has been taken down to half the packets it held then
  // (the producer refills in batches).
  bool IsBufferFull();
  // ms of media ready in the queues (the shorter stream's, unless one ended).
  unsigned GetBufferedDuration();

  // Queue sizes in packets, fixed at construction.
  int video_capacity() const;
  int audio_capacity() const;

 private:
  class PacketQueue;
  class BufferThread;
  friend class BufferThread;

  int PeekPacket(bool video, Packet* packet);
  int ReadPacket(bool video, Packet* packet);
  // Producer thread: reads one packet of a stream into its queue.
  enum class PassResult { kProgress, kIdle, kStalled, kFailed };
  PassResult FillOne(bool video);
  // The producer's loop; returns when it is stopped or a read fails.
  void Produce(BufferThread* thread);
  void Fail(int status, const QString& text);

  MovieFile* movie_file_;
  std::unique_ptr<MovieReader> inner_reader_;  // null when it could not be made
  const bool has_audio_;                       // the movie has a sound stream

  // Written by the producer while it runs and by Seek while it is parked,
  // read by the consumers.
  std::atomic<bool> failed_{false};
  std::atomic<bool> video_ended_{false};
  std::atomic<bool> audio_ended_{false};
  std::atomic<unsigned> video_position_ms_{0};
  std::atomic<unsigned> audio_position_ms_{0};

  mutable std::mutex error_mutex_;  // guards status_ and error_message_
  int status_ = 0;                  // MovieFile::Status of the failure
  QString error_message_;           // the wrapped reader's text of that failure

  std::unique_ptr<PacketQueue> video_queue_;
  std::unique_ptr<PacketQueue> audio_queue_;
  std::unique_ptr<BufferThread> buffer_thread_;
};
