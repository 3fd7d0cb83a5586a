#include "player/movieclock.h"

#include <cmath>

MovieClock::MovieClock(unsigned length_ms) : length_ms_(length_ms) {}

void MovieClock::Fold() {
  if (timer_.isValid()) {
    const qint64 elapsed = timer_.restart();  // ms
    time_ms_ += static_cast<int>(std::trunc(static_cast<double>(elapsed) * rate_));
  } else {
    timer_.start();
  }
  if (static_cast<unsigned>(time_ms_) > length_ms_) time_ms_ = static_cast<int>(length_ms_);
}

void MovieClock::SetTime(int ms) {
  time_ms_ = ms;
  timer_.start();
}

void MovieClock::Start(double rate) {
  if (first_start_) {
    if (playing_) qFatal("ASSERT: \"!playing_\" in MovieClock::Start");
    first_start_ = false;
    playing_ = true;
    timer_.start();
  } else if (playing_) {
    Fold();
  } else {
    playing_ = true;
    timer_.start();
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
