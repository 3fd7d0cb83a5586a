#pragma once

// The audio engine: a system object that plays user-fed streams of 16-bit
// PCM on channels. It carries what the render thread needs and nothing more:
// create, version, init, a stream pulled through a read callback, a channel
// that plays it (paused at first), pause, volume, position in ms, update and
// release.
//
// Output ("sink"), chosen by the environment variable ZORVAN_AUDIO_SINK when
// the system is created:
//   "pulse" (or unset): the PulseAudio server of the session (also PipeWire's
//                       PulseAudio service). Init fails with
//                       kAudioErrOutputInit when no server is reachable; the
//                       server is never started on our behalf.
//   "null":             an ideal device that plays nothing and consumes the
//                       samples at the stream's rate by the steady clock.
//
// Threads and ownership
// - One owner thread (the render thread) creates the system and calls
//   Init, CreateStream, PlaySound, Update, ReleaseSound, Close and the
//   destructor. These are not meant to run concurrently with each other,
//   nor (ReleaseSound, Close, destructor) with calls on the channels.
// - AudioChannel's SetPaused, SetPosition, GetPosition and SetVolume may be
//   called from any thread (SetVolume typically from the GUI thread).
// - Each channel has one pump thread of its own. It is the only caller of the
//   stream's read callback and calls it only while the channel is unpaused.
//   The pump owns nothing of the caller's: the callback and its captures must
//   stay valid until the sound is released or the system closed.
// - The system owns every sound and channel it made. Pointers stay valid
//   until the system is destroyed; a channel whose sound was released (or
//   whose system was closed) answers kAudioErrInvalidHandle.
//
// Units: positions and lengths of time in ms, sample rates in Hz, buffer
// lengths in bytes of interleaved signed 16-bit native-endian samples,
// volume from 0.0 (silent) to 1.0 (as decoded).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Results, 0 meaning success. The numbers of the handle errors are the ones
// the render thread's clock checks for.
enum AudioResult : int {
  kAudioOk = 0,
  kAudioErrChannelStolen = 11,   // not produced by this engine; listed for callers
  kAudioErrInvalidHandle = 32,   // the channel's sound was released or the system closed
  kAudioErrInvalidParam = 37,    // a null pointer, zero channels or rate, and the like
  kAudioErrNotReady = 46,        // what a read callback answers when it filled nothing
  kAudioErrUninitialized = 50,   // Init has not succeeded
  kAudioErrOutputInit = 60,      // the sink cannot be opened (no sound server)
  kAudioErrOutputFailed = 61,    // the sink failed while playing (server gone)
};

// The engine's version, as 0xAAAABBCC (major, minor, development).
constexpr unsigned int kAudioEngineVersion = 0x00040400;

// Fills `buffer` with exactly `length` bytes (a whole number of sample
// frames, any amount up to the decode buffer) of interleaved 16-bit samples
// and answers kAudioOk, or answers anything else without filling it (an
// underrun, a failure). Called on the channel's pump thread only.
//
// After a result other than kAudioOk the pump stops pulling: what was
// already handed out plays to its end and the position then stands still.
// Pulling resumes after SetPosition or SetPaused(false).
using AudioPcmReadCallback = std::function<int(void* buffer, unsigned int length)>;

struct AudioStreamInfo {
  // Length of the stream in bytes. The pump never asks for data beyond it;
  // once all of it has been heard the channel keeps its final position.
  // 0: no end.
  unsigned int length = 0;
  int channels = 0;               // 1 to 8
  int sample_rate = 0;            // Hz, 8000 to 192000
  // Most sample frames asked for by one call of the read callback (a call
  // may ask for fewer, as the sink has room); 0 gives a tenth of a second.
  unsigned int decode_buffer_frames = 0;
  AudioPcmReadCallback read;      // required
};

class AudioSink;
class AudioSinkFactory;
class AudioSound;

// The time the null sink plays by: the steady clock unless a test installs
// its own to move the time by hand.
class AudioClock {
 public:
  virtual ~AudioClock() = default;
  // µs, never decreasing. Any thread.
  virtual int64_t NowUs() = 0;
  // Real µs that a sink which needs `us` more of this clock's time sleeps
  // before it looks again: `us` for the steady clock; a clock moved by hand
  // answers a short poll, since only the test moves it.
  virtual int64_t RealWaitUs(int64_t us) = 0;
};

// Installs the clock of the null sinks opened from now on; null goes back to
// the steady clock. Not owned: it must outlive those sinks.
void SetNullSinkClock(AudioClock* clock);

class AudioChannel {
 public:
  ~AudioChannel();
  AudioChannel(const AudioChannel&) = delete;
  AudioChannel& operator=(const AudioChannel&) = delete;

  // Pausing stops the sound where it is (samples already handed to the
  // sink stay queued and play on unpause). SetPaused(true) returns only
  // after a read callback running at that moment has returned, and no
  // callback starts until SetPaused(false). It therefore must not be called
  // while holding a lock that the read callback takes; called from inside
  // the read callback itself it does not wait.
  AudioResult SetPaused(bool paused);
  AudioResult GetPaused(bool* paused) const;

  // 0.0 to 1.0 (clamped). Applies to the samples that reach the output
  // from now on, so it is heard after the output's latency.
  AudioResult SetVolume(float volume);

  // Moves the stream to `position_ms`: what the sink still holds is
  // dropped, and the next data pulled through the read callback is taken to
  // start at that position. A callback running at that moment has its data
  // dropped. Resets a stop after a failed callback.
  AudioResult SetPosition(unsigned int position_ms);

  // The position of what is being heard, in ms of the stream: the position
  // last set plus the samples handed to the sink since then, minus those
  // the sink has not played yet (its latency). Never waits for the sound
  // server or the read callback. A released channel gives 0 with
  // kAudioErrInvalidHandle.
  AudioResult GetPosition(unsigned int* position_ms) const;

 private:
  friend class AudioSystem;
  struct State;
  explicit AudioChannel(std::unique_ptr<State> state);
  void Stop();

  std::unique_ptr<State> state_;
};

class AudioSystem {
 public:
  // Picks the sink named by ZORVAN_AUDIO_SINK; nothing is opened yet. An
  // unknown sink name gives kAudioErrInvalidParam.
  static AudioResult Create(std::unique_ptr<AudioSystem>* system);

  // Releases everything: stops every channel (waiting for its pump) and
  // disconnects from the sink.
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  AudioResult GetVersion(unsigned int* version) const;

  // Opens the sink (connects to the sound server, within a few seconds at
  // most). max_channels: how many channels may play at once (1 to 64).
  AudioResult Init(int max_channels);

  // A stream pulled through info.read; fails with kAudioErrInvalidParam when
  // channels, sample rate or the callback are missing.
  AudioResult CreateStream(const AudioStreamInfo& info, AudioSound** sound);

  // A channel playing `sound` from position 0, paused or not. One channel
  // per sound.
  AudioResult PlaySound(AudioSound* sound, bool paused, AudioChannel** channel);

  // Periodic work of the owner thread: reports a sink that failed while
  // playing as kAudioErrOutputFailed.
  AudioResult Update();

  // Stops the sound's channel (waiting for its pump) and frees the sound.
  // Never from inside the sound's read callback (the process aborts).
  AudioResult ReleaseSound(AudioSound* sound);

  // Stops every channel and closes the sink; the system may not be used
  // afterwards but for its destructor.
  AudioResult Close();

 private:
  explicit AudioSystem(std::unique_ptr<AudioSinkFactory> factory);

  std::unique_ptr<AudioSinkFactory> factory_;
  bool initialized_ = false;
  bool closed_ = false;
  int max_channels_ = 0;
  std::vector<std::unique_ptr<AudioSound>> sounds_;
  std::vector<std::unique_ptr<AudioChannel>> channels_;
};

}  // namespace platform
