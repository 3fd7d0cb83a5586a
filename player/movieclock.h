// The movie clock of a movie played without sound: a stopwatch with a rate
// that never runs past the movie's length. Owned and used by the render
// thread alone; no locking.
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

class MovieClock {
 public:
  explicit MovieClock(unsigned length_ms);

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

  int time_ms_ = 0;       // ms at the last fold
  unsigned length_ms_;    // ms
  double rate_ = 1.0;
  QElapsedTimer timer_;   // since the last fold; invalid until the first start
  bool playing_ = false;
  bool first_start_ = true;
};
