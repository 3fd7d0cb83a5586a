// A clock in ms that the test moves by hand, for code that takes a
// MillisecondClock (common/clock.h). Any thread may read it.
#pragma once

#include <QtGlobal>

#include <atomic>

#include "common/clock.h"

class ManualClock {
 public:
  explicit ManualClock(qint64 start_ms = 1000) : now_(start_ms) {}
  void Advance(qint64 ms) { now_ += ms; }
  qint64 Now() const { return now_; }
  // Reads this clock; the clock must outlive what holds the function.
  MillisecondClock Function() {
    return [this] { return now_.load(); };
  }

 private:
  std::atomic<qint64> now_;
};
