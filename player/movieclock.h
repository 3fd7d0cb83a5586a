// The movie clock of a movie played without sound: a stopwatch with a rate
// that never runs past the movie's length. Owned and used by the render
// thread alone; no locking.
#pragma once

#include <QtGlobal>

#include "common/clock.h"

class MovieClock {
 public:
  // now: the time it reads, ms; tests hand in one they set by hand.
  explicit MovieClock(unsigned length_ms, MillisecondClock now = SteadyMillisecondClock());

  // Moves the clock to ms; a running clock goes on from there.
  void SetTime(int ms);
  // Runs the clock at `rate` (1.0: real time) from where it stands.
  void Start(double rate);
  // Stops the clock where it stands.
  void Pause();
  // The clock's time, ms, at most the movie length.
  int GetTime();

 private:
  // Adds the time elapsed since the last fold to time_ms_.
  void Fold();
  // Restarts the measure of elapsed time from now.
  void Restart() { fold_at_ms_ = now_(); }

  MillisecondClock now_;
  int time_ms_ = 0;        // ms at the last fold
  unsigned length_ms_;     // ms
  double rate_ = 1.0;
  qint64 fold_at_ms_ = -1;  // now_() at the last fold; -1 until the first start
  bool playing_ = false;
  bool first_start_ = true;
};
