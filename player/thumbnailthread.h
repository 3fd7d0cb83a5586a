// The worker of the thumbnail cache: takes requests from the cache's queue,
// decodes them with a Thumbnailer of its own and hands each finished picture
// back through a queued signal. Runs at the lowest priority. QtCore only.
//
// Shared with the cache (ThumbnailDict), which owns them: the queue, under
// the mutex (held only to take, put back, append or empty requests, never
// while decoding), and the semaphore, which counts queued requests (one extra
// count wakes the thread when it stops). Requests are taken from the end of
// the queue, where the newest batch lands with its smallest time last.
//
// A request for a part of the movie not downloaded yet goes back to the
// front of the queue. After as many misses in a row as the queue holds, the
// thread backs off (2000 ms) before it tries again; a stop or a new batch
// (WakeUp) ends the back-off at once.
//
// The constructor, SetMovie, Stop, WakeUp and the destructor run on the GUI
// thread; run on the thread itself.
#pragma once

#include <QThread>
#include <QVector>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>

#include "player/thumbnail_pixels.h"

class DecoderInterface;
class MovieFile;
class QMutex;
class QSemaphore;
class Thumbnailer;

// One queued thumbnail request, copied by value.
struct ThumbnailRequest {
  qint64 time = 0;   // movie time of the wanted frame, ms
  int width = 0;     // px
  int height = 0;    // px
  int contexts = 0;  // bit n set: notify the clients registered under context n
  bool restrict_to_key_frame = false;
};

class ThumbnailThread : public QThread {
  Q_OBJECT

 public:
  // Neither movie nor decoder is owned; both must outlive the thread's run.
  ThumbnailThread(QSemaphore* semaphore, QMutex* mutex, MovieFile* movie, DecoderInterface* decoder,
                  QVector<ThumbnailRequest>* queue);
  // Stops the thread and deletes its thumbnailer.
  ~ThumbnailThread() override;

  // Starts the loop at the lowest priority.
  void Start();
  // Ends the loop: sets the stop flag, wakes the thread and waits for it.
  // The request being decoded is finished first. Does nothing when the
  // thread does not run.
  void Stop();
  // Retargets the thread: stops it (so that no decode uses the old movie),
  // replaces its thumbnailer, empties the queue and takes back its counts,
  // and starts it again on the new movie.
  void SetMovie(MovieFile* movie, DecoderInterface* decoder);
  // Called with the mutex held after requests were appended: ends a back-off.
  void WakeUp();

  // ms of the back-off; 2000. Tests shorten or lengthen it.
  void set_backoff_ms(int ms) { backoff_ms_ = ms; }
  // How many back-offs began so far, and the thread's kernel id once it runs
  // (0 before); for tests.
  int backoffs() const { return backoffs_.load(); }
  int thread_id() const { return thread_id_.load(); }

 signals:
  // A finished thumbnail: the picture of the request's size, with the
  // request's time, restrict flag and context mask. Never without pixels.
  void PixelsCreated(ThumbnailPixels result);

 protected:
  void run() override;

 private:
  // Waits up to backoff_ms_ unless a stop or a new batch comes; remaining is
  // the queue's length after the current request was taken. Mutex not held.
  void BackOff(int remaining);

  QSemaphore* semaphore_;             // the cache's; not owned
  QMutex* mutex_;                     // the cache's; not owned
  QVector<ThumbnailRequest>* queue_;  // the cache's; guarded by *mutex_
  std::atomic<bool> stop_{false};     // set by the GUI thread before it wakes the thread
  DecoderInterface* decoder_;         // not owned: the decoder module deletes it
  MovieFile* movie_;                  // not owned
  Thumbnailer* nailer_ = nullptr;     // owned; made on first use; used by run only
  int miss_count_ = 0;                // run only
  // Under *mutex_: a batch arrived or a stop began during the back-off.
  bool wake_pending_ = false;
  QWaitCondition wake_;               // waited on with *mutex_ during a back-off
  std::atomic<int> backoff_ms_{2000};  // ms
  std::atomic<int> backoffs_{0};
  std::atomic<int> thread_id_{0};
};
