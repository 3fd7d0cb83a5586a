#include "common/thread_reaper.h"

#include <QThread>

#include <algorithm>
#include <utility>

namespace {

constexpr int kFirstTailCheckMs = 1;   // ms
constexpr int kMaxTailCheckMs = 200;   // ms

}  // namespace

ThreadReaper* ThreadReaper::Instance() {
  static ThreadReaper* instance = new ThreadReaper;  // never deleted
  return instance;
}

ThreadReaper::ThreadReaper() : QObject(nullptr) {
  tail_timer_.setSingleShot(true);
  connect(&tail_timer_, &QTimer::timeout, this, &ThreadReaper::Reap);
}

void ThreadReaper::Retire(QThread* thread, const void* uses) {
  if (thread == nullptr) return;
  const bool known = std::any_of(retired_.cbegin(), retired_.cend(),
                                 [thread](const Retired& r) { return r.thread == thread; });
  if (known) return;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Runs on the ending thread, in Qt's last steps after run() returned.
  connect(thread, &QThread::finished, this, [ended] { ended->store(true, std::memory_order_release); },
          Qt::DirectConnection);
  connect(thread, &QThread::finished, this, &ThreadReaper::Reap, Qt::QueuedConnection);
  retired_.push_back({thread, uses, std::move(ended)});
  // It may have ended already, or never have started.
  Reap();
}

void ThreadReaper::WhenUnused(const void* key, std::function<void()> release) {
  if (!release) return;
  if (!InUse(key)) {
    release();
    return;
  }
  releases_.push_back({key, std::move(release)});
}

bool ThreadReaper::InUse(const void* key) const {
  if (key == nullptr) return false;
  return std::any_of(retired_.cbegin(), retired_.cend(), [key](const Retired& r) { return r.uses == key; });
}

void ThreadReaper::Reap() {
  if (reaping_) {
    reap_again_ = true;
    return;
  }
  reaping_ = true;
  bool reclaimed = false;
  bool ending = false;  // a thread said finished but has not quite ended
  do {
    reap_again_ = false;
    ending = false;
    for (size_t i = 0; i < retired_.size();) {
      const bool said_finished = retired_[i].ended->load(std::memory_order_acquire);
      // Does not block: the deadline is now. True once the thread has ended,
      // or when it never started.
      if (!retired_[i].thread->wait(QDeadlineTimer(0))) {
        ending = ending || said_finished;
        ++i;
        continue;
      }
      QThread* thread = retired_[i].thread;
      retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
      delete thread;  // may retire threads of its own
      reclaimed = true;
    }
    for (size_t i = 0; i < releases_.size();) {
      if (InUse(releases_[i].key)) {
        ++i;
        continue;
      }
      std::function<void()> release = std::move(releases_[i].release);
      releases_.erase(releases_.begin() + static_cast<std::ptrdiff_t>(i));
      release();  // may retire threads or add releases
      reap_again_ = true;
    }
  } while (reap_again_);
  reaping_ = false;

  if (ending) {
    ScheduleTailCheck();
  } else {
    tail_check_ms_ = 0;
  }
  if (reclaimed) emit Reclaimed();
}

void ThreadReaper::ScheduleTailCheck() {
  tail_check_ms_ = tail_check_ms_ == 0 ? kFirstTailCheckMs : std::min(tail_check_ms_ * 2, kMaxTailCheckMs);
  tail_timer_.start(tail_check_ms_);
}

bool ThreadReaper::Drain(QDeadlineTimer deadline) {
  for (;;) {
    Reap();
    if (retired_.empty()) return true;
    // Waits for the oldest; the rest are looked at as the loop comes round.
    if (!retired_.front().thread->wait(deadline)) {
      Reap();
      return retired_.empty();
    }
  }
}
