// The thumbnailer on movies made by the fixture maker whose every frame shows
// its own number (25 frames a second, a key frame every 12), decoded by the
// real decoder module: one without B-frames, and two with two B-frames
// between references (stored in decoding order, and packed as DivX and Xvid
// store them), whose decoder gives each picture a packet late.
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviefile.h"
#include "player/thumbnailer.h"
#include "tests/support/run_program.h"
#include "tests/support/frame_code.h"

namespace {

constexpr int kGop = 12;         // frames between key frames
constexpr unsigned kFrameMs = 40;  // 25 frames a second

QString ModulePath() { return QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4"); }

// Passes every call to a real decoder until told to go stale: from then on
// Decode makes nothing, while the picture of the last real decode stays on
// offer, as a module may keep it.
class StaleDecoder final : public DecoderInterface {
 public:
  explicit StaleDecoder(DecoderInterface* inner) : inner_(inner) {}
  bool stale = false;
  bool SetOutputFormat(int f) override { return inner_->SetOutputFormat(f); }
  bool Initialize(int c, int id, const char* d, int n) override { return inner_->Initialize(c, id, d, n); }
  bool SetOption(int o, int v) override { return inner_->SetOption(o, v); }
  bool Decode(int id, const char* d, int n) override { return stale ? false : inner_->Decode(id, d, n); }
  const char* GetDecodedFrame() override { return inner_->GetDecodedFrame(); }
  int GetDecodedFrameSize() override { return inner_->GetDecodedFrameSize(); }
  int GetStatus() override { return inner_->GetStatus(); }

 private:
  DecoderInterface* inner_;
};

// The numbers of the frames the movie's index marks as key frames. The
// encoder adds key frames of its own between the ones asked for where
// B-frames do not fit before a forced one.
QList<int> KeyFrames(const QString& path) {
  AVIFile file(path);
  if (file.Initialize() != MovieFile::OK) qFatal("cannot open %s", qPrintable(path));
  QList<int> keys;
  const QVector<IndexEntry> entries = file.VideoIndexEntries();
  for (int i = 0; i < entries.size(); ++i) {
    if (entries.at(i).flags & kKeyFrameFlag) keys.append(i);
  }
  return keys;
}

}  // namespace

class TestThumbnailer : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_path_ = dir_.filePath("code.kqn");
    const QStringList common{"--pattern", "framecode", "--seconds", "6", "--size", "320x240",
                             "--gop",     QString::number(kGop), "--qscale", "3", "--no-audio"};
    QVERIFY(RunFixtureMaker(QStringList{"make", movie_path_} + common));
    QVERIFY(RunFixtureMaker(QStringList{"make", dir_.filePath("bframes.kqn"), "--video-codec", "xvid",
                                        "--bframes", "2"} + common));
    QVERIFY(RunFixtureMaker(QStringList{"make", dir_.filePath("packed.kqn"), "--video-codec", "xvid",
                                        "--bframes", "2", "--packed"} + common));
    late_path_ = dir_.filePath("late.kqn");
    QVERIFY(RunFixtureMaker({"partial", "--keep", "2000-6000", movie_path_, late_path_}));
    gap_path_ = dir_.filePath("gap.kqn");
    QVERIFY(RunFixtureMaker({"partial", "--keep", "0-2000,4000-6000", movie_path_, gap_path_}));
  }

  void init() {
    module_.reset(DDModuleWrapper::Load(ModulePath()));
    QVERIFY(module_);
  }
  void cleanup() {
    movie_.reset();  // readers first, then the file, then the module
    module_.reset();
  }

  // Exact frames and key frames, at times on, between and just before frames.
  void picturesAreTheFrameShownAtTheTime_data() {
    QTest::addColumn<QString>("movie");
    QTest::addColumn<unsigned>("time");
    QTest::addColumn<bool>("key_only");
    QTest::addColumn<int>("frame");
    QTest::addColumn<unsigned>("frame_time");
    for (const char* movie : {"code", "bframes", "packed"}) {
      const QList<int> keys = KeyFrames(dir_.filePath(QStringLiteral("%1.kqn").arg(movie)));
      QVERIFY(keys.size() >= 150 / kGop);
      for (const bool key_only : {false, true}) {
        const char* mode = key_only ? "key frame" : "exact";
        auto add = [&](const char* name, unsigned t) {
          const int exact = static_cast<int>(t / kFrameMs);
          int key = 0;
          for (int k : keys) {
            if (k <= exact) key = k;
          }
          const int frame = key_only ? key : exact;
          QTest::addRow("%s, %s, %s", movie, mode, name)
              << QString::fromLatin1(movie) << t << key_only << frame << unsigned(frame) * kFrameMs;
        };
        add("start", 0);
        add("on a key frame", 12 * kFrameMs);
        add("just after a key frame", 12 * kFrameMs + 1);
        add("on a frame between key frames", 17 * kFrameMs);
        add("between two frames", 17 * kFrameMs + 39);
        add("just before a key frame", 24 * kFrameMs - 1);
        add("far in", 3333);
        add("last frame", 149 * kFrameMs);
        add("after the last frame", 5999);
      }
    }
  }
  void picturesAreTheFrameShownAtTheTime() {
    QFETCH(QString, movie);
    QFETCH(unsigned, time);
    QFETCH(bool, key_only);
    QFETCH(int, frame);
    QFETCH(unsigned, frame_time);
    MovieFile* file = Open(dir_.filePath(movie + ".kqn"));
    Thumbnailer nailer(file, decoder(), 64, 48);
    nailer.set_restrict_to_key_frame(key_only);
    // A picture made before must not leak into this one.
    unsigned shown = 0;
    quint32* pixels = nullptr;
    QCOMPARE(nailer.MakePixels(5000, &shown, &pixels), int(Thumbnailer::kDone));
    delete[] pixels;

    QCOMPARE(nailer.MakePixels(time, &shown, &pixels), int(Thumbnailer::kDone));
    std::unique_ptr<quint32[]> owned(pixels);
    QVERIFY(pixels != nullptr);
    QCOMPARE(frame_code::Read(pixels, 64, 48), frame);
    QCOMPARE(shown, frame_time);

    const char* raw = nullptr;
    QCOMPARE(nailer.DecodeFrameAt(time, &shown, &raw), int(Thumbnailer::kDone));
    QVERIFY(raw != nullptr);
    // The decoder's own picture: full size, rows bottom-up.
    const QImage bottom_up(reinterpret_cast<const uchar*>(raw), 320, 240, QImage::Format_RGB32);
    QCOMPARE(frame_code::Read(bottom_up.mirrored(false, true)), frame);
    QCOMPARE(shown, frame_time);
  }

  // A pixmap for the properties dialog: any size, the aspect ratio not kept,
  // the right way up.
  void pixmapIsScaledWithoutKeepingTheAspect_data() {
    QTest::addColumn<QString>("movie");
    for (const char* movie : {"code", "bframes", "packed"}) QTest::newRow(movie) << QString::fromLatin1(movie);
  }
  void pixmapIsScaledWithoutKeepingTheAspect() {
    QFETCH(QString, movie);
    MovieFile* file = Open(dir_.filePath(movie + ".kqn"));
    Thumbnailer nailer(file, decoder(), 48, 48);
    unsigned shown = 0;
    QPixmap picture;
    QCOMPARE(nailer.MakePixmap(2000, &shown, &picture), int(Thumbnailer::kDone));
    QCOMPARE(picture.size(), QSize(48, 48));
    QCOMPARE(frame_code::Read(picture.toImage()), 50);
    QCOMPARE(shown, 2000u);
  }

  // Parts not downloaded: no picture and no failure, so the caller asks
  // again; without the movie's beginning the decoder cannot be set up.
  void missingPartsGiveNoPictureOrAPrimingFailure() {
    {
      MovieFile* movie = Open(gap_path_);
      Thumbnailer nailer(movie, decoder(), 32, 24);
      unsigned shown = 0;
      quint32* pixels = reinterpret_cast<quint32*>(this);
      QCOMPARE(nailer.MakePixels(3000, &shown, &pixels), int(Thumbnailer::kDone));
      QVERIFY(pixels == nullptr);
      QCOMPARE(shown, 3000u);
      QCOMPARE(nailer.MakePixels(4500, &shown, &pixels), int(Thumbnailer::kDone));
      std::unique_ptr<quint32[]> owned(pixels);
      QCOMPARE(frame_code::Read(pixels, 32, 24), 4500 / 40);
    }
    movie_.reset();
    MovieFile* movie = Open(late_path_);
    Thumbnailer nailer(movie, decoder(), 32, 24);
    unsigned shown = 0;
    quint32* pixels = nullptr;
    QCOMPARE(nailer.MakePixels(3000, &shown, &pixels), int(Thumbnailer::kPrimeFailed));
    QVERIFY(pixels == nullptr);
    QCOMPARE(nailer.MakePixels(1000, &shown, &pixels), int(Thumbnailer::kDone));
    QVERIFY(pixels == nullptr);
  }

  // A decoder that made no picture for this time: no picture, never the
  // frame an earlier call left behind under the new time.
  void noPictureWhenTheDecoderMadeNone() {
    MovieFile* movie = Open(movie_path_);
    StaleDecoder stale(decoder());
    Thumbnailer nailer(movie, &stale, 32, 24);
    unsigned shown = 0;
    quint32* pixels = nullptr;
    QCOMPARE(nailer.MakePixels(1000, &shown, &pixels), int(Thumbnailer::kDone));
    QCOMPARE(frame_code::Read(pixels, 32, 24), 25);
    delete[] pixels;
    stale.stale = true;
    pixels = nullptr;
    QCOMPARE(nailer.MakePixels(3000, &shown, &pixels), int(Thumbnailer::kNoPicture));
    QVERIFY(pixels == nullptr);
    const char* raw = nullptr;
    QCOMPARE(nailer.DecodeFrameAt(3000, &shown, &raw), int(Thumbnailer::kNoPicture));
    QVERIFY(raw == nullptr);
  }

  void failuresAreReported() {
    unsigned shown = 0;
    quint32* pixels = nullptr;
    {
      Thumbnailer no_decoder(Open(movie_path_), nullptr, 32, 24);
      QCOMPARE(no_decoder.MakePixels(1000, &shown, &pixels), int(Thumbnailer::kPrimeFailed));
      QVERIFY(pixels == nullptr);
    }
    // Sizes from the settings file: nothing is made of an empty or a huge size.
    for (const QSize size : {QSize(0, 24), QSize(32, -1), QSize(Thumbnailer::kMaxSide + 1, 24)}) {
      MovieFile* movie = Open(movie_path_);
      Thumbnailer nailer(movie, decoder(), size.width(), size.height());
      QCOMPARE(nailer.MakePixels(1000, &shown, &pixels), int(Thumbnailer::kNoPicture));
      QVERIFY(pixels == nullptr);
      QPixmap picture;
      QCOMPARE(nailer.MakePixmap(1000, &shown, &picture), int(Thumbnailer::kNoPicture));
      QVERIFY(picture.isNull());
    }
  }

 private:
  MovieFile* Open(const QString& path) {
    if (!movie_ || movie_->GetPath() != path) {
      movie_.reset(MovieFile::CreateMovieFileByExtension(path));
      if (!movie_ || movie_->Initialize() != MovieFile::OK) qFatal("cannot open %s", qPrintable(path));
    }
    return movie_.get();
  }
  DecoderInterface* decoder() { return module_->CreateDecoder(movie_->GetVideoCodec()); }

  QTemporaryDir dir_;
  QString movie_path_;
  QString late_path_;
  QString gap_path_;
  std::unique_ptr<DDModuleWrapper> module_;
  std::unique_ptr<MovieFile> movie_;
};

QTEST_MAIN(TestThumbnailer)
#include "test_thumbnailer.moc"
