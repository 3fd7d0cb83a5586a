// Looks inside a render thread, for the tests (a friend of RenderThread).
#pragma once

#include <mutex>

#include "player/renderthread.h"

struct RenderThreadTestAccess {
  // At rest: in `state` with no request pending. A request that was just
  // made shows here at once, while current_state() still shows the state
  // the thread has not yet left.
  static bool Idle(RenderThread& t, RenderThread::State state) {
    std::lock_guard lock(t.state_mutex_);
    return t.current_state_ == state && t.requested_state_ == state;
  }
  static int ReadPcm(RenderThread& t, void* buffer, unsigned length) { return t.ReadPcm(buffer, length); }
};
