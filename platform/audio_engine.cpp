// The audio engine's system, sounds and channels, and the pump thread of
// each channel that pulls PCM through the read callback into the sink.

#include "platform/audio_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio_sink.h"

namespace platform {

class AudioSound {
 public:
  explicit AudioSound(const AudioStreamInfo& info) : info(info) {}
  AudioStreamInfo info;
  AudioChannel* channel = nullptr;  // the one channel playing it, owned by the system
};

namespace {

// The sink's output keeps at least this much queued, and at least two
// callback blocks, so that the pump refills one block while the other
// plays.
constexpr unsigned int kMinSinkBufferMs = 200;

}  // namespace

struct AudioChannel::State {
  State(const AudioStreamInfo& stream, std::unique_ptr<AudioSink> output, size_t block)
      : info(stream), sink(std::move(output)), block_frames(block),
        frame_bytes(static_cast<unsigned int>(stream.channels) * 2),
        length_frames(stream.length == 0 ? -1 : static_cast<int64_t>(stream.length / frame_bytes)) {}

  void Pump();
  int64_t RemainingFramesLocked() const;

  const AudioStreamInfo info;
  const std::unique_ptr<AudioSink> sink;
  const size_t block_frames;        // frames asked for per read callback
  const unsigned int frame_bytes;   // bytes of one sample frame
  const int64_t length_frames;      // frames of the stream; -1 without end
  std::thread pump;
  std::thread::id pump_id;

  // Taken by the pump around a write to the sink, and by SetPosition
  // around its flush, so that no data of an old position reaches the sink
  // after the flush. Taken before `mutex`, never after it.
  std::mutex write_mutex;

  mutable std::mutex mutex;  // guards the members below; never held across a callback or a wait on the sink
  std::condition_variable cv;  // state changes, callback ends
  bool paused = true;
  bool starved = false;      // the read callback failed: no pulling until SetPosition or unpause
  bool stopping = false;     // the pump must end
  bool released = false;     // the sound was released or the system closed
  bool in_callback = false;  // the pump is inside the read callback
  uint64_t generation = 0;   // incremented by SetPosition: older data is dropped
  unsigned int base_ms = 0;  // position last set, ms
  int64_t written_frames = 0;  // handed to the sink since the position was set
};

int64_t AudioChannel::State::RemainingFramesLocked() const {
  if (length_frames < 0) return INT64_MAX;
  const int64_t start = static_cast<int64_t>(base_ms) * info.sample_rate / 1000;
  return std::max<int64_t>(0, length_frames - start - written_frames);
}

void AudioChannel::State::Pump() {
  bool triggered = false;  // the sink was told that no more data follows for now
  for (;;) {
    uint64_t generation_seen = 0;
    uint64_t token = 0;
    size_t frames = 0;
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] {
        if (stopping) return true;
        if (paused) triggered = false;  // after a pause the rest is started again
        const bool can_pull = !paused && !starved && RemainingFramesLocked() > 0;
        if (!can_pull && !paused && !triggered) return true;  // let the sink play out the rest
        return can_pull;
      });
      if (stopping) return;
      if (paused || starved || RemainingFramesLocked() == 0) {
        lock.unlock();
        sink->Trigger();
        triggered = true;
        continue;
      }
      triggered = false;
      generation_seen = generation;
      frames = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block_frames),
                                                     RemainingFramesLocked()));
      token = sink->WakeToken();
    }

    frames = sink->WaitWritable(frames, token);
    if (frames == 0) {
      if (sink->Failed()) {
        std::lock_guard lock(mutex);
        starved = true;
      }
      continue;
    }

    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (paused || starved || generation != generation_seen) continue;
      in_callback = true;
    }
    // The callback fills the sink's own buffer: each sample is copied once
    // here and once into the sound server's memory.
    int16_t* const buffer = sink->Buffer(frames);
    const int result = info.read(buffer, static_cast<unsigned int>(frames * frame_bytes));
    {
      std::lock_guard lock(mutex);
      in_callback = false;
      if (result != kAudioOk && generation == generation_seen) starved = true;
    }
    cv.notify_all();
    if (result != kAudioOk) continue;

    std::lock_guard write_lock(write_mutex);
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (generation != generation_seen) continue;  // the position moved meanwhile
    }
    const AudioResult written = sink->Write(frames);
    std::lock_guard lock(mutex);
    if (written == kAudioOk) {
      written_frames += static_cast<int64_t>(frames);
    } else {
      starved = true;
    }
  }
}

AudioChannel::AudioChannel(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->pump = std::thread([s = state_.get()] { s->Pump(); });
  state_->pump_id = state_->pump.get_id();
}

AudioChannel::~AudioChannel() { Stop(); }

void AudioChannel::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->released = true;
  }
  state_->sink->Wake();
  state_->cv.notify_all();
  if (state_->pump.joinable()) {
    if (std::this_thread::get_id() == state_->pump_id) {
      // The pump would wait for itself and its state would be freed under it.
      std::fprintf(stderr, "audio: a sound was released from inside its read callback\n");
      std::abort();
    }
    state_->pump.join();
  }
}

AudioResult AudioChannel::SetPaused(bool paused) {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    if (s.released) return kAudioErrInvalidHandle;
    s.paused = paused;
    if (!paused) s.starved = false;
  }
  s.sink->Wake();
  s.cv.notify_all();
  if (paused && std::this_thread::get_id() != s.pump_id) {
    std::unique_lock lock(s.mutex);
    s.cv.wait(lock, [&] { return !s.in_callback; });
  }
  return s.sink->SetPaused(paused) == kAudioOk ? kAudioOk : kAudioErrOutputFailed;
}

AudioResult AudioChannel::GetPaused(bool* paused) const {
  if (paused == nullptr) return kAudioErrInvalidParam;
  std::lock_guard lock(state_->mutex);
  *paused = state_->paused;
  return state_->released ? kAudioErrInvalidHandle : kAudioOk;
}

AudioResult AudioChannel::SetVolume(float volume) {
  if (std::isnan(volume)) return kAudioErrInvalidParam;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->released) return kAudioErrInvalidHandle;
  }
  state_->sink->SetVolume(std::clamp(volume, 0.0f, 1.0f));
  return kAudioOk;
}

AudioResult AudioChannel::SetPosition(unsigned int position_ms) {
  State& s = *state_;
  AudioResult result = kAudioOk;
  {
    std::lock_guard write_lock(s.write_mutex);
    {
      std::lock_guard lock(s.mutex);
      if (s.released) return kAudioErrInvalidHandle;
      ++s.generation;
      s.base_ms = position_ms;
      s.written_frames = 0;
      s.starved = false;
    }
    if (s.sink->Flush() != kAudioOk) result = kAudioErrOutputFailed;
  }
  s.sink->Wake();
  s.cv.notify_all();
  return result;
}

AudioResult AudioChannel::GetPosition(unsigned int* position_ms) const {
  if (position_ms == nullptr) return kAudioErrInvalidParam;
  const State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.released) {
    *position_ms = 0;
    return kAudioErrInvalidHandle;
  }
  const int64_t played = std::clamp<int64_t>(s.sink->PlayedFrames(), 0, s.written_frames);
  const int64_t ms = static_cast<int64_t>(s.base_ms) + played * 1000 / s.info.sample_rate;
  *position_ms = static_cast<unsigned int>(std::min<int64_t>(ms, UINT32_MAX));
  return kAudioOk;
}

AudioSystem::AudioSystem(std::unique_ptr<AudioSinkFactory> factory) : factory_(std::move(factory)) {}

AudioResult AudioSystem::Create(std::unique_ptr<AudioSystem>* system) {
  if (system == nullptr) return kAudioErrInvalidParam;
  system->reset();
  const char* name = std::getenv("ZORVAN_AUDIO_SINK");
  std::unique_ptr<AudioSinkFactory> factory;
  if (name == nullptr || *name == '\0' || std::strcmp(name, "pulse") == 0) {
    factory = CreatePulseAudioSinkFactory();
  } else if (std::strcmp(name, "null") == 0) {
    factory = CreateNullAudioSinkFactory();
  } else {
    std::fprintf(stderr, "audio: unknown ZORVAN_AUDIO_SINK \"%s\" (null or pulse)\n", name);
    return kAudioErrInvalidParam;
  }
  system->reset(new AudioSystem(std::move(factory)));
  return kAudioOk;
}

AudioSystem::~AudioSystem() { Close(); }

AudioResult AudioSystem::GetVersion(unsigned int* version) const {
  if (version == nullptr) return kAudioErrInvalidParam;
  *version = kAudioEngineVersion;
  return kAudioOk;
}

AudioResult AudioSystem::Init(int max_channels) {
  if (closed_ || max_channels < 1 || max_channels > 64) return kAudioErrInvalidParam;
  if (initialized_) return kAudioOk;
  const AudioResult result = factory_->Init();
  if (result != kAudioOk) return result;
  initialized_ = true;
  max_channels_ = max_channels;
  return kAudioOk;
}

AudioResult AudioSystem::CreateStream(const AudioStreamInfo& info, AudioSound** sound) {
  if (sound == nullptr) return kAudioErrInvalidParam;
  *sound = nullptr;
  if (!initialized_ || closed_) return kAudioErrUninitialized;
  if (info.channels < 1 || info.channels > 8 || info.sample_rate < 8000 || info.sample_rate > 192000 ||
      !info.read) {
    return kAudioErrInvalidParam;
  }
  sounds_.push_back(std::make_unique<AudioSound>(info));
  AudioStreamInfo& stored = sounds_.back()->info;
  if (stored.decode_buffer_frames == 0) stored.decode_buffer_frames = static_cast<unsigned>(info.sample_rate) / 10;
  *sound = sounds_.back().get();
  return kAudioOk;
}

AudioResult AudioSystem::PlaySound(AudioSound* sound, bool paused, AudioChannel** channel) {
  if (channel == nullptr) return kAudioErrInvalidParam;
  *channel = nullptr;
  if (!initialized_ || closed_) return kAudioErrUninitialized;
  const auto owned = std::find_if(sounds_.begin(), sounds_.end(), [&](const auto& s) { return s.get() == sound; });
  if (owned == sounds_.end()) return kAudioErrInvalidHandle;
  if (sound->channel != nullptr) return kAudioErrInvalidParam;
  const int playing = static_cast<int>(std::count_if(sounds_.begin(), sounds_.end(),
                                                     [](const auto& s) { return s->channel != nullptr; }));
  if (playing >= max_channels_) return kAudioErrInvalidParam;

  const AudioStreamInfo& info = sound->info;
  const size_t block = info.decode_buffer_frames;
  const size_t buffer = std::max<size_t>(2 * block, static_cast<size_t>(info.sample_rate) * kMinSinkBufferMs / 1000);
  std::unique_ptr<AudioSink> sink;
  const AudioResult opened = factory_->Open(info.sample_rate, info.channels, buffer, &sink);
  if (opened != kAudioOk) return opened;
  channels_.push_back(std::unique_ptr<AudioChannel>(
      new AudioChannel(std::make_unique<AudioChannel::State>(info, std::move(sink), block))));
  AudioChannel* made = channels_.back().get();
  sound->channel = made;
  if (!paused) {
    const AudioResult started = made->SetPaused(false);
    if (started != kAudioOk) return started;
  }
  *channel = made;
  return kAudioOk;
}

AudioResult AudioSystem::Update() {
  if (!initialized_ || closed_) return kAudioErrUninitialized;
  if (factory_->Failed()) return kAudioErrOutputFailed;
  for (const auto& channel : channels_) {
    bool released = false;
    {
      std::lock_guard lock(channel->state_->mutex);
      released = channel->state_->released;
    }
    // The sinks of released channels stay until the system goes, so this
    // call is safe on the owner thread that alone releases them.
    if (!released && channel->state_->sink->Failed()) return kAudioErrOutputFailed;
  }
  return kAudioOk;
}

AudioResult AudioSystem::ReleaseSound(AudioSound* sound) {
  const auto owned = std::find_if(sounds_.begin(), sounds_.end(), [&](const auto& s) { return s.get() == sound; });
  if (owned == sounds_.end()) return kAudioErrInvalidHandle;
  // The channel object stays (stopped) so that late calls on it answer
  // kAudioErrInvalidHandle instead of touching freed memory.
  if (sound->channel != nullptr) sound->channel->Stop();
  sounds_.erase(owned);
  return kAudioOk;
}

AudioResult AudioSystem::Close() {
  if (closed_) return kAudioOk;
  closed_ = true;
  // The stopped channels keep their sinks until the system is destroyed;
  // members are destroyed channels first, then the factory whose connection
  // the sinks use.
  for (const auto& channel : channels_) channel->Stop();
  sounds_.clear();
  return kAudioOk;
}

}  // namespace platform
