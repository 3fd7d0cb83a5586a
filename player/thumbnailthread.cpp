#include "player/thumbnailthread.h"

#include <QMutexLocker>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "moviefileparser/moviefile.h"
#include "player/thumbnailer.h"

namespace {

// The size the thumbnailer starts with; every request sets its own.
constexpr int kInitialSide = 320;  // px

std::atomic<ThumbnailThread::DecodeHook> before_decode_hook{nullptr};

}  // namespace

ThumbnailThread::ThumbnailThread(std::shared_ptr<ThumbnailQueue> queue, MovieFile* movie,
                                 DecoderInterface* decoder)
    : queue_(std::move(queue)), decoder_(decoder), movie_(movie) {
  // Results cross to the GUI thread by queued connections.
  qRegisterMetaType<ThumbnailPixels>();
}

ThumbnailThread::~ThumbnailThread() {
  RequestStop();
  wait();
  {
    // Ordered after the run's last step (see run) for the race detector too.
    QMutexLocker lock(&queue_->mutex);
  }
  delete nailer_;
}

void ThumbnailThread::SetBeforeDecodeHook(DecodeHook hook) { before_decode_hook = hook; }

void ThumbnailThread::Start() {
  stop_ = false;
  // No effect for ordinary threads on Linux; run lowers its nice value too.
  start(QThread::LowestPriority);
}

void ThumbnailThread::RequestStop() {
  if (stop_.exchange(true)) return;
  queue_->semaphore.release();  // out of the wait for a request
  queue_->wake.release();       // out of a back-off
}

void ThumbnailThread::WakeUp() { queue_->wake.release(); }

void ThumbnailThread::BackOff(int remaining) {
  {
    QMutexLocker lock(&queue_->mutex);
    // A batch appended since the request was taken is new work: no back-off.
    if (stop_ || queue_->requests.size() > remaining) return;
  }
  backoffs_.fetch_add(1);
  // Wake-ups of batches taken before the current request were drained when
  // it was taken: one that comes now is a new batch, or the stop.
  queue_->wake.tryAcquire(1, backoff_ms_.load());
}

void ThumbnailThread::run() {
  // The last step of every run: the destructor takes the same lock after
  // the thread has ended, so what the run did is ordered before the
  // teardown for the race detector too.
  struct EndMark {
    QMutex* mutex;
    ~EndMark() { QMutexLocker lock(mutex); }
  } end_mark{&queue_->mutex};
  thread_id_ = static_cast<int>(gettid());
  // Thread priorities do nothing for ordinary threads here; the nice value of
  // this thread alone does. Failure leaves the thread at normal priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);

  for (;;) {
    if (stop_) return;
    queue_->semaphore.acquire();  // a queued request, or the stop
    if (stop_) return;

    ThumbnailRequest request;
    int queued = 0;  // requests in the queue before this one was taken
    {
      QMutexLocker lock(&queue_->mutex);
      if (queue_->requests.isEmpty()) continue;
      queued = static_cast<int>(queue_->requests.size());
      request = queue_->requests.takeLast();
      // The batches woken for so far are in the queue now.
      queue_->wake.tryAcquire(queue_->wake.available());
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
      if (const DecodeHook hook = before_decode_hook.load()) hook();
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
      QMutexLocker lock(&queue_->mutex);
      queue_->requests.prepend(request);
    }
    queue_->semaphore.release();
    ++miss_count_;
  }
}
