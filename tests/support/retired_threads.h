// For tests that play movies in objects which let their threads go without a
// wait (the video widget's render thread, the thumbnail cache's thread):
// declared after the movies and before those objects, a RetiredThreadsEnd
// runs between their ends as the scope closes, and waits until every thread
// let go has ended and what it used has been released, so the movies go
// last, as the player's own do.
#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

#include "common/thread_reaper.h"
#include "tests/support/wait.h"

class RetiredThreadsEnd {
 public:
  RetiredThreadsEnd() = default;
  RetiredThreadsEnd(const RetiredThreadsEnd&) = delete;
  RetiredThreadsEnd& operator=(const RetiredThreadsEnd&) = delete;
  ~RetiredThreadsEnd() {
    if (!ThreadReaper::Instance()->Drain(QDeadlineTimer(kWaitForMs))) {
      qFatal("threads let go without a wait did not end within %d ms", kWaitForMs);
    }
  }
};
