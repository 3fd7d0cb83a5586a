// Clean movies of every kind the tests make, read packet by packet by the
// player's own reader and decoded by the module as the player sets it up:
// every packet gives its picture or its sound, and the decoding libraries
// print nothing.
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include "common/ddmodule_wrapper.h"
#include "common/packet.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/run_program.h"

namespace {

// Loads the module from the build tree's bin directory rather than from beside the test
// executable.
QString ModulePath() { return QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4"); }

// Catches what is written to the standard error stream (file descriptor 2)
// while it lives.
class StderrCapture {
 public:
  // Flushes first so text buffered before the capture goes to the real stream. dup(2) keeps the
  // real descriptor for Stop. The redirect happens only when both the temporary file and the
  // duplicate were obtained; if the file is missing, nothing is captured and Stop returns empty
  // text.
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), 2);
  }
  // Stop also runs here, so the real stream comes back even when a failed QVERIFY returns early
  // from a test.
  ~StderrCapture() { Stop(); }
  // Restores the stream and returns what was written meanwhile.
  QByteArray Stop() {
    // After a first Stop, saved_ is -1, so later calls, including the destructor's, return the
    // same text without touching the descriptors.
    if (saved_ < 0) return text_;
    // Pushes stdio output buffered during the capture into the file before descriptor 2 is
    // switched back; otherwise it would land on the real stream.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    if (file_ != nullptr) {
      // The file was written through descriptor 2, so it is rewound and read from the start in
      // 4096-byte pieces.
      std::rewind(file_);
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, static_cast<qsizetype>(n));
      std::fclose(file_);
      file_ = nullptr;
    }
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  QByteArray text_;
};

}  // namespace

class TestCleanFiles : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void initTestCase() { QVERIFY(dir_.isValid()); }

  void everyPacketDecodesQuietly_data() {
    QTest::addColumn<QStringList>("options");
    const QStringList sound = {"--audio-codec", "mp3"};
    QTest::newRow("MPEG-4 divx") << QStringList{"--video-codec", "mpeg4"};
    QTest::newRow("MPEG-4 divx, odd size") << QStringList{"--video-codec", "mpeg4", "--size", "98x62"};
    QTest::newRow("Xvid with B-frames") << QStringList{"--video-codec", "xvid", "--bframes", "2", "--gop", "12"};
    QTest::newRow("Xvid with packed B-frames")
        << QStringList{"--video-codec", "xvid", "--bframes", "2", "--gop", "12", "--packed"};
    QTest::newRow("DivX packed, mono 22050 Hz")
        << QStringList{"--video-codec", "mpeg4", "--bframes", "1", "--packed", "--channels", "1",
                       "--audio-rate", "22050"};
    QTest::newRow("MS-MPEG4 v3") << QStringList{"--video-codec", "msmpeg4v3"};
    QTest::newRow("MS-MPEG4 v2") << QStringList{"--video-codec", "msmpeg4v2", "--size", "176x144"};
  }
  void everyPacketDecodesQuietly() {
    QFETCH(QStringList, options);
    // The data tag names the file, with spaces replaced: "MPEG-4 divx, odd size" becomes
    // "MPEG-4_divx,_odd_size.avi".
    const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".avi");
    QVERIFY(RunFixtureMaker(QStringList{"make", path, "--seconds", "3"} + options));

    std::unique_ptr<MovieFile> file(MovieFile::CreateMovieFileByExtension(path));
    QVERIFY(file);
    QCOMPARE(file->Initialize(), int(MovieFile::OK));
    std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(ModulePath()));
    QVERIFY(module);
    DecoderInterface* video = module->CreateDecoder(file->GetVideoCodec());
    DecoderInterface* audio = module->CreateDecoder(file->GetAudioCodec());
    QVERIFY(video && audio);
    std::unique_ptr<MovieReader> reader(file->CreateReader());
    QVERIFY(reader);

    // The capture starts before the decoders are set up, so anything printed during initialisation
    // also fails the test.
    StderrCapture capture;
    Packet packet;
    // Peeks without consuming the packet. Its data initialise the video decoder, and the read loop
    // below still gets it as its first packet.
    QCOMPARE(reader->PeekVideoPacket(&packet), int(MovieFile::OK));
    video->SetOutputFormat(kPixelFormatI420);
    video->SetOption(kDDOptionPictureWidth, file->GetWidth());
    video->SetOption(kDDOptionPictureHeight, file->GetHeight());
    QVERIFY(video->Initialize(file->GetVideoCodec(), static_cast<int>(packet.chunk_id), packet.data,
                              static_cast<int>(packet.size)));
    // The audio decoder gets four zeros, as the player gives it.
    QVERIFY(audio->Initialize(0, 0, nullptr, 0));

    int packets = 0, pictures = 0;
    while (reader->ReadVideoPacket(&packet) == MovieFile::OK) {
      // Empty packets are neither decoded nor counted.
      if (packet.size == 0) continue;
      ++packets;
      if (video->Decode(static_cast<int>(packet.chunk_id), packet.data, static_cast<int>(packet.size))) {
        // Each picture must have exactly the movie's size in I420, including the 98x62 row.
        QVERIFY(DDHoldsPictureOfSize(video, kPixelFormatI420, file->GetWidth(), file->GetHeight()));
        ++pictures;
      }
    }
    // B-frames: each picture comes out a packet late, and the last one when
    // the run is ended.
    QCOMPARE(video->GetFrameDelay(), options.contains("--bframes") ? 1 : 0);
    // With a delay of one, one packet produced no picture during the loop. Flushing hands over
    // that held-back picture, so pictures can equal packets below.
    if (video->GetFrameDelay() > 0) {
      QVERIFY(video->Flush());
      QVERIFY(DDHoldsPictureOfSize(video, kPixelFormatI420, file->GetWidth(), file->GetHeight()));
      ++pictures;
    }
    QVERIFY(!video->Flush());  // nothing more held back
    int sound_packets = 0, sounds = 0;
    while (reader->ReadAudioPacket(&packet) == MovieFile::OK) {
      ++sound_packets;
      if (audio->Decode(static_cast<int>(packet.chunk_id), packet.data, static_cast<int>(packet.size))) ++sounds;
    }
    // Stopped before the checks, so a failure message goes to the real stream and not into the
    // captured text.
    const QByteArray printed = capture.Stop();
    QVERIFY2(printed.isEmpty(), printed.constData());
    // 75 non-empty video packets for the three seconds asked of the fixture maker.
    QCOMPARE(packets, 75);
    QCOMPARE(pictures, packets);
    QVERIFY(sound_packets > 0);
    // Every sound packet must decode; none may be rejected.
    QCOMPARE(sounds, sound_packets);
  }

  // Errors of the libraries still reach the standard error stream, as plain
  // lines of the decoder's.
  void errorsArePrinted() {
    std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(ModulePath()));
    QVERIFY(module);
    DecoderInterface* video = module->CreateDecoder(0x33564944);  // "DIV3"
    QVERIFY(video);
    // The stream is never initialised. The size is told because the test relies on it to get the
    // decoder as far as decoding the bytes.
    QVERIFY(video->SetOption(kDDOptionPictureWidth, 64));
    QVERIFY(video->SetOption(kDDOptionPictureHeight, 48));
    QByteArray noise(2000, '\0');
    // The bytes come from a fixed formula, so the input is the same each run. Each value lies
    // between 0 and 250.
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    StderrCapture capture;
    // The results of Decode are ignored; only what gets printed matters here.
    for (int i = 0; i < 4; ++i) video->Decode(0, noise.constData(), static_cast<int>(noise.size()));
    const QByteArray printed = capture.Stop();
    // At least one message must appear, and every non-empty line carries the prefix.
    QVERIFY2(printed.startsWith("decoder: "), printed.constData());
    for (const QByteArray& line : printed.split('\n')) {
      if (!line.isEmpty()) QVERIFY2(line.startsWith("decoder: "), line.constData());
    }
  }
};

QTEST_GUILESS_MAIN(TestCleanFiles)
#include "test_clean_files.moc"
