/*
 * Keeps the clock by folding the steady time elapsed since fold_at_ms_, scaled by the rate, into
 * time_ms_ whenever the clock is read, paused or restarted.
 */
#include "player/movieclock.h"

#include <cmath>
#include <utility>

MovieClock::MovieClock(unsigned length_ms, MillisecondClock now) : now_(std::move(now)), length_ms_(length_ms) {}

void MovieClock::Fold() {
  if (fold_at_ms_ >= 0) {
    const qint64 now = now_();
    const qint64 elapsed = now - fold_at_ms_;  // ms
    fold_at_ms_ = now;
    // For example, 400 ms elapsed at rate 0.5 adds 200, and trunc drops any fraction.
    time_ms_ += static_cast<int>(std::trunc(static_cast<double>(elapsed) * rate_));
  } else {
    Restart();
  }
  if (static_cast<unsigned>(time_ms_) > length_ms_) time_ms_ = static_cast<int>(length_ms_);
}

void MovieClock::SetTime(int ms) {
  time_ms_ = ms;
  Restart();
}

void MovieClock::Start(double rate) {
  if (first_start_) {
    if (playing_) qFatal("ASSERT: \"!playing_\" in MovieClock::Start");
    first_start_ = false;
    playing_ = true;
    Restart();
  } else if (playing_) {
    // Time already run is folded at the old rate before rate_ changes.
    Fold();
  } else {
    playing_ = true;
    Restart();
  }
  rate_ = rate;
  Fold();
}

void MovieClock::Pause() {
  if (!playing_) return;
  Fold();
  playing_ = false;
}

int MovieClock::GetTime() {
  if (playing_) Fold();
  return time_ms_;
}
