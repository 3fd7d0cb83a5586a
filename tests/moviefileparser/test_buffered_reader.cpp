#include "moviefileparser/bufferedmoviefilereader.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/avi_builder.h"
#include "tests/support/blank_movie_file.h"
#include "tests/support/gated_movie_file.h"
#include "tests/support/wait.h"

using namespace avi_builder;

Q_DECLARE_METATYPE(avi_builder::Movie)

namespace {

// Reads one packet, waiting while the producer has not queued it yet.
int ReadWaiting(MovieReader* reader, bool video, Packet* p, int timeout_ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    const int status = video ? reader->ReadVideoPacket(p) : reader->ReadAudioPacket(p);
    if (status != MovieFile::DATA_NOT_READY || timer.elapsed() > timeout_ms) return status;
    QThread::msleep(1);
  }
}

bool WaitFull(BufferedMovieFileReader* reader) {
  QElapsedTimer timer;
  timer.start();
  while (!reader->IsBufferFull()) {
    if (timer.elapsed() > 30000) return false;
    QThread::msleep(1);
  }
  return true;
}

// A movie file that cannot make a reader; everything else is a plain
// 25 fps movie without sound.
class NoReaderMovieFile : public BlankMovieFile {
 public:
  NoReaderMovieFile() : BlankMovieFile(QStringLiteral("none.kqn")) {}
  using MovieFile::Initialize;
  int Initialize(const QString&) override { return OK; }
  int GetVideoCodecType() override { return 1; }
  int GetHeight() override { return 240; }
  int GetWidth() override { return 320; }
  unsigned GetVideoRate() override { return 25; }
  unsigned GetVideoScale() override { return 1; }
  unsigned GetMovieLength() override { return 1000; }
  unsigned GetVideoFrameCount() override { return 26; }
  bool IsComplete() override { return true; }
};

// What the producer does with the file: the packets it has read of each
// stream, and a gate that, when closed, holds its video reads until the test
// opens it again.
class ReadProbe {
 public:
  std::atomic<int> video_reads{0};  // reads that gave a packet
  std::atomic<int> audio_reads{0};

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    opened_.notify_all();
  }
  // A read waits at the closed gate.
  bool Held() {
    std::lock_guard lock(mutex_);
    return held_ > 0;
  }
  // Producer thread, before each video read.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    opened_.wait(lock, [this] { return !closed_; });
    --held_;
  }

 private:
  std::mutex mutex_;  // guards closed_ and held_
  std::condition_variable opened_;
  bool closed_ = false;
  int held_ = 0;
};

// Opens the gate when the test leaves, failed or not, before the reader
// (declared earlier) waits for its producer.
struct OpenOnExit {
  ReadProbe* probe;
  ~OpenOnExit() { probe->Open(); }
};

class ProbedReader : public MovieReader {
 public:
  ProbedReader(MovieReader* inner, ReadProbe* probe) : inner_(inner), probe_(probe) {}
  MovieFile* GetMovieFile() override { return inner_->GetMovieFile(); }
  int PeekVideoPacket(Packet* packet) override { return inner_->PeekVideoPacket(packet); }
  int PeekAudioPacket(Packet* packet) override { return inner_->PeekAudioPacket(packet); }
  int ReadVideoPacket(Packet* packet) override {
    probe_->Pass();
    const int status = inner_->ReadVideoPacket(packet);
    if (status == MovieFile::OK) ++probe_->video_reads;
    return status;
  }
  int ReadAudioPacket(Packet* packet) override {
    const int status = inner_->ReadAudioPacket(packet);
    if (status == MovieFile::OK) ++probe_->audio_reads;
    return status;
  }
  int Seek(unsigned ms) override { return inner_->Seek(ms); }
  unsigned GetVideoPosition() override { return inner_->GetVideoPosition(); }
  unsigned GetAudioPosition() override { return inner_->GetAudioPosition(); }
  QString GetErrorMessage() override { return inner_->GetErrorMessage(); }

 private:
  std::unique_ptr<MovieReader> inner_;
  ReadProbe* probe_;
};

// A real movie file whose readers report to a probe.
class ProbedMovieFile : public GatedMovieFile {
 public:
  ProbedMovieFile(MovieFile* inner, ReadProbe* probe) : GatedMovieFile(inner), probe_(probe) {}
  MovieReader* CreateReader() override {
    MovieReader* inner = GatedMovieFile::CreateReader();
    return inner == nullptr ? nullptr : new ProbedReader(inner, probe_);
  }

 private:
  ReadProbe* probe_;
};

// Takes `count` video packets that must be queued already, checking that
// they are the movie's next ones (25 fps from `*next`).
bool TakeQueuedVideo(BufferedMovieFileReader* reader, int count, int* next) {
  Packet p;
  for (int i = 0; i < count; ++i, ++*next) {
    if (reader->ReadVideoPacket(&p) != MovieFile::OK || p.time_ms != 40u * *next) return false;
  }
  return true;
}

}  // namespace

class TestBufferedReader : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  int counter_ = 0;
  QString last_path_;

  std::unique_ptr<AVIFile> Open(const QByteArray& bytes) {
    last_path_ = dir_.filePath(QStringLiteral("m%1.kqn").arg(++counter_));
    if (!WriteFile(last_path_, bytes)) qFatal("cannot write");
    auto file = std::make_unique<AVIFile>(last_path_);
    if (file->Initialize() != MovieFile::OK) qFatal("%s", qPrintable(file->GetErrorMessage()));
    return file;
  }

  // 25 fps with a key frame every 12 frames; MP3 at 44100 Hz (1152 samples
  // a chunk, 26.12 ms).
  static Movie Standard(int video_frames = 150, int audio_chunks = 150) {
    Movie m;
    m.video_frames = video_frames;
    m.audio_chunks = audio_chunks;
    m.key_interval = 12;
    m.video_size = 200;
    m.audio_size = 104;
    return m;
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void queueSizes_data() {
    QTest::addColumn<Movie>("movie");
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<int>("video");
    QTest::addColumn<int>("audio");
    Movie m = Standard(10, 10);
    QTest::newRow("2000 ms, 25 fps, 44.1 kHz MP3") << m << 2000 << 50 << 76;
    Movie low = m;
    low.sample_rate = 22050;  // 576 samples a chunk
    QTest::newRow("22.05 kHz MP3") << low << 2000 << 50 << 76;
    Movie silent = m;
    silent.audio = false;
    QTest::newRow("no sound") << silent << 2000 << 50 << 1;
    Movie pcm = m;
    pcm.audio_tag = 1;
    pcm.audio_handler = 1;
    QTest::newRow("sound other than MP3") << pcm << 2000 << 50 << 1;
    QTest::newRow("no read-ahead") << m << 0 << 1 << 1;
    QTest::newRow("negative read-ahead") << m << -5 << 1 << 1;
    Movie fast = m;
    fast.video_rate = 4000000000u;  // a header's absurd rates
    fast.sample_rate = 4000000000u;
    QTest::newRow("absurd rates") << fast << 2000 << BufferedMovieFileReader::kMaxQueuePackets
                                  << BufferedMovieFileReader::kMaxQueuePackets;
    Movie slow = m;
    slow.video_scale = 1000000;  // a frame lasts 40000 s
    QTest::newRow("very slow video") << slow << 2000 << 1 << 76;
  }
  void queueSizes() {
    QFETCH(Movie, movie);
    QFETCH(int, buffer_ms);
    QFETCH(int, video);
    QFETCH(int, audio);
    auto file = Open(Build(movie));
    BufferedMovieFileReader reader(file.get(), buffer_ms);
    QCOMPARE(reader.video_capacity(), video);
    QCOMPARE(reader.audio_capacity(), audio);
    QCOMPARE(reader.GetMovieFile(), file.get());
  }

  // Every packet, peeked and read, equals the plain reader's, up to the end
  // of both streams.
  void sameAsPlainReader() {
    auto file = Open(Build(Standard(150, 150)));
    std::unique_ptr<MovieReader> plain(file->CreateReader());
    BufferedMovieFileReader reader(file.get(), 500);
    QCOMPARE(reader.video_capacity(), 12);
    QCOMPARE(reader.audio_capacity(), 19);
    for (bool video : {true, false}) {
      Packet expected;
      Packet peeked;
      Packet got;
      for (int i = 0; i < 150; ++i) {
        QCOMPARE(video ? plain->ReadVideoPacket(&expected) : plain->ReadAudioPacket(&expected), int(MovieFile::OK));
        QElapsedTimer timer;
        timer.start();
        int status;
        while ((status = video ? reader.PeekVideoPacket(&peeked) : reader.PeekAudioPacket(&peeked)) ==
                   MovieFile::DATA_NOT_READY &&
               timer.elapsed() < 30000) {
          QThread::msleep(1);
        }
        QCOMPARE(status, int(MovieFile::OK));
        QCOMPARE(video ? reader.ReadVideoPacket(&got) : reader.ReadAudioPacket(&got), int(MovieFile::OK));
        for (const Packet* p : {&peeked, &got}) {
          QCOMPARE(p->size, expected.size);
          QCOMPARE(p->time_ms, expected.time_ms);
          QCOMPARE(p->chunk_id, expected.chunk_id);
          QCOMPARE(QByteArray(p->data, p->size), QByteArray(expected.data, expected.size));
        }
        // The position is that of the next packet.
        QCOMPARE(video ? reader.GetVideoPosition() : reader.GetAudioPosition(),
                 video ? plain->GetVideoPosition() : plain->GetAudioPosition());
      }
      QCOMPARE(ReadWaiting(&reader, video, &got), int(MovieFile::END_OF_STREAM));
      QCOMPARE(video ? reader.PeekVideoPacket(&got) : reader.PeekAudioPacket(&got), int(MovieFile::END_OF_STREAM));
    }
    QCOMPARE(reader.GetErrorMessage(), QString());
  }

  // With full queues, a seek to 1000 ms gives video from key frame 24
  // (960 ms) and audio from entry 38 (992 ms), never a packet queued before.
  void seekEmptiesTheQueues() {
    auto file = Open(Build(Standard(150, 150)));
    BufferedMovieFileReader reader(file.get(), 2000);
    QVERIFY(WaitFull(&reader));
    QCOMPARE(reader.GetBufferedDuration(), 1985u);  // min(50 x 40, 76 x 26.12) ms
    QCOMPARE(reader.Seek(1000), int(MovieFile::OK));
    QCOMPARE(reader.GetVideoPosition(), 960u);
    QCOMPARE(reader.GetAudioPosition(), 992u);
    Packet p;
    QCOMPARE(ReadWaiting(&reader, true, &p), int(MovieFile::OK));
    QCOMPARE(p.time_ms, 960u);
    QCOMPARE(ReadWaiting(&reader, false, &p), int(MovieFile::OK));
    QCOMPARE(p.time_ms, 992u);

    // After reading to the end of the video, a seek clears its end.
    while (ReadWaiting(&reader, true, &p) == MovieFile::OK) {
    }
    QCOMPARE(reader.ReadVideoPacket(&p), int(MovieFile::END_OF_STREAM));
    QCOMPARE(reader.Seek(0), int(MovieFile::OK));
    QCOMPARE(ReadWaiting(&reader, true, &p), int(MovieFile::OK));
    QCOMPARE(p.time_ms, 0u);
  }

  void bufferedDuration_data() {
    QTest::addColumn<Movie>("movie");
    QTest::addColumn<unsigned>("duration");
    Movie silent = Standard(150, 0);
    silent.audio = false;
    QTest::newRow("no sound: the video alone") << silent << 2000u;  // 50 frames
    // The video ends after 10 frames; the sound goes on: the sound's 76
    // chunks count alone.
    QTest::newRow("video ended") << Standard(10, 150) << 1985u;
    // The sound ends after 10 chunks: the 50 frames count.
    QTest::newRow("sound ended") << Standard(150, 10) << 2000u;
    QTest::newRow("both ended: the shorter") << Standard(10, 10) << 261u;
  }
  void bufferedDuration() {
    QFETCH(Movie, movie);
    QFETCH(unsigned, duration);
    auto file = Open(Build(movie));
    BufferedMovieFileReader reader(file.get(), 2000);
    QVERIFY(WaitFull(&reader));
    QCOMPARE(reader.GetBufferedDuration(), duration);
  }

  // A file of large packets fills a queue by bytes before it fills it by
  // count: 40 video frames of 900 kB each at 100 fps (2000 ms of them would
  // be 200 frames) stop at the byte budget, so memory stays bounded whatever
  // the packets' sizes. Read to the end, every packet is still the file's.
  void largePacketsAreBoundedByBytes() {
    Movie m = Standard(40, 0);
    m.audio = false;
    m.video_rate = 100;
    m.video_size = 900000;
    auto file = Open(Build(m));
    BufferedMovieFileReader reader(file.get(), 2000);
    QCOMPARE(reader.video_capacity(), 200);
    QVERIFY(WaitFull(&reader));
    const unsigned queued = reader.GetBufferedDuration() / 10;  // frames of 10 ms
    const unsigned most = BufferedMovieFileReader::kMaxQueueBytes / 900000 + 1;
    QVERIFY2(queued >= 1 && queued <= most, qPrintable(QString::number(queued)));
    std::unique_ptr<MovieReader> plain(file->CreateReader());
    Packet p;
    Packet q;
    for (int k = 0; k < 40; ++k) {
      QVERIFY(QTest::qWaitFor([&] { return reader.ReadVideoPacket(&p) != MovieFile::DATA_NOT_READY; }, 30000));
      QCOMPARE(plain->ReadVideoPacket(&q), int(MovieFile::OK));
      QCOMPARE(p.size, q.size);
      QVERIFY(memcmp(p.data, q.data, p.size) == 0);
    }
  }

  // Once a queue is full the producer leaves it until the consumer has taken
  // it down to half the packets it held, then reads it full again: taking
  // down to one packet above that mark reads nothing, the next take brings a
  // refill to full. A queue full by bytes (a few large packets) rests by the
  // same rule on the packets it held. Every packet arrives once, in order.
  void refillsInBatches_data() {
    QTest::addColumn<Movie>("movie");
    QTest::addColumn<int>("held");  // video packets in the full queue
    QTest::newRow("full by count") << Standard(150, 150) << 12;
    Movie large = Standard(24, 150);
    large.video_size = 600000;  // 7 of them pass the byte budget
    QTest::newRow("full by bytes") << large << 7;
  }
  void refillsInBatches() {
    QFETCH(Movie, movie);
    QFETCH(int, held);
    auto avi = Open(Build(movie));
    ReadProbe probe;
    ProbedMovieFile file(avi.get(), &probe);
    BufferedMovieFileReader reader(&file, 500);
    QCOMPARE(reader.video_capacity(), 12);
    QCOMPARE(reader.audio_capacity(), 19);
    QVERIFY(WaitFull(&reader));
    QCOMPARE(probe.video_reads.load(), held);
    QCOMPARE(probe.audio_reads.load(), 19);

    const int low_water = held / 2;
    int next = 0;
    QVERIFY(TakeQueuedVideo(&reader, held - low_water - 1, &next));
    QVERIFY(reader.IsBufferFull());  // nothing more is read for now
    // The sound's refill runs the producer through passes that would read
    // video too, were the video queue not resting: when the sound queue is
    // full again, no video was read.
    Packet p;
    for (int i = 0; i < 19 - 9; ++i) QCOMPARE(reader.ReadAudioPacket(&p), int(MovieFile::OK));
    QVERIFY(WaitFor([&] { return probe.audio_reads == 29 && reader.IsBufferFull(); }));
    QCOMPARE(probe.video_reads.load(), held);

    QVERIFY(TakeQueuedVideo(&reader, 1, &next));  // down to the mark
    QVERIFY(WaitFull(&reader));
    QCOMPARE(probe.video_reads.load(), held + held - low_water);

    while (ReadWaiting(&reader, true, &p) == MovieFile::OK) {
      QCOMPARE(p.time_ms, 40u * next);
      ++next;
    }
    QCOMPARE(next, movie.video_frames);
    QCOMPARE(reader.ReadVideoPacket(&p), int(MovieFile::END_OF_STREAM));
  }

  // The consumer empties the queue while the refill it started is held up in
  // the file: it finds no packet (not the end), and gets every packet once
  // the read goes on. A queue of one packet is refilled when it is emptied.
  void drainingWhileRefilling_data() {
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<int>("held");
    QTest::newRow("12 packets") << 500 << 12;
    QTest::newRow("one packet") << 0 << 1;
  }
  void drainingWhileRefilling() {
    QFETCH(int, buffer_ms);
    QFETCH(int, held);
    const Movie movie = Standard(60, 150);
    auto avi = Open(Build(movie));
    ReadProbe probe;
    ProbedMovieFile file(avi.get(), &probe);
    BufferedMovieFileReader reader(&file, buffer_ms);
    OpenOnExit open_on_exit{&probe};
    QVERIFY(WaitFull(&reader));
    QCOMPARE(probe.video_reads.load(), held);

    probe.Close();
    int next = 0;
    QVERIFY(TakeQueuedVideo(&reader, held - held / 2, &next));
    QVERIFY(WaitFor([&] { return probe.Held(); }));
    QVERIFY(TakeQueuedVideo(&reader, held / 2, &next));
    Packet p;
    QCOMPARE(reader.ReadVideoPacket(&p), int(MovieFile::DATA_NOT_READY));
    QCOMPARE(reader.PeekVideoPacket(&p), int(MovieFile::DATA_NOT_READY));
    QVERIFY(!reader.IsBufferFull());
    QCOMPARE(reader.GetBufferedDuration(), 0u);
    probe.Open();
    while (ReadWaiting(&reader, true, &p) == MovieFile::OK) {
      QCOMPARE(p.time_ms, 40u * next);
      ++next;
    }
    QCOMPARE(next, movie.video_frames);
  }

  // A seek while a queue rests part-taken empties it and fills it anew from
  // the new place.
  void seekDuringARest() {
    auto avi = Open(Build(Standard(150, 150)));
    ReadProbe probe;
    ProbedMovieFile file(avi.get(), &probe);
    BufferedMovieFileReader reader(&file, 500);
    QVERIFY(WaitFull(&reader));
    int next = 0;
    QVERIFY(TakeQueuedVideo(&reader, 3, &next));
    QCOMPARE(reader.Seek(1000), int(MovieFile::OK));
    QVERIFY(WaitFull(&reader));
    QCOMPARE(probe.video_reads.load(), 12 + 12);
    next = 24;  // the key frame at 960 ms
    QVERIFY(TakeQueuedVideo(&reader, 12, &next));
  }

  // Video queued but no sound yet: nothing counts as buffered.
  void bufferedDurationWithoutSound() {
    Movie m = Standard(150, 150);
    for (int k = 0; k < 150; ++k) m.missing_audio.insert(k);
    auto file = Open(Build(m));
    BufferedMovieFileReader reader(file.get(), 2000);
    Packet p;
    QTRY_COMPARE_WITH_TIMEOUT(reader.PeekVideoPacket(&p), int(MovieFile::OK), 30000);
    QCOMPARE(reader.GetBufferedDuration(), 0u);
    QVERIFY(!reader.IsBufferFull());
    QCOMPARE(reader.ReadAudioPacket(&p), int(MovieFile::DATA_NOT_READY));
  }

  // Missing parts of a partly downloaded file: a seek into one answers
  // DATA_NOT_READY and leaves the reader usable; reads wait at a gap.
  void missingParts() {
    Movie m = Standard(150, 150);
    for (int k = 50; k < 100; ++k) m.missing_video.insert(k);
    for (int k = 76; k < 150; ++k) m.missing_audio.insert(k);
    auto file = Open(Build(m));
    BufferedMovieFileReader reader(file.get(), 1000);
    QCOMPARE(reader.Seek(2500), int(MovieFile::DATA_NOT_READY));
    QCOMPARE(reader.GetErrorMessage(), QString());
    Packet p;
    QCOMPARE(ReadWaiting(&reader, true, &p), int(MovieFile::OK));  // from where the wrapped reader stands

    QCOMPARE(reader.Seek(1000), int(MovieFile::OK));
    // Up to the gap at frame 50, and no further.
    for (int video = 0; video < 50 - 24; ++video) {
      QCOMPARE(ReadWaiting(&reader, true, &p), int(MovieFile::OK));
      QCOMPARE(p.time_ms, 960u + 40u * video);
    }
    QCOMPARE(reader.ReadVideoPacket(&p), int(MovieFile::DATA_NOT_READY));
    QVERIFY(!reader.IsBufferFull());
  }

  // A read failure of the producer fails the reader for good: reads, peeks
  // and seeks answer it with the wrapped reader's text, at once.
  void readFailure() {
    Movie m = Standard(20, 20);
    QByteArray bytes = Build(m);
    // Frame 1 (201 bytes) gets an audio chunk's code.
    const int at = bytes.indexOf(QByteArray("00dc\xc9\0\0\0", 8));
    QVERIFY(at > 0);
    bytes.replace(at, 4, "01wb");
    auto file = Open(bytes);
    BufferedMovieFileReader reader(file.get(), 2000);
    Packet p;
    int status;
    int good = 0;
    while ((status = ReadWaiting(&reader, true, &p)) == MovieFile::OK) ++good;
    QVERIFY(good <= 1);
    QCOMPARE(status, int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.GetErrorMessage(), QString("A corrupt video packet was found. (# 1)"));
    QCOMPARE(reader.PeekAudioPacket(&p), int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.ReadAudioPacket(&p), int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.Seek(0), int(MovieFile::INVALID_DATA));
  }

  // A seek that the wrapped reader refuses fails the reader too.
  void seekFailure() {
    Movie m = Standard(150, 150);
    m.first_key = 30;  // frame 0 is no key frame
    auto file = Open(Build(m));
    BufferedMovieFileReader reader(file.get(), 2000);
    QCOMPARE(reader.Seek(1000), int(MovieFile::INVALID_DATA));
    const QString text("The file appears to be invalid. The first frame was not a key frame.");
    QCOMPARE(reader.GetErrorMessage(), text);
    Packet p;
    QCOMPARE(reader.ReadVideoPacket(&p), int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.Seek(2000), int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.GetErrorMessage(), text);
  }

  // Seeks racing with the producer's failure must never wait in vain for a
  // producer that has ended.
  void seeksWhileTheProducerFails() {
    Movie m = Standard(20, 20);
    QByteArray bytes = Build(m);
    const int at = bytes.indexOf(QByteArray("00dc\xc9\0\0\0", 8));
    bytes.replace(at, 4, "01wb");
    auto file = Open(bytes);
    for (int round = 0; round < 50; ++round) {
      BufferedMovieFileReader reader(file.get(), 2000);
      if (round % 2) QThread::usleep(round * 20);
      int status = MovieFile::OK;
      for (int i = 0; i < 20 && status == MovieFile::OK; ++i) status = reader.Seek(0);
      QVERIFY(status == MovieFile::OK || status == MovieFile::INVALID_DATA);
    }
  }

  void noWrappedReader() {
    NoReaderMovieFile file;
    BufferedMovieFileReader reader(&file, 2000);
    Packet p;
    QCOMPARE(reader.PeekVideoPacket(&p), int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.ReadAudioPacket(&p), int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.Seek(500), int(MovieFile::INVALID_DATA));
    QCOMPARE(reader.GetErrorMessage(), QString());
    QCOMPARE(reader.GetBufferedDuration(), 0u);
  }

  // Destroying the reader while its producer rests on full or part-taken
  // queues or waits for data that never comes ends the producer promptly.
  void destroyWhileIdle_data() {
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<int>("taken");  // video packets taken from the full queue
    QTest::newRow("queues full") << false << 0;
    QTest::newRow("queues resting part-taken") << false << 3;
    QTest::newRow("waiting for data") << true << 0;
  }
  void destroyWhileIdle() {
    QFETCH(bool, stalled);
    QFETCH(int, taken);
    Movie m = Standard(150, 150);
    if (stalled) {
      for (int k = 1; k < 150; ++k) m.missing_video.insert(k);
      for (int k = 1; k < 150; ++k) m.missing_audio.insert(k);
    }
    auto file = Open(Build(m));
    auto reader = std::make_unique<BufferedMovieFileReader>(file.get(), 500);
    if (!stalled) QVERIFY(WaitFull(reader.get()));
    int next = 0;
    QVERIFY(TakeQueuedVideo(reader.get(), taken, &next));
    QTest::qWait(60);
    reader.reset();
  }
};

QTEST_GUILESS_MAIN(TestBufferedReader)
#include "test_buffered_reader.moc"
