// The movie index's lock: a reader is let in while a writer waits for the
// reader that holds the lock, and the writer goes in once no reader holds it.
#include <QFile>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "moviefileparser/avi/readers_first_lock.h"
#include "tests/support/wait.h"

namespace {

// The thread sleeps in the kernel (here: waits for the lock).
bool Sleeping(int tid) {
  QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const qsizetype end_of_name = line.lastIndexOf(')');
  return end_of_name >= 0 && line.size() > end_of_name + 2 && line.at(end_of_name + 2) == 'S';
}

}  // namespace

class TestReadersFirstLock : public QObject {
  Q_OBJECT

 private slots:
  // The first reader stands for a thread of the lowest priority that holds
  // the lock across a disk read and is then kept off the processor; the
  // writer for the download that records what arrived; the second reader
  // for the seek bar's look at what has arrived.
  void readerGoesInWhileAWriterWaits() {
    ReadersFirstLock lock;
    lock.LockForRead();
    std::atomic<int> writer_tid{0};
    std::atomic<bool> written{false};
    std::thread writer([&] {
      writer_tid = static_cast<int>(gettid());
      ReadersFirstLock::Writer hold(&lock);
      written = true;
    });
    QVERIFY(WaitFor([&] { return writer_tid != 0 && Sleeping(writer_tid); }));

    std::atomic<bool> read{false};
    std::thread reader([&] {
      ReadersFirstLock::Reader hold(&lock);
      read = true;
    });
    const bool reader_went_in = WaitFor([&] { return read.load(); });
    QVERIFY(!written);
    lock.Unlock();
    reader.join();
    writer.join();
    QVERIFY(reader_went_in);
    QVERIFY(written);
  }
};

QTEST_GUILESS_MAIN(TestReadersFirstLock)
#include "test_readers_first_lock.moc"
