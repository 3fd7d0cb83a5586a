#pragma once

// Internal to the audio engine: the output a channel's pump writes to.
// One sink per channel; a factory per system holds the connection.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/audio_engine.h"

namespace platform {

class AudioSink {
 public:
  virtual ~AudioSink() = default;

  // Pump thread. Waits until a useful amount, at most `frames` frames, can
  // be written without blocking and answers how many; 0 when Wake() has
  // been called since WakeToken() gave `token`, or the sink failed.
  virtual size_t WaitWritable(size_t frames, uint64_t token) = 0;
  virtual uint64_t WakeToken() = 0;
  // Any thread: ends a WaitWritable at once.
  virtual void Wake() = 0;

  // Pump thread, after WaitWritable said there is room: where the pump puts
  // the next `frames` frames (at most what WaitWritable answered) of
  // interleaved signed 16-bit samples. Valid until Write.
  virtual int16_t* Buffer(size_t frames) = 0;
  // Pump thread: hands over the `frames` frames put in Buffer.
  virtual AudioResult Write(size_t frames) = 0;
  // Any thread: the gain (0.0 to 1.0) of the samples that reach the output
  // from now on.
  virtual void SetVolume(float volume) = 0;
  // Pump thread: no more data follows for now (end of stream, failed read
  // callback); what is queued must play even when it is little.
  virtual void Trigger() = 0;

  // Any thread. A paused sink keeps what it holds and stops consuming it.
  // Sinks start paused.
  virtual AudioResult SetPaused(bool paused) = 0;
  // Any thread: drops what is queued; the count of played frames starts
  // again at 0.
  virtual AudioResult Flush() = 0;

  // Any thread, never waits on the sound server: the frames written since
  // the last flush that have been heard (written minus the sink's latency).
  virtual int64_t PlayedFrames() = 0;

  virtual bool Failed() = 0;
};

class AudioSinkFactory {
 public:
  virtual ~AudioSinkFactory() = default;
  // Connects to the output (owner thread); kAudioErrOutputInit when it
  // cannot be reached.
  virtual AudioResult Init() = 0;
  // A paused sink for 16-bit PCM. Its output keeps about `buffer_frames`
  // frames queued (latency); a sink may hold up to two blocks of the pump
  // besides, handed over ahead of the output's need.
  virtual AudioResult Open(int sample_rate, int channels, size_t buffer_frames,
                           std::unique_ptr<AudioSink>* sink) = 0;
  // The connection broke after Init.
  virtual bool Failed() = 0;
};

std::unique_ptr<AudioSinkFactory> CreateNullAudioSinkFactory();
std::unique_ptr<AudioSinkFactory> CreatePulseAudioSinkFactory();

}  // namespace platform
