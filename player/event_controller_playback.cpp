// The event controller's playback commands: play and pause, steps and
// seeks, fast forward and rewind (emulated by repeated seeks where the video
// area cannot play at that rate), the volume, the loop, and dragging the seek
// slider.
#include "player/event_controller.h"

#include <QList>

#include "player/controlpane.h"
#include "player/maclinux/mactriangleslider.h"
#include "player/mainwindow.h"
#include "player/seekslider.h"
#include "player/video_playing_interface.h"

namespace {

// Tick period of emulated fast forward and rewind.
constexpr int kRepeatedSeekInterval = 200;  // ms
// How long the play, pause and rate messages stay.
constexpr int kInfoMessageTimeout = 2000;   // ms
// Seek distances used by Forward and Back while playing: 30 s ahead, 7 s back.
constexpr qint64 kForwardStepMs = 30000;    // ms
constexpr qint64 kBackStepMs = 7000;        // ms
// Rates double up to this magnitude: 2, 4, …, 64 and -2, …, -64.
constexpr double kMaxRate = 64.0;

}  // namespace

// Stays 0 when the video cannot report a time.
qint64 EventController::CurrentTime() const {
  qint64 t = 0;
  Video()->GetCurrentTime(&t);
  return t;
}

bool EventController::AnySeekSliderDown() const {
  if (main_window_ == nullptr) return false;
  return main_window_->control_pane()->seek_slider_->isSliderDown() ||
         main_window_->full_screen_control_pane()->seek_slider_->isSliderDown();
}

void EventController::Play(bool display_info_message) {
  // The emulation's seeks run ahead of the picture, so it steps back 200*rate_ ms; at 8x that is
  // 1600 ms. A movie paused at or past its end restarts from 0.
  if (play_state_ == kStatePlaying && rate_ > 1) {
    // Fast forward was emulated: go back by the last step's overshoot.
    Seek(static_cast<int>(CurrentTime() - static_cast<qint64>(200 * rate_)));
  } else if (play_state_ == kStatePaused) {
    if (CurrentTime() >= duration_) Seek(0);
  }
  if (display_info_message) {
    ShowInfoMessage(tr("Play"), kInfoMessageTimeout);
  } else {
    ClearInfoMessage();
  }
  // The state must be playing before SetPlaybackRate, which only talks to the video while playing.
  play_state_ = kStatePlaying;
  SetPlaybackRate(1.0);
  UpdateUIControls();
}

void EventController::Pause(bool display_info_message) {
  // If the video refuses to pause, nothing else changes.
  if (!Video()->Pause()) return;
  if (display_info_message) {
    ShowInfoMessage(tr("Pause"), kInfoMessageTimeout);
  } else {
    ClearInfoMessage();
  }
  play_state_ = kStatePaused;
  SetPlaybackRate(1.0);
  UpdateUIControls();
}

void EventController::PauseOrPlayDelegator() {
  // Only normal-speed playing pauses. Any other rate, and any paused or buffering state, returns
  // to Play at 1x.
  if (play_state_ == kStatePlaying && rate_ == 1.0) {
    Pause(true);
  } else {
    Play(true);
  }
}

void EventController::ForwardDelegator() {
  // Paused steps one frame; otherwise FastForward, which itself acts only while playing.
  if (play_state_ == kStatePaused) {
    Forward();
  } else {
    FastForward();
  }
}

void EventController::BackDelegator() {
  if (play_state_ == kStatePaused) {
    Back();
  } else {
    Rewind();
  }
}

void EventController::Forward() {
  // Paused or buffering steps one frame; otherwise it seeks 30 s ahead, for example from 10000 ms
  // to 40000 ms.
  if (play_state_ == kStatePaused || play_state_ == kStateBuffering) {
    IncrementFrame();
  } else {
    Seek(static_cast<int>(CurrentTime() + kForwardStepMs));
  }
}

void EventController::Back() {
  if (play_state_ == kStatePaused || play_state_ == kStateBuffering) {
    DecrementFrame();
  } else {
    Seek(static_cast<int>(CurrentTime() - kBackStepMs));
  }
}

void EventController::IncrementFrame() {
  Video()->StepForward();
  WakeSeekBarTimer();
}

void EventController::DecrementFrame() {
  Video()->StepBackward();
  WakeSeekBarTimer();
}

void EventController::GotoFirstFrame() { Seek(0); }

// The last frame is taken as 1 ms before duration_.
void EventController::GotoLastFrame() { Seek(static_cast<int>(duration_ - 1)); }

void EventController::Seek(int time) {
  // The panes' sliders follow the new time without seeking once more.
  QList<SeekSlider*> reconnect;
  // Setting a slider's value emits valueChanged, which would re-enter Seek. The connection is
  // dropped first and restored only for sliders that had it.
  if (main_window_ != nullptr) {
    for (ControlPane* pane : {main_window_->control_pane(), main_window_->full_screen_control_pane()}) {
      if (disconnect(pane->seek_slider_, &QAbstractSlider::valueChanged, this,
                     &EventController::Seek)) {
        reconnect.append(pane->seek_slider_);
      }
    }
  }
  Video()->Seek(static_cast<qint64>(time));
  if (main_window_ != nullptr) {
    main_window_->control_pane()->SetCurrentTime(time);
    main_window_->full_screen_control_pane()->SetCurrentTime(time);
  }
  for (SeekSlider* slider : reconnect) {
    connect(slider, &QAbstractSlider::valueChanged, this, &EventController::Seek);
  }
  // Gives RepeatedSeekTimeout its starting point, so emulation continues from a manual seek.
  last_seek_time_ = time;
  last_seek_clock_ = clock_();
  WakeSeekBarTimer();
}

void EventController::SeekAndPlay(int time) {
  Seek(time);
  // A paused movie resumes playing; buffering or playing states are left as they are.
  if (play_state_ == kStatePaused) Play(false);
}

void EventController::FastForward() {
  // Acts only while playing below 64x. Any rate that is not positive restarts at 2, so -4 becomes
  // 2, and 2 becomes 4.
  if (!(rate_ < kMaxRate && play_state_ == kStatePlaying)) return;
  if (!Video()->Pause()) return;
  SetPlaybackRate(rate_ > 0 ? 2 * rate_ : 2.0);
  UpdateRateMessage();
}

void EventController::Rewind() {
  // Any positive rate switches to -2; a negative rate doubles, so -2 becomes -4.
  if (!(rate_ > -kMaxRate && play_state_ == kStatePlaying)) return;
  if (!Video()->Pause()) return;
  SetPlaybackRate(rate_ < 0 ? 2 * rate_ : -2.0);
  UpdateRateMessage();
}

void EventController::UpdateRateMessage() {
  // Truncates the rate for the label: 8.0 shows as "Fast Forward 8X".
  const int magnitude = static_cast<int>(rate_ < 0 ? -rate_ : rate_);
  ShowInfoMessage(rate_ > 0 ? tr("Fast Forward %1X").arg(magnitude)
                            : tr("Rewind %1X").arg(magnitude),
                  kInfoMessageTimeout);
}

// rate_ is always stored but reaches the video only while playing. Emulation starts when the video
// lacks native fast forward or reverse for this rate. Once emulating, only a return to 1.0 ends
// it; any other rate just changes the step of the next tick.
void EventController::SetPlaybackRate(double rate) {
  rate_ = rate;
  if (play_state_ != kStatePlaying) return;
  VideoPlayingInterface* video = Video();
  const bool emulated =
      (rate > 1 && !video->SupportsFastForward()) || (rate < 0 && !video->SupportsReverse());
  if (emulated && !repeated_seek_active_) {
    video->Pause();
    last_seek_clock_ = clock_();
    last_seek_time_ = CurrentTime();
    repeated_seek_active_ = true;
    // The first step runs at once rather than after a 200 ms wait.
    RepeatedSeekTimeout();
  } else if (rate == 1.0 || !repeated_seek_active_) {
    repeated_seek_timer_.stop();
    repeated_seek_active_ = false;
    video->Play(rate);
  }
  UpdateUIControls();
}

void EventController::RepeatedSeekTimeout() {
  if (!repeated_seek_active_ || play_state_ != kStatePlaying) return;
  const qint64 now = clock_();
  // Advances by wall time times rate: 200 ms at 8x adds 1600 ms, and at -4x subtracts 800 ms.
  last_seek_time_ += static_cast<qint64>(static_cast<double>(now - last_seek_clock_) * rate_);
  if (last_seek_time_ < 0) {
    last_seek_time_ = 0;
    repeated_seek_active_ = false;
    // Pause leaves the state paused, so the next tick returns at the top and the emulation ends.
    Pause(false);
  }
  if (last_seek_time_ >= duration_) {
    last_seek_time_ = duration_;
    repeated_seek_active_ = false;
    Pause(false);
  }
  // While a slider is held the seek is skipped, but the clock and timer still advance.
  if (!AnySeekSliderDown()) Seek(static_cast<int>(last_seek_time_));
  last_seek_clock_ = clock_();
  repeated_seek_timer_.start(kRepeatedSeekInterval);
}

void EventController::SetVolume(int percent) {
  // Clamped to 0–100. last_volume_ changes only when a real video interface exists.
  const int value = qBound(0, percent, 100);
  if (main_window_ != nullptr && main_window_->VideoInterface() != nullptr) {
    main_window_->VideoInterface()->SetVolume(value);
    last_volume_ = value;
  }
  if (main_window_ == nullptr) return;
  for (ControlPane* pane : {main_window_->control_pane(), main_window_->full_screen_control_pane()}) {
    const bool connected = disconnect(pane->volume_slider_, &QAbstractSlider::valueChanged, this,
                                      &EventController::SetVolume);
    pane->SetVolume(value);
    if (connected) {
      connect(pane->volume_slider_, &QAbstractSlider::valueChanged, this,
              &EventController::SetVolume);
    }
  }
}

// Steps of 2; SetVolume clamps the result, so 99 + 2 gives 100.
void EventController::IncrementVolume() { SetVolume(last_volume_ + 2); }

void EventController::DecrementVolume() { SetVolume(last_volume_ - 2); }

void EventController::MuteVolume() {
  // Saves the current volume before muting; at 0, restores the saved one.
  if (last_volume_ > 0) {
    muted_volume_ = last_volume_;
    SetVolume(0);
  } else {
    SetVolume(muted_volume_);
  }
}

// Mirrors the action's check, which CheckEndOfMovie reads.
void EventController::Loop() { loop_ = loop_action_->isChecked(); }

void EventController::SeekSliderDraggingStarted() {
  // Remembers whether the movie was moving, so the drag can resume it. Pausing during the drag
  // stops playback from fighting the slider's seeks.
  resume_after_drag_ = play_state_ == kStateBuffering || play_state_ == kStatePlaying;
  Video()->Pause();
}

void EventController::SeekSliderDraggingStopped() {
  // Resumes at 1x as playing, even if buffering was interrupted.
  if (resume_after_drag_) Play(false);
}
