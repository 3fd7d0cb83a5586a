// Threads that the GUI thread has told to end and does not wait for.
//
// A worker that can be slow to end (one at the lowest priority on a busy
// machine, one inside a disk or network call) is never waited for on the GUI
// thread: its owner tells it to end and hands it over here. Once it has ended
// it is deleted here. What it may still be using is named by a key (any
// pointer that stands for it, usually the movie file it reads), and whatever
// its owner would have freed with it waits, through WhenUnused, until every
// retired thread that uses that key has ended.
//
// GUI thread only. The one instance is made on first use and never deleted:
// what is still held when the process exits stays reachable from here, so it
// is neither freed under a thread that still runs nor reported as a leak.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

class ThreadReaper : public QObject {
  Q_OBJECT

 public:
  static ThreadReaper* Instance();

  // Takes over `thread`, which has been told to end (or has never been
  // started). It is deleted once it has ended; until then `uses` (may be
  // null) counts as in use. Never blocks.
  void Retire(QThread* thread, const void* uses = nullptr);
  // Runs `release` at once when no retired thread uses `key`, else right
  // after the last one that does has ended and been deleted. Releases that
  // wait run in the order they were given.
  void WhenUnused(const void* key, std::function<void()> release);
  bool InUse(const void* key) const;
  // Retired threads not deleted yet.
  int retired_count() const { return static_cast<int>(retired_.size()); }

  // At quit: waits until every retired thread has ended, or until the
  // deadline, deleting each and running what waited for it. True when none
  // is left; what is left stays held here.
  bool Drain(QDeadlineTimer deadline);

 signals:
  // A retired thread was deleted, and the releases that waited only for it
  // have run.
  void Reclaimed();

 private:
  ThreadReaper();

  struct Retired {
    QThread* thread;
    const void* uses;
    // Set by the thread itself as it emits finished: what it did is then
    // ordered before the deletion, for the race detector too.
    std::shared_ptr<std::atomic<bool>> ended;
  };
  struct Release {
    const void* key;
    std::function<void()> release;
  };

  // Deletes the retired threads that have ended and runs the releases they
  // held back. Safe to re-enter (a release may retire a thread of its own).
  void Reap();
  void ScheduleTailCheck();

  std::vector<Retired> retired_;
  std::vector<Release> releases_;
  bool reaping_ = false;
  bool reap_again_ = false;
  // A thread that said finished still runs Qt's last steps for a moment; it
  // is looked at again after this. ms, doubled up to kMaxTailCheckMs.
  int tail_check_ms_ = 0;
  QTimer tail_timer_;
};
