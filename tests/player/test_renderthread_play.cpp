// The render thread on a real movie (made by the fixture maker), decoded by
// the decoder module, with sound through the audio engine: the null sink for
// the timing, PulseAudio (a null sink of this test's own, recorded from its
// monitor) for the tone.

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "player/render_thread_owner.h"
#include "player/renderthread.h"
#include "tests/support/run_program.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/module_movie.h"
#include "tests/player/render_fakes.h"

// Under ThreadSanitizer: Qt Test's watchdog thread is not built with it;
// the fixture maker and the recorder are started by fork and exec.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Test.so\n"; }
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace std::chrono_literals;

namespace {

constexpr int kFps = 25;

// ms; the real decoder and sound server take longer than the fakes to
// settle, the more so on a busy machine.
constexpr int kWaitMs = kWaitForMs;

// Notes, for every picture presented, its time in the movie and the movie
// clock at that moment.
using CountingOwner = fake::PresentationRecorder<unsigned>;
using Presented = fake::Presented<unsigned>;

}  // namespace

class TestRenderThreadPlay : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString movie_path_;
  module_movie::PictureTimes pictures_;

  // The movie file, a module instance and its two decoders, and a render
  // thread on them.
  struct Player {
    module_movie::MovieWithDecoders movie;
    std::unique_ptr<CountingOwner> owner;
    std::unique_ptr<RenderThread> thread;
  };

  bool Open(Player* p) {
    if (!p->movie.Open(movie_path_)) return false;
    p->owner = std::make_unique<CountingOwner>(
        [pictures = &pictures_](const unsigned char* picture) { return pictures->TimeOf(picture); });
    p->thread = std::make_unique<RenderThread>(p->owner.get(), false);
    p->owner->thread = p->thread.get();
    p->thread->Initialize(p->movie.file.get(), p->movie.audio, p->movie.video);
    return WaitFor([&] { return p->owner->Events() == QStringList{"initialized"}; }, kWaitMs) &&
           WaitFor([&] { return p->thread->current_state() == RenderThread::PAUSED; }, kWaitMs);
  }
  static void Close(Player* p) {
    p->thread.reset();
    p->movie.module.reset();
    p->movie.file.reset();
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_path_ = dir_.filePath("movie.avi");
    // 4 s at 25 frames a second, a key frame every 25 frames, a 440 Hz tone.
    QVERIFY(RunFixtureMaker({"make", "--seconds", "4", "--size", "160x120", "--fps", QString::number(kFps), "--gop",
                             "25", "--tone", "440", movie_path_}));

    pictures_.Decode(movie_path_);
    if (QTest::currentTestFailed()) return;
    QVERIFY(pictures_.times.size() >= 90);
  }

  // Played from start to end on the null sink: the pictures are the movie's
  // own, presented in order. (A busy machine leaves late
  // pictures out, by design; how close each comes to its time on the clock
  // is measured by bench/bench_render.)
  void playsToTheEndInStepWithTheClock() {
    qputenv("ZORVAN_AUDIO_SINK", "null");
    Player p;
    QVERIFY(Open(&p));
    p.owner->Take();
    QVERIFY(p.thread->Play());
    QVERIFY(WaitFor([&] {
      unsigned ms = 0;
      return p.thread->GetCurrentTime(&ms) && ms == p.movie.file->GetMovieLength();
    }, kWaitMs));
    const QString fault = module_movie::CheckMoviesOwnInOrder(p.owner->Take());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(p.owner->Events(), QStringList{"initialized"});
    Close(&p);
  }

  // After a seek the first picture is the one at the target, decoded from
  // the key frame before it (a picture decoded without it would differ).
  void seekShowsThePictureAtTheTarget_data() {
    QTest::addColumn<unsigned>("target");
    QTest::newRow("key frame") << 2000u;
    QTest::newRow("after a key frame") << 2280u;
    QTest::newRow("before the next key frame") << 1960u;
  }
  void seekShowsThePictureAtTheTarget() {
    QFETCH(unsigned, target);
    qputenv("ZORVAN_AUDIO_SINK", "null");
    Player p;
    QVERIFY(Open(&p));
    // The paused pass at 0 has presented its picture: nothing of it comes
    // after the seek.
    QVERIFY(WaitFor([&] {
      const std::vector<Presented> taken = p.owner->Take();
      return std::any_of(taken.begin(), taken.end(), [](const Presented& s) { return s.picture == 0; });
    }, kWaitMs));
    QVERIFY(p.thread->Seek(target, false));
    std::vector<Presented> shown;
    QVERIFY(WaitFor([&] {
      for (const Presented& s : p.owner->Take()) shown.push_back(s);
      return !shown.empty();
    }, kWaitMs));
    QCOMPARE(shown.front().picture, target);
    Close(&p);
  }

  // Through PulseAudio: the tone of the movie reaches the sink while the
  // movie plays, for as long as the clock runs, and stops with it.
  void toneReachesTheSinkInStepWithTheClock() {
    qputenv("ZORVAN_AUDIO_SINK", "pulse");
    audio_test::OwnSink sink(QStringLiteral("zorvan_render_test"));
    QVERIFY2(sink.ok(), "pactl could not load a null sink");
    audio_test::MonitorRecorder recorder;
    QVERIFY2(recorder.Start(sink.monitor()), "parec did not start");
    recorder.Settle();

    Player p;
    QVERIFY(Open(&p));
    unsigned start = 0;
    QVERIFY(p.thread->GetCurrentTime(&start));
    QVERIFY(p.thread->Play());
    // Recorded until the clock has run for 1.2 s, however long that takes.
    QVERIFY(recorder.RecordUntil([&] {
      unsigned now = 0;
      return p.thread->GetCurrentTime(&now) && now >= start + 1200;
    }, kWaitMs));
    QVERIFY(p.thread->Pause());
    QVERIFY(WaitFor([&] { return p.thread->current_state() == RenderThread::PAUSED; }, kWaitMs));
    unsigned stop = 0;
    QVERIFY(p.thread->GetCurrentTime(&stop));
    recorder.Record(700);
    recorder.Stop();

    // 10 ms windows: those holding the tone add up to the time the clock ran.
    const int16_t* samples = recorder.samples();
    const int count = recorder.count();
    const int window = 441;
    int tone_windows = 0;
    for (int at = 0; at + window <= count; at += window) {
      if (audio_test::ToneShare(samples + at, window, 440.0, 44100) > 0.5) ++tone_windows;
    }
    const int clock_ran = static_cast<int>(stop - start);
    qInfo("clock ran %d ms; tone heard for %d ms", clock_ran, tone_windows * 10);
    QVERIFY(clock_ran >= 1000);
    QVERIFY2(std::abs(tone_windows * 10 - clock_ran) <= 150,
             qPrintable(QStringLiteral("clock ran %1 ms, tone %2 ms").arg(clock_ran).arg(tone_windows * 10)));
    Close(&p);
  }
};

QTEST_GUILESS_MAIN(TestRenderThreadPlay)
#include "test_renderthread_play.moc"
