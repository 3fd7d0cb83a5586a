// The PulseAudio sink: one threaded mainloop and context per system, one
// playback stream per channel. The stream is corked while the channel is
// paused; its latency (what was written but is not heard yet, the device's
// part included) comes from libpulse's interpolated timing and is kept as a
// snapshot, so that the position can be read without taking the mainloop
// lock.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/audio_sink.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr pa_usec_t kConnectTimeoutUs = 5 * PA_USEC_PER_SEC;

// Holds the mainloop lock for a scope.
class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void SignalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

class PulseSinkFactory;

class PulseSink final : public AudioSink {
 public:
  PulseSink(PulseSinkFactory* factory, int sample_rate, int channels)
      : factory_(factory), rate_(sample_rate), frame_bytes_(static_cast<size_t>(channels) * 2),
        channels_(channels) {}
  ~PulseSink() override;

  AudioResult Open(size_t buffer_frames);

  size_t WaitWritable(size_t frames, uint64_t token) override;
  uint64_t WakeToken() override;
  void Wake() override;
  AudioResult Write(const int16_t* samples, size_t frames) override;
  void Trigger() override;
  AudioResult SetPaused(bool paused) override;
  AudioResult Flush() override;
  int64_t PlayedFrames() override;
  bool Failed() override;

 private:
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnStreamRequest(pa_stream* stream, size_t bytes, void* self);
  static void OnLatencyUpdate(pa_stream* stream, void* self);
  static void OnOperationDone(pa_stream* stream, int success, void* self);

  // Waits (mainloop lock held) until the operation has ended; false when
  // it failed or the stream broke meanwhile.
  bool WaitOperationLocked(pa_operation* operation);
  bool StreamGoodLocked() const;
  void UpdateSnapshotLocked();
  // Asks the server for fresh counts; OnLatencyUpdate takes them.
  void RequestTimingLocked();

  PulseSinkFactory* const factory_;
  const int64_t rate_;         // Hz
  const size_t frame_bytes_;   // bytes of one frame
  const int channels_;
  pa_threaded_mainloop* loop_ = nullptr;

  std::atomic<uint64_t> wake_{0};  // counts Wake() calls; read without the mainloop lock

  // Guarded by the mainloop lock.
  pa_stream* stream_ = nullptr;
  bool corked_ = true;
  // The pump said no more data follows while the stream was corked. The
  // server ignores a trigger on a corked stream, so it is sent on uncork;
  // otherwise a stream shorter than the pre-buffer would never start.
  bool trigger_pending_ = false;
  Clock::time_point last_timing_request_{};
  bool failed_ = false;
  int64_t written_ = 0;  // frames since the last flush
  int operation_success_ = 0;

  // The played-frames snapshot; guarded by snapshot_mutex_, which is taken
  // inside the mainloop lock or alone, and held only to copy it.
  std::mutex snapshot_mutex_;
  int64_t snapshot_heard_ = 0;    // frames heard at snapshot_time_; negative while the first
                                  // data read is still in the device
  int64_t snapshot_read_ = 0;     // frames the server had read from the stream then
  int64_t snapshot_written_ = 0;  // written_ then
  bool snapshot_reading_ = false; // the server was reading the stream then (not corked, no underrun)
  bool snapshot_corked_ = true;
  Clock::time_point snapshot_time_ = Clock::now();
  int64_t last_played_ = 0;       // highest value handed out since the flush
};

class PulseSinkFactory final : public AudioSinkFactory {
 public:
  ~PulseSinkFactory() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  AudioResult Init() override {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return kAudioErrOutputInit;
    pa_threaded_mainloop_set_name(loop_, "audio-pulse");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zorvan Video Player");
    if (context_ == nullptr) return kAudioErrOutputInit;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { SignalLoop(loop); }, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) return kAudioErrOutputInit;

    MainloopLock lock(loop_);
    // Never start a server on our behalf: without one the movie plays silent.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::fprintf(stderr, "audio: no sound server: %s\n", pa_strerror(pa_context_errno(context_)));
      return kAudioErrOutputInit;
    }
    bool timed_out = false;
    struct Timeout {
      pa_threaded_mainloop* loop;
      bool* flag;
    } timeout{loop_, &timed_out};
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + kConnectTimeoutUs,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto* t = static_cast<Timeout*>(data);
          *t->flag = true;
          SignalLoop(t->loop);
        },
        &timeout);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
           !timed_out) {
      pa_threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    if (state != PA_CONTEXT_READY) {
      std::fprintf(stderr, "audio: no sound server: %s\n",
                   timed_out ? "timed out" : pa_strerror(pa_context_errno(context_)));
      return kAudioErrOutputInit;
    }
    return kAudioOk;
  }

  AudioResult Open(int sample_rate, int channels, size_t buffer_frames,
                   std::unique_ptr<AudioSink>* sink) override {
    if (context_ == nullptr) return kAudioErrUninitialized;
    auto made = std::make_unique<PulseSink>(this, sample_rate, channels);
    const AudioResult result = made->Open(buffer_frames);
    if (result != kAudioOk) return result;
    *sink = std::move(made);
    return kAudioOk;
  }

  bool Failed() override {
    if (context_ == nullptr) return true;
    MainloopLock lock(loop_);
    return pa_context_get_state(context_) != PA_CONTEXT_READY;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

PulseSink::~PulseSink() {
  if (stream_ == nullptr) return;
  MainloopLock lock(loop_);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

AudioResult PulseSink::Open(size_t buffer_frames) {
  loop_ = factory_->loop();
  MainloopLock lock(loop_);
  pa_sample_spec sample_format{};
  sample_format.format = PA_SAMPLE_S16NE;
  sample_format.rate = static_cast<uint32_t>(rate_);
  sample_format.channels = static_cast<uint8_t>(channels_);
  if (!pa_sample_spec_valid(&sample_format)) return kAudioErrInvalidParam;
  stream_ = pa_stream_new(factory_->context(), "Movie sound", &sample_format, nullptr);
  if (stream_ == nullptr) return kAudioErrOutputInit;
  pa_stream_set_state_callback(stream_, &PulseSink::OnStreamState, this);
  pa_stream_set_write_callback(stream_, &PulseSink::OnStreamRequest, this);
  pa_stream_set_latency_update_callback(stream_, &PulseSink::OnLatencyUpdate, this);

  // The server keeps about buffer_frames queued in total (device included);
  // it asks for more in steps of a quarter of that, so the pump wakes a few
  // times per buffer.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(buffer_frames * frame_bytes_);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(buffer_frames / 4 * frame_bytes_);
  attr.fragsize = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    return kAudioErrOutputInit;
  }
  pa_stream_state_t state;
  while ((state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop_);
  if (state != PA_STREAM_READY) {
    std::fprintf(stderr, "audio: playback stream failed: %s\n",
                 pa_strerror(pa_context_errno(factory_->context())));
    return kAudioErrOutputInit;
  }
  return kAudioOk;
}

void PulseSink::OnStreamState(pa_stream*, void* self) { SignalLoop(static_cast<PulseSink*>(self)->loop_); }

void PulseSink::OnStreamRequest(pa_stream*, size_t, void* self) {
  SignalLoop(static_cast<PulseSink*>(self)->loop_);
}

void PulseSink::OnLatencyUpdate(pa_stream*, void* self) {
  auto* sink = static_cast<PulseSink*>(self);
  sink->UpdateSnapshotLocked();
  SignalLoop(sink->loop_);
}

void PulseSink::OnOperationDone(pa_stream*, int success, void* self) {
  auto* sink = static_cast<PulseSink*>(self);
  sink->operation_success_ = success;
  SignalLoop(sink->loop_);
}

bool PulseSink::StreamGoodLocked() const {
  return !failed_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseSink::WaitOperationLocked(pa_operation* operation) {
  if (operation == nullptr) {
    failed_ = true;
    return false;
  }
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && StreamGoodLocked()) {
    pa_threaded_mainloop_wait(loop_);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  if (!StreamGoodLocked()) failed_ = true;
  return done && operation_success_ != 0 && !failed_;
}

void PulseSink::UpdateSnapshotLocked() {
  // From the server's own counts, not libpulse's interpolated clock, which
  // runs on while a sink has not begun to read the stream: of the bytes
  // the server has read from the stream, those still in the device
  // (sink_usec) are not heard yet.
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (timing == nullptr || timing->write_index_corrupt || timing->read_index_corrupt) return;
  const int64_t frame = static_cast<int64_t>(frame_bytes_);
  const int64_t first_byte = timing->write_index - written_ * frame;  // where the data since the flush began
  const int64_t in_device = static_cast<int64_t>(timing->sink_usec) * rate_ / 1000000;
  const int64_t read = std::clamp<int64_t>((timing->read_index - first_byte) / frame, 0, written_);
  std::lock_guard lock(snapshot_mutex_);
  snapshot_heard_ = read - in_device;
  snapshot_read_ = read;
  snapshot_written_ = written_;
  snapshot_reading_ = !corked_ && timing->playing;
  snapshot_corked_ = corked_;
  // The counts were taken on the server about half a round trip ago.
  snapshot_time_ = Clock::now() - std::chrono::microseconds(timing->transport_usec / 2);
}

void PulseSink::RequestTimingLocked() {
  // Between requests the position is carried on by the steady clock; a
  // fresh count every 100 ms keeps it close without waking the server on
  // every write.
  const Clock::time_point now = Clock::now();
  if (now - last_timing_request_ < std::chrono::milliseconds(100)) return;
  last_timing_request_ = now;
  if (pa_operation* operation = pa_stream_update_timing_info(stream_, nullptr, nullptr)) {
    pa_operation_unref(operation);
  }
}

size_t PulseSink::WaitWritable(size_t frames, uint64_t token) {
  MainloopLock lock(loop_);
  // The server asks for data in steps of its minimum request; waiting for
  // more than that could wait forever (it may hold less than one block).
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
  const size_t step = attr != nullptr && attr->minreq > 0 ? attr->minreq : frame_bytes_;
  const size_t wanted = std::max(frame_bytes_, std::min(frames * frame_bytes_, step));
  for (;;) {
    if (wake_ != token) return 0;
    if (!StreamGoodLocked()) {
      failed_ = true;
      return 0;
    }
    const size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<size_t>(-1)) {
      failed_ = true;
      return 0;
    }
    if (writable >= wanted) return std::min(frames, writable / frame_bytes_);
    pa_threaded_mainloop_wait(loop_);
  }
}

uint64_t PulseSink::WakeToken() { return wake_.load(); }

void PulseSink::Wake() {
  ++wake_;
  // Signalled under the lock: a WaitWritable that saw the old count is
  // already waiting, and gets the signal.
  MainloopLock lock(loop_);
  pa_threaded_mainloop_signal(loop_, 0);
}

AudioResult PulseSink::Write(const int16_t* samples, size_t frames) {
  MainloopLock lock(loop_);
  if (!StreamGoodLocked() ||
      pa_stream_write(stream_, samples, frames * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    failed_ = true;
    return kAudioErrOutputFailed;
  }
  written_ += static_cast<int64_t>(frames);
  trigger_pending_ = false;  // more data: the pump triggers again once it stops
  RequestTimingLocked();
  return kAudioOk;
}

void PulseSink::Trigger() {
  MainloopLock lock(loop_);
  if (!StreamGoodLocked()) return;
  if (corked_) {
    // The channel may be unpaused already while the cork is still being
    // lifted: the pump can write everything and trigger before that.
    trigger_pending_ = true;
    return;
  }
  // Starts playback of less than the pre-buffer; no need to wait for it.
  if (pa_operation* operation = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(operation);
}

AudioResult PulseSink::SetPaused(bool paused) {
  MainloopLock lock(loop_);
  if (!StreamGoodLocked()) return kAudioErrOutputFailed;
  if (corked_ == paused) return kAudioOk;
  corked_ = paused;
  if (!WaitOperationLocked(pa_stream_cork(stream_, paused ? 1 : 0, &PulseSink::OnOperationDone, this))) {
    return kAudioErrOutputFailed;
  }
  if (paused) {
    // Freeze the position where the server stopped (it takes back from the
    // device what was not played yet).
    WaitOperationLocked(pa_stream_update_timing_info(stream_, &PulseSink::OnOperationDone, this));
    UpdateSnapshotLocked();
  } else {
    if (trigger_pending_) {
      trigger_pending_ = false;
      if (pa_operation* operation = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(operation);
    }
    last_timing_request_ = {};
    RequestTimingLocked();
  }
  return kAudioOk;
}

AudioResult PulseSink::Flush() {
  MainloopLock lock(loop_);
  if (!StreamGoodLocked()) return kAudioErrOutputFailed;
  const bool flushed = WaitOperationLocked(pa_stream_flush(stream_, &PulseSink::OnOperationDone, this));
  written_ = 0;
  trigger_pending_ = false;
  std::lock_guard snapshot(snapshot_mutex_);
  snapshot_heard_ = 0;
  snapshot_read_ = 0;
  snapshot_written_ = 0;
  snapshot_reading_ = false;
  snapshot_time_ = Clock::now();
  last_played_ = 0;
  return flushed ? kAudioOk : kAudioErrOutputFailed;
}

int64_t PulseSink::PlayedFrames() {
  std::lock_guard lock(snapshot_mutex_);
  // Since the snapshot the device went on playing: while the server reads
  // the stream, up to everything written; otherwise only what it had read.
  int64_t played = snapshot_heard_;
  if (!snapshot_corked_) {
    const int64_t elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - snapshot_time_).count();
    played = std::min(snapshot_reading_ ? snapshot_written_ : snapshot_read_, played + elapsed_us * rate_ / 1000000);
  }
  played = std::max<int64_t>(played, 0);
  // Successive snapshots may disagree by a few frames; the position never
  // goes back between two flushes.
  last_played_ = std::max(last_played_, played);
  return last_played_;
}

bool PulseSink::Failed() {
  MainloopLock lock(loop_);
  return !StreamGoodLocked();
}

}  // namespace

std::unique_ptr<AudioSinkFactory> CreatePulseAudioSinkFactory() {
  return std::make_unique<PulseSinkFactory>();
}

}  // namespace platform
