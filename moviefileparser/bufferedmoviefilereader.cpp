#include "moviefileparser/bufferedmoviefilereader.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <vector>

#include "common/packet.h"
#include "moviefileparser/moviefile.h"

namespace {

// How long the producer rests before it asks a stalled stream again (the
// wrapped reader had no data yet: the file is still being written). A
// producer whose queues are only resting or ended sleeps until a consumer
// draws a queue down to its low-water mark, a seek or a stop.
constexpr std::chrono::milliseconds kStalledRetry{25};

// Packets in `buffer_ms` of a stream of `units_per_second` / `unit_divisor`
// packets per second, kept between 1 and the queue limit. Header rates come
// from the file and may be anything.
int QueueCapacity(quint64 buffer_ms, quint64 units_per_second, quint64 unit_divisor) {
  if (unit_divisor == 0) return 1;
  const unsigned __int128 packets = static_cast<unsigned __int128>(buffer_ms) * units_per_second / unit_divisor;
  return static_cast<int>(
      std::clamp<unsigned __int128>(packets, 1, BufferedMovieFileReader::kMaxQueuePackets));
}

}  // namespace

// A fixed set of packets that travel between a list of packets read ahead
// (`filled_`, oldest first) and a list of empty ones (`free_`), so that a
// packet's buffer is reused for the life of the queue. `mutex_` guards both
// lists and the refill state, and is held for one list operation at a time.
//
// The queue is refilled in batches, so that the producer wakes about once a
// batch instead of once a packet taken: once full it rests until the
// consumer has taken it down to half the packets it held when it became
// full, and is then read until full again. The mark counts packets, not
// bytes, because packets stand for time: a queue full by count keeps half its
// capacity, one full by bytes (a few large packets) half of those, so the
// consumer always has half the read-ahead it had in hand while the producer
// catches up. A queue that holds a single packet (one read-ahead packet, or
// one larger than the byte budget) is refilled when it is emptied, as before.
class BufferedMovieFileReader::PacketQueue {
 public:
  explicit PacketQueue(int capacity)
      : capacity_(capacity), keep_bytes_(BufferedMovieFileReader::kMaxQueueBytes / capacity) {
    storage_.reserve(capacity);
    for (int i = 0; i < capacity; ++i) {
      storage_.push_back(std::make_unique<Packet>());
      free_.push_back(storage_.back().get());
    }
  }

  int capacity() const { return capacity_; }

  // `end_ms` is where the wrapped reader stands after the packet: the
  // position of the next packet of the stream.
  void PushFilled(Packet* packet, unsigned end_ms) {
    std::lock_guard lock(mutex_);
    filled_.push_back(packet);
    filled_bytes_ += packet->size;
    end_ms_ = end_ms;
    if (FullLocked()) {
      resting_ = true;
      low_water_ = static_cast<int>(filled_.size()) / 2;
    }
  }
  // A packet whose buffer has grown beyond its share of the byte budget lets
  // it go: the free packets never hold more than the budget in all.
  void PushFree(Packet* packet) {
    if (packet->capacity > keep_bytes_) *packet = Packet();
    std::lock_guard lock(mutex_);
    free_.push_back(packet);
  }
  // Filled up and not yet taken down to the low-water mark: the producer
  // reads no more into it for now.
  bool Resting() {
    std::lock_guard lock(mutex_);
    return resting_;
  }
  // Takes the oldest filled packet (null when there is none) and tells the
  // stream's position after it: the time of the next filled packet, or the
  // end of the last one pushed when none is left. Both are read under the
  // one lock, so a packet being pushed meanwhile cannot be skipped over.
  // `refill` tells that this take ended the queue's rest (it reached the
  // low-water mark): the producer may be asleep waiting for it. Exactly one
  // take of a rest says so; at the latest the one that empties the queue.
  Packet* TakeFilled(unsigned* next_ms, bool* refill) {
    std::lock_guard lock(mutex_);
    if (filled_.empty()) return nullptr;
    Packet* packet = filled_.front();
    filled_.pop_front();
    filled_bytes_ -= packet->size;
    *next_ms = filled_.empty() ? end_ms_ : filled_.front()->time_ms;
    *refill = resting_ && static_cast<int>(filled_.size()) <= low_water_;
    if (*refill) resting_ = false;
    return packet;
  }
  // Null when the queue is resting (which it always is when full).
  Packet* TakeFree() {
    std::lock_guard lock(mutex_);
    if (resting_ || FullLocked() || free_.empty()) return nullptr;
    Packet* packet = free_.front();
    free_.pop_front();
    return packet;
  }

  // Copies the oldest filled packet into `out` under the lock (a seek on
  // another thread may flush it meanwhile). False when there is none.
  bool CopyFirstFilled(Packet* out) {
    std::lock_guard lock(mutex_);
    if (filled_.empty()) return false;
    out->CopyFrom(*filled_.front());
    return true;
  }
  int FilledCount() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(filled_.size());
  }
  // Moves every filled packet, oldest first, to the end of the free list.
  // `end_ms` is where the wrapped reader stands now.
  void Flush(unsigned end_ms) {
    std::lock_guard lock(mutex_);
    end_ms_ = end_ms;
    for (Packet* packet : filled_) {
      if (packet->capacity > keep_bytes_) *packet = Packet();
    }
    free_.insert(free_.end(), filled_.begin(), filled_.end());
    filled_.clear();
    filled_bytes_ = 0;
    resting_ = false;
  }

 private:
  bool FullLocked() const {
    return static_cast<int>(filled_.size()) == capacity_ || filled_bytes_ >= BufferedMovieFileReader::kMaxQueueBytes;
  }

  const int capacity_;
  const qint64 keep_bytes_;  // bytes a free packet's buffer may keep
  std::vector<std::unique_ptr<Packet>> storage_;  // owns the packets; fixed after construction
  std::mutex mutex_;
  std::deque<Packet*> filled_;
  std::deque<Packet*> free_;
  unsigned end_ms_ = 0;  // ms; the wrapped reader's position after the last packet pushed
  qint64 filled_bytes_ = 0;  // bytes of the filled packets
  // Set when a push fills the queue; cleared by the take that leaves at most
  // `low_water_` packets, and by a flush.
  bool resting_ = false;
  int low_water_ = 0;  // packets; half of those held when the queue became full
};

// The producer: fills the queues pass after pass until it is stopped or a
// read fails. `mutex_` and the two conditions serve the seek handshake and
// the stop; the flags are only touched under `mutex_`, and every wait checks
// its flag in a loop, so a wake-up that comes early or late is harmless.
class BufferedMovieFileReader::BufferThread : public QThread {
 public:
  explicit BufferThread(BufferedMovieFileReader* owner) : owner_(owner) {}
  ~BufferThread() override {
    RequestStop();
    // run() announces its end under our own mutex; wait for that before
    // QThread::wait so that the end is also visible to race checkers that
    // do not see inside the toolkit.
    {
      std::unique_lock lock(mutex_);
      if (started_) paused_.wait(lock, [this] { return exited_; });
    }
    wait();
  }

  void Start() {
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    start(QThread::NormalPriority);
  }

  void RequestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    resume_.notify_all();
  }

  // Seek handshake. Called on the seeking thread; returns with the producer
  // parked at the top of its loop (or ended) and `lock` holding `mutex_`.
  void Park(std::unique_lock<std::mutex>* lock) {
    *lock = std::unique_lock(mutex_);
    pause_requested_ = true;
    resume_.notify_all();  // cuts an idle rest short
    paused_.wait(*lock, [this] { return parked_ || exited_; });
  }
  // A consumer took a resting queue down to its low-water mark.
  void Wake() {
    std::lock_guard lock(mutex_);
    room_ = true;
    resume_.notify_all();
  }
  // Ends the handshake: the producer goes on (or stops, when `stop`).
  void Resume(std::unique_lock<std::mutex>* lock, bool stop) {
    if (stop) stop_ = true;
    pause_requested_ = false;
    resume_.notify_all();
    lock->unlock();
  }

 protected:
  void run() override {
    owner_->Produce(this);
    std::lock_guard lock(mutex_);
    exited_ = true;
    paused_.notify_all();
  }

 private:
  friend class BufferedMovieFileReader;

  // Top of a pass: parks while a seek is under way. False when the
  // producer is to stop. `seeked` tells that a seek moved the reader.
  bool Checkpoint(bool* seeked) {
    std::unique_lock lock(mutex_);
    *seeked = false;
    // A rest ended from here on wakes the next Rest; one ended before is
    // seen in the queue states the caller looks at next.
    room_ = false;
    if (pause_requested_ && !stop_) {
      parked_ = true;
      paused_.notify_all();
      resume_.wait(lock, [this] { return !pause_requested_ || stop_; });
      parked_ = false;
      *seeked = true;
    }
    return !stop_;
  }
  // Sleeps until a consumer makes room, a seek or a stop, or at most the
  // stalled retry time when `stalled`; false when a seek or a stop wants the
  // producer back at the top of its loop.
  bool Rest(bool stalled) {
    std::unique_lock lock(mutex_);
    const auto woken = [this] { return stop_ || pause_requested_ || room_; };
    if (stalled) {
      resume_.wait_for(lock, kStalledRetry, woken);
    } else {
      resume_.wait(lock, woken);
    }
    return !stop_ && !pause_requested_;
  }

  BufferedMovieFileReader* owner_;
  std::mutex mutex_;
  std::condition_variable paused_;  // producer parked or ended
  std::condition_variable resume_;  // handshake over, or stop
  bool started_ = false;
  bool stop_ = false;
  bool pause_requested_ = false;
  bool parked_ = false;
  bool exited_ = false;
  bool room_ = false;  // a queue's rest ended since the last checkpoint
};

BufferedMovieFileReader::BufferedMovieFileReader(MovieFile* movie_file, int buffer_ms)
    : movie_file_(movie_file), has_audio_(movie_file != nullptr && movie_file->GetAudioCodecType() != 0) {
  // Callers construct the reader only on a file that is set up; anything
  // else is a programming error.
  if (movie_file == nullptr) qFatal("ASSERT: \"movie_file != NULL\" in file %s, line %d", __FILE__, __LINE__);
  if (movie_file->Initialize() != MovieFile::OK) {
    qFatal("ASSERT: \"movie_file->Initialize() == MovieFile::OK\" in file %s, line %d", __FILE__, __LINE__);
  }
  inner_reader_.reset(movie_file->CreateReader());
  if (!inner_reader_) {
    failed_ = true;
    status_ = MovieFile::INVALID_DATA;
  }
  const quint64 ms = static_cast<quint64>(std::max(buffer_ms, 0));
  video_queue_ = std::make_unique<PacketQueue>(
      QueueCapacity(ms, movie_file->GetVideoRate(), static_cast<quint64>(movie_file->GetVideoScale()) * 1000));
  const unsigned samples = movie_file->GetSamplesPerAudioFrame();
  audio_queue_ = std::make_unique<PacketQueue>(
      samples == 0 ? 1
                   : QueueCapacity(ms, movie_file->GetAudioSampleRate(), static_cast<quint64>(samples) * 1000));
  buffer_thread_ = std::make_unique<BufferThread>(this);
  buffer_thread_->Start();
}

BufferedMovieFileReader::~BufferedMovieFileReader() {
  buffer_thread_.reset();  // stops the producer and waits for it
  audio_queue_.reset();
  video_queue_.reset();
  inner_reader_.reset();
}

int BufferedMovieFileReader::video_capacity() const { return video_queue_->capacity(); }
int BufferedMovieFileReader::audio_capacity() const { return audio_queue_->capacity(); }

QString BufferedMovieFileReader::GetErrorMessage() {
  std::lock_guard lock(error_mutex_);
  return error_message_;
}

void BufferedMovieFileReader::Fail(int status, const QString& text) {
  {
    std::lock_guard lock(error_mutex_);
    status_ = status;
    error_message_ = text;
  }
  failed_ = true;
}

int BufferedMovieFileReader::PeekVideoPacket(Packet* packet) { return PeekPacket(true, packet); }
int BufferedMovieFileReader::PeekAudioPacket(Packet* packet) { return PeekPacket(false, packet); }
int BufferedMovieFileReader::ReadVideoPacket(Packet* packet) { return ReadPacket(true, packet); }
int BufferedMovieFileReader::ReadAudioPacket(Packet* packet) { return ReadPacket(false, packet); }

int BufferedMovieFileReader::PeekPacket(bool video, Packet* packet) {
  if (failed_) {
    std::lock_guard lock(error_mutex_);
    return status_;
  }
  // The end flag is read before the queue: the producer sets it only after
  // it has queued the stream's last packet, so an empty queue seen after
  // the flag really is the end.
  const bool ended = video ? video_ended_.load() : audio_ended_.load();
  PacketQueue* queue = video ? video_queue_.get() : audio_queue_.get();
  if (!queue->CopyFirstFilled(packet)) return ended ? MovieFile::END_OF_STREAM : MovieFile::DATA_NOT_READY;
  return MovieFile::OK;
}

int BufferedMovieFileReader::ReadPacket(bool video, Packet* packet) {
  if (failed_) {
    std::lock_guard lock(error_mutex_);
    return status_;
  }
  const bool ended = video ? video_ended_.load() : audio_ended_.load();
  PacketQueue* queue = video ? video_queue_.get() : audio_queue_.get();
  unsigned next_ms = 0;
  bool refill = false;
  Packet* first = queue->TakeFilled(&next_ms, &refill);
  if (first == nullptr) return ended ? MovieFile::END_OF_STREAM : MovieFile::DATA_NOT_READY;
  packet->CopyFrom(*first);
  // Freed before the producer is woken, so that it finds room for the packet.
  queue->PushFree(first);
  if (refill) buffer_thread_->Wake();
  (video ? video_position_ms_ : audio_position_ms_).store(next_ms);
  return MovieFile::OK;
}

int BufferedMovieFileReader::Seek(unsigned ms) {
  if (failed_) {
    std::lock_guard lock(error_mutex_);
    return status_;
  }
  std::unique_lock<std::mutex> lock;
  buffer_thread_->Park(&lock);
  // The producer may have failed (and ended) before it saw the request.
  if (failed_) {
    buffer_thread_->Resume(&lock, false);
    std::lock_guard error_lock(error_mutex_);
    return status_;
  }
  const int result = inner_reader_->Seek(ms);
  const bool failed = result != MovieFile::OK && result != MovieFile::DATA_NOT_READY;
  if (failed) Fail(result, inner_reader_->GetErrorMessage());
  const unsigned audio_ms = inner_reader_->GetAudioPosition();
  const unsigned video_ms = inner_reader_->GetVideoPosition();
  audio_position_ms_ = audio_ms;
  video_position_ms_ = video_ms;
  video_ended_ = false;
  audio_ended_ = !has_audio_;
  video_queue_->Flush(video_ms);
  audio_queue_->Flush(audio_ms);
  buffer_thread_->Resume(&lock, failed);
  return result;
}

bool BufferedMovieFileReader::IsBufferFull() {
  return (video_ended_ || video_queue_->Resting()) && (audio_ended_ || audio_queue_->Resting());
}

unsigned BufferedMovieFileReader::GetBufferedDuration() {
  const int video_count = video_queue_->FilledCount();
  const int audio_count = audio_queue_->FilledCount();
  if (video_count == 0 || (has_audio_ && audio_count == 0)) return 0;
  const quint64 rate = movie_file_->GetVideoRate();
  const quint64 video =
      rate == 0 ? 0 : static_cast<quint64>(video_count) * movie_file_->GetVideoScale() * 1000 / rate;
  if (!has_audio_) return static_cast<unsigned>(video);
  const quint64 sample_rate = movie_file_->GetAudioSampleRate();
  const quint64 audio = sample_rate == 0 ? 0
                                         : static_cast<quint64>(audio_count) *
                                               movie_file_->GetSamplesPerAudioFrame() * 1000 / sample_rate;
  const bool video_ended = video_ended_;
  const bool audio_ended = audio_ended_;
  if (audio_ended && !video_ended) return static_cast<unsigned>(video);
  if (video_ended && !audio_ended) return static_cast<unsigned>(audio);
  return static_cast<unsigned>(std::min(video, audio));
}

BufferedMovieFileReader::PassResult BufferedMovieFileReader::FillOne(bool video) {
  std::atomic<bool>& ended = video ? video_ended_ : audio_ended_;
  if (ended || failed_) return PassResult::kIdle;
  PacketQueue* queue = video ? video_queue_.get() : audio_queue_.get();
  Packet* packet = queue->TakeFree();
  if (packet == nullptr) return PassResult::kIdle;  // full
  const int status = video ? inner_reader_->ReadVideoPacket(packet) : inner_reader_->ReadAudioPacket(packet);
  switch (status) {
    case MovieFile::OK:
      queue->PushFilled(packet, video ? inner_reader_->GetVideoPosition() : inner_reader_->GetAudioPosition());
      return PassResult::kProgress;
    case MovieFile::DATA_NOT_READY:
      queue->PushFree(packet);
      return PassResult::kStalled;
    case MovieFile::END_OF_STREAM:
      queue->PushFree(packet);
      ended = true;
      return PassResult::kIdle;
    default:
      queue->PushFree(packet);
      Fail(status, inner_reader_->GetErrorMessage());
      return PassResult::kFailed;
  }
}

void BufferedMovieFileReader::Produce(BufferThread* thread) {
  bool video_stalled = false;
  bool audio_stalled = false;
  bool video_progress = false;  // the last pass queued a packet of the stream
  bool audio_progress = false;
  for (;;) {
    bool seeked = false;
    if (!thread->Checkpoint(&seeked)) return;
    if (seeked) video_stalled = audio_stalled = false;  // the reader stands elsewhere now

    // A stream is idle when it has ended, its queue rests, or it stalled in
    // the last pass. The queues are only looked at when the last pass made
    // no progress on either stream.
    const bool idle = !video_progress && !audio_progress &&
                      (video_ended_ || video_stalled || video_queue_->Resting()) &&
                      (audio_ended_ || audio_stalled || audio_queue_->Resting());
    if (idle || failed_) {
      if (!thread->Rest(!failed_ && (video_stalled || audio_stalled))) continue;
      if (failed_) continue;  // no wrapped reader: idle until stopped
    }

    const PassResult video = FillOne(true);
    if (video == PassResult::kFailed) return;
    video_stalled = video == PassResult::kStalled;
    video_progress = video == PassResult::kProgress;
    const PassResult audio = FillOne(false);
    if (audio == PassResult::kFailed) return;
    audio_stalled = audio == PassResult::kStalled;
    audio_progress = audio == PassResult::kProgress;
  }
}
