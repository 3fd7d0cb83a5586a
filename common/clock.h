// Milliseconds of a steady clock, for the code that times things: the
// movie clock, the buffering estimate. Tests hand in their own to set the
// time by hand instead of sleeping.
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>

using MillisecondClock = std::function<qint64()>;

// ms since the first call in this process; any thread.
inline MillisecondClock SteadyMillisecondClock() {
  return [] {
    static const QElapsedTimer timer = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    return timer.elapsed();
  };
}
