// Waiting in a test for something that another thread does: `done` is polled
// until it holds. The bound only keeps a broken test from hanging; no test
// judges timing by it. A passing wait returns as soon as `done` holds, so the
// bound is generous: long enough for a busy two-core machine running the
// sanitizer builds. False on time-out.
#pragma once

#include <chrono>
#include <thread>

// ms; the default bound of WaitFor, and the bound the tests give their
// Qt waits (QTest::qWaitFor, QTRY_*_WITH_TIMEOUT, QSignalSpy::wait) where
// a stalled run must not pass for a failure.
constexpr int kWaitForMs = 30000;

template <typename F>
bool WaitFor(F done, int timeout_ms = kWaitForMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
