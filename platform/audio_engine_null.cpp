// The null sink: an ideal device that consumes samples at the stream's rate
// by the steady clock, holds at most its buffer, and never fails. With it
// the timing of playback is testable without a sound server.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/audio_sink.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class NullSink final : public AudioSink {
 public:
  NullSink(int sample_rate, size_t buffer_frames)
      : rate_(sample_rate), capacity_(static_cast<int64_t>(buffer_frames)), anchor_(Clock::now()) {}

  size_t WaitWritable(size_t frames, uint64_t token) override {
    std::unique_lock lock(mutex_);
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(frames), capacity_);
    for (;;) {
      if (wake_ != token) return 0;
      const Clock::time_point now = Clock::now();
      const int64_t queued = written_ - PlayedLocked(now);
      const int64_t excess = queued + wanted - capacity_;
      if (excess <= 0) return static_cast<size_t>(wanted);
      if (paused_) {
        cv_.wait(lock);
      } else {
        // Wake when enough has been played, rounded up to whole µs.
        const auto wait = std::chrono::microseconds((excess * 1000000 + rate_ - 1) / rate_);
        cv_.wait_until(lock, now + wait);
      }
    }
  }

  uint64_t WakeToken() override {
    std::lock_guard lock(mutex_);
    return wake_;
  }

  void Wake() override {
    std::lock_guard lock(mutex_);
    ++wake_;
    cv_.notify_all();
  }

  AudioResult Write(const int16_t*, size_t frames) override {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (PlayedLocked(now) >= written_) {
      // The device ran dry (or never started): it plays on from now.
      anchor_played_ = written_;
      anchor_ = now;
    }
    written_ += static_cast<int64_t>(frames);
    return kAudioOk;
  }

  void Trigger() override {}

  AudioResult SetPaused(bool paused) override {
    std::lock_guard lock(mutex_);
    if (paused == paused_) return kAudioOk;
    const Clock::time_point now = Clock::now();
    anchor_played_ = PlayedLocked(now);
    anchor_ = now;
    paused_ = paused;
    cv_.notify_all();
    return kAudioOk;
  }

  AudioResult Flush() override {
    std::lock_guard lock(mutex_);
    written_ = 0;
    anchor_played_ = 0;
    anchor_ = Clock::now();
    cv_.notify_all();
    return kAudioOk;
  }

  int64_t PlayedFrames() override {
    std::lock_guard lock(mutex_);
    return PlayedLocked(Clock::now());
  }

  bool Failed() override { return false; }

 private:
  int64_t PlayedLocked(Clock::time_point now) const {
    if (paused_) return anchor_played_;
    const int64_t elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(now - anchor_).count();
    return std::min(written_, anchor_played_ + elapsed_us * rate_ / 1000000);
  }

  const int64_t rate_;      // Hz
  const int64_t capacity_;  // frames the device holds at most

  std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  uint64_t wake_ = 0;
  bool paused_ = true;
  int64_t written_ = 0;        // frames since the last flush
  int64_t anchor_played_ = 0;  // frames played at anchor_
  Clock::time_point anchor_;   // when the device last started, paused or resumed
};

class NullSinkFactory final : public AudioSinkFactory {
 public:
  AudioResult Init() override { return kAudioOk; }
  AudioResult Open(int sample_rate, int, size_t buffer_frames,
                   std::unique_ptr<AudioSink>* sink) override {
    *sink = std::make_unique<NullSink>(sample_rate, buffer_frames);
    return kAudioOk;
  }
  bool Failed() override { return false; }
};

}  // namespace

std::unique_ptr<AudioSinkFactory> CreateNullAudioSinkFactory() {
  return std::make_unique<NullSinkFactory>();
}

}  // namespace platform
