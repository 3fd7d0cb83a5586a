// The render thread on movies whose decoder gives each picture a packet late
// (MPEG-4 with B-frames, in decoding order and packed as DivX and Xvid store
// them), beside one without B-frames. Every picture shows its own frame
// number (the fixture maker's frame code), so what is presented can be
// checked against the time it is presented at.

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>
#include <vector>

#include "player/render_thread_owner.h"
#include "player/renderthread.h"
#include "tests/player/render_fakes.h"
#include "tests/player/render_thread_access.h"
#include "tests/support/frame_code.h"
#include "tests/support/manual_clock.h"
#include "tests/support/module_movie.h"
#include "tests/support/run_program.h"
#include "tests/support/wait.h"

extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Test.so\n"; }
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }



namespace {

constexpr int kFrameMs = 40;  // 25 frames a second
constexpr int kFrames = 75;   // 3 s
constexpr int kWaitMs = 30000;  // ms: a bound for a stalled run only
constexpr int kWidth = 192;
constexpr int kHeight = 144;

// The frame number a picture shows, read off its luma plane (I420).
int FrameNumber(const unsigned char* picture) {
  const QImage luma(picture, kWidth, kHeight, kWidth, QImage::Format_Grayscale8);
  return frame_code::Read(luma);
}

using NumberOwner = fake::PresentationRecorder<int>;
using Presented = fake::Presented<int>;

// The module's video decoder, counting the packets it is given.
class CountingDecoder final : public DecoderInterface {
 public:
  explicit CountingDecoder(DecoderInterface* inner) : inner_(inner) {}
  bool SetOutputFormat(int format) override { return inner_->SetOutputFormat(format); }
  bool Initialize(int codec, int chunk, const char* data, int length) override {
    return inner_->Initialize(codec, chunk, data, length);
  }
  bool SetOption(int option, int value) override { return inner_->SetOption(option, value); }
  bool Decode(int chunk, const char* data, int length) override {
    ++decodes;
    return inner_->Decode(chunk, data, length);
  }
  const char* GetDecodedFrame() override { return inner_->GetDecodedFrame(); }
  int GetDecodedFrameSize() override { return inner_->GetDecodedFrameSize(); }
  int GetStatus() override { return inner_->GetStatus(); }
  int GetFrameDelay() override { return inner_->GetFrameDelay(); }
  bool Flush() override { return inner_->Flush(); }

  std::atomic<int> decodes{0};

 private:
  DecoderInterface* inner_;
};

struct Player {
  module_movie::MovieWithDecoders movie;
  std::unique_ptr<CountingDecoder> video;
  std::unique_ptr<NumberOwner> owner;
  std::unique_ptr<RenderThread> thread;
  ManualClock* clock = nullptr;  // the thread's clock when set; must outlive the player

  ~Player() { thread.reset(); }

  bool Open(const QString& path) {
    if (!movie.Open(path)) return false;
    video = std::make_unique<CountingDecoder>(movie.video);
    owner = std::make_unique<NumberOwner>(&FrameNumber);
    thread = std::make_unique<RenderThread>(owner.get(), true);  // on its own clock
    owner->thread = thread.get();
    if (clock != nullptr) thread->SetClockSource(clock->Function());
    thread->Initialize(movie.file.get(), movie.audio, video.get());
    return WaitFor([&] { return owner->Events() == QStringList{"initialized"}; }, kWaitMs) && AtRest();
  }
  // Opened, and paused on the first picture with that picture presented.
  bool OpenAtFirstPicture(const QString& path) {
    return Open(path) && WaitFor([&] { return owner->Last() == 0; }, kWaitMs);
  }
  bool AtRest() {
    return WaitFor([&] { return RenderThreadTestAccess::Idle(*thread, RenderThread::PAUSED); }, kWaitMs);
  }
};

}  // namespace

class TestRenderThreadBFrames : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QString Movie(const QString& name) const { return dir_.filePath(name + ".avi"); }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    const QStringList common = {"--seconds", "3", "--size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                                "--pattern", "framecode", "--gop", "12", "--no-audio", "--qscale", "3"};
    QVERIFY(RunFixtureMaker(QStringList{"make", Movie("plain")} + common));
    QVERIFY(RunFixtureMaker(QStringList{"make", Movie("bframes"), "--video-codec", "xvid", "--bframes", "2"} +
                            common));
    QVERIFY(RunFixtureMaker(
        QStringList{"make", Movie("packed"), "--video-codec", "xvid", "--bframes", "2", "--packed"} + common));
  }

  void movies_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("no B-frames") << "plain";
    QTest::newRow("B-frames in decoding order") << "bframes";
    QTest::newRow("packed B-frames") << "packed";
  }

  // Played from start to end: each picture presented shows the frame due
  // at the clock, in order, up to the last one.
  void playsEachPictureAtItsTime_data() { movies_data(); }
  void playsEachPictureAtItsTime() {
    QFETCH(QString, name);
    Player p;
    QVERIFY(p.OpenAtFirstPicture(Movie(name)));
    p.owner->Take();
    QVERIFY(p.thread->Play());
    QVERIFY(WaitFor([&] {
      unsigned ms = 0;
      return p.thread->GetCurrentTime(&ms) && ms == p.movie.file->GetMovieLength();
    }, 30000));
    QVERIFY(WaitFor([&] { return p.owner->Last() == kFrames - 1; }, kWaitMs));
    // How late and how many pictures a busy machine lets through is for
    // bench_render to measure; what holds on any machine: in order, never
    // before half a frame ahead of its time, and the last one shown.
    const std::vector<Presented> shown = p.owner->Take();
    QVERIFY(!shown.empty());
    int last = -1;
    for (const Presented& s : shown) {
      QVERIFY2(s.picture > last, qPrintable(QStringLiteral("picture %1 after %2").arg(s.picture).arg(last)));
      last = s.picture;
      const int offset = static_cast<int>(s.clock_ms) - s.picture * kFrameMs;
      QVERIFY2(offset >= -kFrameMs / 2,
               qPrintable(QStringLiteral("picture %1 at clock %2 ms").arg(s.picture).arg(s.clock_ms)));
    }
    QCOMPARE(p.owner->Events(), QStringList{"initialized"});
  }

  // A thread that looks at the clock only once it is past the end (late on
  // a busy machine) still ends the movie on its last picture, whether its
  // decoder holds pictures back or not.
  void lateLookAtTheEndShowsTheLastPicture_data() { movies_data(); }
  void lateLookAtTheEndShowsTheLastPicture() {
    QFETCH(QString, name);
    ManualClock now;  // outlives the thread that reads it
    Player p;
    p.clock = &now;
    QVERIFY(p.OpenAtFirstPicture(Movie(name)));
    p.owner->Take();
    QVERIFY(p.thread->Play());
    // The clock jumps far past the end at every look, from before the thread
    // has started it until it has seen the end: the pictures after the first
    // are all late when they are decoded.
    QVERIFY(WaitFor([&] {
      now.Advance(5000);
      unsigned ms = 0;
      return p.thread->GetCurrentTime(&ms) && ms == p.movie.file->GetMovieLength();
    }, kWaitMs));
    QVERIFY(WaitFor([&] { return p.owner->Last() == kFrames - 1; }, kWaitMs));
  }

  // Frame steps land on consecutive pictures, across key frames and through
  // the B-frames between them, forward and back. A step forward decodes on
  // from the picture on screen, one packet at most, never the run from the
  // key frame.
  void framesStepOneByOne_data() { movies_data(); }
  void framesStepOneByOne() {
    QFETCH(QString, name);
    Player p;
    QVERIFY(p.OpenAtFirstPicture(Movie(name)));
    for (int k = 1; k <= 14; ++k) {
      const int decodes = p.video->decodes;
      QVERIFY(p.thread->StepForward());
      QVERIFY(p.AtRest());
      QVERIFY(WaitFor([&] { return p.owner->Last() == k; }, kWaitMs));
      QVERIFY2(p.video->decodes - decodes <= 1,
               qPrintable(QStringLiteral("step to %1: %2 packets").arg(k).arg(p.video->decodes - decodes)));
      unsigned ms = 0;
      QVERIFY(p.thread->GetCurrentTime(&ms));
      QCOMPARE(ms, unsigned(k * kFrameMs));
    }
    for (int k = 13; k >= 10; --k) {
      QVERIFY(p.thread->StepBackward());
      QVERIFY(p.AtRest());
      QVERIFY(WaitFor([&] { return p.owner->Last() == k; }, kWaitMs));
    }
  }

  // A seek shows the picture at its target first; a seek with previews shows
  // the key frame before the target at once.
  void seeksShowThePictureAtTheTarget_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("frame");
    for (const char* movie : {"plain", "bframes", "packed"}) {
      for (int frame : {24, 25, 26, 35, 74}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, frame %2").arg(movie).arg(frame)))
            << QString::fromLatin1(movie) << frame;
      }
    }
  }
  void seeksShowThePictureAtTheTarget() {
    QFETCH(QString, name);
    QFETCH(int, frame);
    Player p;
    QVERIFY(p.OpenAtFirstPicture(Movie(name)));
    p.owner->Take();
    QVERIFY(p.thread->Seek(static_cast<unsigned>(frame * kFrameMs), true));
    QVERIFY(p.AtRest());
    // The preview, then the exact picture, and nothing between them. A key
    // frame is its own preview: shown once where the decoder went on from
    // it (no B-frames), twice where the preview had to end its run.
    const size_t pictures = name == "plain" && frame % 12 == 0 ? 1 : 2;
    QVERIFY(WaitFor([&] { return p.owner->Count() >= pictures && p.owner->Last() == frame; }, kWaitMs));
    const std::vector<Presented> shown = p.owner->Take();
    QCOMPARE(shown.size(), pictures);
    // The preview: the key frame at or before the target.
    QVERIFY2(shown.front().picture <= frame && shown.front().picture > frame - 12,
             qPrintable(QString::number(shown.front().picture)));
    QCOMPARE(shown.back().picture, frame);
  }
};

QTEST_GUILESS_MAIN(TestRenderThreadBFrames)
#include "test_renderthread_bframes.moc"
