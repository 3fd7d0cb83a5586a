// The reaper of threads let go without a wait: a thread is deleted only once
// it has ended, what it uses is released only after every thread using it
// has, and the end of the program waits a bounded time.
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "common/thread_reaper.h"
#include "tests/support/wait.h"

namespace {

// A worker that runs until the test lets it end.
class HeldThread : public QThread {
 public:
  ~HeldThread() override {
    Let();
    wait();
  }
  void Let() {
    {
      std::lock_guard lock(mutex_);
      let_ = true;
    }
    changed_.notify_all();
  }

 protected:
  void run() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return let_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool let_ = false;
};

}  // namespace

// A slow last step of a thread's finish: it goes on once the thread has
// been handed over. Connected by name, so that the finishing thread reads
// nothing of ours that is freed after it: the race detector does not see
// the order that Qt's wait gives.
class SlowLastStep : public QObject {
  Q_OBJECT

 public:
  QSemaphore handed_over;

 public slots:
  void Run() {
    handed_over.acquire();
    QThread::msleep(50);
  }
};

class TestThreadReaper : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(ThreadReaper::Instance()->Drain(QDeadlineTimer(kWaitForMs))); }

  // Each release waits for the threads that use its key, and only for them;
  // a thread is deleted once it has ended, never before.
  void releasesWaitForTheirThreads() {
    ThreadReaper* reaper = ThreadReaper::Instance();
    int movie_a = 0;  // keys: what the threads read
    int movie_b = 0;
    auto* a1 = new HeldThread;
    auto* a2 = new HeldThread;
    auto* b = new HeldThread;
    for (QThread* t : {static_cast<QThread*>(a1), static_cast<QThread*>(a2), static_cast<QThread*>(b)}) t->start();
    QPointer<QThread> p1(a1), p2(a2), pb(b);
    reaper->Retire(a1, &movie_a);
    reaper->Retire(a2, &movie_a);
    reaper->Retire(b, &movie_b);
    QCOMPARE(reaper->retired_count(), 3);

    QStringList released;
    reaper->WhenUnused(&movie_a, [&released] { released << "a"; });
    reaper->WhenUnused(&movie_b, [&released] { released << "b"; });
    reaper->WhenUnused(nullptr, [&released] { released << "nothing"; });
    QCOMPARE(released, QStringList{"nothing"});

    a1->Let();
    QTRY_VERIFY_WITH_TIMEOUT(p1.isNull(), kWaitForMs);
    QVERIFY(reaper->InUse(&movie_a));
    QCOMPARE(released, QStringList{"nothing"});
    b->Let();
    QTRY_COMPARE_WITH_TIMEOUT(released, (QStringList{"nothing", "b"}), kWaitForMs);
    QVERIFY(pb.isNull());
    QVERIFY(!p2.isNull());
    a2->Let();
    QTRY_COMPARE_WITH_TIMEOUT(released, (QStringList{"nothing", "b", "a"}), kWaitForMs);
    QVERIFY(p2.isNull());
    QCOMPARE(reaper->retired_count(), 0);
  }

  // A thread that never started, or has ended already, goes at once; a
  // release may retire a thread of its own, and what waits for that one
  // runs after it.
  void endedThreadsAndNestedReleases() {
    ThreadReaper* reaper = ThreadReaper::Instance();
    QPointer<QThread> never(new HeldThread);
    reaper->Retire(never);
    QVERIFY(!never.isNull());  // not before the event loop
    QTRY_VERIFY_WITH_TIMEOUT(never.isNull(), kWaitForMs);

    auto* ended = new HeldThread;
    ended->start();
    ended->Let();
    QVERIFY(ended->wait(kWaitForMs));
    QPointer<QThread> ended_ptr(ended);
    reaper->Retire(ended);
    QTRY_VERIFY_WITH_TIMEOUT(ended_ptr.isNull(), kWaitForMs);

    int file = 0;    // used by the outer thread
    int buffer = 0;  // used by the thread that freeing the file leaves behind
    auto* outer = new HeldThread;
    auto* inner = new HeldThread;
    outer->start();
    inner->start();
    QStringList order;
    reaper->Retire(outer, &file);
    reaper->WhenUnused(&file, [&] {
      order << "file";
      reaper->Retire(inner, &buffer);
      reaper->WhenUnused(&buffer, [&order] { order << "buffer"; });
    });
    outer->Let();
    QTRY_COMPARE_WITH_TIMEOUT(order, QStringList{"file"}, kWaitForMs);
    QVERIFY(reaper->InUse(&buffer));
    inner->Let();
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"file", "buffer"}), kWaitForMs);
    QCOMPARE(reaper->retired_count(), 0);
  }

  // A thread handed over from a queued slot of its own finished signal,
  // while Qt still runs its last steps, has said finished before it was
  // watched: no end of it is noted. It is deleted, and what waits for it
  // runs, all the same, with nothing else happening.
  void threadHandedOverAsItFinishes() {
    ThreadReaper* reaper = ThreadReaper::Instance();
    int key = 0;
    QPointer<QThread> thread(QThread::create([] {}));
    // Never deleted: the finishing thread reads it last.
    static auto* last_step = new SlowLastStep;
    bool released = false;
    // Connected first, so posted before the last step below begins.
    connect(
        thread, &QThread::finished, this,
        [&] {
          reaper->Retire(thread, &key);
          reaper->WhenUnused(&key, [&released] { released = true; });
          last_step->handed_over.release();
        },
        Qt::QueuedConnection);
    // The first look at the handed-over thread finds it still running.
    connect(thread, SIGNAL(finished()), last_step, SLOT(Run()), Qt::DirectConnection);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(released, kWaitForMs);
    QVERIFY(thread.isNull());
  }

  // At quit the reaper waits no longer than it is told: a thread that does
  // not end stays held, with what it uses, and a later drain takes it.
  void drainIsBounded() {
    ThreadReaper* reaper = ThreadReaper::Instance();
    int key = 0;
    auto* stuck = new HeldThread;
    stuck->start();
    reaper->Retire(stuck, &key);
    bool released = false;
    reaper->WhenUnused(&key, [&released] { released = true; });
    QVERIFY(!reaper->Drain(QDeadlineTimer(50)));
    QCOMPARE(reaper->retired_count(), 1);
    QVERIFY(!released);
    stuck->Let();
    QVERIFY(reaper->Drain(QDeadlineTimer(kWaitForMs)));
    QVERIFY(released);
  }
};

QTEST_GUILESS_MAIN(TestThreadReaper)
#include "test_thread_reaper.moc"
