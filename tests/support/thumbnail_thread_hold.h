// Holds one thumbnail thread in the middle of its work, as a debugger that
// stops one thread, or a busy machine that never gives it the CPU, would:
// while a ThumbnailThreadHold lives, the first thumbnail thread that is about
// to decode a request waits there until Release(); every other thread passes.
// If nothing releases it, the hold lets go by itself after a generous bound,
// so that a player that waits for the held thread fails its test instead of
// hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "player/thumbnailthread.h"
#include "tests/support/wait.h"

class ThumbnailThreadHold {
 public:
  ThumbnailThreadHold() {
    {
      std::lock_guard lock(state().mutex);
      state().held_thread = 0;
      state().released = false;
      state().gave_up = false;
    }
    ThumbnailThread::SetBeforeDecodeHook(&Hook);
  }
  ~ThumbnailThreadHold() {
    Release();
    ThumbnailThread::SetBeforeDecodeHook(nullptr);
  }
  ThumbnailThreadHold(const ThumbnailThreadHold&) = delete;
  ThumbnailThreadHold& operator=(const ThumbnailThreadHold&) = delete;

  // A thread waits in the hold now.
  bool holding() const {
    std::lock_guard lock(state().mutex);
    return state().held_thread != 0 && !state().released;
  }
  // The kernel id of the thread that was held, 0 before one was.
  int held_thread() const {
    std::lock_guard lock(state().mutex);
    return state().held_thread;
  }
  // The bound ran out before Release: the test was stuck behind the thread.
  bool gave_up() const {
    std::lock_guard lock(state().mutex);
    return state().gave_up;
  }
  void Release() {
    {
      std::lock_guard lock(state().mutex);
      state().released = true;
    }
    state().changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;  // guards the rest
    std::condition_variable changed;
    int held_thread = 0;  // kernel id
    bool released = false;
    bool gave_up = false;
  };
  static State& state() {
    static State s;
    return s;
  }

  // On a thumbnail thread.
  static void Hook() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (s.held_thread != 0 || s.released) return;
    s.held_thread = static_cast<int>(gettid());
    const bool released =
        s.changed.wait_for(lock, std::chrono::milliseconds(2 * kWaitForMs), [&s] { return s.released; });
    if (!released) {
      s.gave_up = true;
      s.released = true;
    }
  }
};
