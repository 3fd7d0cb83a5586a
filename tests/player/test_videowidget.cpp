// The video widget under Xvfb, on a fake movie (render_fakes.h) with sound
// to the null sink: commands without a render thread, seek clamping, a new
// movie over a playing one, Reset, and mouse moves over the picture.

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <mutex>
#include <thread>

#include "player/maclinux/quicktime_display_widget.h"
#include "player/renderthread.h"
#include "player/video_loader_interface.h"
#include "player/videowidget.h"
#include "render_fakes.h"
#include "tests/player/render_thread_access.h"
#include "tests/support/retired_threads.h"

using namespace std::chrono_literals;

namespace {

using LoaderFake = fake::EventRecorder<VideoLoaderInterface>;

// A fake movie with its decoders and the loader that hears how it went.
struct FakeMovie {
  explicit FakeMovie(const fake::MovieConfig& config = {}) : file(config) {}
  void LoadInto(VideoWidget* widget) { widget->Initialize(&file, &audio, &video, &loader); }

  fake::MovieFileFake file;
  fake::VideoDecoderFake video;
  fake::AudioDecoderFake audio;
  LoaderFake loader;
};

// Shows the widget at `size` and waits until it is on the screen.
bool Show(VideoWidget* widget, const QSize& size) {
  widget->resize(size);
  widget->show();
  return QTest::qWaitForWindowExposed(widget, 30000);
}

QuickTimeDisplayWidget* DisplayOf(VideoWidget& widget) {
  return static_cast<QuickTimeDisplayWidget*>(widget.display_widget());
}

}  // namespace

class TestVideoWidget : public QObject {
  Q_OBJECT

 private slots:
  void commandsBeforeTheFirstResetAreRefused() {
    VideoWidget widget(VideoWidget::kQuickTimeDisplay);
    qint64 time = 0;
    int w = 0, h = 0;
    QVERIFY(!widget.Play(1.0));
    QVERIFY(!widget.Pause());
    QVERIFY(!widget.Stop());
    QVERIFY(!widget.Seek(10));
    QVERIFY(!widget.StepForward());
    QVERIFY(!widget.StepBackward());
    QVERIFY(!widget.GetCurrentTime(&time));
    QVERIFY(!widget.GetDuration(&time));
    QVERIFY(!widget.GetVideoSize(&w, &h));
    QVERIFY(!widget.SetVolume(50));
    QVERIFY(!widget.SupportsFastForward());
    QVERIFY(!widget.SupportsReverse());
    QVERIFY(widget.DisplayText(QStringLiteral("Loading File...")));
    QCOMPARE(widget.windowTitle(), QStringLiteral("video_widget"));
    // After Reset the thread exists but refuses until a movie is given.
    QVERIFY(widget.Reset());
    QVERIFY(!widget.Play(1.0));
    QVERIFY(!widget.GetDuration(&time));
  }

  void seekClampsTheTime_data() {
    QTest::addColumn<qint64>("asked");
    QTest::addColumn<qint64>("landed");
    QTest::newRow("negative") << qint64(-500) << qint64(0);
    QTest::newRow("inside") << qint64(1200) << qint64(1200);
    QTest::newRow("beyond the movie") << qint64(3000) << qint64(2000);
    QTest::newRow("beyond 32 bits") << (qint64(1) << 40) << qint64(2000);
  }
  void seekClampsTheTime() {
    QFETCH(qint64, asked);
    QFETCH(qint64, landed);
    FakeMovie movie;
    RetiredThreadsEnd threads_end;
    VideoWidget widget(VideoWidget::kQuickTimeDisplay);
    movie.LoadInto(&widget);
    QTRY_COMPARE(movie.loader.Events(), QStringList{"initialized"});
    QTRY_VERIFY(RenderThreadTestAccess::Idle(*widget.render_thread(), RenderThread::PAUSED));
    QVERIFY(widget.Seek(asked));
    // Idle, not current_state(): the seek is pending until the thread has
    // carried it out, and until then the time reads as its target.
    qint64 time = -1;
    QTRY_VERIFY2_WITH_TIMEOUT(RenderThreadTestAccess::Idle(*widget.render_thread(), RenderThread::PAUSED) &&
                                  widget.GetCurrentTime(&time) && time == landed,
                              qPrintable(QStringLiteral("at %1 ms").arg(time)), 15000);
  }

  void initializeOverAPlayingMovie() {
    fake::MovieConfig first_config;
    first_config.sound = true;
    FakeMovie first(first_config);
    // The movies outlive the widget, as their manager's do.
    fake::MovieConfig second_config;
    second_config.frames = 25;
    FakeMovie second(second_config);
    RetiredThreadsEnd threads_end;
    VideoWidget widget(VideoWidget::kQuickTimeDisplay);
    QVERIFY(Show(&widget, QSize(320, 240)));
    QCOMPARE(DisplayOf(widget)->geometry(), QRect(0, 0, 320, 240));
    first.LoadInto(&widget);
    QTRY_COMPARE(first.loader.Events(), QStringList{"initialized"});
    QTRY_VERIFY(widget.Play(1.0));
    qint64 time = 0;
    QTRY_VERIFY(widget.GetCurrentTime(&time) && time > 100);
    RenderThread* old_thread = widget.render_thread();
    QVERIFY(!DisplayOf(widget)->video_rect().isEmpty());

    // A second movie: the first thread stops and goes, the display is sized
    // to the new movie, and only the new loader hears of it.
    second.LoadInto(&widget);
    QVERIFY(widget.render_thread() != old_thread || widget.render_thread()->current_state() != RenderThread::PLAYING);
    QTRY_COMPARE(second.loader.Events(), QStringList{"initialized"});
    QCOMPARE(first.loader.Events(), QStringList{"initialized"});
    qint64 duration = 0;
    QVERIFY(widget.GetDuration(&duration));
    QCOMPARE(duration, qint64(1000));
    QVERIFY(!DisplayOf(widget)->video_rect().isEmpty());
  }

  void resetBlanksAndForgetsTheLoader() {
    FakeMovie movie;
    RetiredThreadsEnd threads_end;
    VideoWidget widget(VideoWidget::kQuickTimeDisplay);
    QVERIFY(Show(&widget, QSize(200, 150)));
    movie.LoadInto(&widget);
    QTRY_COMPARE(movie.loader.Events(), QStringList{"initialized"});
    QVERIFY(!DisplayOf(widget)->video_rect().isEmpty());
    QVERIFY(widget.Reset());
    QVERIFY(DisplayOf(widget)->video_rect().isEmpty());
    QVERIFY(!widget.Play(1.0));
    // Hiding hides the display too.
    widget.hide();
    QVERIFY(!DisplayOf(widget)->isVisible());
    QCOMPARE(movie.loader.Events(), QStringList{"initialized"});
  }

  void mouseMovesOverThePictureAreReported() {
    VideoWidget widget(VideoWidget::kQuickTimeDisplay);
    QVERIFY(Show(&widget, QSize(200, 150)));
    QSignalSpy moved(&widget, &VideoWidget::MouseMoved);
    QTest::mouseMove(DisplayOf(widget), QPoint(50, 50));
    QTest::mouseMove(DisplayOf(widget), QPoint(80, 60));
    QTRY_VERIFY(moved.count() >= 1);
  }
};

QTEST_MAIN(TestVideoWidget)
#include "test_videowidget.moc"
