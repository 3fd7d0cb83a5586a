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
  void Unlock() { pthread_rwlock_unlock(&lock_); }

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
  // Holds the lock for writing for the scope.
  class Writer {
   public:
    explicit Writer(ReadersFirstLock* lock) : lock_(lock) { lock_->LockForWrite(); }
    ~Writer() { lock_->Unlock(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

   private:
    ReadersFirstLock* lock_;
  };

 private:
  pthread_rwlock_t lock_;
};
