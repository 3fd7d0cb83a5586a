// The thumbnailer on movies made by the fixture maker whose every frame shows
// its own number (25 frames a second, a key frame every 12), decoded by the
// real decoder module: one without B-frames, and two with two B-frames
// between references (stored in decoding order, and packed as DivX and Xvid
// store them), whose decoder gives each picture a packet late. QtCore only:
// the pixmaps are tested in test_thumbnailer_pixmap.
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviefile.h"
#include "player/thumbnailer.h"
#include "tests/support/frame_code.h"
#include "tests/support/thumbnailer_movies.h"

namespace {

using thumbnailer_movies::kFrameMs;
using thumbnailer_movies::kGop;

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

// A copy of a rows-bottom-up picture of 32-bit pixels with its rows top-down.
std::vector<quint32> TopDown(const char* bottom_up, int width, int height) {
  const auto* rows = reinterpret_cast<const quint32*>(bottom_up);
  std::vector<quint32> flipped(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::copy_n(rows + static_cast<size_t>(height - 1 - y) * width, width,
                flipped.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  return flipped;
}

}  // namespace

class TestThumbnailer : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_path_ = dir_.filePath("code.kqn");
    QVERIFY(thumbnailer_movies::Make(dir_));
    late_path_ = dir_.filePath("late.kqn");
    QVERIFY(RunFixtureMaker({"partial", "--keep", "2000-6000", movie_path_, late_path_}));
    gap_path_ = dir_.filePath("gap.kqn");
    QVERIFY(RunFixtureMaker({"partial", "--keep", "0-2000,4000-6000", movie_path_, gap_path_}));
  }

  void init() { QVERIFY(decoding_.LoadModule()); }
  void cleanup() { decoding_.Reset(); }

  // Exact frames and key frames, at times on, between and just before frames.
  void picturesAreTheFrameShownAtTheTime_data() {
    QTest::addColumn<QString>("movie");
    QTest::addColumn<unsigned>("time");
    QTest::addColumn<bool>("key_only");
    QTest::addColumn<int>("frame");
    QTest::addColumn<unsigned>("frame_time");
    for (const char* movie : thumbnailer_movies::kNames) {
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
    std::unique_ptr<quint32[]> pixels;
    QCOMPARE(nailer.MakePixels(5000, &shown, &pixels), int(Thumbnailer::kDone));

    QCOMPARE(nailer.MakePixels(time, &shown, &pixels), int(Thumbnailer::kDone));
    QVERIFY(pixels != nullptr);
    QCOMPARE(frame_code::Read(pixels.get(), 64, 48), frame);
    QCOMPARE(shown, frame_time);

    const char* raw = nullptr;
    QCOMPARE(nailer.DecodeFrameAt(time, &shown, &raw), int(Thumbnailer::kDone));
    QVERIFY(raw != nullptr);
    // The decoder's own picture: full size, rows bottom-up.
    QCOMPARE(frame_code::Read(TopDown(raw, 320, 240).data(), 320, 240), frame);
    QCOMPARE(shown, frame_time);
  }

  // Parts not downloaded: no picture and no failure, so the caller asks
  // again; without the movie's beginning the decoder cannot be set up.
  void missingPartsGiveNoPictureOrAPrimingFailure() {
    {
      MovieFile* movie = Open(gap_path_);
      Thumbnailer nailer(movie, decoder(), 32, 24);
      unsigned shown = 0;
      std::unique_ptr<quint32[]> pixels(new quint32[1]);  // the output is cleared
      QCOMPARE(nailer.MakePixels(3000, &shown, &pixels), int(Thumbnailer::kDone));
      QVERIFY(pixels == nullptr);
      QCOMPARE(shown, 3000u);
      QCOMPARE(nailer.MakePixels(4500, &shown, &pixels), int(Thumbnailer::kDone));
      QCOMPARE(frame_code::Read(pixels.get(), 32, 24), 4500 / 40);
    }
    decoding_.CloseMovie();
    MovieFile* movie = Open(late_path_);
    Thumbnailer nailer(movie, decoder(), 32, 24);
    unsigned shown = 0;
    std::unique_ptr<quint32[]> pixels;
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
    std::unique_ptr<quint32[]> pixels;
    QCOMPARE(nailer.MakePixels(1000, &shown, &pixels), int(Thumbnailer::kDone));
    QCOMPARE(frame_code::Read(pixels.get(), 32, 24), 25);
    stale.stale = true;
    QCOMPARE(nailer.MakePixels(3000, &shown, &pixels), int(Thumbnailer::kNoPicture));
    QVERIFY(pixels == nullptr);
    const char* raw = nullptr;
    QCOMPARE(nailer.DecodeFrameAt(3000, &shown, &raw), int(Thumbnailer::kNoPicture));
    QVERIFY(raw == nullptr);
  }

  void failuresAreReported() {
    unsigned shown = 0;
    std::unique_ptr<quint32[]> pixels;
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
    }
  }

 private:
  MovieFile* Open(const QString& path) { return decoding_.Open(path); }
  DecoderInterface* decoder() { return decoding_.decoder(); }

  QTemporaryDir dir_;
  QString movie_path_;
  QString late_path_;
  QString gap_path_;
  thumbnailer_movies::Decoding decoding_;
};

QTEST_MAIN(TestThumbnailer)
#include "test_thumbnailer.moc"
