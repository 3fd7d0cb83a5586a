// The thumbnail cache: the decoded thumbnail images of the loaded movie,
// shared by the widgets that show thumbnails (its clients). A client asks for
// the image of a time and size (AddClient); when it is not there, the client
// queues a request (QueueRequest) and sends its batch (FlushRequests) to the
// cache's ThumbnailThread, which decodes the frames and hands the pictures
// back (PixelsCreatedSlot); the cache then tells the clients registered under
// the request's context. The cache never evicts: images stay until Clear.
//
// Contexts: 1 the navigation panel's grid, 2 the seek preview, 3 the panel's
// background frame; the cache notifies contexts 0 to 3.
//
// Owned by the main window, which deletes it before the widgets that
// registered with it (clients are never unregistered). GUI thread only.
//
// The cache never waits for its thread: a thread it no longer needs (another
// movie, no movie, the cache's end) is asked to stop and handed to the
// ThreadReaper under the movie it decodes, so whoever frees that movie and its
// decoder module waits for it there (ThreadReaper::WhenUnused). Pictures it
// still sends are dropped.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <map>
#include <memory>

#include "player/thumbnailthread.h"

class DecoderInterface;
class MovieFile;
class ThumbnailClientInterface;

class ThumbnailDict : public QObject {
  Q_OBJECT

 public:
  ThumbnailDict();
  // Clears (every client drops its thumbnails), then lets the thread go.
  ~ThumbnailDict() override;

  // Makes the movie (with a video decoder of its module made for the
  // thumbnails) the source: clears, lets the thread of the previous movie go
  // with what was queued for it, and starts a thread on the new movie (none
  // for a null movie). Never waits for a thread.
  void SetMovie(MovieFile* movie, DecoderInterface* decoder);
  // Tells every registered client to drop its thumbnails, then forgets every
  // image. An image a holder still holds stays valid for it.
  void Clear();
  void RegisterClient(int context, ThumbnailClientInterface* client);
  // Looks the image of (time, width, height, restrict) up. Returns true
  // (missing) when there is none, with *image_out null; else false with the
  // image, which the holder keeps until Release. *time_out gets the time the
  // image was made for whenever the cache knows the key.
  bool AddClient(const void* holder, qint64 time, int width, int height, bool restrict_to_key_frame,
                 qint64* time_out, QImage** image_out);
  // The holder lets go of the image; unknown images and holders are ignored.
  void Release(const void* holder, QImage* image);
  // Adds a request to the pending batch unless the image is there or a
  // pending request has the same time.
  void QueueRequest(qint64 time, int width, int height, bool restrict_to_key_frame, int context);
  // Sends the pending batch to the thread (a little later when the thread
  // holds the queue at that moment).
  void FlushRequests();
  // Drops the pending batch and everything queued for the thread (at once,
  // or with the next hand-over when the thread holds the queue).
  void CancelRequests();

  // For tests: the thread (null without a movie), the pending batch, the
  // number of requests queued for the thread, whether a key is cached.
  ThumbnailThread* thread() const { return thread_; }
  const QVector<ThumbnailRequest>& pending() const { return pending_; }
  int QueuedCount();
  bool HasImage(qint64 time, int width, int height, bool restrict_to_key_frame) const;
  // ms of the thread's back-off after a round of misses; 2000.
  void set_backoff_ms(int ms);
  // For tests: the current thread's queue, whose mutex a test may hold as
  // the thread does.
  std::shared_ptr<ThumbnailQueue> queue() const { return queue_; }

  static QString ImageKey(qint64 time, int width, int height, bool restrict_to_key_frame);

 public slots:
  // A finished thumbnail from the thread (queued connection); the cache
  // keeps its pixels and draws its image over them.
  void PixelsCreatedSlot(ThumbnailPixels result);

 private:
  struct Entry {
    qint64 time = 0;                    // ms, of the request that made it
    QImage* image = nullptr;            // drawn over pixels; owned
    std::shared_ptr<quint32[]> pixels;  // the thread's buffer, kept while image lives
  };
  static void Free(const Entry& entry);
  // Asks the thread to stop and hands it to the reaper under the movie it
  // decodes; what was queued for it goes with it, and what it still sends is
  // dropped. Does not wait.
  void LetThreadGo();
  // Carries out a cancel that is due and hands the pending batch to the
  // queue, unless the thread holds the queue's mutex; false then, and
  // nothing changed.
  bool HandOver();

  QHash<const QImage*, QSet<const void*>> holders_;  // image -> who holds it
  MovieFile* movie_ = nullptr;                       // not owned
  QHash<QString, Entry> images_;
  // The work of the current thread (or of the next one, while there is none).
  std::shared_ptr<ThumbnailQueue> queue_ = std::make_shared<ThumbnailQueue>();
  ThumbnailThread* thread_ = nullptr;  // decodes movie_; owned until it is let go
  // Counts the threads started; a result is stored only when it comes from
  // the current one.
  quint64 thread_serial_ = 0;
  QVector<ThumbnailRequest> pending_;  // descending by time
  QSet<ThumbnailClientInterface*> clients_;
  std::map<int, QSet<ThumbnailClientInterface*>> clients_by_context_;
  // Images forgotten by Clear while a holder still held them; freed with the
  // cache.
  QList<Entry> orphans_;
  int backoff_ms_ = 2000;  // ms
  // A cancel that found the queue's mutex taken, still to be done (before
  // the pending batch is handed over).
  bool cancel_due_ = false;
  QTimer retry_timer_;  // tries a hand-over again
};
