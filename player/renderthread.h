// Plays one loaded movie on a thread of its own. The owner (the video
// widget, on the GUI thread) only asks for a state: play, pause, stop, seek,
// step a frame; the thread reads, decodes and presents pictures in step with
// the movie clock, which is the sound's playing position, or a MovieClock
// when the movie plays without sound.
//
// Threads and locks
// - GUI thread: the commands. They change the requested state and the seek
//   request under state_mutex_ only, and wake state_changed_.
// - Render thread: run(). It alone changes current_state_ (atomic, so that
//   the commands' refusal tests may read it).
// - Audio pump thread: the PCM read callback. It reads the audio packets,
//   takes state_mutex_ to read the time, to seek after an underrun and to
//   record a failure.
// - decoder_mutex_ is held around every video read-and-decode and around a
//   presentation. Lock order: state_mutex_ is never held while waiting for
//   the audio channel (its pause waits for the read callback, which may take
//   state_mutex_).
//
// Files: renderthread.cpp (commands, run loop, state handlers),
// renderthread_seek.cpp (seeks, frame steps, video decoding and which
// picture the decoder holds), renderthread_sound.cpp (audio set-up, the
// clock, the PCM read callback).
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "common/packet.h"
#include "player/playback_reader.h"

class DecoderInterface;
class MovieClock;
class MovieFile;
class MovieReader;
class RenderThreadOwner;

namespace platform {
class AudioChannel;
class AudioSound;
class AudioSystem;
}  // namespace platform

class RenderThread : public QThread {
 public:
  enum State : int {
    FAILED = 1,
    INITIAL_BUFFERING = 2,
    PAUSED = 3,
    PLAYING = 4,
    QUITTING = 5,
    SEEKING_THEN_PAUSING = 6,
    SEEKING_THEN_PLAYING = 7,
    STOPPED = 8,
    UNINITIALIZED = 9,
  };

  static constexpr unsigned kReadAheadMs = 2000;
  static constexpr unsigned kMinBufferedMs = 250;

  // audio_off: play without sound (the player's no-audio flag). Only one
  // RenderThread may be the current one (see Detach) at a time.
  RenderThread(RenderThreadOwner* owner, bool audio_off);
  // Ends the thread from any state and waits for it. Any thread.
  ~RenderThread() override;
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  // GUI thread, for an owner that lets the thread go rather than wait for
  // its end: once this returns the thread calls the owner no more, is no
  // longer the current one (the audio engine's read callback feeds it no
  // more, and a new RenderThread may be made), and is asked to end. It
  // still uses its movie file and decoders until its destructor returns.
  void Detach();
  // True once Initialize has started the thread.
  bool WasStarted();
  // The movie given to Initialize; null before.
  MovieFile* movie_file() const { return movie_file_; }

  // Before Initialize: how the movie is read (tests); the default reads
  // the file through CreatePlaybackReader.
  void SetPlaybackReaderFactory(PlaybackReaderFactory factory);
  // Before Initialize: the clock, ms, that times the settling of seeks and
  // the movie clock of a movie without sound; the default is the steady
  // clock. Tests set the time by hand with it.
  void SetClockSource(MillisecondClock now);

  // GUI thread. Starts the thread on the movie; none of them owned.
  void Initialize(MovieFile* movie_file, DecoderInterface* audio_decoder, DecoderInterface* video_decoder);
  bool Play();
  bool Pause();
  bool Stop();
  // ms; above the movie's length: to its end. show_frames: show the picture
  // at the target at once, before the seek is carried out.
  bool Seek(unsigned time_ms, bool show_frames);
  bool StepFrame(bool forward);
  bool StepForward() { return StepFrame(true); }
  bool StepBackward() { return StepFrame(false); }
  bool GetCurrentTime(unsigned* time_ms);
  bool GetDuration(unsigned* duration_ms);
  bool GetVideoSize(int* width, int* height);
  bool SetVolume(int percent);

  // Any thread: records a failure (the first one wins) and asks for FAILED.
  void ReportError(int severity, const QString& message);
  // The read callback's failure path: no more sound is fed.
  void StopAudioFeed();

  State current_state() const { return current_state_.load(); }

 protected:
  void run() override;

 private:
  friend struct RenderThreadTestAccess;  // tests: feeds the read callback, looks at the request

 private:
  // Request helpers; the *Locked ones need state_mutex_ held. QUITTING is
  // final and FAILED gives way only to QUITTING.
  void RequestState(State state);
  void RequestStateLocked(State state);
  bool SeekLocked(unsigned time_ms, bool show_frames);
  unsigned CurrentTimeLocked() const;
  // Copies a request that differs from the current state; true when there
  // was one.
  bool TakePendingRequest();
  void WaitForRequest();
  void Fail(int severity, const QString& message);
  // Waits until enough is buffered; true when the handler must return
  // (failure, or a request that `leave` accepts was taken).
  bool WaitForData(bool (*leave)(State requested));

  void DoInitialBuffering();
  bool InitializeVideoDecoder(const Packet& first);
  void SetUpAudio();
  void DoPlaying();
  void DoPaused();
  void DoStopped();
  void DoFailed();
  // Tells the owner the error reported (the first one), once.
  void TellErrorOnce();
  void DoSeek(State next);
  // A step forward from the picture on screen: the clock moves to the
  // target and the next packets are decoded on from where the decoder
  // stands, without a seek of the reader. False when the step must be a
  // seek (no picture decoded in order since the last seek, a target behind
  // it or far ahead, data not downloaded there).
  bool StepOn(unsigned target);
  // Before the sound plays again: moves the reader's sound and the channel
  // to the current time when steps or an unfinished seek left them
  // elsewhere. True when the handler must return.
  bool ResyncSound();
  // Reads the next video packet into packet_, passing over those to skip
  // (decoder_mutex_ held).
  int ReadVideoLocked();
  bool DecodeVideoUntil();
  // Decodes packet_ and works out which packet's picture the decoder now
  // holds (decoder_mutex_ held).
  void DecodePacketLocked();
  // Starts a new run of video packets after a seek: the decoder forgets
  // what came before (decoder_mutex_ held).
  void ResetVideoLocked();
  void ShowFrameAt(unsigned time_ms);
  // Makes the preview's key frame the first packet of the seek's run
  // (decoder_mutex_ held).
  void ContinuePreviewLocked();
  // Hands the decoder's picture to the owner when it is one of the movie's
  // size (decoder_mutex_ held).
  void PresentLocked();
  void RepositionClock();

  // Audio side.
  bool SoundOn() const;
  bool StartAudioPlayback();
  bool StopAudioPlayback();
  bool UpdateCurrentTime();
  int ReadPcm(void* buffer, unsigned int length);  // audio pump thread
  void ReleaseAudio();

  // Calls `tell` with the owner unless Detach has cut it off (render thread).
  template <typename F>
  void TellOwner(F tell) {
    std::lock_guard lock(owner_mutex_);
    if (!detached_) tell(owner_);
  }

  RenderThreadOwner* const owner_;
  // Held around every call to owner_, so that Detach returns only once none
  // is running; innermost (taken with decoder_mutex_ held, never the other
  // way round).
  std::mutex owner_mutex_;
  bool detached_ = false;  // owner_mutex_
  PlaybackReaderFactory reader_factory_;
  MillisecondClock clock_source_ = SteadyMillisecondClock();
  // SetClockSource was called: clock_source_ may be moved by hand, so a
  // wait timed by it reads it again in short slices.
  bool clock_injected_ = false;
  MovieFile* movie_file_ = nullptr;
  DecoderInterface* audio_decoder_ = nullptr;
  DecoderInterface* video_decoder_ = nullptr;
  std::unique_ptr<PlaybackReader> reader_;
  std::unique_ptr<MovieReader> preview_reader_;
  std::unique_ptr<MovieClock> clock_;

  // Render thread only, but for the values copied at Initialize.
  Packet packet_;                       // the last video packet read
  bool video_position_known_ = false;   // packet_ holds a packet read since the last seek
  bool picture_shown_ = false;          // the decoder's current picture was presented
  // Which picture the decoder holds. A decoder with a frame delay (B-frames)
  // gives the picture of an earlier packet than the one it was just given,
  // so the times of the packets decoded since the last seek are kept.
  static constexpr int kDecodedTimes = 8;
  unsigned decoded_times_[kDecodedTimes] = {};  // ms, by decoded packet number modulo kDecodedTimes
  int decoded_count_ = 0;               // packets decoded since the last seek
  bool picture_time_known_ = false;     // picture_time_ms_ is set
  unsigned picture_time_ms_ = 0;        // the time of the decoder's current picture
  bool stream_drained_ = false;         // the end of the stream took the held-back picture
  // The reader went back to a key frame to move the sound only (ResyncSound):
  // the video packets before skip_video_before_ms_ were decoded already and
  // are passed over. decoder_mutex_.
  bool skip_video_ = false;
  unsigned skip_video_before_ms_ = 0;  // ms
  // packet_ was read and not yet decoded: the next packet to decode.
  // decoder_mutex_.
  bool packet_pending_ = false;
  // The decoder holds the preview of preview_target_ms_ as the first picture
  // of a run (no frame delay, nothing decoded since). decoder_mutex_.
  bool preview_run_ = false;
  unsigned preview_target_ms_ = 0;  // ms
  // The reader's sound and the channel are not at current_time_ms_ (frame
  // steps moved the picture alone, or a seek was left before the clock was
  // moved); the time is current_time_ms_ until the sound is moved there.
  bool sound_stale_ = false;
  unsigned frame_duration_ms_ = 0;      // ms
  int pixel_format_ = 0;
  int width_ = 0;                       // pixels
  int height_ = 0;
  unsigned length_ms_ = 0;              // the movie's length, ms
  bool video_frame_ready_ = false;
  bool end_of_movie_ = false;
  qint64 seek_mark_ms_ = 0;  // clock_source_() when the last seek target came or was carried out

  // Audio. The engine objects are made by initial buffering and released by
  // the destructor. audio_frame_ready_ and audio_offset_ belong to the read
  // callback while the channel plays; the render thread sets them only while
  // the channel is paused.
  std::unique_ptr<platform::AudioSystem> audio_system_;
  platform::AudioSound* audio_stream_ = nullptr;
  platform::AudioChannel* audio_channel_ = nullptr;
  bool audio_off_;
  std::atomic<bool> audio_failed_{false};
  int silence_bytes_ = 0;        // bytes of one decoded audio frame
  int audio_frame_bytes_ = 0;    // bytes of one sample frame (all channels)
  unsigned audio_rate_ = 0;      // Hz
  bool audio_frame_ready_ = false;
  int audio_offset_ = 0;         // bytes into the current decoded audio frame
  Packet audio_packet_;          // the read callback's packet

  std::mutex decoder_mutex_;  // video read-and-decode and presentation

  std::atomic<State> current_state_{UNINITIALIZED};
  // Guarded by state_mutex_.
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  State requested_state_ = UNINITIALIZED;
  unsigned current_time_ms_ = 0;
  unsigned seek_target_ms_ = 0;
  bool show_seek_frames_ = false;
  bool step_seek_ = false;  // the pending seek is made of forward frame steps only
  float volume_ = 1.0f;
  bool volume_applied_ = false;   // the channel exists and got volume_
  bool started_ = false;    // Initialize started the thread
  bool run_ended_ = false;  // run() has returned (seen without relying on QThread::wait)
  bool has_error_ = false;
  bool error_reported_ = false;
  int error_severity_ = 0;
  QString error_message_;
};
