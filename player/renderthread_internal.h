// What the render thread's source files share: the one live thread, the
// translation context of its messages, and the polls that the run loop and
// the seek both use. For player/renderthread*.cpp only.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <chrono>

class RenderThread;

namespace renderthread_internal {

// The one live render thread: set by the constructor, cleared by the
// destructor. The read callback feeds no other.
extern std::atomic<RenderThread*> render_thread;

inline constexpr std::chrono::milliseconds kFirstDataPoll{2};  // the first wait for data: a local file fills the read-ahead in a few ms
inline constexpr std::chrono::milliseconds kPlayingPoll{5};    // playing loop, video data not ready

inline QString Tr(const char* text) { return QCoreApplication::translate("RenderThread", text); }

}  // namespace renderthread_internal
