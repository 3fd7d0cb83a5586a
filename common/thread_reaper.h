// Threads that the GUI thread has told to end and does not wait for.
//
// A worker that can be slow to end (one at the lowest priority on a busy
// machine, one inside a disk or network call) is never waited for on the GUI
// thread: its owner tells it to end and hands it over here. Once it has ended
// it is deleted here. What it may still be using is named by a key (any
// pointer that stands for it, usually the movie file it reads), and whatever
// its owner would have freed with it waits, through WhenUnused, until every
// retired thread that uses that key has ended. A teardown that itself waits
// for threads (deleting a movie file stops its downloads) goes to Dispose,
// which runs it on a thread of its own.
//
// GUI thread only. The one instance is made on first use and never deleted:
// what is still held when the process exits stays reachable from here, so it
// is neither freed under a thread that still runs nor reported as a leak.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <mutex>
#include <vector>

class QThread;

class ThreadReaper : public QObject {
  Q_OBJECT

 public:
  static ThreadReaper* Instance();

  // Takes over `thread`, which is told to end right after (or has ended, or
  // has never been started). It is deleted once it has ended; until then
  // `uses` (may be null) counts as in use. Never blocks, and deletes
  // nothing before control is back in the event loop (or in Drain), so the
  // caller may tell the thread to end after this: handing it over first lets
  // its end be noted, which orders what it did before its deletion for the
  // race detector too.
  void Retire(QThread* thread, const void* uses = nullptr);
  // Runs `work` (a teardown that may wait: a destructor that stops threads
  // of its own) on a thread of its own, retired at once under `uses`. Never
  // blocks.
  void Dispose(std::function<void()> work, const void* uses = nullptr);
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
  // Internal: a thread noted its end (emitted on that thread).
  void EndNoted(QPrivateSignal);

 private:
  ThreadReaper();

  struct Retired {
    QThread* thread;
    const void* uses;
    // It did not run when it was handed over (it had ended, had never
    // started, or was past its finished signal): no end of it will be noted.
    bool done_before;
    // Looks that found it ended and its end not noted yet.
    int unnoted_looks = 0;
  };
  struct Release {
    const void* key;
    std::function<void()> release;
  };

  // Starts watching `thread` for its end. `about_to_start`: it is started
  // right after, so its end will be noted.
  void Watch(QThread* thread, const void* uses, bool about_to_start);
  // On the ending thread, as it emits finished: notes that it said so,
  // under ended_mutex_, so that what it did is ordered before its deletion
  // for the race detector too.
  void NoteEnded();
  // Moves the ends noted since into said_finished_; false when an ending
  // thread holds ended_mutex_ at the moment.
  bool TakeNotedEnds();
  // Deletes the retired threads that have ended and runs the releases they
  // held back. Safe to re-enter (a release may retire a thread of its own).
  void Reap();
  void ScheduleTailCheck();

  std::vector<Retired> retired_;
  std::vector<Release> releases_;
  // Retired threads that said finished since Reap last looked. Held for a
  // moment by ending threads, which may be of the lowest priority: Reap only
  // tries it, and looks again a little later when it is taken.
  std::mutex ended_mutex_;
  std::vector<QThread*> ended_;  // ended_mutex_
  std::vector<QThread*> said_finished_;  // GUI thread: taken from ended_
  bool reaping_ = false;
  bool reap_again_ = false;
  // While a retired thread has not ended it is looked at again after this
  // pause: a thread that said finished still runs Qt's last steps for a
  // moment, and one handed over during those steps notes no end at all. ms,
  // from 1 after each noted end, doubled up to kMaxTailCheckMs.
  int tail_check_ms_ = 0;
  QTimer tail_timer_;
};
