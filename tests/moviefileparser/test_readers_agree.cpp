// Readers of one real movie on threads of their own agree packet for packet
// with a single reader; the read-ahead reader's consumers and seeks run on
// separate threads as the render thread and the audio engine use them.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>


#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/bufferedmoviefilereader.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/run_program.h"

namespace {

struct Sum {
  quint32 time_ms = 0;
  quint32 chunk_id = 0;
  QByteArray md5;
  bool operator==(const Sum& other) const = default;
};

Sum SumOf(const Packet& p) {
  return {p.time_ms, p.chunk_id,
          QCryptographicHash::hash(QByteArrayView(p.data, p.size), QCryptographicHash::Md5)};
}

struct Streams {
  std::vector<Sum> video;
  std::vector<Sum> audio;
  int last_status = 0;
};

// Reads both streams to their ends; `order` picks how reads alternate:
// 0 all video then all audio, 1 one of each in turn, 2 all audio first.
Streams ReadBoth(MovieReader* reader, int order) {
  Streams s;
  Packet p;
  bool video_done = false;
  bool audio_done = false;
  auto step = [&](bool video) {
    const int status = video ? reader->ReadVideoPacket(&p) : reader->ReadAudioPacket(&p);
    if (status == MovieFile::OK) {
      (video ? s.video : s.audio).push_back(SumOf(p));
    } else if (status == MovieFile::DATA_NOT_READY && dynamic_cast<BufferedMovieFileReader*>(reader)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
      (video ? video_done : audio_done) = true;
      s.last_status = status == MovieFile::END_OF_STREAM ? s.last_status : status;
    }
  };
  while (!video_done || !audio_done) {
    if (order == 1) {
      if (!video_done) step(true);
      if (!audio_done) step(false);
    } else {
      const bool video_first = order == 0;
      const bool first_done = video_first ? video_done : audio_done;
      step(first_done ? !video_first : video_first);
    }
  }
  return s;
}

QString g_movie;  // made by main() before any thread starts

}  // namespace

class TestReadersAgree : public QObject {
  Q_OBJECT

  std::unique_ptr<AVIFile> file_;
  Streams reference_;

 private slots:
  void initTestCase() {
    QVERIFY2(!g_movie.isEmpty(), "the fixture could not be made (ffmpeg and python3 are needed)");
    file_ = std::make_unique<AVIFile>(g_movie);
    QCOMPARE(file_->Initialize(), int(MovieFile::OK));
    std::unique_ptr<MovieReader> single(file_->CreateReader());
    reference_ = ReadBoth(single.get(), 0);
    QCOMPARE(reference_.last_status, 0);
    QCOMPARE(reference_.video.size(), size_t(file_->GetVideoFrameCount()));
    QCOMPARE(reference_.audio.size(), size_t(file_->GetAudioFrameCount()));
    QVERIFY(reference_.audio.size() > 100);
  }

  void fourReadersOnFourThreads() {
    constexpr int kReaders = 4;
    std::vector<std::unique_ptr<MovieReader>> readers;
    for (int i = 0; i < kReaders; ++i) readers.emplace_back(file_->CreateReader());
    std::vector<Streams> results(kReaders);
    std::atomic<bool> done{false};
    // The GUI polls the downloaded parts meanwhile.
    std::thread poller([this, &done] {
      while (!done) {
        file_->GetSegmentBoundaries();
        file_->IsTimeDownloaded(1000);
      }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
      threads.emplace_back([&, i] {
        MovieReader* reader = readers[i].get();
        // The last one first wanders off and comes back.
        if (i == 3 && (reader->Seek(3000) != MovieFile::OK || reader->Seek(0) != MovieFile::OK)) return;
        results[i] = ReadBoth(reader, i % 3);
      });
    }
    for (auto& t : threads) t.join();
    done = true;
    poller.join();
    for (int i = 0; i < kReaders; ++i) {
      QCOMPARE(results[i].last_status, 0);
      QVERIFY2(results[i].video == reference_.video, qPrintable(QString("reader %1 video").arg(i)));
      QVERIFY2(results[i].audio == reference_.audio, qPrintable(QString("reader %1 audio").arg(i)));
    }
  }

  // Video consumed on one thread, sound on another: each stream as the
  // single reader has it.
  void readAheadConsumersOnTwoThreads() {
    BufferedMovieFileReader reader(file_.get(), 2000);
    std::vector<Sum> streams[2];
    int statuses[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int video = 0; video < 2; ++video) {
      threads.emplace_back([&, video] {
        Packet p;
        for (;;) {
          const int status = video ? reader.ReadVideoPacket(&p) : reader.ReadAudioPacket(&p);
          if (status == MovieFile::OK) {
            streams[video].push_back(SumOf(p));
          } else if (status == MovieFile::DATA_NOT_READY) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          } else {
            statuses[video] = status;
            return;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    QCOMPARE(statuses[0], int(MovieFile::END_OF_STREAM));
    QCOMPARE(statuses[1], int(MovieFile::END_OF_STREAM));
    QVERIFY(streams[1] == reference_.video);
    QVERIFY(streams[0] == reference_.audio);
  }

  // The render thread seeks while the audio engine's thread keeps taking
  // sound: every packet either gets is one of the movie's, and after each
  // seek the video starts at the key frame of the target.
  void seeksWhileSoundIsTaken() {
    BufferedMovieFileReader reader(file_.get(), 1000);
    std::atomic<bool> done{false};
    std::atomic<int> bad_audio{0};
    std::thread audio_thread([&] {
      Packet p;
      while (!done) {
        if (reader.ReadAudioPacket(&p) == MovieFile::OK) {
          const quint32 k = static_cast<quint32>(
              quint64(p.time_ms) * file_->GetAudioSampleRate() / (quint64(file_->GetSamplesPerAudioFrame()) * 1000));
          // Times are truncated ms: the entry is k or k + 1.
          const Sum sum = SumOf(p);
          const bool known = (k < reference_.audio.size() && reference_.audio[k] == sum) ||
                             (k + 1 < reference_.audio.size() && reference_.audio[k + 1] == sum);
          if (!known) ++bad_audio;
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
    });
    Packet p;
    const unsigned length = file_->GetMovieLength();
    for (int i = 0; i < 40; ++i) {
      const unsigned target = (i * 7919u) % length;
      QCOMPARE(reader.Seek(target), int(MovieFile::OK));
      const unsigned key_ms = reader.GetVideoPosition();
      QVERIFY(key_ms <= target);
      int status;
      const auto start = std::chrono::steady_clock::now();
      while ((status = reader.ReadVideoPacket(&p)) == MovieFile::DATA_NOT_READY &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      QCOMPARE(status, int(MovieFile::OK));
      QCOMPARE(p.time_ms, key_ms);
      const quint32 frame = static_cast<quint32>(
          quint64(key_ms) * file_->GetVideoRate() / (quint64(file_->GetVideoScale()) * 1000));
      QVERIFY(frame < reference_.video.size());
      QVERIFY(reference_.video[frame] == SumOf(p) ||
              (frame + 1 < reference_.video.size() && reference_.video[frame + 1] == SumOf(p)));
      for (int n = 0; n < i % 5; ++n) reader.ReadVideoPacket(&p);
    }
    done = true;
    audio_thread.join();
    QCOMPARE(bad_audio.load(), 0);
  }

  void cleanupTestCase() { file_.reset(); }
};

bool MakeMovie(const QString& path) {
  return RunFixtureMaker({QStringLiteral("make"), path, QStringLiteral("--seconds"), QStringLiteral("8"),
                          QStringLiteral("--gop"), QStringLiteral("12")});
}

int main(int argc, char** argv) {
  // The movie is made before the application object and the test start.
  QTemporaryDir dir;
  if (dir.isValid() && !QStandardPaths::findExecutable("ffmpeg").isEmpty() &&
      MakeMovie(dir.filePath("movie.kqn"))) {
    g_movie = dir.filePath("movie.kqn");
  }
  QCoreApplication app(argc, argv);
  TestReadersAgree test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_readers_agree.moc"
