// The null sink: an ideal device that consumes samples at the stream's rate
// by a clock (the steady clock, or one a test moves by hand), holds at most
// its buffer, and never fails. With it the timing of playback is testable
// without a sound server.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/audio_sink.h"

namespace platform {
namespace {

class SteadyAudioClock final : public AudioClock {
 public:
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t RealWaitUs(int64_t us) override { return us; }
};

SteadyAudioClock steady_clock;
std::atomic<AudioClock*> installed_clock{nullptr};

class NullSink final : public AudioSink {
 public:
  NullSink(int sample_rate, int channels, size_t buffer_frames, AudioClock* clock)
      : clock_(clock), rate_(sample_rate), channels_(static_cast<size_t>(channels)),
        capacity_(static_cast<int64_t>(buffer_frames)), anchor_(clock->NowUs()) {}

  size_t WaitWritable(size_t frames, uint64_t token) override {
    std::unique_lock lock(mutex_);
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(frames), capacity_);
    for (;;) {
      if (wake_ != token) return 0;
      const int64_t now = clock_->NowUs();
      const int64_t queued = written_ - PlayedLocked(now);
      const int64_t excess = queued + wanted - capacity_;
      if (excess <= 0) return static_cast<size_t>(wanted);
      if (paused_) {
        cv_.wait(lock);
      } else {
        // Wake when enough has been played, rounded up to whole µs.
        const int64_t wait_us = (excess * 1000000 + rate_ - 1) / rate_;
        cv_.wait_for(lock, std::chrono::microseconds(clock_->RealWaitUs(wait_us)));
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

  int16_t* Buffer(size_t frames) override {
    // Only the pump uses it; the samples are thrown away.
    if (buffer_.size() < frames * channels_) buffer_.resize(frames * channels_);
    return buffer_.data();
  }

  AudioResult Write(size_t frames) override {
    std::lock_guard lock(mutex_);
    const int64_t now = clock_->NowUs();
    if (PlayedLocked(now) >= written_) {
      // The device ran dry (or never started): it plays on from now.
      anchor_played_ = written_;
      anchor_ = now;
    }
    written_ += static_cast<int64_t>(frames);
    return kAudioOk;
  }

  void Trigger() override {}

  void SetVolume(float) override {}  // nothing is heard

  AudioResult SetPaused(bool paused) override {
    std::lock_guard lock(mutex_);
    if (paused == paused_) return kAudioOk;
    const int64_t now = clock_->NowUs();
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
    anchor_ = clock_->NowUs();
    cv_.notify_all();
    return kAudioOk;
  }

  int64_t PlayedFrames() override {
    std::lock_guard lock(mutex_);
    return PlayedLocked(clock_->NowUs());
  }

  bool Failed() override { return false; }

 private:
  int64_t PlayedLocked(int64_t now_us) const {
    if (paused_) return anchor_played_;
    const int64_t elapsed_us = now_us - anchor_;
    return std::min(written_, anchor_played_ + elapsed_us * rate_ / 1000000);
  }

  AudioClock* const clock_;
  const int64_t rate_;      // Hz
  const size_t channels_;
  const int64_t capacity_;  // frames the device holds at most
  std::vector<int16_t> buffer_;  // the pump's, see Buffer

  std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  uint64_t wake_ = 0;
  bool paused_ = true;
  int64_t written_ = 0;        // frames since the last flush
  int64_t anchor_played_ = 0;  // frames played at anchor_
  int64_t anchor_;             // clock_ µs when the device last started, paused or resumed
};

class NullSinkFactory final : public AudioSinkFactory {
 public:
  AudioResult Init() override { return kAudioOk; }
  AudioResult Open(int sample_rate, int channels, size_t buffer_frames,
                   std::unique_ptr<AudioSink>* sink) override {
    AudioClock* clock = installed_clock.load(std::memory_order_acquire);
    *sink = std::make_unique<NullSink>(sample_rate, channels, buffer_frames, clock != nullptr ? clock : &steady_clock);
    return kAudioOk;
  }
  bool Failed() override { return false; }
};

}  // namespace

void SetNullSinkClock(AudioClock* clock) { installed_clock.store(clock, std::memory_order_release); }

std::unique_ptr<AudioSinkFactory> CreateNullAudioSinkFactory() {
  return std::make_unique<NullSinkFactory>();
}

}  // namespace platform
