// The event controller's seek-bar timer, every 200 ms while a movie is
// loaded: the panes follow the playing position and the download's progress;
// playback waits while too little lies downloaded ahead and resumes once the
// rest can play through; a download that failed for good is reported once;
// the end of the movie pauses or loops.
#include "player/event_controller.h"

#include <QList>

#include "common/warning_severity.h"
#include "moviefileparser/moviefile.h"
#include "player/controlpane.h"
#include "player/event_controller_internal.h"
#include "player/mainwindow.h"
#include "player/seekslider.h"
#include "player/video_playing_interface.h"

using event_controller_internal::RaiseWarning;

namespace {

constexpr qint64 kBufferAheadMs = 2000;      // ms of movie that must lie downloaded ahead
constexpr quint32 kPlainBufferingMs = 5000;  // ms of "Buffering..." before the estimate shows

}  // namespace

void EventController::UpdateSeekBarTimeout() {
  const qint64 t = CurrentTime();
  MovieFile* movie = LoadedMovieFile();
  if (movie != nullptr && !download_failure_shown_) {
    // A download that ended for good while the movie plays says why, once;
    // what arrived stays playable.
    const QString failure = movie->GetDownloadFailure();
    if (!failure.isNull()) {
      download_failure_shown_ = true;
      // Nothing more arrives: waiting for it would show the buffering text
      // for ever. The picture stays as it is, paused.
      if (play_state_ == kStateBuffering) StopWaitingForDownload();
      RaiseWarning(kSeverityCaution, failure);
    }
  }
  const QList<quint32> bounds = movie != nullptr ? movie->GetSegmentBoundaries() : QList<quint32>();
  bool changed = false;  // the panes were given another position or other stretches
  if (main_window_ != nullptr) {
    // Only what changed is handed on: a paused player repaints nothing, and
    // its tick stays cheap.
    for (ControlPane* pane : {main_window_->control_pane(), main_window_->full_screen_control_pane()}) {
      if (pane->current_time() != t) {
        changed = true;
        const bool connected = disconnect(pane->seek_slider_, &QAbstractSlider::valueChanged, this,
                                          &EventController::Seek);
        pane->SetCurrentTime(t);
        if (connected) {
          connect(pane->seek_slider_, &QAbstractSlider::valueChanged, this, &EventController::Seek);
        }
      }
      if (pane->seek_slider_->progress() != bounds) {
        changed = true;
        pane->seek_slider_->setProgress(bounds);
      }
    }
  }

  // Paused on a movie that has arrived whole (or will get no more), nothing
  // moves but by the user's commands, and each of those wakes the timer again
  // (WakeSeekBarTimer, UpdateUIControls). Until then it rests: a paused
  // player is not woken 5 times a second for nothing.
  if (play_state_ == kStatePaused && !changed && movie != nullptr &&
      (download_failure_shown_ || movie->IsComplete())) {
    seek_bar_timer_.stop();
    return;
  }

  if (play_state_ == kStatePlaying && movie != nullptr && !movie->IsComplete()) {
    qint64 limit = 0;  // end of the downloaded stretch that holds t
    for (qsizetype i = 0; i + 1 < bounds.size(); i += 2) {
      if (bounds[i] <= t && t < bounds[i + 1]) {
        limit = bounds[i + 1];
        break;
      }
    }
    // Nothing is missing when the stretch reaches the movie's end.
    const bool reaches_end = limit >= static_cast<qint64>(movie->GetMovieLength());
    if (!reaches_end && limit < t + kBufferAheadMs && t + kBufferAheadMs < duration_) {
      if (download_failure_shown_) {
        // The rest will never arrive: stop where the download ended.
        StopWaitingForDownload();
      } else {
        download_estimator_.Start(movie, static_cast<quint32>(t));
        Pause(false);
        play_state_ = kStateBuffering;
      }
    }
  }

  if (play_state_ == kStateBuffering) {
    const quint32 wait = download_estimator_.EstimateWaitMs();
    if (wait == 0) {
      Play(true);
    } else if (download_estimator_.GetElapsedMs() < kPlainBufferingMs) {
      ShowInfoMessage(tr("Buffering..."));
    } else {
      ShowInfoMessage(tr("Buffering... (Uninterrupted playback starting in %1)")
                          .arg(FormatWaitDuration(wait)));
    }
  }

  if (play_state_ == kStatePlaying) CheckEndOfMovie();
}

void EventController::StopWaitingForDownload() {
  Video()->Pause();
  play_state_ = kStatePaused;
  SetPlaybackRate(1.0);
  ClearInfoMessage();
  UpdateUIControls();
}

void EventController::CheckEndOfMovie() {
  const qint64 t = CurrentTime();
  bool at_end = t >= duration_;
  if (rate_ > 1 && loop_ && t >= duration_ - static_cast<qint64>(200 * rate_)) at_end = true;
  if (!at_end || AnySeekSliderDown()) return;
  Pause(false);
  if (loop_) Play(false);
}
