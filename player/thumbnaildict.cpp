#include "player/thumbnaildict.h"

#include <QMutexLocker>

#include "common/thread_reaper.h"
#include "player/thumbnail_client_interface.h"

namespace {

constexpr int kContextCount = 4;  // contexts 0 to 3 are notified
// After a hand-over found the queue's mutex taken.
constexpr int kHandOverRetryMs = 20;  // ms

}  // namespace

ThumbnailDict::ThumbnailDict() : QObject(nullptr) {
  retry_timer_.setSingleShot(true);
  retry_timer_.setInterval(kHandOverRetryMs);
  connect(&retry_timer_, &QTimer::timeout, this, [this] {
    if (!HandOver()) retry_timer_.start();
  });
}

ThumbnailDict::~ThumbnailDict() {
  Clear();
  LetThreadGo();
  for (const Entry& entry : std::as_const(orphans_)) Free(entry);
}

QString ThumbnailDict::ImageKey(qint64 time, int width, int height, bool restrict_to_key_frame) {
  return QStringLiteral("%1:%2:%3:%4")
      .arg(time)
      .arg(height)
      .arg(width)
      .arg(restrict_to_key_frame ? 1 : 0);
}

void ThumbnailDict::Free(const Entry& entry) {
  // The pixels go with the entry's last copy, after the image over them.
  delete entry.image;
}

void ThumbnailDict::LetThreadGo() {
  if (thread_ == nullptr) return;
  // Its pictures are of the movie it was decoding; whatever it sends from
  // now on is dropped (the serial no longer matches).
  ++thread_serial_;
  ThreadReaper::Instance()->Retire(thread_, movie_);
  thread_->RequestStop();
  thread_ = nullptr;
  // What was queued goes with it.
  queue_ = std::make_shared<ThumbnailQueue>();
  cancel_due_ = false;
}

void ThumbnailDict::SetMovie(MovieFile* movie, DecoderInterface* decoder) {
  Clear();
  // The old thread ends in its own time (the movie it decodes stays until
  // it has), and nothing it still makes is stored under the new movie.
  LetThreadGo();
  movie_ = movie;
  if (movie == nullptr) return;
  thread_ = new ThumbnailThread(queue_, movie, decoder);
  thread_->set_backoff_ms(backoff_ms_);
  const quint64 serial = ++thread_serial_;
  connect(
      thread_, &ThumbnailThread::PixelsCreated, this,
      [this, serial](ThumbnailPixels result) {
        if (serial == thread_serial_) PixelsCreatedSlot(std::move(result));
      },
      Qt::QueuedConnection);
  thread_->Start();
}

void ThumbnailDict::Clear() {
  // Over a copy: a client may register again while it drops.
  const QSet<ThumbnailClientInterface*> clients = clients_;
  for (ThumbnailClientInterface* client : clients) client->DropThumbnails();
  for (auto it = images_.cbegin(); it != images_.cend(); ++it) {
    const auto held = holders_.constFind(it->image);
    if (held != holders_.cend() && !held->isEmpty()) {
      orphans_.append(*it);  // still in use by its holders
    } else {
      Free(*it);
    }
  }
  images_.clear();
  holders_.clear();
}

void ThumbnailDict::RegisterClient(int context, ThumbnailClientInterface* client) {
  clients_.insert(client);
  clients_by_context_[context].insert(client);
}

bool ThumbnailDict::AddClient(const void* holder, qint64 time, int width, int height,
                              bool restrict_to_key_frame, qint64* time_out, QImage** image_out) {
  *image_out = nullptr;
  const auto it = images_.constFind(ImageKey(time, width, height, restrict_to_key_frame));
  if (it == images_.cend()) return true;
  *time_out = it->time;
  if (it->image == nullptr || it->image->width() == 0) return true;
  *image_out = it->image;
  holders_[it->image].insert(holder);
  return false;
}

void ThumbnailDict::Release(const void* holder, QImage* image) {
  if (image == nullptr) return;
  const auto it = holders_.find(image);
  if (it == holders_.end()) return;
  it->remove(holder);
}

void ThumbnailDict::QueueRequest(qint64 time, int width, int height, bool restrict_to_key_frame,
                                 int context) {
  if (images_.contains(ImageKey(time, width, height, restrict_to_key_frame))) return;
  // Descending by time; a pending request of the same time (any size) wins.
  qsizetype at = 0;
  for (; at < pending_.size(); ++at) {
    if (pending_[at].time == time) return;
    if (pending_[at].time < time) break;
  }
  ThumbnailRequest request;
  request.time = time;
  request.width = width;
  request.height = height;
  request.contexts = 1 << context;
  request.restrict_to_key_frame = restrict_to_key_frame;
  pending_.insert(at, request);
}

void ThumbnailDict::FlushRequests() {
  if (pending_.isEmpty()) return;
  if (!HandOver()) retry_timer_.start();
}

void ThumbnailDict::CancelRequests() {
  pending_.clear();
  cancel_due_ = true;
  if (!HandOver()) retry_timer_.start();
}

bool ThumbnailDict::HandOver() {
  if (!cancel_due_ && pending_.isEmpty()) return true;
  // The thread holds the mutex only for a moment, but at its priority it may
  // be kept off the processor for long while it does: this thread does not
  // wait for it, and tries again a little later.
  if (!queue_->mutex.tryLock()) return false;
  if (cancel_due_) {
    queue_->requests.clear();
    queue_->semaphore.tryAcquire(queue_->semaphore.available());
    cancel_due_ = false;
  }
  const int count = static_cast<int>(pending_.size());
  queue_->requests += pending_;
  pending_.clear();
  if (count > 0) {
    queue_->semaphore.release(count);
    if (thread_ != nullptr) thread_->WakeUp();
  }
  queue_->mutex.unlock();
  return true;
}

int ThumbnailDict::QueuedCount() {
  QMutexLocker lock(&queue_->mutex);
  return static_cast<int>(queue_->requests.size());
}

bool ThumbnailDict::HasImage(qint64 time, int width, int height, bool restrict_to_key_frame) const {
  return images_.contains(ImageKey(time, width, height, restrict_to_key_frame));
}

void ThumbnailDict::set_backoff_ms(int ms) {
  backoff_ms_ = ms;
  if (thread_ != nullptr) thread_->set_backoff_ms(ms);
}

void ThumbnailDict::PixelsCreatedSlot(ThumbnailPixels result) {
  if (result.pixels == nullptr) return;
  const QString key = ImageKey(result.time, result.width, result.height, result.restrict_to_key_frame);
  // A duplicate's pixels go with it; its clients are still told.
  if (!images_.contains(key)) {
    Entry entry;
    entry.time = result.time;
    entry.pixels = result.pixels;
    entry.image = new QImage(reinterpret_cast<uchar*>(entry.pixels.get()), result.width, result.height,
                             result.bytes_per_line(), QImage::Format_ARGB32);
    images_.insert(key, entry);
  }
  const int context = result.contexts;
  for (int n = 0; n < kContextCount; ++n) {
    if ((context & (1 << n)) == 0) continue;
    const auto it = clients_by_context_.find(n);
    if (it == clients_by_context_.end()) continue;
    const QSet<ThumbnailClientInterface*> clients = it->second;  // a client may register meanwhile
    for (ThumbnailClientInterface* client : clients) client->ThumbnailAvailable(n);
  }
}
