// Stand-ins for the movie file, its readers and the decoders, for the render
// thread's state-machine tests. A fake movie has `frames` video frames of
// scale/rate s each, a key frame every `key_interval` frames, and (when it
// has sound) stereo audio at 8000 Hz in packets of 320 sample frames (40 ms).
// Video packets carry their frame index; a decoded picture is a 16 x 16 I420
// picture whose bytes are all that index (mod 256). Also what the render
// thread's tests share: waiting for a condition, and an owner or loader that
// keeps what it was told.
#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/ddmodule_wrapper.h"
#include "common/packet.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"
#include "player/playback_reader.h"
#include "player/render_thread_owner.h"
#include "player/renderthread.h"
#include "tests/support/wait.h"

namespace fake {

constexpr int kWidth = 16;
constexpr int kHeight = 16;
constexpr int kPictureBytes = kWidth * kHeight * 3 / 2;  // I420
constexpr unsigned kAudioRate = 8000;                     // Hz
constexpr unsigned kAudioPacketFrames = 320;              // 40 ms
constexpr int kAudioChannels = 2;

// Keeps what a render thread told its owner, or the video widget its loader
// (Interface), one line each: "initialized", "not initialized" or
// "error SEVERITY: TEXT". Told on the render thread, read on the test's.
template <typename Interface>
class EventRecorder : public Interface {
 public:
  void NotifyInitialized(bool success) override {
    std::lock_guard lock(events_mutex_);
    events_ << (success ? QStringLiteral("initialized") : QStringLiteral("not initialized"));
  }
  void NotifyPlaybackError(int severity, const QString& message) override {
    std::lock_guard lock(events_mutex_);
    events_ << QStringLiteral("error %1: %2").arg(severity).arg(message);
  }
  QStringList Events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

 private:
  std::mutex events_mutex_;
  QStringList events_;
};

// One picture the render thread presented: what the test reads off it, and
// the movie clock at that moment.
template <typename Id>
struct Presented {
  Id picture;
  unsigned clock_ms;
};

// An owner that keeps, for every I420 picture the render thread presents,
// what `identify` reads off it and then the movie clock (the thread's time).
// Told on the render thread, read on the test's; `thread` is set once the
// render thread is made, before it is initialised.
template <typename Id>
class PresentationRecorder final : public EventRecorder<RenderThreadOwner> {
 public:
  explicit PresentationRecorder(std::function<Id(const unsigned char* picture)> identify)
      : identify_(std::move(identify)) {}

  void DisplayFrame(const unsigned char* picture) override {
    const Id id = identify_(picture);
    unsigned clock = 0;
    thread.load()->GetCurrentTime(&clock);
    std::lock_guard lock(mutex_);
    presented_.push_back({id, clock});
  }
  void GetPreferredPixelFormat(int* format) override { *format = kPixelFormatI420; }

  // What was presented since the last call.
  std::vector<Presented<Id>> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(presented_, {});
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return presented_.size();
  }
  // The last picture presented; none when none was since the last Take().
  std::optional<Id> Last() {
    std::lock_guard lock(mutex_);
    if (presented_.empty()) return std::nullopt;
    return presented_.back().picture;
  }

  std::atomic<RenderThread*> thread{nullptr};

 private:
  const std::function<Id(const unsigned char*)> identify_;
  std::mutex mutex_;
  std::vector<Presented<Id>> presented_;
};

struct MovieConfig {
  unsigned rate = 25, scale = 1;  // 40 ms frames
  unsigned frames = 50;
  unsigned key_interval = 5;
  bool sound = false;
  bool reader_fails = false;  // CreateReader gives null
};

inline unsigned FrameTime(const MovieConfig& c, unsigned k) {
  return static_cast<unsigned>(uint64_t{k} * c.scale * 1000 / c.rate);
}

class MovieReaderFake final : public MovieReader {
 public:
  MovieReaderFake(MovieFile* file, const MovieConfig& c) : file_(file), c_(c) {}
  MovieFile* GetMovieFile() override { return file_; }
  int PeekVideoPacket(Packet*) override { return MovieFile::INVALID_DATA; }
  int PeekAudioPacket(Packet*) override { return MovieFile::INVALID_DATA; }
  int ReadVideoPacket(Packet* p) override {
    if (video_ >= c_.frames) return MovieFile::END_OF_STREAM;
    p->Resize(4);
    const quint32 index = video_;
    std::memcpy(p->data, &index, 4);
    p->time_ms = FrameTime(c_, video_);
    p->chunk_id = 0x63643030;  // "00dc"
    ++video_;
    return MovieFile::OK;
  }
  int ReadAudioPacket(Packet* p) override {
    if (!c_.sound || audio_ * 40 >= Length()) return MovieFile::END_OF_STREAM;
    p->Resize(4);
    const quint32 index = audio_;
    std::memcpy(p->data, &index, 4);
    p->time_ms = audio_ * 40;
    p->chunk_id = 0x62773130;  // "01wb"
    ++audio_;
    return MovieFile::OK;
  }
  int Seek(unsigned ms) override {
    unsigned k = static_cast<unsigned>(uint64_t{ms} * c_.rate / (uint64_t{c_.scale} * 1000));
    if (k >= c_.frames) k = c_.frames - 1;
    k -= k % c_.key_interval;
    video_ = k;
    audio_ = ms / 40;
    return MovieFile::OK;
  }
  unsigned GetVideoPosition() override { return FrameTime(c_, video_); }
  unsigned GetAudioPosition() override { return audio_ * 40; }
  QString GetErrorMessage() override { return {}; }
  unsigned Length() const { return FrameTime(c_, c_.frames); }

 private:
  MovieFile* file_;
  MovieConfig c_;
  unsigned video_ = 0;
  unsigned audio_ = 0;
};

class MovieFileFake final : public MovieFile {
 public:
  explicit MovieFileFake(const MovieConfig& c) : MovieFile(QStringLiteral("fake.avi")), c(c) {}
  int Initialize(const QString&) override { return OK; }
  int GetAudioCodecType() override { return c.sound ? 2 : 0; }
  int GetVideoCodecType() override { return 1; }
  int GetAudioCodec() override { return 0x55; }
  int GetVideoCodec() override { return 0x78766964; }
  int GetHeight() override { return kHeight; }
  int GetWidth() override { return kWidth; }
  unsigned GetVideoRate() override { return c.rate; }
  unsigned GetVideoScale() override { return c.scale; }
  unsigned GetAudioSampleRate() override { return c.sound ? kAudioRate : 0; }
  unsigned GetAudioChannels() override { return c.sound ? kAudioChannels : 0; }
  unsigned GetMovieLength() override { return FrameTime(c, c.frames); }
  unsigned GetVideoFrameCount() override { return c.frames; }
  unsigned GetAudioFrameCount() override { return c.sound ? GetMovieLength() / 40 : 0; }
  unsigned GetSamplesPerAudioFrame() override { return c.sound ? kAudioPacketFrames : 0; }
  QList<quint32> GetSegmentBoundaries() override { return {0, std::min(GetMovieLength(), downloaded_ms.load())}; }
  bool IsComplete() override { return true; }
  MovieReader* CreateReader() override { return c.reader_fails ? nullptr : new MovieReaderFake(this, c); }
  QString GetErrorMessage() override { return {}; }

  MovieConfig c;
  // ms downloaded from the start (what GetSegmentBoundaries tells); the
  // readers still read everything unless told otherwise.
  std::atomic<unsigned> downloaded_ms{UINT32_MAX};
};

// The read-ahead reader, with switches for starving it and for failures.
class PlaybackReaderFake final : public PlaybackReader {
 public:
  PlaybackReaderFake(MovieFile* file, const MovieConfig& c) : reader_(file, c) {}

  int ReadVideoPacket(Packet* p) override {
    video_reads++;
    if (fail_video_when) {
      // Held until the test's moment has come, then the read fails.
      WaitFor(fail_video_when);
      SetError(QStringLiteral("late failure"));
      return MovieFile::IO_ERROR;
    }
    if (video_status != MovieFile::OK) {
      if (video_status != MovieFile::DATA_NOT_READY) SetError(QStringLiteral("video packet unreadable"));
      return video_status;
    }
    std::lock_guard lock(mutex_);
    return reader_.ReadVideoPacket(p);
  }
  int ReadAudioPacket(Packet* p) override {
    if (audio_status != MovieFile::OK) {
      const int status = audio_status;
      if (status != MovieFile::DATA_NOT_READY) SetError(QStringLiteral("audio packet unreadable"));
      if (status == MovieFile::DATA_NOT_READY) audio_status = MovieFile::OK;  // one underrun
      return status;
    }
    std::lock_guard lock(mutex_);
    return reader_.ReadAudioPacket(p);
  }
  int Seek(unsigned ms) override {
    {
      std::lock_guard lock(mutex_);
      seeks.push_back(ms);
    }
    if (ms >= not_ready_from_ms) return MovieFile::DATA_NOT_READY;
    if (seek_status != MovieFile::OK) {
      SetError(QStringLiteral("seek failed"));
      return seek_status;
    }
    std::lock_guard lock(mutex_);
    return reader_.Seek(ms);
  }
  QString GetErrorMessage() override {
    std::lock_guard lock(mutex_);
    return error_;
  }
  unsigned GetBufferedDuration() override {
    buffered_polls++;
    return buffered_ms;
  }
  bool IsBufferFull() override { return false; }

  void SetError(const QString& text) {
    std::lock_guard lock(mutex_);
    error_ = text;
  }
  std::vector<unsigned> Seeks() {
    std::lock_guard lock(mutex_);
    return seeks;
  }

  std::atomic<unsigned> buffered_ms{2000};
  std::atomic<int> video_status{MovieFile::OK};
  std::atomic<int> audio_status{MovieFile::OK};
  std::atomic<int> seek_status{MovieFile::OK};
  std::atomic<unsigned> not_ready_from_ms{UINT32_MAX};
  // Set while the render thread reads no video (paused), or before it
  // starts: from then on a video read waits until it holds, then fails.
  std::function<bool()> fail_video_when;
  std::atomic<int> video_reads{0};
  std::atomic<int> buffered_polls{0};  // calls of GetBufferedDuration

 private:
  std::mutex mutex_;
  MovieReaderFake reader_;
  QString error_;
  std::vector<unsigned> seeks;
};

// The packets a decoder fake was given, by index, in order; read by the
// tests while the render thread decodes.
class DecodedLog {
 public:
  std::vector<int> Decoded() {
    std::lock_guard lock(log_mutex_);
    return decoded_;
  }
  void ClearDecoded() {
    std::lock_guard lock(log_mutex_);
    decoded_.clear();
  }

 protected:
  void Log(quint32 index) {
    std::lock_guard lock(log_mutex_);
    decoded_.push_back(static_cast<int>(index));
  }

 private:
  std::mutex log_mutex_;
  std::vector<int> decoded_;
};

// The video decoder: pictures whose bytes are the frame index.
class VideoDecoderFake final : public DecoderInterface, public DecodedLog {
 public:
  bool SetOutputFormat(int format) override {
    output_format = format;
    return true;
  }
  bool Initialize(int, int, const char*, int) override {
    width_at_initialize = width;
    height_at_initialize = height;
    return !refuse_initialize;
  }
  bool SetOption(int option, int value) override {
    if (option == kDDOptionPictureWidth) width = value;
    if (option == kDDOptionPictureHeight) height = value;
    return true;
  }
  bool Decode(int, const char* data, int length) override {
    if (length < 4) return false;
    quint32 index = 0;
    std::memcpy(&index, data, 4);
    Log(index);
    std::lock_guard lock(mutex);
    const bool wrong = wrong_size_at >= 0 && static_cast<int>(index) == wrong_size_at;
    picture.assign(wrong ? kPictureBytes * 2 : kPictureBytes, static_cast<char>(index & 0xff));
    return true;
  }
  const char* GetDecodedFrame() override { return picture.empty() ? nullptr : picture.data(); }
  int GetDecodedFrameSize() override { return static_cast<int>(picture.size()); }
  int GetStatus() override { return 0; }

  std::atomic<int> output_format{-1};
  int width = 0, height = 0, width_at_initialize = 0, height_at_initialize = 0;
  bool refuse_initialize = false;
  int wrong_size_at = -1;

 private:
  std::mutex mutex;  // the picture
  std::vector<char> picture;
};

// The audio decoder: packet p gives 320 stereo sample frames; sample frame
// s of the movie is (left = s mod 30000, right = -left). Decoded() gives
// the packets by index (packet p starts at p * 40 ms).
class AudioDecoderFake final : public DecoderInterface, public DecodedLog {
 public:
  bool SetOutputFormat(int) override { return true; }
  bool Initialize(int, int, const char*, int) override { return !refuse_initialize; }
  bool SetOption(int, int) override { return true; }
  bool Decode(int, const char* data, int length) override {
    std::lock_guard lock(mutex);
    if (length < 4) return false;
    quint32 index = 0;
    std::memcpy(&index, data, 4);
    Log(index);
    samples.resize(kAudioPacketFrames * kAudioChannels);
    for (unsigned i = 0; i < kAudioPacketFrames; ++i) {
      const auto left = static_cast<int16_t>((index * kAudioPacketFrames + i) % 30000);
      samples[2 * i] = left;
      samples[2 * i + 1] = static_cast<int16_t>(-left);
    }
    return true;
  }
  const char* GetDecodedFrame() override { return reinterpret_cast<const char*>(samples.data()); }
  int GetDecodedFrameSize() override { return static_cast<int>(samples.size() * 2); }
  int GetStatus() override { return 0; }
  bool refuse_initialize = false;

 private:
  std::mutex mutex;  // the samples
  std::vector<int16_t> samples;
};

// The owner: records what the thread tells it.
class OwnerFake : public EventRecorder<RenderThreadOwner> {
 public:
  void DisplayFrame(const unsigned char* picture) override {
    std::lock_guard lock(mutex);
    shown.push_back(picture[0]);
  }
  void GetPreferredPixelFormat(int* format) override { *format = kPixelFormatI420; }

  std::vector<int> Shown() {
    std::lock_guard lock(mutex);
    return shown;
  }
  int LastShown() {
    std::lock_guard lock(mutex);
    return shown.empty() ? -1 : shown.back();
  }
  void ClearShown() {
    std::lock_guard lock(mutex);
    shown.clear();
  }

 private:
  std::mutex mutex;
  std::vector<int> shown;
};

}  // namespace fake
