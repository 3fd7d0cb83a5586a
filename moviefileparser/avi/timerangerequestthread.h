#pragma once

#include <QThread>

#include <condition_variable>
#include <mutex>

class AVIFile;

// Waits out a delay, then asks its movie file for one time range. The file
// owns the thread (at most one pending); cancelling wakes the wait at once.
// A thread that has begun its request is no longer waited for by anyone but
// the file's destructor: the request itself deletes the running download,
// whose callbacks may be the ones replacing this thread.
class TimeRangeRequestThread : public QThread {
  Q_OBJECT

 public:
  TimeRangeRequestThread(AVIFile* file, unsigned begin_ms, unsigned length_ms, int delay_ms);
  // Cancels and waits until the thread has ended.
  ~TimeRangeRequestThread() override;

  // Any thread. After this the thread makes no request it has not begun.
  void Cancel();
  bool cancelled();
  unsigned begin_ms() const { return begin_ms_; }
  unsigned length_ms() const { return length_ms_; }
  int delay_ms() const { return delay_ms_; }

 protected:
  void run() override;

 private:
  friend class AVIFile;
  AVIFile* avi_file_;  // not owned
  const unsigned begin_ms_;
  const unsigned length_ms_;
  const int delay_ms_;
  std::mutex mutex_;  // guards cancelled_; wait_ sleeps on it
  std::condition_variable wait_;
  bool cancelled_ = false;
  bool begun_ = false;  // under the file's range lock: the request has begun
};
