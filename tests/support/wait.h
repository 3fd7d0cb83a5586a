// Waiting in a test for something that another thread does: `done` is polled
// until it holds. The bound only keeps a broken test from hanging; no test
// judges timing by it. False on time-out.
#pragma once

#include <chrono>
#include <thread>

template <typename F>
bool WaitFor(F done, int timeout_ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
