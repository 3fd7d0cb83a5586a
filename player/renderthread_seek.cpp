// The render thread's seeks, frame steps and the video decoding they share
// with playing: which picture the decoder holds (a decoder with a frame
// delay gives an earlier packet's picture), previews, and the packets passed
// over after the sound was moved. Render thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/ddmodule_wrapper.h"
#include "common/warning_severity.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"
#include "player/movieclock.h"
#include "player/render_thread_owner.h"
#include "player/renderthread.h"
#include "player/renderthread_internal.h"

using namespace std::chrono_literals;
using namespace renderthread_internal;

namespace {

// How often a settling seek reads a clock given by SetClockSource again
// (it may be moved by hand and gives no word of it).
constexpr auto kSettleSlice = 5ms;
constexpr qint64 kSettleMs = 200;  // a burst of seeks is carried out 200 ms after its last target
// A forward step decodes on from the picture on screen up to this far
// ahead (ms); further on, decoding from the key frame before the target is
// likely to be shorter.
constexpr unsigned kStepOnMaxMs = 2000;

}  // namespace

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
  // The wait ends on a new target (a seek wakes state_changed_) or
  // kSettleMs after the last one, on clock_source_.
  {
    std::unique_lock lock(state_mutex_);
    while (current_time_ms_ != target) {
      const qint64 since_mark = clock_source_() - seek_mark_ms_;  // ms
      if (since_mark >= kSettleMs) break;
      // The steady clock is waited on for the time left. A clock set by
      // SetClockSource may be moved by hand without a word, so it is read
      // again after each slice: the slice only sets how soon a move is seen.
      const auto wait = clock_injected_ ? kSettleSlice : std::chrono::milliseconds(kSettleMs - since_mark);
      if (!state_changed_.wait_for(lock, wait, [&] { return seek_target_ms_ != target; })) continue;
      target = seek_target_ms_;
      show = show_seek_frames_;
      // This seek takes the newer one up.
      if (requested_state_ == current_state_) requested_state_ = next;
      if (show) {
        // The preview takes decoder_mutex_; the commands go on meanwhile.
        lock.unlock();
        ShowFrameAt(target);
        lock.lock();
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
      // out now, and is shown at its own time like any other. One without a
      // delay holds nothing back, and draining it would only drop the picture
      // it has, which a thread that came late has not shown yet.
      if (!stream_drained_ && decoded_count_ > 0) {
        stream_drained_ = true;
        if (video_decoder_->GetFrameDelay() > 0 && video_decoder_->Flush()) {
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
  const auto* picture = reinterpret_cast<const unsigned char*>(video_decoder_->GetDecodedFrame());
  TellOwner([picture](RenderThreadOwner* owner) { owner->DisplayFrame(picture); });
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
