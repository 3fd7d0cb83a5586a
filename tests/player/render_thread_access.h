// Looks inside a render thread, for the tests (a friend of RenderThread).
#pragma once

#include <mutex>

#include "platform/audio_engine.h"
#include "player/renderthread.h"

struct RenderThreadTestAccess {
  // At rest: in `state` with no request pending. A request that was just
  // made shows here at once, while current_state() still shows the state
  // the thread has not yet left.
  static bool Idle(RenderThread& t, RenderThread::State state) {
    std::lock_guard lock(t.state_mutex_);
    return t.current_state_ == state && t.requested_state_ == state;
  }
  // The destructor has asked the thread to end.
  static bool QuitRequested(RenderThread& t) {
    std::lock_guard lock(t.state_mutex_);
    return t.requested_state_ == RenderThread::QUITTING;
  }
  // The sound channel's own position, ms; false for a movie played
  // without sound or before its channel is set up.
  static bool SoundPosition(RenderThread& t, unsigned* ms) {
    platform::AudioChannel* channel = nullptr;
    {
      std::lock_guard lock(t.state_mutex_);
      if (!t.volume_applied_) return false;
      channel = t.audio_channel_;
    }
    return channel->GetPosition(ms) == platform::kAudioOk;
  }
  static int ReadPcm(RenderThread& t, void* buffer, unsigned length) { return t.ReadPcm(buffer, length); }
};
