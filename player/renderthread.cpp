#include "player/renderthread.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/ddmodule_wrapper.h"
#include "common/warning_severity.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"
#include "platform/audio_engine.h"
#include "player/movieclock.h"
#include "player/render_thread_owner.h"

using namespace std::chrono_literals;

namespace {

// The one live render thread.
std::atomic<RenderThread*> render_thread{nullptr};

constexpr auto kDataPoll = 200ms;     // waits for data, at the longest
constexpr auto kFirstDataPoll = 2ms;  // the first wait for data: a local file fills the read-ahead in a few ms
constexpr auto kPlayingPoll = 5ms;    // playing loop, video data not ready
constexpr auto kSettleStep = 5ms;     // seek settling
constexpr qint64 kSettleMs = 200;     // a burst of seeks is carried out 200 ms after its last target
// A forward step decodes on from the picture on screen up to this far
// ahead (ms); further on, decoding from the key frame before the target is
// likely to be shorter.
constexpr unsigned kStepOnMaxMs = 2000;

QString Tr(const char* text) { return QCoreApplication::translate("RenderThread", text); }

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
  render_thread = nullptr;
}

void RenderThread::SetPlaybackReaderFactory(PlaybackReaderFactory factory) { reader_factory_ = std::move(factory); }

void RenderThread::SetClockSource(MillisecondClock now) {
  clock_source_ = std::move(now);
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

template <typename Leave>
bool RenderThread::WaitForData(Leave leave) {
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
    owner_->NotifyInitialized(false);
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
    owner_->NotifyPlaybackError(level, text);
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
  owner_->NotifyInitialized(true);
}

bool RenderThread::InitializeVideoDecoder(const Packet& first) {
  int format = kPixelFormat32Bit;
  owner_->GetPreferredPixelFormat(&format);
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
      if (!StopAudioPlayback()) return;
      WaitForRequest();
      return;
    }
    if (DecodeVideoUntil()) return;
    std::this_thread::sleep_for(kPlayingPoll);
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

void RenderThread::DoFailed() {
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
  if (report) owner_->NotifyPlaybackError(severity, message);
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [&] { return requested_state_ == QUITTING; });
  current_state_ = QUITTING;
}

void RenderThread::DoSeek(State next) {
  {
    std::lock_guard lock(state_mutex_);
    if (requested_state_ == current_state_) requested_state_ = next;
  }
  if (!StopAudioPlayback()) return;

  unsigned target = 0;
  bool show = false;
  bool step = false;
  {
    std::lock_guard lock(state_mutex_);
    target = seek_target_ms_;
    show = show_seek_frames_;
    step = step_seek_;
  }
  if (step && StepOn(target)) return;
  if (show) ShowFrameAt(target);
  // Settle: a burst of seeks is carried out once, for its last target. A
  // seek to the time the thread stands at (the opening's seeks to 0, or one
  // repeated with play asked for) is no part of a burst: carried out at once.
  const auto standing_at = [this](unsigned time_ms) {
    std::lock_guard lock(state_mutex_);
    return current_time_ms_ == time_ms;
  };
  while (!standing_at(target) && clock_source_() - seek_mark_ms_ < kSettleMs) {
    std::this_thread::sleep_for(kSettleStep);
    std::lock_guard lock(state_mutex_);
    if (seek_target_ms_ != target) {
      target = seek_target_ms_;
      show = show_seek_frames_;
      // This seek takes the newer one up.
      if (requested_state_ == current_state_) requested_state_ = next;
      if (show) {
        state_mutex_.unlock();
        ShowFrameAt(target);
        state_mutex_.lock();
      }
      seek_mark_ms_ = clock_source_();
    }
  }
  seek_mark_ms_ = clock_source_();

  end_of_movie_ = length_ms_ <= target;
  sound_stale_ = SoundOn();  // until RepositionClock has moved the sound
  int status = reader_->Seek(target);
  if (status == MovieFile::OK) {
    std::lock_guard lock(decoder_mutex_);
    // After a preview of this very target the key frame is not decoded twice.
    if (show && preview_run_ && preview_target_ms_ == target) {
      ContinuePreviewLocked();
    } else {
      ResetVideoLocked();
    }
  }
  if (status == MovieFile::DATA_NOT_READY) {
    std::printf("uh oh\n");
    std::fflush(stdout);
    // Abandoned: stay at the current time. The reader may have moved, so it
    // goes back there, and the picture and the clock are set up anew.
    {
      std::lock_guard lock(state_mutex_);
      target = current_time_ms_;
    }
    end_of_movie_ = length_ms_ <= target;
    status = reader_->Seek(target);
    if (status == MovieFile::OK || status == MovieFile::DATA_NOT_READY) {
      std::lock_guard lock(decoder_mutex_);
      ResetVideoLocked();
    }
    // The place it stood may have gone missing meanwhile: data that has not
    // arrived is waited for below, never a failure.
    if (status != MovieFile::OK && status != MovieFile::DATA_NOT_READY) {
      const QString message = reader_->GetErrorMessage();
      return Fail(kSeverityStop, message.isEmpty() ? Tr("The video is incomplete and could not be resumed.  Please try "
                                            "redownloading the video.")
                                       : message);
    }
  } else if (status != MovieFile::OK) {
    return Fail(kSeverityStop, reader_->GetErrorMessage());
  }
  if (end_of_movie_) target = length_ms_;
  {
    std::lock_guard lock(state_mutex_);
    current_time_ms_ = target;
  }
  if (WaitForData([](State requested) { return requested != PAUSED && requested != PLAYING; })) return;

  RepositionClock();
  TakePendingRequest();
}

bool RenderThread::StepOn(unsigned target) {
  {
    std::lock_guard lock(decoder_mutex_);
    // The decoder must hold a picture of this run of packets (not a preview
    // or nothing), and the target lie ahead of it.
    if (!video_position_known_ || !picture_time_known_ || target < picture_time_ms_ ||
        target - picture_time_ms_ > kStepOnMaxMs) {
      return false;
    }
  }
  // A place not downloaded yet: the seek gives it up as for any seek there.
  if (target < length_ms_ && !movie_file_->IsTimeDownloaded(target)) return false;
  end_of_movie_ = length_ms_ <= target;
  if (end_of_movie_) target = length_ms_;
  {
    std::lock_guard lock(state_mutex_);
    current_time_ms_ = target;
  }
  // The clock moves with the picture. The sound stays where the pause left
  // it until the movie plays again (ResyncSound): moving it now would cost
  // a seek of the reader, and so a decode from the key frame, per step.
  if (SoundOn()) {
    sound_stale_ = true;
  } else {
    clock_->SetTime(static_cast<int>(target));
  }
  TakePendingRequest();
  return true;
}

bool RenderThread::ResyncSound() {
  if (!SoundOn()) {
    sound_stale_ = false;
    return false;
  }
  unsigned now = 0;
  {
    std::lock_guard lock(state_mutex_);
    now = current_time_ms_;
  }
  // The channel is paused: the read callback does not read meanwhile.
  const int status = reader_->Seek(now);
  if (status != MovieFile::OK) {
    // Data not there, or a failure: carried out as a seek to the same
    // place, which knows what to do with either.
    std::lock_guard lock(state_mutex_);
    SeekLocked(now, false);
    return true;
  }
  {
    // The reader went back to the key frame before `now`; the decoder goes
    // on from the packet after the last one it had (or the one read and not
    // decoded yet).
    std::lock_guard lock(decoder_mutex_);
    if (video_position_known_) {
      skip_video_ = true;
      skip_video_before_ms_ = packet_pending_ ? packet_.time_ms : packet_.time_ms + 1;
      packet_pending_ = false;
    } else {
      ResetVideoLocked();
    }
  }
  if (WaitForData([](State requested) { return requested != PLAYING; })) return true;
  // The packets decoded already are passed over now, before the sound
  // starts, so that the next picture is not late: up to the first one to
  // decode, which is kept for DecodeVideoUntil. Left unfinished (a command,
  // the end, a failure), DecodeVideoUntil goes on passing them over.
  for (;;) {
    int status = MovieFile::OK;
    {
      std::lock_guard lock(decoder_mutex_);
      if (!skip_video_) break;
      status = ReadVideoLocked();
      if (status == MovieFile::OK) {
        packet_pending_ = true;
        break;
      }
    }
    if (status != MovieFile::DATA_NOT_READY) break;
    std::unique_lock lock(state_mutex_);
    state_changed_.wait_for(lock, kFirstDataPoll, [&] { return requested_state_ != PLAYING; });
    if (requested_state_ != PLAYING) {
      current_state_ = requested_state_;
      return true;
    }
  }
  RepositionClock();
  return TakePendingRequest();
}

int RenderThread::ReadVideoLocked() {
  if (packet_pending_) {
    packet_pending_ = false;
    return MovieFile::OK;
  }
  for (;;) {
    const int status = reader_->ReadVideoPacket(&packet_);
    if (status != MovieFile::OK || !skip_video_) return status;
    // Read again after the sound was moved: decoded already.
    if (packet_.time_ms >= skip_video_before_ms_) {
      skip_video_ = false;
      return status;
    }
  }
}

bool RenderThread::DecodeVideoUntil() {
  for (;;) {
    unsigned now = 0;
    {
      std::lock_guard lock(state_mutex_);
      now = current_time_ms_;
    }
    {
      std::lock_guard lock(decoder_mutex_);
      if (video_position_known_ && picture_time_known_ && frame_duration_ms_ / 2 + picture_time_ms_ >= now) {
        PresentLocked();
        return false;
      }
    }
    if (TakePendingRequest()) return true;
    std::lock_guard lock(decoder_mutex_);
    const int status = ReadVideoLocked();
    if (status == MovieFile::OK) {
      video_position_known_ = true;
      if (packet_.size > 0) {
        DecodePacketLocked();
      } else if (video_decoder_->GetFrameDelay() == 0) {
        // An empty chunk repeats the picture before it for its frame.
        picture_time_ms_ = packet_.time_ms;
        picture_time_known_ = true;
      }
    } else if (status == MovieFile::END_OF_STREAM) {
      // A decoder with a frame delay still holds the last picture: it comes
      // out now, and is shown at its own time like any other.
      if (!stream_drained_ && decoded_count_ > 0) {
        stream_drained_ = true;
        if (video_decoder_->Flush()) {
          video_frame_ready_ = true;
          picture_shown_ = false;
          picture_time_ms_ = decoded_times_[(decoded_count_ - 1) % kDecodedTimes];
          picture_time_known_ = true;
          continue;
        }
      }
      // No later picture: the last one stays until the clock ends the movie.
      PresentLocked();
      return false;
    } else if (status == MovieFile::DATA_NOT_READY) {
      std::this_thread::sleep_for(kPlayingPoll);
    } else {
      Fail(kSeverityStop, reader_->GetErrorMessage());
      return true;
    }
  }
}

void RenderThread::DecodePacketLocked() {
  preview_run_ = false;
  video_frame_ready_ =
      video_decoder_->Decode(static_cast<int>(packet_.chunk_id), packet_.data, static_cast<int>(packet_.size));
  picture_shown_ = false;
  decoded_times_[decoded_count_ % kDecodedTimes] = packet_.time_ms;
  ++decoded_count_;
  // The picture (or, when this packet gave none, the place the decoder has
  // reached) belongs to the packet `delay` decoded packets back.
  const int delay = std::clamp(video_decoder_->GetFrameDelay(), 0, kDecodedTimes - 1);
  if (decoded_count_ > delay) {
    picture_time_ms_ = decoded_times_[(decoded_count_ - 1 - delay) % kDecodedTimes];
    picture_time_known_ = true;
  }
}

void RenderThread::ResetVideoLocked() {
  video_decoder_->Flush();  // what it held back belongs to the time before the seek
  video_frame_ready_ = false;
  picture_shown_ = false;
  video_position_known_ = false;
  decoded_count_ = 0;
  picture_time_known_ = false;
  stream_drained_ = false;
  skip_video_ = false;
  packet_pending_ = false;
  preview_run_ = false;
}

void RenderThread::PresentLocked() {
  if (!video_frame_ready_ || picture_shown_) return;
  // A picture of another size than the movie's would be read out of bounds.
  if (!DDHoldsPictureOfSize(video_decoder_, pixel_format_, width_, height_)) return;
  owner_->DisplayFrame(reinterpret_cast<const unsigned char*>(video_decoder_->GetDecodedFrame()));
  picture_shown_ = true;
}

void RenderThread::ShowFrameAt(unsigned time_ms) {
  {
    std::lock_guard lock(decoder_mutex_);
    preview_run_ = false;
  }
  if (preview_reader_->Seek(time_ms) != MovieFile::OK) return;
  std::lock_guard lock(decoder_mutex_);
  if (preview_reader_->ReadVideoPacket(&packet_) != MovieFile::OK || packet_.size == 0) return;
  // The key frame alone, from a fresh start; a decoder with a frame delay
  // holds its picture back until the run is ended. The seek that follows
  // starts afresh again.
  ResetVideoLocked();
  video_frame_ready_ =
      video_decoder_->Decode(static_cast<int>(packet_.chunk_id), packet_.data, static_cast<int>(packet_.size));
  // A decoder without a frame delay that gave the key frame's picture at
  // once now stands where the seek's own run stands after its first packet.
  preview_run_ = video_frame_ready_ && video_decoder_->GetFrameDelay() == 0;
  preview_target_ms_ = time_ms;
  if (!video_frame_ready_) video_frame_ready_ = video_decoder_->Flush();
  picture_shown_ = false;
  PresentLocked();
}

void RenderThread::ContinuePreviewLocked() {
  // The reader starts at the key frame the preview decoded: that packet is
  // passed over and the run goes on from the decoder's state.
  preview_run_ = false;
  video_position_known_ = true;
  decoded_times_[0] = packet_.time_ms;
  decoded_count_ = 1;
  picture_time_ms_ = packet_.time_ms;
  picture_time_known_ = true;
  stream_drained_ = false;
  packet_pending_ = false;
  skip_video_ = true;
  skip_video_before_ms_ = packet_.time_ms + 1;
}

// ---------------------------------------------------------------- sound and clock

bool RenderThread::SoundOn() const { return movie_file_->GetAudioCodecType() != 0 && !audio_off_; }

void RenderThread::SetUpAudio() {
  using namespace platform;
  const auto off = [this] { audio_off_ = true; };
  if (AudioSystem::Create(&audio_system_) != kAudioOk) return off();
  unsigned int version = 0;
  if (audio_system_->GetVersion(&version) != kAudioOk || version <= 0x40301) return off();
  if (audio_system_->Init(32) != kAudioOk) return off();
  audio_rate_ = movie_file_->GetAudioSampleRate();
  const unsigned channels = movie_file_->GetAudioChannels();
  audio_frame_bytes_ = static_cast<int>(channels) * 2;
  silence_bytes_ = static_cast<int>(channels * movie_file_->GetSamplesPerAudioFrame() * 16 / 8);
  // Nothing decoded yet: the first pull reads the first packet.
  audio_frame_ready_ = false;
  audio_offset_ = silence_bytes_;
  AudioStreamInfo info;
  info.length = static_cast<unsigned>(silence_bytes_) * movie_file_->GetAudioFrameCount() + audio_rate_ * 10;
  info.channels = static_cast<int>(channels);
  info.sample_rate = static_cast<int>(audio_rate_);
  info.decode_buffer_frames = audio_rate_ / 10;
  info.read = [this](void* buffer, unsigned int length) { return ReadPcm(buffer, length); };
  if (audio_system_->CreateStream(info, &audio_stream_) != kAudioOk) return off();
  if (audio_system_->PlaySound(audio_stream_, true, &audio_channel_) != kAudioOk) return off();
  std::lock_guard lock(state_mutex_);
  audio_channel_->SetVolume(volume_);
  volume_applied_ = true;
}

bool RenderThread::StartAudioPlayback() {
  if (!SoundOn()) {
    clock_->Start(1.0);
    return true;
  }
  if (audio_channel_->SetPaused(false) == platform::kAudioOk) return true;
  Fail(kSeverityStop, Tr("Could not start audio playback."));
  return false;
}

bool RenderThread::StopAudioPlayback() {
  if (!SoundOn()) {
    clock_->Pause();
    return true;
  }
  if (audio_channel_->SetPaused(true) == platform::kAudioOk) return true;
  Fail(kSeverityStop, Tr("Could not stop audio playback."));
  return false;
}

bool RenderThread::UpdateCurrentTime() {
  unsigned time = 0;
  if (end_of_movie_) {
    time = length_ms_;
  } else if (!SoundOn()) {
    time = static_cast<unsigned>(clock_->GetTime());
  } else if (sound_stale_) {
    return true;  // the channel is not at the picture's time: current_time_ms_ stands
  } else {
    const platform::AudioResult result = audio_channel_->GetPosition(&time);
    if (result != platform::kAudioOk && result != platform::kAudioErrChannelStolen &&
        result != platform::kAudioErrInvalidHandle) {
      return false;
    }
  }
  if (time >= length_ms_) {
    time = length_ms_;
    end_of_movie_ = true;
  }
  std::lock_guard lock(state_mutex_);
  current_time_ms_ = time;
  return true;
}

void RenderThread::RepositionClock() {
  unsigned now = 0;
  {
    std::lock_guard lock(state_mutex_);
    now = current_time_ms_;
  }
  if (!SoundOn()) {
    clock_->SetTime(static_cast<int>(now));
    return;
  }
  // The channel is paused: the read callback does not run.
  Packet first;
  const int status = reader_->ReadAudioPacket(&first);
  if (status == MovieFile::OK) {
    audio_frame_ready_ = audio_decoder_->Decode(static_cast<int>(first.chunk_id), first.data,
                                                static_cast<int>(first.size));
    // From the packet's start to the target: whole sample frames, so that
    // the channels keep their order.
    const uint64_t into = now > first.time_ms ? now - first.time_ms : 0;  // ms
    audio_offset_ = static_cast<int>(std::min<uint64_t>(into * audio_rate_ / 1000 * audio_frame_bytes_, INT32_MAX));
  } else if (status == MovieFile::END_OF_STREAM || status == MovieFile::DATA_NOT_READY) {
    // No sound at the target (its end, or not read yet): the next pull reads on.
    audio_frame_ready_ = false;
    audio_offset_ = silence_bytes_;
  } else {
    return Fail(kSeverityStop, reader_->GetErrorMessage());
  }
  if (audio_channel_->SetPosition(now) != platform::kAudioOk) {
    return Fail(kSeverityStop, Tr("Could not access the audio device."));
  }
  sound_stale_ = false;
}

int RenderThread::ReadPcm(void* buffer, unsigned int length) {
  if (render_thread.load() != this || audio_failed_) return platform::kAudioErrNotReady;
  if (length == 0) return platform::kAudioOk;
  auto* out = static_cast<char*>(buffer);
  unsigned int written = 0;
  int offset = audio_offset_;
  for (;;) {
    int available = audio_frame_ready_ ? audio_decoder_->GetDecodedFrameSize() : silence_bytes_;
    if (offset >= available) {
      const int status = reader_->ReadAudioPacket(&audio_packet_);
      if (status == MovieFile::OK) {
        audio_frame_ready_ = audio_decoder_->Decode(static_cast<int>(audio_packet_.chunk_id), audio_packet_.data,
                                                    static_cast<int>(audio_packet_.size));
        offset = 0;
        available = audio_frame_ready_ ? audio_decoder_->GetDecodedFrameSize() : silence_bytes_;
      } else if (status == MovieFile::END_OF_STREAM) {
        std::memset(out + written, 0, length - written);
        audio_offset_ = offset;
        return platform::kAudioOk;
      } else if (status == MovieFile::DATA_NOT_READY) {
        unsigned now = 0;
        {
          std::lock_guard lock(state_mutex_);
          now = CurrentTimeLocked();
          SeekLocked(now, false);
        }
        std::fprintf(stderr, "Warning: buffer underrun occured in FMOD.  Seeking to %u\n", now);
        audio_offset_ = offset;
        return platform::kAudioErrNotReady;
      } else {
        ReportError(kSeverityStop, reader_->GetErrorMessage() + QStringLiteral(" [FMOD]"));
        StopAudioFeed();
        return platform::kAudioErrNotReady;
      }
    }
    if (available <= 0) {
      // Neither samples nor a frame size to stand in: nothing to copy.
      std::memset(out + written, 0, length - written);
      audio_offset_ = offset;
      return platform::kAudioOk;
    }
    const int count = static_cast<int>(std::min<unsigned int>(static_cast<unsigned>(available - offset), length - written));
    if (audio_frame_ready_) {
      std::memcpy(out + written, audio_decoder_->GetDecodedFrame() + offset, static_cast<size_t>(count));
    } else {
      std::memset(out + written, 0, static_cast<size_t>(count));
    }
    offset += count;
    written += static_cast<unsigned int>(count);
    audio_offset_ = offset;
    if (written >= length) return platform::kAudioOk;
  }
}

void RenderThread::ReleaseAudio() {
  if (audio_system_ && audio_stream_ != nullptr) audio_system_->ReleaseSound(audio_stream_);
  if (audio_system_) audio_system_->Close();
  audio_system_.reset();
  audio_stream_ = nullptr;
  audio_channel_ = nullptr;
}
