#include "moviefileparser/avi/timerangerequestthread.h"

#include <QMutexLocker>

#include <algorithm>
#include <chrono>

#include "common/thread_end_order.h"
#include "moviefileparser/avi/avifile.h"

namespace {

constexpr std::chrono::milliseconds kStopCheck{250};

}  // namespace

TimeRangeRequestThread::TimeRangeRequestThread(AVIFile* file, unsigned begin_ms, unsigned length_ms,
                                               int delay_ms)
    : QThread(nullptr), avi_file_(file), begin_ms_(begin_ms), length_ms_(length_ms), delay_ms_(delay_ms) {}

TimeRangeRequestThread::~TimeRangeRequestThread() {
  Cancel();
  wait();
  NoteThreadEndSeen(this);
}

void TimeRangeRequestThread::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  wait_.notify_all();
}

bool TimeRangeRequestThread::cancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void TimeRangeRequestThread::run() {
  const ThreadEndNote end_note(this);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms_ > 0 ? delay_ms_ : 0);
    // Cancel wakes the wait; a file whose downloads were stopped (which
    // takes no lock of ours) is seen at the next look.
    auto stop = [this] { return cancelled_ || avi_file_->downloads_stopped_; };
    while (!stop()) {
      const auto look = std::min(until, std::chrono::steady_clock::now() + kStopCheck);
      if (wait_.wait_until(lock, look, stop) || std::chrono::steady_clock::now() >= until) break;
    }
    if (stop()) return;
  }
  {
    // Past this point the file no longer waits for this thread when it
    // replaces it; decided under the file's range lock, which Cancel's
    // callers hold too.
    QMutexLocker lock(&avi_file_->primary_reader_mutex_);
    if (cancelled()) return;
    begun_ = true;
  }
  const int result = avi_file_->RequestTimeRange(begin_ms_, length_ms_, this);
  if (result != AVIFile::OK) {
    // No temporary file for the response: the download cannot go on.
    QMutexLocker lock(&avi_file_->mutex_);
    if (avi_file_->download_error_ == 0) avi_file_->EndDownload(result);
  }
}
