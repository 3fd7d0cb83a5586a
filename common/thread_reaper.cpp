#include "common/thread_reaper.h"

#include <QThread>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

constexpr int kFirstTailCheckMs = 1;   // ms
constexpr int kMaxTailCheckMs = 200;   // ms
// Looks at an ended thread whose end is not noted before it goes anyway:
// about 1.5 s with the tail checks' growing pauses.
constexpr int kUnnotedLooks = 12;

// Runs one teardown and ends.
class DisposalThread : public QThread {
 public:
  explicit DisposalThread(std::function<void()> work) {
    setObjectName(QStringLiteral("Disposal"));
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
  }

 protected:
  void run() override {
    std::function<void()> work;
    {
      // Hands the work over with an ordering the race detector sees too.
      std::lock_guard lock(mutex_);
      work = std::move(work_);
    }
    work();
  }

 private:
  std::mutex mutex_;
  std::function<void()> work_;  // under mutex_
};

}  // namespace

ThreadReaper* ThreadReaper::Instance() {
  static ThreadReaper* instance = new ThreadReaper;  // never deleted
  return instance;
}

ThreadReaper::ThreadReaper() : QObject(nullptr) {
  tail_timer_.setSingleShot(true);
  connect(&tail_timer_, &QTimer::timeout, this, &ThreadReaper::Reap);
  connect(this, &ThreadReaper::EndNoted, this, &ThreadReaper::Reap, Qt::QueuedConnection);
}

void ThreadReaper::Retire(QThread* thread, const void* uses) {
  if (thread == nullptr) return;
  Watch(thread, uses, /*about_to_start=*/false);
  // Looked at from the event loop, never here: once its finished signal
  // comes round, or soon for one that had ended or never started.
  if (retired_.back().thread == thread && retired_.back().done_before) tail_timer_.start(0);
}

void ThreadReaper::Watch(QThread* thread, const void* uses, bool about_to_start) {
  const bool known = std::any_of(retired_.cbegin(), retired_.cend(),
                                 [thread](const Retired& r) { return r.thread == thread; });
  if (known) return;
  // The note comes last of what the emission runs: nothing of the thread's
  // own code runs after it. It also asks for the look that follows.
  connect(thread, &QThread::finished, this, &ThreadReaper::NoteEnded, Qt::DirectConnection);
  // Asked after the connection: a thread that runs now notes its end.
  const bool runs = about_to_start || thread->isRunning();
  retired_.push_back({thread, uses, !runs});
}

void ThreadReaper::NoteEnded() {
  {
    std::lock_guard lock(ended_mutex_);
    ended_.push_back(QThread::currentThread());
  }
  // After the note: the look finds it.
  emit EndNoted(QPrivateSignal());
}

void ThreadReaper::Dispose(std::function<void()> work, const void* uses) {
  if (!work) return;
  auto* thread = new DisposalThread(std::move(work));
  // Watched before it starts: its end cannot come first.
  Watch(thread, uses, /*about_to_start=*/true);
  thread->start();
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

bool ThreadReaper::TakeNotedEnds() {
  if (!ended_mutex_.try_lock()) return false;
  said_finished_.insert(said_finished_.end(), ended_.cbegin(), ended_.cend());
  ended_.clear();
  ended_mutex_.unlock();
  return true;
}

void ThreadReaper::Reap() {
  if (reaping_) {
    reap_again_ = true;
    return;
  }
  reaping_ = true;
  bool ending = false;  // a retired thread has not ended yet
  do {
    reap_again_ = false;
    ending = false;
    const size_t noted_before = said_finished_.size();
    if (!TakeNotedEnds()) ending = true;
    // A thread that has just said finished ends in a moment: looked at again
    // soon, not after the pause grown while it still ran.
    if (said_finished_.size() > noted_before) tail_check_ms_ = 0;
    for (size_t i = 0; i < retired_.size();) {
      QThread* thread = retired_[i].thread;
      // Does not block: the deadline is now. True once the thread has ended,
      // or when it never started.
      if (!thread->wait(QDeadlineTimer(0))) {
        // Looked at again whether or not its end will be noted: one handed
        // over while Qt was finishing it said finished before it was
        // watched, and no note of it comes.
        ending = true;
        ++i;
        continue;
      }
      // A thread that ran when it was handed over is deleted only once its
      // end is noted: it noted it before it ended, but perhaps after the
      // last look. A thread that ends now holds the mutex for a moment: then
      // the tail check comes back soon.
      auto said = std::find(said_finished_.begin(), said_finished_.end(), thread);
      if (said == said_finished_.end() && !retired_[i].done_before) {
        if (TakeNotedEnds()) said = std::find(said_finished_.begin(), said_finished_.end(), thread);
        // A note that does not come (signals of the thread blocked) holds
        // it back for a few looks only.
        if (said == said_finished_.end() && ++retired_[i].unnoted_looks < kUnnotedLooks) {
          ending = true;
          ++i;
          continue;
        }
      }
      if (said != said_finished_.end()) said_finished_.erase(said);
      retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
      delete thread;  // may retire threads of its own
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
