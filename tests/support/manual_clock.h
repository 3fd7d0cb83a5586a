// A clock in ms that the test moves by hand, for code that takes a
// MillisecondClock (common/clock.h). Any thread may read it. It counts the
// reads made through Function(), so that a test can wait until the code
// under test has looked at the clock again after a move (a loop that waits
// for a time has then seen that time and acted on it, or not).
#pragma once

#include <QtGlobal>

#include <atomic>

#include "common/clock.h"

class ManualClock {
 public:
  explicit ManualClock(qint64 start_ms = 1000) : now_(start_ms) {}
  void Advance(qint64 ms) { now_ += ms; }
  qint64 Now() const { return now_; }
  // Reads made through Function() so far.
  qint64 Reads() const { return reads_; }
  // Reads this clock; the clock must outlive what holds the function.
  MillisecondClock Function() {
    return [this] {
      // Counted before the read, so that a read counted after a move
      // returns the moved time.
      reads_++;
      return now_.load();
    };
  }

 private:
  std::atomic<qint64> now_;
  std::atomic<qint64> reads_{0};
};
