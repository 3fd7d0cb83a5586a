// The event controller inside the real application object and window, with
// the real video widget: movies made by the fixture maker are opened with the
// real decoder module, played by the render thread (sound to the null sink)
// and shown on the real display. What a user would see is read back from the
// widget itself: the movie's clock, the render thread's state and the
// pictures and texts on the display.
#include <QProcess>
#include <QShortcut>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <mutex>

#include "common/thread_reaper.h"
#include "platform/alerts.h"
#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/maclinux/quicktime_display_widget.h"
#include "player/mainwindow.h"
#include "player/moviemanager.h"
#include "player/renderthread.h"
#include "player/seekslider.h"
#include "player/thumbnaildict.h"
#include "player/videowidget.h"
#include "tests/support/run_program.h"
#include "tests/player/playing_app_test.h"
#include "tests/player/render_thread_access.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/private_display.h"
#include "tests/support/thumbnail_thread_hold.h"
#include "tests/support/ui_test_support.h"
#include "tests/support/wait.h"

namespace {

constexpr int kWidth = 320;   // pixels of the fixture movies
constexpr int kHeight = 240;  // pixels
constexpr qint64 kLengthMs = 4000;  // 100 frames of 40 ms, the last one shown for its 40 ms too
constexpr qint64 kFrameMs = 40;  // 25 frames per second

// Rewrites a movie made by the fixture maker; false when the file does not
// have the expected layout.
bool Rewrite(const QString& in, const QString& out, const std::function<bool(QByteArray*)>& change) {
  QFile source(in);
  if (!source.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = source.readAll();
  if (!change(&bytes)) return false;
  QFile target(out);
  return target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size();
}

// Offset of the first video chunk's header inside the "movi" list.
qsizetype FirstVideoChunk(const QByteArray& bytes) {
  const qsizetype movi = bytes.indexOf("movi");
  return movi < 0 ? -1 : bytes.indexOf("00dc", movi);
}

// Made before the application object, by the fixture maker; 4 s at 320 x 240.
struct Fixtures {
  QTemporaryDir dir;
  QString movie;         // moving test picture, title "Playback movie"
  QString silent;        // no sound: timed by the render thread's own clock
  QString still;         // 10 s of colour bars: every picture alike
  QString corrupt_id;    // the first video chunk's header is not a video chunk's
  QString late_start;    // partly downloaded: the first second has not arrived
  QString first_frames;  // partly downloaded: only the first 120 ms arrived

  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  bool Make() {
    movie = Path("movie.kqn");
    silent = Path("silent.kqn");
    still = Path("still.kqn");
    corrupt_id = Path("corrupt-id.kqn");
    late_start = Path("late-start.kqn");
    first_frames = Path("first-frames.kqn");
    if (!RunFixtureMaker({QStringLiteral("make"), movie, QStringLiteral("--seconds"), QStringLiteral("4"),
                          QStringLiteral("--meta"), QStringLiteral("title=Playback movie")}) ||
        !RunFixtureMaker({QStringLiteral("make"), silent, QStringLiteral("--seconds"), QStringLiteral("4"),
                          QStringLiteral("--no-audio")}) ||
        !RunFixtureMaker({QStringLiteral("make"), still, QStringLiteral("--seconds"), QStringLiteral("10"),
                          QStringLiteral("--pattern"), QStringLiteral("smptebars"), QStringLiteral("--qscale"),
                          QStringLiteral("2"), QStringLiteral("--meta"), QStringLiteral("title=Still")}) ||
        !RunFixtureMaker({QStringLiteral("partial"), QStringLiteral("--keep"), QStringLiteral("1000-4000"), movie,
                          late_start}) ||
        !RunFixtureMaker({QStringLiteral("partial"), QStringLiteral("--keep"), QStringLiteral("0-120"), movie,
                          first_frames})) {
      return false;
    }
    return Rewrite(movie, corrupt_id, [](QByteArray* bytes) {
      const qsizetype at = FirstVideoChunk(*bytes);
      if (at < 0) return false;
      bytes->replace(at, 4, "zzzz");
      return true;
    });
  }
};

Fixtures* fixtures = nullptr;

// The clock of the null sink for the movies a test loads while a
// ManualSoundClock lives: their sound, and so their clock, moves only when
// the test moves it. It lives as long as the process, as the channels that
// read it may.
audio_test::ManualAudioClock& SoundClock() {
  static audio_test::ManualAudioClock clock;
  return clock;
}
struct ManualSoundClock {
  ManualSoundClock() { platform::SetNullSinkClock(&SoundClock()); }
  ~ManualSoundClock() { platform::SetNullSinkClock(nullptr); }
  ManualSoundClock(const ManualSoundClock&) = delete;
  ManualSoundClock& operator=(const ManualSoundClock&) = delete;
};

// Pixels of `rect` whose colour differs from the other image's by more than
// the coding error of a still picture.
int ChangedPixels(const QImage& a, const QImage& b, const QRect& rect) {
  int changed = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
      if (d > 48) ++changed;
    }
  }
  return changed;
}

// True when some pixel of `rect` is not black.
bool ShowsSomething(const QImage& image, const QRect& rect) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) return true;
    }
  }
  return false;
}

}  // namespace

class ControllerPlaybackTest : public PlayingAppTest {
  Q_OBJECT

  QuickTimeDisplayWidget* display() { return static_cast<QuickTimeDisplayWidget*>(video()->display_widget()); }

  // Paused at `ms` with the seek carried out.
  bool PausedAt(qint64 ms) {
    return QTest::qWaitFor([&] { return Idle(RenderThread::PAUSED) && Now() == ms; }, kWaitForMs);
  }
  // Moves the sound's clock (SoundClock) on in 10 ms steps until the
  // movie's clock has passed `from`; the ms it moved it by. What the sink
  // could not play (its buffer not yet filled after a start or a seek) is
  // not made up later, so this may take more than the first step.
  qint64 PlayOnPast(qint64 from) {
    qint64 moved = 0;
    while (moved < 5000 && Now() <= from) {
      SoundClock().AdvanceMs(10);
      moved += 10;
      if (QTest::qWaitFor([&] { return Now() > from; }, 50)) break;
    }
    return moved;
  }
  // The sound channel's own position, ms; -1 without one.
  qint64 SoundPosition() {
    RenderThread* thread = video()->render_thread();
    unsigned ms = 0;
    return thread != nullptr && RenderThreadTestAccess::SoundPosition(*thread, &ms) ? qint64(ms) : -1;
  }
  // The display as the user sees it.
  QImage Picture() { return display()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The picture once it no longer changes (a paused movie).
  QImage StillPicture() {
    QImage before = Picture();
    for (int i = 0; i < 50; ++i) {
      QTest::qWait(100);
      QImage now = Picture();
      if (now == before) return now;
      before = now;
    }
    return QImage();
  }
  QRect TextBox() {
    return QRect(0, 0, std::min(QuickTimeDisplayWidget::kTextBoxWidth, display()->width()),
                 std::min(QuickTimeDisplayWidget::kTextBoxHeight, display()->height()));
  }

  // A key as the user presses it: the shortcuts work only in the active
  // window, and other programs on the same display may have taken that.
  // False when the window could not be made active.
  bool Press(Qt::Key key) {
    const bool active = QTest::qWaitFor(
        [] {
          if (QApplication::activeWindow() == w()) return true;
          w()->raise();
          w()->activateWindow();
          return false;
        },
        30000);
    if (active) QTest::keyClick(w(), key);
    return active;
  }

  // One tick of the seek-bar timer, delivered by hand. The timer's own
  // ticks come only while the event loop runs.
  static bool SeekBarTick() {
    return QMetaObject::invokeMethod(c(), "UpdateSeekBarTimeout", Qt::DirectConnection);
  }

  // Loaded, paused at `ms`, the picture there on the display.
  bool LoadPausedAt(const QString& path, qint64 ms) {
    if (!LoadAndPlay(path)) return false;
    c()->Pause(false);
    c()->Seek(static_cast<int>(ms));
    return c()->play_state() == kStatePaused && PausedAt(ms);
  }

 private slots:
  void initTestCase() {
    QVERIFY(video() != nullptr);
    QVERIFY(ShowActive(w()));
  }

  void init() { Alerts().clear(); }

  void cleanup() {
    w()->ExitFullScreen();
    if (c()->loop()) c()->loop_action()->trigger();
    QVERIFY2(Alerts().isEmpty() || QTest::currentTestFailed() ||
                 QString::fromLatin1(QTest::currentTestFunction()) == QLatin1String("RenderFailuresReachTheUser"),
             "unexpected alert");
  }

  // A local movie goes from loading straight to playing, its clock runs, its
  // pictures show, the title is its metadata title and the window sizes
  // follow the movie's own 320 x 240.
  void LoadsAndPlays() {
    c()->Reset();
    w()->AnimateResize(500, 200);
    QList<int> states;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
      if (states.isEmpty() || states.last() != c()->play_state()) states << c()->play_state();
    });
    watch.start(0);
    c()->LoadFile(fixtures->movie);
    QCOMPARE(c()->play_state(), kStateLoading);
    QCOMPARE(w()->info_message(), QStringLiteral("Loading File..."));
    QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePlaying, kWaitForMs);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PLAYING), kWaitForMs);
    watch.stop();
    QCOMPARE(states, (QList<int>{kStateLoading, kStatePlaying}));
    QCOMPARE(w()->info_message(), QStringLiteral("Play"));
    QCOMPARE(w()->windowTitle(), QStringLiteral("Playback movie"));
    QCOMPARE(c()->duration(), kLengthMs);
    QCOMPARE(slider()->maximum(), static_cast<int>(kLengthMs));
    int width = 0;
    int height = 0;
    QVERIFY(video()->GetVideoSize(&width, &height));
    QCOMPARE(QSize(width, height), QSize(kWidth, kHeight));

    // The clock runs, and the seek bar follows it. (That it runs by the
    // sound's clock is shown on the null sink's clock that tests move:
    // PauseAndPlayResumeFromTheSameTime, SeekBySliderAndToFirstAndLastFrame.)
    const qint64 start = Now();
    QTRY_VERIFY_WITH_TIMEOUT(Now() >= start + 600, kWaitForMs);
    QTRY_VERIFY_WITH_TIMEOUT(slider()->value() >= start + 600, kWaitForMs);
    QVERIFY(ShowsSomething(Picture(), display()->video_rect()));

    // Shown at the movie's original size on loading; half and double size
    // halve and double the movie's own size.
    const int m = std::max(w()->minimumWidth(), w()->minimumSizeHint().width());
    QTRY_COMPARE_WITH_TIMEOUT(w()->CurrentView()->size(), MainWindow::NormalSize(QSize(kWidth, kHeight), m), kWaitForMs);
    c()->half_size_action()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w()->CurrentView()->height(), kHeight / 2, kWaitForMs);
    c()->UpdateUIControls();
    QVERIFY(c()->half_size_action()->isChecked());
    QVERIFY(!c()->double_size_action()->isChecked());
    c()->double_size_action()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w()->CurrentView()->size(), QSize(2 * kWidth, 2 * kHeight), kWaitForMs);
    c()->UpdateUIControls();
    QVERIFY(c()->double_size_action()->isChecked());
    QVERIFY(!c()->half_size_action()->isChecked());
    c()->original_size_action()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w()->CurrentView()->size(), MainWindow::NormalSize(QSize(kWidth, kHeight), m), kWaitForMs);
    // The picture fills the video area in the movie's proportions.
    QTRY_COMPARE_WITH_TIMEOUT(display()->size(), w()->CurrentView()->size(), kWaitForMs);
    const QRect drawn = display()->video_rect();
    QVERIFY(qAbs(drawn.width() * kHeight - drawn.height() * kWidth) <= kWidth);
  }

  // At its end the movie stops, paused, with the clock on its last ms; Play
  // starts it again from 0. With looping it plays on from 0 by itself,
  // without a message. The clock is the sound's position, or the render
  // thread's own clock for a movie without sound.
  void EndOfMovie_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loop");
    QTest::newRow("once") << fixtures->movie << false;
    QTest::newRow("loop") << fixtures->movie << true;
    QTest::newRow("once, no sound") << fixtures->silent << false;
    QTest::newRow("loop, no sound") << fixtures->silent << true;
  }
  void EndOfMovie() {
    QFETCH(QString, path);
    QFETCH(bool, loop);
    QVERIFY(LoadAndPlay(path));
    QCOMPARE(c()->duration(), kLengthMs);
    if (loop) c()->loop_action()->trigger();
    QCOMPARE(c()->loop(), loop);
    qint64 latest = 0;  // ms: the furthest the clock went
    bool wrapped = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
      const qint64 t = Now();
      if (t < latest - 1000) wrapped = true;
      if (!wrapped) latest = std::max(latest, t);
    });
    watch.start(0);
    c()->Seek(static_cast<int>(kLengthMs - 1000));
    if (!loop) {
      QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePaused, kWaitForMs);
      QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PAUSED), kWaitForMs);
      QCOMPARE(Now(), kLengthMs);
      // The tick that paused may have shown a time read just before the
      // end; the next one brings the bar there (SeekBarRestsOnlyAtTheEnd).
      QTRY_COMPARE_WITH_TIMEOUT(slider()->value(), static_cast<int>(kLengthMs), kWaitForMs);
      QVERIFY(w()->info_message().isNull());
      QVERIFY(!c()->keep_awake());
      // What the end set off has reached the controller: still at the end.
      QVERIFY(DeliverPostedEvents());
      QCOMPARE(Now(), kLengthMs);
      QCOMPARE(c()->play_state(), kStatePaused);
      // Play at the end begins at 0 again.
      QVERIFY(Press(Qt::Key_Space));
      QCOMPARE(c()->play_state(), kStatePlaying);
      QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PLAYING), kWaitForMs);
      QVERIFY2(Now() < 1000, qPrintable(QString::number(Now())));
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(wrapped, kWaitForMs);
      QVERIFY2(latest >= kLengthMs - 200, qPrintable(QString::number(latest)));
      QCOMPARE(c()->play_state(), kStatePlaying);
      QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PLAYING), kWaitForMs);
      const qint64 after = Now();
      QVERIFY2(after < 1000, qPrintable(QString::number(after)));
      QTRY_VERIFY_WITH_TIMEOUT(Now() > after, kWaitForMs);
      QVERIFY(w()->info_message().isNull());
    }
  }

  // The tick that finds the movie at its end reads the time twice: first
  // for the seek bars, then for the end check, and the clock may reach the
  // end in between. The bars then stand short of the end while the player
  // is paused there; the pause leaves the timer running, its next tick
  // brings both bars to the end, and only the tick after, which finds
  // nothing new, lets it rest. The ticks are delivered by hand and the event
  // loop does not run in between; the sound's clock, which only the test
  // moves, reaches the end inside the first tick.
  void SeekBarRestsOnlyAtTheEnd() {
    ManualSoundClock manual;
    QVERIFY(LoadAndPlay(fixtures->movie));
    const qint64 from = kLengthMs - 1000;  // ms
    c()->Seek(static_cast<int>(from));  // both bars show it at once
    QVERIFY(WaitFor([&] { return Idle(RenderThread::PLAYING) && Now() == from; }));
    // Once the sink has waited for room it holds more than the 100 ms moved
    // below, and plays them in full.
    const int64_t waits = SoundClock().Waits();
    QVERIFY(WaitFor([&] { return SoundClock().Waits() > waits; }));
    SoundClock().AdvanceMs(100);
    QVERIFY(WaitFor([&] { return Now() > from; }));
    const qint64 short_of_end = Now();
    QVERIFY2(short_of_end < kLengthMs, qPrintable(QString::number(short_of_end)));

    // The tick hands the bars the time it read first; the bar's change
    // comes before the end check.
    bool hooked = false;
    bool at_end = false;  // the clock reached the end inside the tick
    const auto hook = connect(
        slider(), &QAbstractSlider::valueChanged, this,
        [&](int value) {
          if (hooked || value != short_of_end) return;
          hooked = true;
          at_end = WaitFor([] {
            SoundClock().AdvanceMs(10);
            return Now() >= kLengthMs;
          });
        },
        Qt::DirectConnection);
    QVERIFY(SeekBarTick());
    disconnect(hook);
    QVERIFY(at_end);
    QCOMPARE(c()->play_state(), kStatePaused);
    QCOMPARE(Now(), kLengthMs);
    QCOMPARE(slider()->value(), static_cast<int>(short_of_end));
    QVERIFY(c()->seek_bar_timer()->isActive());

    QVERIFY(SeekBarTick());
    QCOMPARE(slider()->value(), static_cast<int>(kLengthMs));
    QCOMPARE(w()->full_screen_control_pane()->seek_slider_->value(), static_cast<int>(kLengthMs));
    QVERIFY(c()->seek_bar_timer()->isActive());
    QVERIFY(SeekBarTick());
    QVERIFY(!c()->seek_bar_timer()->isActive());
    QCOMPARE(slider()->value(), static_cast<int>(kLengthMs));
    QCOMPARE(Now(), kLengthMs);
  }

  // While the render thread still waits for its first data the video
  // refuses to pause: the controller stays loading, says nothing, and a new
  // movie can still be opened.
  void PauseRefusedDuringFirstBuffering() {
    c()->LoadFile(fixtures->first_frames);
    QTRY_VERIFY_WITH_TIMEOUT(c()->movie_manager() != nullptr && c()->pending_movie_manager() == nullptr,
                             kWaitForMs);
    QTRY_COMPARE_WITH_TIMEOUT(video()->render_thread()->current_state(), RenderThread::INITIAL_BUFFERING,
                              kWaitForMs);
    // The thread has asked for the data that will not come; what it
    // reported meanwhile has reached the controller.
    QVERIFY(DeliverPostedEvents());
    QCOMPARE(video()->render_thread()->current_state(), RenderThread::INITIAL_BUFFERING);
    c()->Pause(true);
    QCOMPARE(c()->play_state(), kStateLoading);
    QCOMPARE(w()->info_message(), QStringLiteral("Loading File..."));
    QCOMPARE(video()->render_thread()->current_state(), RenderThread::INITIAL_BUFFERING);
    QVERIFY(LoadAndPlay(fixtures->movie));
  }

  // Pause holds the clock and the picture; Play goes on from the same time.
  // The sound plays by the null sink's clock, which only the test moves.
  void PauseAndPlayResumeFromTheSameTime() {
    ManualSoundClock manual;
    QVERIFY(LoadAndPlay(fixtures->movie));
    c()->Seek(1000);
    QVERIFY(QTest::qWaitFor([&] { return Idle(RenderThread::PLAYING) && Now() == 1000; }, kWaitForMs));
    QCOMPARE(SoundPosition(), qint64(1000));
    QVERIFY(Press(Qt::Key_Space));
    QCOMPARE(c()->play_state(), kStatePaused);
    QCOMPARE(w()->info_message(), QStringLiteral("Pause"));
    QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PAUSED), kWaitForMs);
    QCOMPARE(Now(), qint64(1000));
    const QImage picture = StillPicture();
    QVERIFY(!picture.isNull());
    // The sound's clock moves on while paused: the channel, the clock and
    // the picture stay.
    SoundClock().AdvanceMs(500);
    QCOMPARE(SoundPosition(), qint64(1000));
    QCOMPARE(Now(), qint64(1000));
    QCOMPARE(Picture(), picture);

    QVERIFY(Press(Qt::Key_Space));
    QCOMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(w()->info_message(), QStringLiteral("Play"));
    QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PLAYING), kWaitForMs);
    QCOMPARE(SoundPosition(), qint64(1000));
    // It plays on from there, no faster than the sound's clock moves.
    const qint64 moved = PlayOnPast(1000);
    QVERIFY2(Now() > 1000 && Now() <= 1000 + moved,
             qPrintable(QStringLiteral("at %1 after %2 ms of sound").arg(Now()).arg(moved)));
  }

  // Paused, the arrow keys step one frame forward and back: the clock moves
  // by one frame, the picture changes, and stepping back shows the first
  // picture again. No step goes past either end.
  void FrameSteps() {
    QVERIFY(LoadPausedAt(fixtures->movie, 1000));
    const QImage at_1000 = StillPicture();
    QVERIFY(Press(Qt::Key_Right));
    QVERIFY(PausedAt(1000 + kFrameMs));
    QTRY_VERIFY_WITH_TIMEOUT(Picture() != at_1000, kWaitForMs);
    QVERIFY(Press(Qt::Key_Right));
    QVERIFY(PausedAt(1000 + 2 * kFrameMs));
    QVERIFY(Press(Qt::Key_Left));
    QVERIFY(Press(Qt::Key_Left));
    QVERIFY(PausedAt(1000));
    QTRY_COMPARE_WITH_TIMEOUT(Picture(), at_1000, kWaitForMs);
    QCOMPARE(c()->play_state(), kStatePaused);

    c()->Seek(0);
    QVERIFY(PausedAt(0));
    QVERIFY(Press(Qt::Key_Left));
    QVERIFY(PausedAt(0));
    c()->Seek(static_cast<int>(kLengthMs));
    QVERIFY(PausedAt(kLengthMs));
    QVERIFY(Press(Qt::Key_Right));
    QVERIFY(PausedAt(kLengthMs));
  }

  // The seek slider seeks a playing movie, which plays on from there, and a
  // paused one, which shows the picture there and stays paused; End and
  // Home go to the last and the first frame.
  // The sound plays by the null sink's clock, which only the test moves.
  void SeekBySliderAndToFirstAndLastFrame() {
    ManualSoundClock manual;
    QVERIFY(LoadAndPlay(fixtures->movie));
    slider()->setSliderDown(true);
    slider()->setValue(2000);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PAUSED), kWaitForMs);
    QCOMPARE(Now(), qint64(2000));
    slider()->setSliderDown(false);
    QCOMPARE(c()->play_state(), kStatePlaying);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PLAYING), kWaitForMs);
    QTRY_COMPARE_WITH_TIMEOUT(SoundPosition(), qint64(2000), kWaitForMs);
    // It plays on from 2000, no faster than the sound's clock moves.
    const qint64 moved = PlayOnPast(2000);
    QVERIFY2(Now() > 2000 && Now() <= 2000 + moved,
             qPrintable(QStringLiteral("at %1 after %2 ms of sound").arg(Now()).arg(moved)));
    QTRY_VERIFY_WITH_TIMEOUT(w()->full_screen_control_pane()->seek_slider_->value() >= 2000, kWaitForMs);

    c()->Pause(false);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PAUSED), kWaitForMs);
    const QImage before = StillPicture();
    slider()->setSliderDown(true);
    slider()->setValue(500);
    slider()->setSliderDown(false);
    QVERIFY(PausedAt(500));
    QCOMPARE(c()->play_state(), kStatePaused);
    QTRY_VERIFY_WITH_TIMEOUT(Picture() != before, kWaitForMs);

    QVERIFY(Press(Qt::Key_End));
    QVERIFY(PausedAt(kLengthMs - 1));
    QCOMPARE(slider()->value(), static_cast<int>(kLengthMs - 1));
    QVERIFY(Press(Qt::Key_Home));
    QVERIFY(PausedAt(0));
    QCOMPARE(slider()->value(), 0);
    QCOMPARE(c()->play_state(), kStatePaused);
  }

  // Fast forward and rewind by repeated seeks on the real clock: Play after
  // fast forward goes on at normal speed from about where it was; rewind
  // stops, paused, at 0 and fast forward at the end.
  void FastForwardAndRewind() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    c()->Seek(0);
    QVERIFY(Press(Qt::Key_Right));
    QCOMPARE(c()->rate(), 2.0);
    QVERIFY(c()->repeated_seek_active());
    QTRY_VERIFY_WITH_TIMEOUT(Now() >= 1200, kWaitForMs);
    const qint64 reached = Now();
    QVERIFY(Press(Qt::Key_Space));
    QCOMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(c()->rate(), 1.0);
    QVERIFY(!c()->repeated_seek_active());
    QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PLAYING), kWaitForMs);
    // Not back at the start: from about where fast forward had come.
    const qint64 resumed = Now();
    QVERIFY2(resumed >= reached - 2 * 200,
             qPrintable(QStringLiteral("at %1 before play, %2 after").arg(reached).arg(resumed)));

    QVERIFY(Press(Qt::Key_Left));
    QCOMPARE(c()->rate(), -2.0);
    QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePaused, kWaitForMs);
    QVERIFY(PausedAt(0));
    QVERIFY(!c()->repeated_seek_active());
    QVERIFY(w()->info_message().isNull());

    c()->Play(false);
    c()->Seek(2500);
    QVERIFY(Press(Qt::Key_Right));
    QVERIFY(Press(Qt::Key_Right));
    QCOMPARE(c()->rate(), 4.0);
    QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePaused, kWaitForMs);
    QVERIFY(PausedAt(kLengthMs));
    QCOMPARE(slider()->value(), static_cast<int>(kLengthMs));
  }

  // A new opening while the previous movie is still being opened or set up
  // by its render thread: only the new movie plays, and nothing of the
  // previous one reaches the user.
  void OpeningReplacesAMovieBeingSetUp() {
    for (int delay : {0, 30, 100, 200, 400}) {
      c()->LoadFile(fixtures->movie);
      QTest::qWait(delay);
      c()->LoadFile(fixtures->still);
      QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePlaying, kWaitForMs);
      // What the first movie's threads reported has reached the controller.
      QVERIFY(DeliverPostedEvents());
      QCOMPARE(c()->play_state(), kStatePlaying);
      QCOMPARE(w()->windowTitle(), QStringLiteral("Still"));
      QCOMPARE(c()->duration(), qint64(10000));
      QVERIFY2(Alerts().isEmpty(), qPrintable(Alerts().isEmpty() ? QString() : Alerts()[0].message));
    }
  }

  // A movie the render thread cannot set up: it reports the failed
  // initialisation first, then the reason; the user sees the reason once,
  // out of full screen, and nothing stays loaded.
  void RenderFailuresReachTheUser_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("message");
    QTest::newRow("first video chunk corrupt")
        << fixtures->corrupt_id << kSeverityCaution << QStringLiteral("A corrupt video packet was found. (# 0)");
    QTest::newRow("start not downloaded")
        << fixtures->late_start << kSeverityCaution
        << QStringLiteral("The video is incomplete and could not be resumed.  Please try redownloading the video.");
  }
  void RenderFailuresReachTheUser() {
    QFETCH(QString, path);
    QFETCH(int, severity);
    QFETCH(QString, message);
    std::mutex lock;
    QStringList reports;  // guarded by lock; the render thread appends
    const auto a = connect(
        c(), &EventController::InitializeVideoReady, this,
        [&](bool success, quint64) {
          std::lock_guard guard(lock);
          reports << QStringLiteral("initialized %1").arg(success);
        },
        Qt::DirectConnection);
    const auto b = connect(
        c(), &EventController::PlaybackError, this,
        [&](int level, const QString& text, quint64) {
          std::lock_guard guard(lock);
          reports << QStringLiteral("error %1 %2").arg(level).arg(text);
        },
        Qt::DirectConnection);
    w()->ShowFullScreen();
    QVERIFY(w()->isFullScreen());
    c()->LoadFile(path);
    QTRY_COMPARE_WITH_TIMEOUT(Alerts().size(), 1, kWaitForMs);
    disconnect(a);
    disconnect(b);
    {
      std::lock_guard guard(lock);
      QCOMPARE(reports, (QStringList{QStringLiteral("initialized 0"),
                                            QStringLiteral("error %1 %2").arg(severity).arg(message)}));
    }
    QCOMPARE(Alerts()[0].kind,
             severity == kSeverityStop ? platform::AlertKind::kStop : platform::AlertKind::kCaution);
    QCOMPARE(Alerts()[0].message, message);
    QCOMPARE(c()->play_state(), kStateNoVideo);
    QVERIFY(!w()->isFullScreen());
    QVERIFY(w()->info_message().isNull());
    QCOMPARE(video()->render_thread()->current_state(), RenderThread::UNINITIALIZED);
    for (QShortcut* s : c()->shortcuts()) QVERIFY(!s->isEnabled());
    QVERIFY(DeliverPostedEvents());
    QCOMPARE(Alerts().size(), 1);
    Alerts().clear();
  }

  // "Play", "Pause" and the rate texts are drawn over the picture and go
  // away 2000 ms later. The colour bars look alike in every picture, so the
  // text is what changes on the display. The movie is long enough that fast
  // forward and rewind from its middle do not reach an end (which pauses and
  // clears the text) within those 2000 ms.
  void InfoMessagesComeAndGo_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("text");
    QTest::newRow("pause") << QStringLiteral("pause") << QStringLiteral("Pause");
    QTest::newRow("play") << QStringLiteral("play") << QStringLiteral("Play");
    QTest::newRow("fast forward") << QStringLiteral("forward") << QStringLiteral("Fast Forward 2X");
    QTest::newRow("rewind") << QStringLiteral("rewind") << QStringLiteral("Rewind 2X");
  }
  void InfoMessagesComeAndGo() {
    QFETCH(QString, command);
    QFETCH(QString, text);
    if (!LoadPausedAt(fixtures->still, 5000)) QFAIL("the still movie did not load");
    QTRY_VERIFY_WITH_TIMEOUT(w()->info_message().isNull(), kWaitForMs);
    const QImage plain = StillPicture();
    QVERIFY(!plain.isNull());
    QVERIFY(ShowsSomething(plain, display()->video_rect()));
    if (command != QLatin1String("play")) {
      c()->Play(false);
      QTRY_VERIFY_WITH_TIMEOUT(Idle(RenderThread::PLAYING), kWaitForMs);
    }

    if (command == QLatin1String("pause") || command == QLatin1String("play")) {
      QVERIFY(Press(Qt::Key_Space));
    } else if (command == QLatin1String("forward")) {
      QVERIFY(Press(Qt::Key_Right));
    } else {
      QVERIFY(Press(Qt::Key_Left));
    }
    QCOMPARE(w()->info_message(), text);
    // Cleared by the controller's timer, 2000 ms after it was shown.
    QVERIFY(c()->info_message_timer()->isActive());
    QCOMPARE(c()->info_message_timer()->interval(), 2000);
    const QImage with_text = Picture();
    // The text sits in its box at the top left and nowhere else.
    const QRect below(0, TextBox().bottom() + 1, display()->width(), display()->height() - TextBox().height());
    const int in_box = ChangedPixels(with_text, plain, TextBox());
    const int elsewhere = ChangedPixels(with_text, plain, below);
    QTRY_VERIFY_WITH_TIMEOUT(w()->info_message().isNull(), kWaitForMs);
    const QImage without = Picture();
    const int after = ChangedPixels(without, plain, TextBox());
    QVERIFY2(in_box >= 50 && elsewhere <= 2 && after <= 2,
             qPrintable(QStringLiteral("changed pixels: %1 in the text box, %2 elsewhere, %3 once cleared")
                            .arg(in_box)
                            .arg(elsewhere)
                            .arg(after)));
    c()->Pause(false);
  }

  // The thumbnail thread held in a decode of the playing movie, as a
  // debugger that stops it or a busy machine that never gives it the CPU
  // would hold it: another movie opens, plays and shows its title all the
  // same, with thumbnails from a thread of its own. The held thread keeps the
  // first movie and its decoder module until it is let go, and is deleted
  // after.
  void OpensAnotherMovieWhileThumbnailsAreHeld() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    QCOMPARE(w()->windowTitle(), QStringLiteral("Playback movie"));
    MovieFile* first = c()->movie_manager()->GetMovieFile();
    // The thumbnails decode on an instance of the module of their own, whose
    // lock playback never waits for.
    DDModuleWrapper* playback_module = c()->movie_manager()->GetDDModule();
    DDModuleWrapper* thumbnail_module = c()->movie_manager()->GetThumbnailDDModule();
    QVERIFY(thumbnail_module != nullptr && thumbnail_module != playback_module);
    QCOMPARE(playback_module->GetDecoderCount(), 2);
    QCOMPARE(thumbnail_module->GetDecoderCount(), 1);
    ThumbnailDict* cache = w()->thumbnail_dict();
    ThumbnailThreadHold hold;
    cache->QueueRequest(1000, 64, 48, false, 1);
    cache->FlushRequests();
    QTRY_VERIFY_WITH_TIMEOUT(hold.holding(), kWaitForMs);

    c()->LoadFile(fixtures->still);
    QTRY_VERIFY_WITH_TIMEOUT(c()->play_state() == kStatePlaying && Idle(RenderThread::PLAYING), kWaitForMs);
    QCOMPARE(w()->windowTitle(), QStringLiteral("Still"));
    cache->QueueRequest(2000, 64, 48, false, 1);
    cache->FlushRequests();
    QTRY_VERIFY_WITH_TIMEOUT(cache->HasImage(2000, 64, 48, false), kWaitForMs);
    QVERIFY(hold.holding());
    QVERIFY(ThreadReaper::Instance()->InUse(first));

    hold.Release();
    QTRY_COMPARE_WITH_TIMEOUT(ThreadReaper::Instance()->retired_count(), 0, kWaitForMs);
    QVERIFY(!ThreadReaper::Instance()->InUse(first));
    QVERIFY(!hold.gave_up());
    c()->Pause(false);
  }
};

// On an X server of its own: it activates its window, which another test
// on the shared display could take from it.
int main(int argc, char** argv) {
  private_display::StartServer();
  return RunWithMovieFixtures<ControllerPlaybackTest>(argc, argv, &fixtures);
}

#include "test_controller_playback.moc"
