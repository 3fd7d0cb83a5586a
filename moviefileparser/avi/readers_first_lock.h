// A read-write lock that never keeps a reader waiting behind a writer that
// itself waits for readers to leave.
//
// Qt's QReadWriteLock lets a waiting writer go first: a new reader waits
// until every writer that asked before it has been and gone. When the reader
// holding the lock is a thread of the lowest priority on a busy machine, the
// writer, and every reader behind it (the seek bar's look at what has
// arrived, the render thread's next packet), waited as long as that thread
// was kept off the processor: seconds, and minutes at worst. Here readers go
// in whenever no writer holds the lock; a writer waits until no reader does.
// Readers hold it briefly and come and go, so writers are not kept out for
// long.
#pragma once

#include <pthread.h>

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <ctime>

class ReadersFirstLock {
 public:
  ReadersFirstLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~ReadersFirstLock() { pthread_rwlock_destroy(&lock_); }
  ReadersFirstLock(const ReadersFirstLock&) = delete;
  ReadersFirstLock& operator=(const ReadersFirstLock&) = delete;

  void LockForRead() {
    if (pthread_rwlock_rdlock(&lock_) != 0) qFatal("ReadersFirstLock: a read lock failed");
  }
  void LockForWrite() {
    if (pthread_rwlock_wrlock(&lock_) != 0) qFatal("ReadersFirstLock: a write lock failed");
  }
  // Waits for writing like LockForWrite, but gives up once `give_up` is
  // set (looked at every kGiveUpCheckMs while it waits): false then, with
  // the lock not held. A reader that never leaves (a thread stopped in a
  // debugger) cannot hold such a writer forever.
  bool LockForWriteUnless(const std::atomic<bool>& give_up) {
    while (!give_up) {
      timespec until{};
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += kGiveUpCheckMs * 1000000L;
      if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
      }
      const int result = pthread_rwlock_timedwrlock(&lock_, &until);
      if (result == 0) return true;
      if (result != ETIMEDOUT) qFatal("ReadersFirstLock: a write lock failed");
    }
    return false;
  }
  void Unlock() { pthread_rwlock_unlock(&lock_); }

  static constexpr long kGiveUpCheckMs = 50;

  // Holds the lock for reading for the scope.
  class Reader {
   public:
    explicit Reader(ReadersFirstLock* lock) : lock_(lock) { lock_->LockForRead(); }
    ~Reader() { lock_->Unlock(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

   private:
    ReadersFirstLock* lock_;
  };
  // Holds the lock for writing for the scope. With `give_up`: unless that
  // is set first (see LockForWriteUnless); held() tells.
  class Writer {
   public:
    explicit Writer(ReadersFirstLock* lock) : lock_(lock) { lock_->LockForWrite(); }
    Writer(ReadersFirstLock* lock, const std::atomic<bool>& give_up)
        : lock_(lock->LockForWriteUnless(give_up) ? lock : nullptr) {}
    ~Writer() {
      if (lock_ != nullptr) lock_->Unlock();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool held() const { return lock_ != nullptr; }

   private:
    ReadersFirstLock* lock_;
  };

 private:
  pthread_rwlock_t lock_;
};
