#include "player/thumbnailthread.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "moviefileparser/moviefile.h"
#include "player/thumbnailer.h"

namespace {

// The size the thumbnailer starts with; every request sets its own.
constexpr int kInitialSide = 320;  // px

}  // namespace

ThumbnailThread::ThumbnailThread(QSemaphore* semaphore, QMutex* mutex, MovieFile* movie,
                                 DecoderInterface* decoder, QVector<ThumbnailRequest>* queue)
    : semaphore_(semaphore), mutex_(mutex), queue_(queue), decoder_(decoder), movie_(movie) {
  // Results cross to the GUI thread by queued connections.
  qRegisterMetaType<ThumbnailPixels>();
}

ThumbnailThread::~ThumbnailThread() {
  Stop();
  delete nailer_;
}

void ThumbnailThread::Start() {
  stop_ = false;
  // No effect for ordinary threads on Linux; run lowers its nice value too.
  start(QThread::LowestPriority);
}

void ThumbnailThread::Stop() {
  if (!isRunning()) return;
  {
    QMutexLocker lock(mutex_);
    stop_ = true;
    wake_pending_ = true;
    wake_.wakeAll();
  }
  semaphore_->release();
  wait();
}

void ThumbnailThread::SetMovie(MovieFile* movie, DecoderInterface* decoder) {
  Stop();
  movie_ = movie;
  decoder_ = decoder;
  delete nailer_;
  nailer_ = movie_ != nullptr ? new Thumbnailer(movie_, decoder_, kInitialSide, kInitialSide) : nullptr;
  {
    QMutexLocker lock(mutex_);
    queue_->clear();
    semaphore_->tryAcquire(semaphore_->available());
    wake_pending_ = false;
  }
  miss_count_ = 0;
  Start();
}

void ThumbnailThread::WakeUp() {
  // The caller holds *mutex_.
  wake_pending_ = true;
  wake_.wakeAll();
}

void ThumbnailThread::BackOff(int remaining) {
  QMutexLocker lock(mutex_);
  // A batch appended since the request was taken is new work: no back-off.
  if (stop_ || queue_->size() > remaining) return;
  backoffs_.fetch_add(1);
  wake_pending_ = false;
  const QDeadlineTimer deadline(backoff_ms_.load());
  while (!stop_ && !wake_pending_) {
    if (!wake_.wait(mutex_, deadline)) break;
  }
}

void ThumbnailThread::run() {
  thread_id_ = static_cast<int>(gettid());
  // Thread priorities do nothing for ordinary threads here; the nice value of
  // this thread alone does. Failure leaves the thread at normal priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);

  for (;;) {
    if (stop_) return;
    semaphore_->acquire();  // a queued request, or the stop
    if (stop_) return;

    ThumbnailRequest request;
    int queued = 0;  // requests in the queue before this one was taken
    {
      QMutexLocker lock(mutex_);
      if (queue_->isEmpty()) continue;
      queued = static_cast<int>(queue_->size());
      request = queue_->takeLast();
    }

    if (miss_count_ >= queued) {
      // Everything queued was tried in turn and is not there yet.
      BackOff(queued - 1);
      miss_count_ = 0;
      if (stop_) return;
    }

    if (nailer_ == nullptr && movie_ != nullptr) {
      nailer_ = new Thumbnailer(movie_, decoder_, kInitialSide, kInitialSide);
    }
    const auto time = static_cast<unsigned>(request.time);  // low 32 bits
    if (nailer_ != nullptr && movie_->IsTimeDownloaded(time)) {
      if (stop_) return;
      nailer_->set_width(request.width);
      nailer_->set_height(request.height);
      nailer_->set_restrict_to_key_frame(request.restrict_to_key_frame);
      unsigned shown = 0;  // the shown frame's own time; the cache keys by the requested one
      std::unique_ptr<quint32[]> pixels;
      if (nailer_->MakePixels(time, &shown, &pixels) != Thumbnailer::kDone) continue;  // dropped
      if (pixels != nullptr) {
        ThumbnailPixels result;
        result.pixels = std::move(pixels);
        result.width = request.width;
        result.height = request.height;
        result.time = request.time;
        result.restrict_to_key_frame = request.restrict_to_key_frame;
        result.contexts = request.contexts;
        emit PixelsCreated(std::move(result));
        miss_count_ = 0;
        continue;
      }
    }
    // Not there yet: back to the far end of the queue.
    {
      QMutexLocker lock(mutex_);
      queue_->prepend(request);
    }
    semaphore_->release();
    ++miss_count_;
  }
}
