// The PulseAudio sink: one threaded mainloop and context per system, one
// playback stream per channel. The stream is corked while the channel is
// paused; its latency (what was written but is not heard yet, the device's
// part included) comes from the server's counts, asked for when playback
// starts or stops and about once a second while it plays, and is kept as a
// snapshot carried on by the steady clock, so that the position can be read
// without taking the mainloop lock.
//
// Wake-ups: the pump hands over blocks ahead of the server's need, into two
// slots; the mainloop thread writes them to the server as the server asks
// for data (so no write from another thread has to wake that thread), and
// wakes the pump each time a slot has been written out. The pump thus wakes
// once per block, the mainloop thread once per request of the server.
// Nothing asks the server for anything while the stream is corked. The
// volume is applied as the samples go to the server, so a change is heard
// after the server's latency only.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/audio_sink.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr pa_usec_t kConnectTimeoutUs = 5 * PA_USEC_PER_SEC;
// How often the server's counts are asked for while the stream plays; in
// between, the position runs on the steady clock, which strays from a sound
// card's by well under a ms per second.
constexpr auto kTimingInterval = std::chrono::seconds(1);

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
  int16_t* Buffer(size_t frames) override;
  void SetVolume(float volume) override;
  AudioResult Write(size_t frames) override;
  void Trigger() override;
  AudioResult SetPaused(bool paused) override;
  AudioResult Flush() override;
  int64_t PlayedFrames() override;
  bool Failed() override;

 private:
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnStreamRequest(pa_stream* stream, size_t bytes, void* self);
  // Playback started (after the pre-buffer filled), or ran dry.
  static void OnStreamStarted(pa_stream* stream, void* self);
  static void OnStreamUnderflow(pa_stream* stream, void* self);
  static void OnLatencyUpdate(pa_stream* stream, void* self);
  static void OnOperationDone(pa_stream* stream, int success, void* self);

  // Waits (mainloop lock held) until the operation has ended; false when
  // it failed or the stream broke meanwhile.
  bool WaitOperationLocked(pa_operation* operation);
  bool StreamGoodLocked() const;
  void UpdateSnapshotLocked();
  // Writes as much of the handed-over blocks as the server has room for,
  // waking the pump for each slot emptied; once all is written, sends a
  // trigger the pump asked for. False when the stream failed.
  bool WritePendingLocked();
  void SendTriggerLocked();
  // Wakes a WaitWritable after a change of what it waits for.
  void WakePump();
  // Asks the server for fresh counts, at most once per kTimingInterval
  // unless `now_anyway`; OnLatencyUpdate takes them.
  void RequestTimingLocked(bool now_anyway = false);

  PulseSinkFactory* const factory_;
  const int64_t rate_;         // Hz
  const size_t frame_bytes_;   // bytes of one frame
  const int channels_;
  pa_threaded_mainloop* loop_ = nullptr;

  std::atomic<uint64_t> wake_{0};  // counts Wake() calls; read without the mainloop lock
  std::atomic<bool> failed_{false};  // the stream broke; read without the mainloop lock
  // The blocks handed over by the pump and not yet written to the server:
  // the pump fills slot fill_slot_ (through Buffer) once it is empty,
  // without the lock, and hands it over by setting its `bytes`; the
  // mainloop thread writes slot drain_slot_ while its `bytes` are not 0,
  // and empties it with the lock.
  struct Slot {
    std::vector<int16_t> samples;
    std::atomic<size_t> bytes{0};  // not yet written
    size_t offset = 0;             // bytes already written; mainloop lock
  };
  Slot slots_[2];
  int fill_slot_ = 0;   // the pump's (read by Flush, which never runs beside Write)
  int drain_slot_ = 0;  // mainloop lock
  std::atomic<float> volume_{1.0f};
  // The pump waits on these, not on the mainloop's condition: the mainloop
  // thread holds that lock while it runs callbacks, so a pump woken there
  // would at once wait again for the lock.
  std::mutex pump_mutex_;
  std::condition_variable pump_cv_;

  // Guarded by the mainloop lock.
  pa_stream* stream_ = nullptr;
  std::atomic<bool> corked_{true};  // changed with the lock; the pump reads it without
  // The server plays the stream: it said it started and has not run dry
  // since. Until then it waits for its pre-buffer and asks for nothing.
  // Changed with the lock; the pump reads it without.
  std::atomic<bool> server_playing_{false};
  // The pump said no more data follows for now: once the handed-over blocks
  // are written, the server is told to play what it holds even if that is less
  // than its pre-buffer. The server ignores this on a corked stream, so it
  // waits for the uncork; otherwise a stream shorter than the pre-buffer
  // would never start.
  std::atomic<bool> trigger_pending_{false};  // changed with the lock; the pump reads it without
  Clock::time_point last_timing_request_{};
  int64_t written_ = 0;  // frames written to the server since the last flush
  int operation_success_ = 0;

  // The played-frames snapshot; guarded by snapshot_mutex_, which is taken
  // inside the mainloop lock or alone, and held only to copy it.
  std::mutex snapshot_mutex_;
  int64_t snapshot_heard_ = 0;    // frames heard at snapshot_time_; negative while the first
                                  // data read is still in the device
  int64_t snapshot_read_ = 0;     // frames the server had read from the stream then
  int64_t snapshot_written_ = 0;  // written_, kept up to date as blocks are written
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
        context_,
        [](pa_context* context, void* self) {
          auto* factory = static_cast<PulseSinkFactory*>(self);
          factory->ready_ = pa_context_get_state(context) == PA_CONTEXT_READY;
          SignalLoop(factory->loop_);
        },
        this);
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

  // Called by the owner thread on every pass of its playing loop: answered
  // from the state the context last reported, without the mainloop lock.
  bool Failed() override { return !ready_; }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> ready_{false};  // the context is connected
};

PulseSink::~PulseSink() {
  if (stream_ == nullptr) return;
  MainloopLock lock(loop_);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
  pa_stream_set_started_callback(stream_, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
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
  pa_stream_set_started_callback(stream_, &PulseSink::OnStreamStarted, this);
  pa_stream_set_underflow_callback(stream_, &PulseSink::OnStreamUnderflow, this);

  // The server keeps about buffer_frames queued in total (device included).
  // Its minimum request is left to it: that also leaves the device most of
  // the buffer, so the server's sink wakes least often. The pump still
  // writes a block at a time (WaitWritable).
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(buffer_frames * frame_bytes_);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  // No automatic timing updates: they go on every 1.5 s while corked.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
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

void PulseSink::OnStreamState(pa_stream* stream, void* self) {
  auto* sink = static_cast<PulseSink*>(self);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    sink->failed_ = true;
    sink->WakePump();
  }
  SignalLoop(sink->loop_);
}

void PulseSink::WakePump() {
  // Taken after the change, so that a pump that has just looked at the old
  // state is waiting already when the notice comes.
  { std::lock_guard lock(pump_mutex_); }
  pump_cv_.notify_all();
}

void PulseSink::OnStreamRequest(pa_stream*, size_t, void* self) {
  static_cast<PulseSink*>(self)->WritePendingLocked();
}

bool PulseSink::WritePendingLocked() {
  bool emptied = false;
  for (;;) {
    Slot& slot = slots_[drain_slot_];
    const size_t pending = slot.bytes;
    if (pending == 0) break;
    const size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<size_t>(-1)) {
      failed_ = true;
      WakePump();
      return false;
    }
    const size_t bytes = std::min(pending, writable / frame_bytes_ * frame_bytes_);
    if (bytes == 0) break;
    auto* data = reinterpret_cast<uint8_t*>(slot.samples.data()) + slot.offset;
    const float gain = volume_.load(std::memory_order_relaxed);
    if (gain < 1.0f) {
      auto* samples = reinterpret_cast<int16_t*>(data);
      const int32_t q15 = static_cast<int32_t>(std::lround(gain * 32768.0f));
      for (size_t i = 0; i < bytes / 2; ++i) {
        samples[i] = static_cast<int16_t>((static_cast<int32_t>(samples[i]) * q15) >> 15);
      }
    }
    if (pa_stream_write(stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      failed_ = true;
      WakePump();
      return false;
    }
    written_ += static_cast<int64_t>(bytes / frame_bytes_);
    if (bytes == pending) {
      slot.offset = 0;
      slot.bytes = 0;
      drain_slot_ ^= 1;
      emptied = true;
    } else {
      slot.offset += bytes;
      slot.bytes = pending - bytes;
      break;
    }
  }
  if (emptied) {
    {
      std::lock_guard snapshot(snapshot_mutex_);
      snapshot_written_ = written_;
    }
    RequestTimingLocked();
    if (slots_[drain_slot_].bytes == 0 && trigger_pending_) SendTriggerLocked();
    WakePump();
  } else {
    std::lock_guard snapshot(snapshot_mutex_);
    snapshot_written_ = written_;
  }
  return true;
}

void PulseSink::SendTriggerLocked() {
  // The server ignores a trigger while corked: it is sent on uncork then.
  if (corked_ || slots_[drain_slot_].bytes != 0) return;
  trigger_pending_ = false;
  // Starts playback of less than the pre-buffer; no need to wait for it.
  if (pa_operation* operation = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(operation);
}

void PulseSink::OnStreamStarted(pa_stream*, void* self) {
  auto* sink = static_cast<PulseSink*>(self);
  sink->server_playing_ = true;
  sink->RequestTimingLocked(true);
}

void PulseSink::OnStreamUnderflow(pa_stream*, void* self) {
  auto* sink = static_cast<PulseSink*>(self);
  sink->server_playing_ = false;
  sink->RequestTimingLocked(true);
  // A block handed over just before waits for no request now.
  sink->WritePendingLocked();
}

void PulseSink::OnLatencyUpdate(pa_stream*, void* self) {
  // Nobody waits for this (SetPaused waits for its own operation).
  static_cast<PulseSink*>(self)->UpdateSnapshotLocked();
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
    WakePump();
    return false;
  }
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && StreamGoodLocked()) {
    pa_threaded_mainloop_wait(loop_);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  if (!StreamGoodLocked()) {
    failed_ = true;
    WakePump();
  }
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
  snapshot_reading_ = !corked_ && timing->playing;
  snapshot_corked_ = corked_;
  // The counts were taken on the server about half a round trip ago.
  snapshot_time_ = Clock::now() - std::chrono::microseconds(timing->transport_usec / 2);
}

void PulseSink::RequestTimingLocked(bool now_anyway) {
  if (failed_) return;
  const Clock::time_point now = Clock::now();
  if (!now_anyway && now - last_timing_request_ < kTimingInterval) return;
  last_timing_request_ = now;
  if (pa_operation* operation = pa_stream_update_timing_info(stream_, nullptr, nullptr)) {
    pa_operation_unref(operation);
  }
}

size_t PulseSink::WaitWritable(size_t frames, uint64_t token) {
  // The pending block takes a whole block once it is empty: the server
  // holds its own buffer besides.
  std::unique_lock lock(pump_mutex_);
  pump_cv_.wait(lock, [&] { return wake_ != token || failed_ || slots_[fill_slot_].bytes == 0; });
  return wake_ != token || failed_ ? 0 : frames;
}

int16_t* PulseSink::Buffer(size_t frames) {
  // Only the pump resizes it, and only while it is empty.
  std::vector<int16_t>& samples = slots_[fill_slot_].samples;
  if (samples.size() < frames * static_cast<size_t>(channels_)) samples.resize(frames * static_cast<size_t>(channels_));
  return samples.data();
}

void PulseSink::SetVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }

uint64_t PulseSink::WakeToken() { return wake_.load(); }

void PulseSink::Wake() {
  ++wake_;
  WakePump();
}

AudioResult PulseSink::Write(size_t frames) {
  if (failed_) return kAudioErrOutputFailed;
  // While the server plays, the block goes as it asks for data: handed
  // over without the lock, which the mainloop thread that just woke the
  // pump may still hold. (Neither a flush nor another Write runs meanwhile:
  // the pump alone writes, and not while its channel flushes.)
  Slot& slot = slots_[fill_slot_];
  fill_slot_ ^= 1;
  bool handed_over = false;
  if (server_playing_ && !corked_ && !trigger_pending_) {
    slot.bytes = frames * frame_bytes_;
    handed_over = true;
    // If the server ran dry meanwhile, its underflow notice may have looked
    // for a block before this one was there; then it goes from here.
    if (server_playing_) return kAudioOk;
  }
  // The server does not play (corked, filling its pre-buffer at the start,
  // after a flush or after it ran dry) and may ask for nothing more: what
  // it has room for goes at once, from this thread, which wakes the
  // mainloop thread to send it.
  MainloopLock lock(loop_);
  if (!StreamGoodLocked()) {
    failed_ = true;
    return kAudioErrOutputFailed;
  }
  if (!handed_over) slot.bytes = frames * frame_bytes_;
  trigger_pending_ = false;  // more data: the pump triggers again once it stops
  return WritePendingLocked() ? kAudioOk : kAudioErrOutputFailed;
}

void PulseSink::Trigger() {
  MainloopLock lock(loop_);
  if (!StreamGoodLocked()) return;
  // The channel may be unpaused already while the cork is still being
  // lifted: the pump can write everything and trigger before that.
  trigger_pending_ = true;
  SendTriggerLocked();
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
    if (!WritePendingLocked()) return kAudioErrOutputFailed;
    if (trigger_pending_) SendTriggerLocked();
    RequestTimingLocked(true);
  }
  return kAudioOk;
}

AudioResult PulseSink::Flush() {
  MainloopLock lock(loop_);
  if (!StreamGoodLocked()) return kAudioErrOutputFailed;
  // Dropped before the flush is sent, so that no request of the server
  // answered meanwhile writes it after the flush.
  for (Slot& slot : slots_) {
    slot.bytes = 0;
    slot.offset = 0;
  }
  drain_slot_ = fill_slot_;
  trigger_pending_ = false;
  server_playing_ = false;
  WakePump();
  const bool flushed = WaitOperationLocked(pa_stream_flush(stream_, &PulseSink::OnOperationDone, this));
  written_ = 0;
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

// Called by the owner thread on every pass of its playing loop: answered
// from what the stream last reported, without the mainloop lock.
bool PulseSink::Failed() { return failed_; }

}  // namespace

std::unique_ptr<AudioSinkFactory> CreatePulseAudioSinkFactory() {
  return std::make_unique<PulseSinkFactory>();
}

}  // namespace platform
