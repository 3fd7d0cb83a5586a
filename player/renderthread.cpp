// The render thread's commands (GUI thread), its run loop and the state
// handlers but for seeking; seeks and frame steps are in
// renderthread_seek.cpp, the sound and the clock in renderthread_sound.cpp.
#include "player/renderthread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/ddmodule_wrapper.h"
#include "common/warning_severity.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"
#include "platform/audio_engine.h"
#include "player/movieclock.h"
#include "player/render_thread_owner.h"
#include "player/renderthread_internal.h"

using namespace std::chrono_literals;
using namespace renderthread_internal;

std::atomic<RenderThread*> renderthread_internal::render_thread{nullptr};

namespace {

constexpr auto kDataPoll = 200ms;  // waits for data, at the longest
// The playing loop's longest wait between two looks at the clock: how late
// the end of the movie, or a clock that jumped, may be noticed. Above the
// frame time of movies of 20 frames a second and more, so that the loop wakes
// once per picture (a cap below it woke the thread a second time for
// nothing, halfway to every picture of a 25 fps movie).
constexpr std::chrono::milliseconds kLongestPlayingWait{55};

bool IsSeeking(RenderThread::State state) {
  return state == RenderThread::SEEKING_THEN_PAUSING || state == RenderThread::SEEKING_THEN_PLAYING;
}

}  // namespace

RenderThread::RenderThread(RenderThreadOwner* owner, bool audio_off)
    : QThread(nullptr), owner_(owner), reader_factory_(&CreatePlaybackReader), audio_off_(audio_off) {
  RenderThread* expected = nullptr;
  if (!render_thread.compare_exchange_strong(expected, this)) {
    qFatal("ASSERT: \"render_thread == NULL\" in RenderThread::RenderThread");
  }
  seek_mark_ms_ = clock_source_();
}

RenderThread::~RenderThread() {
  {
    std::unique_lock lock(state_mutex_);
    requested_state_ = QUITTING;
    state_changed_.notify_all();
    // The end of run() is awaited here too, so that what the thread did is
    // ordered before the teardown for the race detector as well.
    state_changed_.wait(lock, [this] { return !started_ || run_ended_; });
  }
  wait();
  ReleaseAudio();
  // Detach has handed the place to the next thread already, if it ran.
  RenderThread* self = this;
  render_thread.compare_exchange_strong(self, nullptr);
}

void RenderThread::Detach() {
  {
    std::lock_guard lock(owner_mutex_);
    detached_ = true;
  }
  RenderThread* self = this;
  render_thread.compare_exchange_strong(self, nullptr);
  RequestState(QUITTING);
}

bool RenderThread::WasStarted() {
  std::lock_guard lock(state_mutex_);
  return started_;
}

void RenderThread::SetPlaybackReaderFactory(PlaybackReaderFactory factory) { reader_factory_ = std::move(factory); }

void RenderThread::SetClockSource(MillisecondClock now) {
  clock_source_ = std::move(now);
  clock_injected_ = true;
  seek_mark_ms_ = clock_source_();
}

// ---------------------------------------------------------------- commands

void RenderThread::RequestStateLocked(State state) {
  if (requested_state_ == QUITTING) return;  // the destructor waits for the thread to end
  if (requested_state_ == FAILED && state != QUITTING) return;  // the failure is reported first
  requested_state_ = state;
  state_changed_.notify_all();
}

void RenderThread::RequestState(State state) {
  std::lock_guard lock(state_mutex_);
  RequestStateLocked(state);
}

void RenderThread::Initialize(MovieFile* movie_file, DecoderInterface* audio_decoder,
                              DecoderInterface* video_decoder) {
  if (current_state_ != UNINITIALIZED) qFatal("ASSERT: \"current_state_ == UNINITIALIZED\" in RenderThread::Initialize");
  movie_file_ = movie_file;
  audio_decoder_ = audio_decoder;
  video_decoder_ = video_decoder;
  length_ms_ = movie_file_->GetMovieLength();
  width_ = movie_file_->GetWidth();
  height_ = movie_file_->GetHeight();
  current_state_ = INITIAL_BUFFERING;
  {
    std::lock_guard lock(state_mutex_);
    started_ = true;
    RequestStateLocked(INITIAL_BUFFERING);
  }
  if (isRunning()) qFatal("ASSERT: \"!isRunning()\" in RenderThread::Initialize");
  start(QThread::LowPriority);
}

bool RenderThread::Play() {
  const State state = current_state_;
  if (state == UNINITIALIZED || state == INITIAL_BUFFERING) return false;
  std::lock_guard lock(state_mutex_);
  RequestStateLocked(requested_state_ == SEEKING_THEN_PAUSING ? SEEKING_THEN_PLAYING : PLAYING);
  return true;
}

bool RenderThread::Pause() {
  const State state = current_state_;
  if (state == UNINITIALIZED || state == INITIAL_BUFFERING) return false;
  RequestState(PAUSED);
  return true;
}

bool RenderThread::Stop() {
  const State state = current_state_;
  if (state == UNINITIALIZED || state == INITIAL_BUFFERING) return false;
  RequestState(STOPPED);
  return true;
}

bool RenderThread::SeekLocked(unsigned time_ms, bool show_frames) {
  if (requested_state_ == QUITTING || requested_state_ == FAILED) return true;
  seek_target_ms_ = std::min(time_ms, length_ms_);
  show_seek_frames_ = show_frames;
  step_seek_ = false;
  // Wakes state_changed_, on which a seek still settling waits for a new
  // target.
  RequestStateLocked(requested_state_ == PLAYING || requested_state_ == SEEKING_THEN_PLAYING ? SEEKING_THEN_PLAYING
                                                                                            : SEEKING_THEN_PAUSING);
  return true;
}

bool RenderThread::Seek(unsigned time_ms, bool show_frames) {
  if (current_state_ == UNINITIALIZED) return false;
  std::lock_guard lock(state_mutex_);
  return SeekLocked(time_ms, show_frames);
}

bool RenderThread::StepFrame(bool forward) {
  std::lock_guard lock(state_mutex_);
  const State current = current_state_;
  const auto pausing = [](State s) { return s == PAUSED || s == SEEKING_THEN_PAUSING; };
  if (!pausing(current) || !pausing(requested_state_)) return false;
  const uint64_t rate = movie_file_->GetVideoRate();
  const uint64_t scale = movie_file_->GetVideoScale();
  if (rate == 0 || scale == 0) return false;
  // Frame k starts at k * scale * 1000 / rate ms. Step from the frame
  // nearest to the current time to its neighbour, and land on the first
  // whole ms of that frame, so that steps never drift.
  const uint64_t per_frame = scale * 1000;  // ms x rate
  const uint64_t now = CurrentTimeLocked();
  const uint64_t frame = (now * rate + per_frame / 2) / per_frame;
  uint64_t target_frame = frame;
  if (forward) {
    ++target_frame;
  } else if (target_frame > 0) {
    --target_frame;
  }
  const uint64_t target = (target_frame * per_frame + rate - 1) / rate;
  // Forward steps on top of forward steps (or of no seek) may be decoded on
  // from the picture on screen; anything else is a seek.
  const bool only_steps = !IsSeeking(requested_state_) || step_seek_;
  SeekLocked(static_cast<unsigned>(std::min<uint64_t>(target, length_ms_)), false);
  step_seek_ = forward && only_steps;
  return true;
}

unsigned RenderThread::CurrentTimeLocked() const {
  return IsSeeking(requested_state_) || IsSeeking(current_state_) ? seek_target_ms_ : current_time_ms_;
}

bool RenderThread::GetCurrentTime(unsigned* time_ms) {
  if (current_state_ == UNINITIALIZED) return false;
  std::lock_guard lock(state_mutex_);
  *time_ms = CurrentTimeLocked();
  return true;
}

bool RenderThread::GetDuration(unsigned* duration_ms) {
  const State state = current_state_;
  if (state == UNINITIALIZED || state == INITIAL_BUFFERING) return false;
  *duration_ms = length_ms_;
  return true;
}

bool RenderThread::GetVideoSize(int* width, int* height) {
  const State state = current_state_;
  if (state == UNINITIALIZED || state == INITIAL_BUFFERING) return false;
  *width = width_;
  *height = height_;
  return true;
}

bool RenderThread::SetVolume(int percent) {
  const float volume = static_cast<float>(percent) / 100.0f;
  platform::AudioChannel* channel = nullptr;
  {
    std::lock_guard lock(state_mutex_);
    if (!volume_applied_) {
      const State state = current_state_;
      // Until the channel exists the volume waits for it.
      if (state == UNINITIALIZED || state == INITIAL_BUFFERING) {
        volume_ = volume;
        return true;
      }
      return false;  // no sound
    }
    channel = audio_channel_;
  }
  return channel->SetVolume(volume) == platform::kAudioOk;
}

void RenderThread::ReportError(int severity, const QString& message) {
  std::lock_guard lock(state_mutex_);
  if (requested_state_ == QUITTING) return;  // what fails while the thread ends is nobody's news
  if (!has_error_) {
    has_error_ = true;
    error_severity_ = severity;
    error_message_ = message;
  }
  RequestStateLocked(FAILED);
}

void RenderThread::StopAudioFeed() {
  RequestState(FAILED);
  audio_failed_ = true;
}

void RenderThread::Fail(int severity, const QString& message) { ReportError(severity, message); }

// ---------------------------------------------------------------- run loop

bool RenderThread::TakePendingRequest() {
  std::lock_guard lock(state_mutex_);
  if (requested_state_ == current_state_) return false;
  current_state_ = requested_state_;
  return true;
}

void RenderThread::WaitForRequest() {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [&] { return requested_state_ != current_state_; });
  current_state_ = requested_state_;
}

bool RenderThread::WaitForData(bool (*leave)(State requested)) {
  // The read-ahead thread has no word for "data arrived" (a downloading file
  // gives none either), so it is asked again, soon at first and then less
  // often: right after a seek the data is usually there within ms.
  auto poll = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstDataPoll);
  while (reader_->GetBufferedDuration() < kMinBufferedMs && !reader_->IsBufferFull()) {
    const QString message = reader_->GetErrorMessage();
    if (!message.isEmpty()) {
      Fail(kSeverityCaution, message);
      return true;
    }
    std::unique_lock lock(state_mutex_);
    state_changed_.wait_for(lock, poll, [&] { return requested_state_ == QUITTING; });
    poll = std::min<std::chrono::milliseconds>(poll * 2, kDataPoll);
    if (leave(requested_state_)) {
      current_state_ = requested_state_;
      return true;
    }
  }
  return false;
}

void RenderThread::run() {
  for (;;) {
    const State state = current_state_;
    if (state == QUITTING) break;
    switch (state) {
      case INITIAL_BUFFERING: DoInitialBuffering(); break;
      case PAUSED: DoPaused(); break;
      case PLAYING: DoPlaying(); break;
      case STOPPED: DoStopped(); break;
      case FAILED: DoFailed(); break;
      case SEEKING_THEN_PAUSING: DoSeek(PAUSED); break;
      case SEEKING_THEN_PLAYING: DoSeek(PLAYING); break;
      default: qFatal("ASSERT: \"false\" in RenderThread::run");
    }
    std::lock_guard lock(state_mutex_);
    current_state_ = requested_state_;
  }
  // An error whose failed state was taken over by the request to quit
  // before it was handled is still told.
  bool unreported_error = false;
  {
    std::lock_guard lock(state_mutex_);
    unreported_error = has_error_ && !error_reported_;
  }
  if (unreported_error) TellErrorOnce();
  std::lock_guard lock(state_mutex_);
  run_ended_ = true;
  state_changed_.notify_all();
}

// ---------------------------------------------------------------- handlers

void RenderThread::DoInitialBuffering() {
  const auto quitting = [this] {
    std::lock_guard lock(state_mutex_);
    if (requested_state_ != QUITTING) return false;
    current_state_ = QUITTING;
    return true;
  };
  const auto report = [this] {
    TellOwner([](RenderThreadOwner* owner) { owner->NotifyInitialized(false); });
    // Reported here and not only by FAILED: the owner may destroy the thread
    // at once, and the reason must not be lost.
    QString text;
    int level = 0;
    {
      std::lock_guard lock(state_mutex_);
      error_reported_ = true;
      text = error_message_;
      level = error_severity_;
    }
    TellOwner([level, &text](RenderThreadOwner* owner) { owner->NotifyPlaybackError(level, text); });
  };
  const auto fail = [this, &report](int severity, const QString& message) {
    Fail(severity, message);
    report();
  };
  if (quitting()) return;

  reader_ = reader_factory_(movie_file_, kReadAheadMs);
  preview_reader_.reset(movie_file_->CreateReader());
  if (!reader_ || !preview_reader_) return fail(kSeverityStop, Tr("Could not create a new movie reader."));

  const unsigned rate = movie_file_->GetVideoRate();
  frame_duration_ms_ = rate == 0 ? 0 : movie_file_->GetVideoScale() * 1000 / rate;

  const bool has_sound = movie_file_->GetAudioCodecType() != 0;
  if (has_sound && !audio_off_ && !audio_decoder_->Initialize(0, 0, nullptr, 0)) {
    return fail(kSeverityStop, Tr("Could not initialize the audio decoder."));
  }

  int status = reader_->Seek(0);
  if (status == MovieFile::DATA_NOT_READY) {
    return fail(kSeverityCaution,
                Tr("The video is incomplete and could not be resumed.  Please try redownloading the video."));
  }
  if (status != MovieFile::OK) return fail(kSeverityCaution, reader_->GetErrorMessage());

  if (WaitForData([](State requested) { return requested == QUITTING; })) {
    if (current_state_ != QUITTING) report();  // a reader failure
    return;
  }

  Packet first;
  for (;;) {
    if (quitting()) return;
    status = reader_->ReadVideoPacket(&first);
    if (status == MovieFile::OK && first.size > 0) break;
    if (status == MovieFile::OK) continue;
    if (status == MovieFile::DATA_NOT_READY) {
      std::unique_lock lock(state_mutex_);
      state_changed_.wait_for(lock, kDataPoll, [&] { return requested_state_ == QUITTING; });
      continue;
    }
    return fail(kSeverityCaution, reader_->GetErrorMessage());
  }
  if (reader_->Seek(0) != MovieFile::OK) return fail(kSeverityCaution, reader_->GetErrorMessage());

  if (!InitializeVideoDecoder(first)) {
    return fail(kSeverityCaution, Tr("Could not initialize the video decoder.  The file may be corrupt."));
  }

  if (has_sound && !audio_off_) SetUpAudio();
  if (!has_sound || audio_off_) clock_ = std::make_unique<MovieClock>(length_ms_, clock_source_);

  {
    std::lock_guard lock(state_mutex_);
    if (requested_state_ != current_state_) {
      current_state_ = requested_state_;
    } else {
      requested_state_ = PAUSED;
      current_state_ = PAUSED;
    }
  }
  TellOwner([](RenderThreadOwner* owner) { owner->NotifyInitialized(true); });
}

bool RenderThread::InitializeVideoDecoder(const Packet& first) {
  int format = kPixelFormat32Bit;
  TellOwner([&format](RenderThreadOwner* owner) { owner->GetPreferredPixelFormat(&format); });
  pixel_format_ = format;
  video_decoder_->SetOutputFormat(format);
  // The decoder then refuses pictures of another size than the movie's.
  video_decoder_->SetOption(kDDOptionPictureWidth, width_);
  video_decoder_->SetOption(kDDOptionPictureHeight, height_);
  return video_decoder_->Initialize(movie_file_->GetVideoCodec(), static_cast<int>(first.chunk_id), first.data,
                                    static_cast<int>(first.size));
}

void RenderThread::DoPlaying() {
  if (TakePendingRequest()) return;
  if (!end_of_movie_ && sound_stale_ && ResyncSound()) return;
  if (!end_of_movie_ && !StartAudioPlayback()) return;
  for (;;) {
    if (SoundOn() && audio_system_->Update() != platform::kAudioOk) {
      return Fail(kSeverityStop, Tr("Could not update the audio playback device."));
    }
    if (TakePendingRequest()) return;
    if (!UpdateCurrentTime()) return;
    if (end_of_movie_) {
      // A thread that looks at the clock late (a busy machine) finds it past
      // the end before the last pictures were due: the last one is still
      // decoded and shown, so that the movie ends on its last picture.
      if (DecodeVideoUntil()) return;
      if (!StopAudioPlayback()) return;
      WaitForRequest();
      return;
    }
    if (DecodeVideoUntil()) return;
    // Nothing to do until the clock passes the time at which DecodeVideoUntil
    // moves on to the next picture: waking every few ms instead costs more
    // than decoding does. A request ends the wait at once.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPlayingPoll);
    std::unique_lock lock(state_mutex_);
    if (video_position_known_ && picture_time_known_) {
      const std::int64_t next = std::int64_t{picture_time_ms_} + frame_duration_ms_ / 2 + 1;
      wait = std::chrono::milliseconds(
          std::clamp<std::int64_t>(next - current_time_ms_, 1, kLongestPlayingWait.count()));
    }
    state_changed_.wait_for(lock, wait, [&] { return requested_state_ != current_state_; });
  }
}

void RenderThread::DoPaused() {
  if (TakePendingRequest()) return;
  if (!StopAudioPlayback()) return;
  if (!UpdateCurrentTime()) return;
  if (TakePendingRequest()) return;
  if (DecodeVideoUntil()) return;
  WaitForRequest();
}

void RenderThread::DoStopped() {
  if (TakePendingRequest()) return;
  if (!StopAudioPlayback()) return;
  WaitForRequest();
}

void RenderThread::TellErrorOnce() {
  QString message;
  int severity = 0;
  bool report = false;
  {
    std::lock_guard lock(state_mutex_);
    report = !error_reported_;
    error_reported_ = true;
    message = error_message_;
    severity = error_severity_;
  }
  if (report) {
    TellOwner([severity, &message](RenderThreadOwner* owner) { owner->NotifyPlaybackError(severity, message); });
  }
}

void RenderThread::DoFailed() {
  TellErrorOnce();
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [&] { return requested_state_ == QUITTING; });
  current_state_ = QUITTING;
}
