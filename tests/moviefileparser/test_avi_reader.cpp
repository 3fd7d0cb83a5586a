/*
 * Tests an AVIFile's reader on small movies that avi_builder makes in memory and Open writes to a
 * temporary directory. It covers in-order reading with packet sizes and times, seeks to key
 * frames, status codes for missing, corrupt or truncated data, and which reader is primary. Each
 * test builds its own file, and Open names each one from counter_. truncatedBehindTheIndex depends
 * on counter_ still naming the file that the last Open wrote.
 */
#include "moviefileparser/avi/avimoviereader.h"
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "common/packet.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/avi_builder.h"

using namespace avi_builder;

class TestAviReader : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Each Open increments this before naming its file, so names never repeat. The value left behind
  // names the most recent file.
  int counter_ = 0;

  // Any failure to write or initialize calls qFatal, which ends the whole test run, not just the
  // current test.
  std::unique_ptr<AVIFile> Open(const QByteArray& bytes) {
    const QString path = dir_.filePath(QStringLiteral("m%1.kqn").arg(++counter_));
    if (!WriteFile(path, bytes)) qFatal("cannot write");
    auto file = std::make_unique<AVIFile>(path);
    if (file->Initialize() != MovieFile::OK) qFatal("%s", qPrintable(file->GetErrorMessage()));
    return file;
  }

  // 100 frames at 25 fps with a key frame every 12, and 100 MP3 chunks at
  // 44100 Hz.
  static Movie Standard() {
    Movie m;
    m.video_frames = 100;
    m.audio_chunks = 100;
    m.key_interval = 12;
    m.video_size = 4000;  // odd frames are 4001 bytes
    m.audio_size = 417;
    return m;
  }

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void readsInOrder() {
    auto file = Open(Build(Standard()));
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    QVERIFY(reader);
    QCOMPARE(reader->GetMovieFile(), file.get());
    Packet p;
    QCOMPARE(reader->PeekVideoPacket(&p), int(MovieFile::OK));
    QCOMPARE(p.size, 4000u);
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    QCOMPARE(p.chunk_id, Code("00dc"));
    QCOMPARE(p.time_ms, 0u);
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    QCOMPARE(p.size, 4001u);  // without the pad byte: a decoder would take it for picture data
    QCOMPARE(p.time_ms, 40u);
    // After frames 0 and 1 at 25 fps, the position is the next frame's time: 2 × 40 = 80 ms.
    QCOMPARE(reader->GetVideoPosition(), 80u);
    QCOMPARE(reader->ReadAudioPacket(&p), int(MovieFile::OK));
    QCOMPARE(p.size, 417u);  // no pad byte
    QCOMPARE(p.chunk_id, Code("01wb"));
    QCOMPARE(reader->GetAudioPosition(), 26u);  // 1152 samples at 44100 Hz
    QCOMPARE(QByteArray(p.data, 3), QByteArray("\x33\x33\x33"));
  }

  void seeks_data() {
    QTest::addColumn<unsigned>("target");
    QTest::addColumn<unsigned>("video_ms");
    QTest::addColumn<unsigned>("audio_ms");
    // Entry 25 is at 1000 ms; the key frame before it is 24 (960 ms);
    // audio entry 38 holds 1000 ms.
    QTest::newRow("1000 ms") << 1000u << 960u << 992u;
    QTest::newRow("0") << 0u << 0u << 0u;
    // The length is the audio's 2612 ms; beyond lands on 2611 ms: video
    // entry 65 (key frame 60), audio entry 99.
    QTest::newRow("beyond the end") << 100000u << 2400u << 2586u;
  }
  // The first video packet read after Seek shows the key frame that Seek chose, and
  // GetAudioPosition shows the start of the chosen audio entry. For example, entry 38 starts at 38
  // × 1152 / 44100 s = 992.65 ms, reported as 992. Entry 99 starts at 2586.1 ms, reported as 2586.
  void seeks() {
    QFETCH(unsigned, target);
    QFETCH(unsigned, video_ms);
    QFETCH(unsigned, audio_ms);
    auto file = Open(Build(Standard()));
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    QCOMPARE(reader->Seek(target), int(MovieFile::OK));
    Packet p;
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    QCOMPARE(p.time_ms, video_ms);
    QCOMPARE(reader->GetAudioPosition(), audio_ms);
  }

  void firstFrameNotKey_data() {
    QTest::addColumn<bool>("empty_first");
    QTest::addColumn<int>("status");
    QTest::newRow("entry 0 has data") << false << int(MovieFile::INVALID_DATA);
    QTest::newRow("entry 0 empty") << true << int(MovieFile::OK);
  }
  // With first_key 30, no key frame lies at or before the 1000 ms target, which is frame 25. The
  // seek is expected to succeed only when entry 0 holds no data.
  void firstFrameNotKey() {
    QFETCH(bool, empty_first);
    QFETCH(int, status);
    Movie m = Standard();
    m.first_key = 30;
    m.empty_first_video = empty_first;
    auto file = Open(Build(m));
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    QCOMPARE(reader->Seek(1000), status);
    if (status != MovieFile::OK) {
      QCOMPARE(reader->GetErrorMessage(), QString("The file appears to be invalid. The first frame was not a key frame."));
    }
  }

  void endOfStreamAndPlaceholders() {
    Movie m = Standard();
    m.video_frames = 3;
    m.audio_chunks = 3;
    // Frame 1 is left out of the file, so reading it should report DATA_NOT_READY rather than an
    // error.
    m.missing_video = {1};
    auto file = Open(Build(m));
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    Packet p;
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::DATA_NOT_READY));
    // A failed read leaves the position at the missing frame's time, and sets no error message.
    QCOMPARE(reader->GetVideoPosition(), 40u);  // not advanced
    QCOMPARE(reader->GetErrorMessage(), QString());
    for (int i = 0; i < 3; ++i) QCOMPARE(reader->ReadAudioPacket(&p), int(MovieFile::OK));
    // Once the three audio chunks have been read, the next read reports END_OF_STREAM.
    QCOMPARE(reader->ReadAudioPacket(&p), int(MovieFile::END_OF_STREAM));

    // A seek into the missing part by a reader that cannot fetch it.
    QCOMPARE(reader->Seek(40), int(MovieFile::DATA_NOT_READY));
  }

  // Each row names an 8-byte pattern: a chunk id followed by the chunk's size field. The test
  // finds the first match in the built file and overwrites it with the second pattern. The second
  // row keeps the id and enlarges the size.
  void corruptPackets_data() {
    QTest::addColumn<QByteArray>("replace_from");
    QTest::addColumn<QByteArray>("replace_to");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("audio id where video expected") << QByteArray("00dc\xa1\x0f") << QByteArray("01wb\xa1\x0f") << 3
                                                   << "A corrupt video packet was found. (# 1)";
    QTest::newRow("too large") << QByteArray("00dc\xa1\x0f\0\0", 8) << QByteArray("00dc\x41\x42\x0f\0", 8) << 3
                               << "A corrupt video packet was found. The packet was too large. (# 1)";
  }
  void corruptPackets() {
    QFETCH(QByteArray, replace_from);
    QFETCH(QByteArray, replace_to);
    QFETCH(int, status);
    QFETCH(QString, message);
    Movie m = Standard();
    m.video_frames = 3;
    m.audio_chunks = 3;
    QByteArray bytes = Build(m);
    const int at = bytes.indexOf(replace_from);  // the chunk header of frame 1 (4001 bytes)
    QVERIFY(at > 0);
    bytes.replace(at, replace_to.size(), replace_to);
    auto file = Open(bytes);
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    Packet p;
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::OK));
    QCOMPARE(reader->ReadVideoPacket(&p), status);
    QCOMPARE(reader->GetErrorMessage(), message);
    // The failed read does not advance the position, so it stays at frame 1's time of 40 ms.
    QCOMPARE(reader->GetVideoPosition(), 40u);
  }

  void truncatedBehindTheIndex() {
    Movie m = Standard();
    m.video_frames = 3;
    m.audio_chunks = 3;
    auto file = Open(Build(m));
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    // Rebuilds the name of the file that Open just wrote from counter_. It then cuts that file to
    // 20 bytes past the movi position after the reader exists, so the first video read hits the
    // end of the file.
    QFile f(dir_.filePath(QStringLiteral("m%1.kqn").arg(counter_)));
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(file->movi_position() + 20));
    Packet p;
    QCOMPARE(reader->ReadVideoPacket(&p), int(MovieFile::IO_ERROR));
    QCOMPARE(reader->GetErrorMessage(), QString("An error occurred while reading a video packet. (# 0)"));
  }

  // The first reader created is primary and later ones are not. Deleting the primary lets the next
  // reader created become primary, even while the second reader is still alive.
  void primaryReader() {
    auto file = Open(Build(Standard()));
    auto* first = static_cast<AVIFile::AVIMovieReader*>(file->CreateReader());
    auto* second = static_cast<AVIFile::AVIMovieReader*>(file->CreateReader());
    QVERIFY(first->is_primary());
    QVERIFY(!second->is_primary());
    delete first;
    auto* third = static_cast<AVIFile::AVIMovieReader*>(file->CreateReader());
    QVERIFY(third->is_primary());
    delete second;
    delete third;
  }
};

QTEST_GUILESS_MAIN(TestAviReader)
#include "test_avi_reader.moc"
