// A real movie (made by the fixture maker, decoded by the decoder module)
// played by the render thread into a video widget whose display is the
// OpenGL canvas, under Xvfb (Mesa's llvmpipe), sound to the null sink.

#include <QApplication>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "player/maclinux/glcanvas.h"
#include "player/renderthread.h"
#include "player/video_loader_interface.h"
#include "player/videowidget.h"
#include "tests/support/run_program.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/module_movie.h"
#include "tests/support/retired_threads.h"
#include "tests/player/render_fakes.h"

// Under ThreadSanitizer: the fixture maker is started by fork and exec.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace {

constexpr int kFps = 25;
constexpr int kWaitMs = 30000;

// The picture's time in the movie, and the movie clock (the sound's position)
// when it was handed over.
using Presented = fake::Presented<unsigned>;

// A canvas-backed video widget that notes, for every picture the render
// thread hands over, which one it is and the movie clock at that moment,
// and keeps a copy of the last one.
class WatchedVideoWidget final : public VideoWidget {
 public:
  explicit WatchedVideoWidget(const module_movie::PictureTimes* pictures)
      : VideoWidget(kGLCanvasDisplay),
        pictures_(pictures),
        picture_bytes_(static_cast<std::size_t>(DDPictureByteSize(kPixelFormatI420, pictures->width, pictures->height))) {}

  void DisplayFrame(const unsigned char* picture) override {
    unsigned clock = 0;
    render_thread()->GetCurrentTime(&clock);
    {
      std::lock_guard lock(mutex_);
      presented_.push_back({pictures_->TimeOf(picture), clock});
      last_.assign(picture, picture + picture_bytes_);
    }
    VideoWidget::DisplayFrame(picture);
  }

  std::vector<Presented> TakePresented() {
    std::lock_guard lock(mutex_);
    return std::exchange(presented_, {});
  }
  std::vector<std::uint8_t> LastPicture() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  const module_movie::PictureTimes* pictures_;
  const std::size_t picture_bytes_;
  std::mutex mutex_;
  std::vector<Presented> presented_;
  std::vector<std::uint8_t> last_;
};

int Distance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Mean colour of each cell of a cells x cells grid over `image`.
std::vector<QColor> CellMeans(const QImage& image, int cells) {
  std::vector<QColor> means;
  for (int cy = 0; cy < cells; ++cy) {
    for (int cx = 0; cx < cells; ++cx) {
      long r = 0, g = 0, b = 0, n = 0;
      for (int y = cy * image.height() / cells; y < (cy + 1) * image.height() / cells; ++y) {
        for (int x = cx * image.width() / cells; x < (cx + 1) * image.width() / cells; ++x) {
          const QColor c = image.pixelColor(x, y);
          r += c.red();
          g += c.green();
          b += c.blue();
          ++n;
        }
      }
      means.emplace_back(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
    }
  }
  return means;
}

// An I420 picture in RGB, BT.601 limited range, at its own size.
QImage ToRgb(const std::vector<std::uint8_t>& picture, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const std::uint8_t* u_plane = picture.data() + static_cast<std::size_t>(width) * height;
  const std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(cw) * ch;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double l = 1.164 * (picture[static_cast<std::size_t>(y) * width + x] - 16);
      const double u = u_plane[static_cast<std::size_t>(y / 2) * cw + x / 2] - 128;
      const double v = v_plane[static_cast<std::size_t>(y / 2) * cw + x / 2] - 128;
      const auto c = [](double value) { return std::clamp(static_cast<int>(std::lround(value)), 0, 255); };
      image.setPixel(x, y, qRgb(c(l + 1.596 * v), c(l - 0.392 * u - 0.813 * v), c(l + 2.017 * u)));
    }
  }
  return image;
}

}  // namespace

class TestGLCanvasPlay : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString movie_path_;
  module_movie::PictureTimes pictures_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_path_ = dir_.filePath("movie.avi");
    QVERIFY(RunFixtureMaker({"make", "--seconds", "3", "--size", "320x240", "--fps", QString::number(kFps),
                             "--gop", "25", movie_path_}));

    pictures_.Decode(movie_path_);
    if (QTest::currentTestFailed()) return;
    QVERIFY(pictures_.times.size() >= 70);
  }

  // Display kinds 0 and 1 are the canvas.
  void kindsZeroAndOneMakeTheCanvas() {
    for (const int kind : {0, int(VideoWidget::kGLCanvasDisplay)}) {
      VideoWidget widget(kind);
      QVERIFY(qobject_cast<GLCanvas*>(widget.display_widget()) != nullptr);
      QVERIFY(widget.display_widget()->hasMouseTracking());
    }
  }

  // Played from start to end: the pictures handed to the canvas are the
  // movie's own, in order, and the canvas ends up showing the last one it
  // was handed. (A busy machine leaves late pictures out, by design; how close
  // each comes to its time on the clock is measured by bench/bench_render.)
  void playsToTheEndInStepWithTheSound() {
    module_movie::MovieWithDecoders movie;
    QVERIFY(movie.Open(movie_path_));
    fake::EventRecorder<VideoLoaderInterface> loader;
    RetiredThreadsEnd threads_end;

    {
      WatchedVideoWidget widget(&pictures_);
      auto* canvas = qobject_cast<GLCanvas*>(widget.display_widget());
      QVERIFY(canvas != nullptr);
      QCOMPARE(canvas->windowTitle(), QStringLiteral("rendering_widget"));
      widget.resize(640, 360);  // wider than 4:3: bars left and right
      widget.show();
      QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
      gl_test_support::KeepGLDriverLoaded();
      QCOMPARE(canvas->geometry(), QRect(0, 0, 640, 360));

      widget.Initialize(movie.file.get(), movie.audio, movie.video, &loader);
      QTRY_COMPARE_WITH_TIMEOUT(loader.Events(), QStringList{"initialized"}, kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(widget.render_thread()->current_state() == RenderThread::PAUSED, kWaitMs);
      widget.TakePresented();
      QVERIFY(widget.Play(1.0));
      qint64 now = 0;
      QTRY_VERIFY_WITH_TIMEOUT(widget.GetCurrentTime(&now) && now == qint64(movie.file->GetMovieLength()), kWaitMs);

      const QString fault = module_movie::CheckMoviesOwnInOrder(widget.TakePresented());
      QVERIFY2(fault.isEmpty(), qPrintable(fault));
      QCOMPARE(loader.Events(), QStringList{"initialized"});

      // The canvas shows the last picture, 480 x 360 between bars of 80.
      QCoreApplication::processEvents();
      const QImage image = canvas->grabFramebuffer();
      QCOMPARE(image.size(), QSize(640, 360));
      const std::vector<QColor> want = CellMeans(ToRgb(widget.LastPicture(), pictures_.width, pictures_.height), 6);
      const std::vector<QColor> got = CellMeans(image.copy(80, 0, 480, 360), 6);
      for (std::size_t i = 0; i < want.size(); ++i) {
        QVERIFY2(Distance(got[i], want[i]) <= 12,
                 qPrintable(QStringLiteral("cell %1: (%2,%3,%4), want (%5,%6,%7)")
                                .arg(i).arg(got[i].red()).arg(got[i].green()).arg(got[i].blue())
                                .arg(want[i].red()).arg(want[i].green()).arg(want[i].blue())));
      }
      for (const QPoint& p : {QPoint(40, 180), QPoint(600, 180)}) QCOMPARE(image.pixelColor(p), QColor(Qt::black));
      widget.Reset();
    }
  }
};

QTEST_MAIN(TestGLCanvasPlay)
#include "test_glcanvas_play.moc"
