#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/avi_builder.h"

using namespace avi_builder;

// Readers of one movie file on threads of their own, beside the GUI's
// polling of the downloaded parts: every reader sees every packet.
class TestAviReaderThreads : public QObject {
  Q_OBJECT

 private slots:
  void readersOnThreads() {
    QTemporaryDir dir;
    Movie m;
    m.video_frames = 200;
    m.audio_chunks = 200;
    m.video_size = 300;
    m.audio_size = 100;
    const QString path = dir.filePath("m.kqn");
    QVERIFY(WriteFile(path, Build(m)));
    AVIFile file(path);
    QCOMPARE(file.Initialize(), int(MovieFile::OK));

    constexpr int kReaders = 4;
    std::vector<std::unique_ptr<MovieReader>> readers;
    for (int i = 0; i < kReaders; ++i) readers.emplace_back(file.CreateReader());
    std::atomic<int> packets{0};
    std::atomic<bool> done{false};
    // std::thread, not QThread: its join is visible to ThreadSanitizer.
    std::vector<std::thread> threads;
    std::thread poller([&file, &done] {
      while (!done) {
        file.GetSegmentBoundaries();
        file.IsComplete();
      }
    });
    for (int i = 0; i < kReaders; ++i) {
      MovieReader* reader = readers[i].get();
      threads.emplace_back([reader, &packets, i] {
        Packet p;
        if (i % 2 == 1) reader->Seek(2000);
        while (reader->ReadVideoPacket(&p) == MovieFile::OK) ++packets;
        while (reader->ReadAudioPacket(&p) == MovieFile::OK) ++packets;
      });
    }
    for (auto& t : threads) t.join();
    done = true;
    poller.join();
    // Two readers from the start (400 packets each), two from 2000 ms:
    // video from key frame 50, audio from entry 76.
    QCOMPARE(packets.load(), 2 * 400 + 2 * (150 + 124));
  }
};

QTEST_GUILESS_MAIN(TestAviReaderThreads)
#include "test_avi_reader_threads.moc"
