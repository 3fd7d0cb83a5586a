// The worker of the thumbnail cache: takes requests from its queue, decodes
// them with a Thumbnailer of its own and hands each finished picture back
// through a queued signal. Runs at the lowest priority. QtCore only.
//
// Shared with the cache (ThumbnailDict): the queue, under its mutex (held only
// to take, put back, append or empty requests, never while decoding), and the
// semaphore, which counts queued requests (one extra count wakes the thread
// when it stops). Each thread has a queue of its own, so a thread told to
// stop never takes the work or the wake-up meant for the next one. Requests
// are taken from the end of the queue, where the newest batch lands with its
// smallest time last.
//
// A request for a part of the movie not downloaded yet goes back to the
// front of the queue. After as many misses in a row as the queue holds, the
// thread backs off (2000 ms) before it tries again; a stop or a new batch
// (WakeUp) ends the back-off at once.
//
// The constructor, Start, RequestStop, WakeUp and the destructor run on the
// GUI thread; run on the thread itself. At the lowest priority on a busy
// machine the thread may get no processor for minutes, even while it holds
// the queue's mutex, so the GUI thread never waits for it: stopping and
// waking take no lock, the cache only tries the mutex, and a thread it no
// longer needs goes to the ThreadReaper, which deletes it once it has ended.
#pragma once

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <memory>

#include "player/thumbnail_pixels.h"

class DecoderInterface;
class MovieFile;
class Thumbnailer;

// One queued thumbnail request, copied by value.
struct ThumbnailRequest {
  qint64 time = 0;   // movie time of the wanted frame, ms
  int width = 0;     // px
  int height = 0;    // px
  int contexts = 0;  // bit n set: notify the clients registered under context n
  bool restrict_to_key_frame = false;
};

// The work of one thumbnail thread, shared by the cache and the thread; it
// lives as long as either holds it.
struct ThumbnailQueue {
  QMutex mutex;                        // guards requests
  QSemaphore semaphore{0};             // counts the requests
  QVector<ThumbnailRequest> requests;  // taken from the end
  // Released for a new batch and for the stop: ends a back-off.
  QSemaphore wake{0};
};

class ThumbnailThread : public QThread {
  Q_OBJECT

 public:
  // Neither movie nor decoder is owned; both must outlive the thread's run.
  ThumbnailThread(std::shared_ptr<ThumbnailQueue> queue, MovieFile* movie, DecoderInterface* decoder);
  // Stops the thread, waiting for it unless it has ended, and deletes its
  // thumbnailer. The cache deletes a thread only once it has ended.
  ~ThumbnailThread() override;

  // Starts the loop at the lowest priority.
  void Start();
  // Asks the loop to end and returns at once, without a lock. The request
  // being decoded is finished first; nothing is taken after it.
  void RequestStop();
  // Requests were appended: ends a back-off. Takes no lock.
  void WakeUp();

  // ms of the back-off; 2000. Tests shorten or lengthen it.
  void set_backoff_ms(int ms) { backoff_ms_ = ms; }
  // How many back-offs began so far, and the thread's kernel id once it runs
  // (0 before); for tests.
  int backoffs() const { return backoffs_.load(); }
  int thread_id() const { return thread_id_.load(); }

  // For tests: called by every thumbnail thread on itself after it has
  // checked for a stop and before it decodes a request that has arrived;
  // it may block, as a thread held by a debugger or starved of the CPU.
  using DecodeHook = void (*)();
  static void SetBeforeDecodeHook(DecodeHook hook);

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

  const std::shared_ptr<ThumbnailQueue> queue_;
  std::atomic<bool> stop_{false};     // set by the GUI thread before it wakes the thread
  DecoderInterface* const decoder_;   // not owned: the decoder module deletes it
  MovieFile* const movie_;            // not owned
  Thumbnailer* nailer_ = nullptr;     // owned; made on first use; used by run only
  int miss_count_ = 0;                // run only
  std::atomic<int> backoff_ms_{2000};  // ms
  std::atomic<int> backoffs_{0};
  std::atomic<int> thread_id_{0};
};
