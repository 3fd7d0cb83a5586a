// GLCanvas in a real window under X (Mesa's llvmpipe under Xvfb): pictures
// handed over on a worker thread as the render thread does, read back from
// the canvas's framebuffer.
#include <QApplication>
#include <QOpenGLContext>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>

#include "player/maclinux/glcanvas.h"
#include "player/pixel_formats.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/i420_pattern.h"

using i420_pattern::ColorDistance;

namespace {

constexpr int kColorTolerance = 8;  // per channel, 0-255

// Hands `picture` to the canvas on a thread of its own, as the render thread
// does, and waits for that thread while the GUI thread keeps serving events.
void DisplayOnWorker(GLCanvas& canvas, const std::vector<std::uint8_t>& picture) {
  QSemaphore done;
  std::thread worker([&] {
    canvas.DisplayFrame(picture.data());
    done.release();
  });
  while (!done.tryAcquire(1, 5)) QCoreApplication::processEvents();
  worker.join();
}

// What the canvas shows now: its framebuffer after a paint.
QImage Shown(GLCanvas& canvas) { return canvas.grabFramebuffer(); }

// Counts the paints of the canvas (paintGL runs for each).
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints() const { return paints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_;
    return QObject::eventFilter(watched, event);
  }

 private:
  int paints_ = 0;
};

bool IsBlack(QColor c) { return std::max({c.red(), c.green(), c.blue()}) <= 8; }
bool IsNearWhite(QColor c) { return std::min({c.red(), c.green(), c.blue()}) >= 200; }

QString Describe(QColor c) { return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// The pixels a quad covers: those whose centres lie inside it.
QRect Covered(const QRectF& quad) {
  const int left = static_cast<int>(std::ceil(quad.left() - 0.5));
  const int top = static_cast<int>(std::ceil(quad.top() - 0.5));
  const int right = static_cast<int>(std::ceil(quad.right() - 0.5));
  const int bottom = static_cast<int>(std::ceil(quad.bottom() - 0.5));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Empty when every pixel of `image` outside `except` is black.
QString CheckBlack(const QImage& image, QRect except = QRect()) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!except.contains(x, y) && !IsBlack(image.pixelColor(x, y)))
        return QStringLiteral("pixel (%1,%2) is %3, want black").arg(x).arg(y).arg(Describe(image.pixelColor(x, y)));
    }
  }
  return QString();
}

// Empty when `image` shows the colour bars in `where` on black; else what is
// wrong. One pixel of slack around `where` for the edges' rounding.
QString CheckBars(const QImage& image, QRect where) {
  const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
  const int bars = static_cast<int>(i420_pattern::Bars().size());
  // The middle of each bar, on a row near the top and one near the bottom of
  // the bars (rows read at a wrong stride would shift one against the other).
  for (const int eighth : {1, 5}) {
    const int y = where.top() + where.height() * eighth / 8;
    for (int k = 0; k < bars; ++k) {
      const int x = where.left() + (2 * k + 1) * where.width() / (2 * bars);
      const QColor want = i420_pattern::Bars()[static_cast<std::size_t>(k)];
      if (ColorDistance(at(x, y), want) > kColorTolerance)
        return QStringLiteral("bar %1 at (%2,%3) is %4, want %5").arg(k).arg(x).arg(y).arg(Describe(at(x, y)),
                                                                                          Describe(want));
    }
  }
  const int strip_y = where.top() + where.height() * 7 / 8;
  if (ColorDistance(at(where.center().x(), strip_y), i420_pattern::Strip()) > kColorTolerance)
    return QStringLiteral("grey strip at y %1 is %2").arg(strip_y).arg(Describe(at(where.center().x(), strip_y)));
  // The picture reaches its rectangle's edges.
  const int cy = where.top() + where.height() * 3 / 8;
  for (const QPoint& p : {QPoint(where.left() + 1, cy), QPoint(where.right() - 1, cy),
                          QPoint(where.center().x(), where.top() + 1), QPoint(where.center().x(), where.bottom() - 1)}) {
    if (IsBlack(at(p.x(), p.y()))) return QStringLiteral("picture edge at (%1,%2) is black").arg(p.x()).arg(p.y());
  }
  return CheckBlack(image, where.adjusted(-1, -1, 1, 1));
}

int CountPixels(const QImage& image, QRect area, bool (*test)(QColor)) {
  int count = 0;
  area &= image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) count += test(image.pixelColor(x, y)) ? 1 : 0;
  return count;
}

void ShowAt(QWidget& widget, int width, int height) {
  widget.resize(width, height);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
}

}  // namespace

class TestGLCanvas : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void FitsIntoLargestCentredRectangle_data();
  void FitsIntoLargestCentredRectangle();
  void OddAndUnalignedSizes_data();
  void OddAndUnalignedSizes();
  void RepaintsLastPictureOnResizeAndExposeWhilePaused();
  void TextOverThePicture();
  void UnusableSizeBlanks_data();
  void UnusableSizeBlanks();
  void RenderThreadNeverWaitsForGuiThread();
  void PicturesWhileGuiPaintsAndResizes();
  void NewWindowNewContext();
};

void TestGLCanvas::initTestCase() {
  GLCanvas canvas;
  ShowAt(canvas, 64, 64);
  QVERIFY2(canvas.context() != nullptr && canvas.context()->isValid(), "no OpenGL context on this display");
  qInfo("OpenGL %d.%d%s", canvas.context()->format().majorVersion(), canvas.context()->format().minorVersion(),
        canvas.context()->isOpenGLES() ? " ES" : "");
  gl_test_support::KeepGLDriverLoaded();
}

void TestGLCanvas::FitsIntoLargestCentredRectangle_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QSize>("canvas");
  QTest::addColumn<QRectF>("expected");
  QTest::newRow("same aspect, doubled") << QSize(320, 240) << QSize(640, 480) << QRectF(0, 0, 640, 480);
  // 400 * 4 / 3 = 533.3, half the slack on each side.
  QTest::newRow("wider canvas: pillarbox")
      << QSize(320, 240) << QSize(800, 400) << QRectF(400.0 / 3.0, 0, 1600.0 / 3.0, 400);
  QTest::newRow("taller canvas: letterbox") << QSize(320, 240) << QSize(300, 500) << QRectF(0, 137.5, 300, 225);
  QTest::newRow("16:9 in a square") << QSize(320, 180) << QSize(400, 400) << QRectF(0, 87.5, 400, 225);
  // Odd sizes: chroma planes of 81 x 61; the picture is scaled down.
  QTest::newRow("odd picture size") << QSize(161, 121) << QSize(120, 200)
                                    << QRectF(0, (200 - 120.0 * 121 / 161) / 2, 120, 120.0 * 121 / 161);
}

void TestGLCanvas::FitsIntoLargestCentredRectangle() {
  QFETCH(QSize, picture);
  QFETCH(QSize, canvas);
  QFETCH(QRectF, expected);
  GLCanvas display;
  ShowAt(display, canvas.width(), canvas.height());
  display.SetVideoSize(picture.width(), picture.height());
  DisplayOnWorker(display, i420_pattern::MakeBars(picture.width(), picture.height()));

  const QRectF quad = display.video_rect();
  for (const auto& [got, want] : {std::pair{quad.left(), expected.left()}, {quad.top(), expected.top()},
                                  {quad.width(), expected.width()}, {quad.height(), expected.height()}}) {
    QVERIFY2(std::abs(got - want) < 1e-6, qPrintable(QStringLiteral("quad %1,%2 %3x%4")
                                                         .arg(quad.left()).arg(quad.top())
                                                         .arg(quad.width()).arg(quad.height())));
  }
  const QImage image = Shown(display);
  QCOMPARE(image.size(), canvas);
  const QString fault = CheckBars(image, Covered(expected));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestGLCanvas::OddAndUnalignedSizes_data() {
  // Rows of one byte per pixel at widths that are not a multiple of 4 (the
  // default unpack alignment) or of 16; odd widths and heights give chroma
  // planes that cover one column or row more than the picture.
  QTest::addColumn<QSize>("picture");
  QTest::newRow("170 x 96: odd chroma width") << QSize(170, 96);
  QTest::newRow("174 x 98") << QSize(174, 98);
  QTest::newRow("161 x 121") << QSize(161, 121);
  QTest::newRow("99 x 7") << QSize(99, 7);
  QTest::newRow("15 x 9") << QSize(15, 9);
  QTest::newRow("3 x 3") << QSize(3, 3);
  QTest::newRow("1 x 1") << QSize(1, 1);
}

void TestGLCanvas::OddAndUnalignedSizes() {
  QFETCH(QSize, picture);
  GLCanvas display;
  const bool large = picture.width() >= 90 && picture.height() >= 90;
  // The canvas has the picture's aspect, scaled up: no bars.
  const int scale = large ? 2 : 8;
  ShowAt(display, picture.width() * scale, picture.height() * scale);
  display.SetVideoSize(picture.width(), picture.height());
  if (large) {
    DisplayOnWorker(display, i420_pattern::MakeBars(picture.width(), picture.height()));
    const QString fault = CheckBars(Shown(display), display.rect());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    return;
  }
  // Small pictures: the left part one colour, the right part another, split
  // on a chroma column.
  const int split = std::max(2, (picture.width() / 2) & ~1);
  const QColor left(200, 40, 40), right(40, 40, 200);
  const std::vector<std::uint8_t> pixels = i420_pattern::MakeI420(
      picture.width(), picture.height(), [&](int x, int) { return x < split ? left : right; });
  DisplayOnWorker(display, pixels);
  const QImage image = Shown(display);
  // Every picture pixel at its centre, but for the two beside the split,
  // which the filtering blends.
  for (int py = 0; py < picture.height(); ++py) {
    for (int px = 0; px < picture.width(); ++px) {
      if (px == split - 1 || px == split) continue;
      const QColor want = px < split ? left : right;
      const QColor got = image.pixelColor(px * scale + scale / 2, py * scale + scale / 2);
      QVERIFY2(ColorDistance(got, want) <= kColorTolerance,
               qPrintable(QStringLiteral("picture pixel (%1,%2) shows %3, want %4")
                              .arg(px).arg(py).arg(Describe(got), Describe(want))));
    }
  }
}

void TestGLCanvas::RepaintsLastPictureOnResizeAndExposeWhilePaused() {
  GLCanvas display;
  ShowAt(display, 400, 300);
  display.SetVideoSize(320, 240);
  DisplayOnWorker(display, i420_pattern::MakeBars(320, 240));
  QString fault = CheckBars(Shown(display), QRect(0, 0, 400, 300));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  // No new picture from here on: the canvas draws the one it has, fitted to
  // the new size.
  const QRect pillarbox = Covered(QRectF(400.0 / 3.0, 0, 1600.0 / 3.0, 400));
  display.resize(800, 400);
  QCoreApplication::processEvents();
  fault = CheckBars(Shown(display), pillarbox);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  display.hide();
  QCoreApplication::processEvents();
  display.show();
  QVERIFY(QTest::qWaitForWindowExposed(&display, 30000));
  fault = CheckBars(Shown(display), pillarbox);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestGLCanvas::TextOverThePicture() {
  GLCanvas display;
  ShowAt(display, 800, 600);
  display.SetVideoSize(320, 240);
  DisplayOnWorker(display, i420_pattern::MakeUniform(320, 240, QColor(128, 128, 128)));
  const int baseline = display.text_baseline();
  // Glyphs stand on the baseline; a few pixels of descent below it.
  const QRect text_row(GLCanvas::kTextX - 2, 0, 300, baseline + 6);
  const QRect below(0, text_row.bottom() + 1, 800, 600 - text_row.height());

  display.SetText(QStringLiteral("Loading File..."));
  QImage image = Shown(display);
  QVERIFY2(CountPixels(image, text_row, IsNearWhite) > 40, "no white text near the top-left corner");
  QCOMPARE(CountPixels(image, QRect(0, 0, GLCanvas::kTextX - 1, 600), IsNearWhite), 0);
  QCOMPARE(CountPixels(image, below, IsNearWhite), 0);

  // An empty text shows none: only the grey picture.
  display.SetText(QString());
  image = Shown(display);
  QCOMPARE(CountPixels(image, text_row, IsNearWhite), 0);

  // A new picture size takes the text away.
  display.SetText(QStringLiteral("Buffering..."));
  QVERIFY(CountPixels(Shown(display), text_row, IsNearWhite) > 40);
  display.SetVideoSize(320, 240);
  QCOMPARE(CountPixels(Shown(display), text_row, IsNearWhite), 0);
}

void TestGLCanvas::UnusableSizeBlanks_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("0 x 0") << QSize(0, 0);
  QTest::newRow("no width") << QSize(0, 240);
  QTest::newRow("no height") << QSize(320, 0);
  QTest::newRow("negative") << QSize(-320, 240);
  QTest::newRow("larger than any picture") << QSize(40000, 40000);
}

void TestGLCanvas::UnusableSizeBlanks() {
  QFETCH(QSize, size);
  GLCanvas display;
  ShowAt(display, 400, 300);
  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);
  display.SetVideoSize(320, 240);
  // Before the first picture of a size: black, not whatever texture memory
  // holds.
  QString fault = CheckBlack(Shown(display));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  DisplayOnWorker(display, bars);
  QVERIFY(CheckBars(Shown(display), QRect(0, 0, 400, 300)).isEmpty());

  display.SetVideoSize(size.width(), size.height());
  QVERIFY(display.video_rect().isEmpty());
  fault = CheckBlack(Shown(display));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  // A picture arriving now is not read (the sanitizer would see it) nor shown.
  DisplayOnWorker(display, bars);
  fault = CheckBlack(Shown(display));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  int format = 0;
  QVERIFY(display.GetPreferredPixelFormat(&format));
  QCOMPARE(format, kPixelFormatI420);

  // The text shows over the blank canvas ("Loading File..." after a reset).
  display.SetText(QStringLiteral("Loading File..."));
  QVERIFY(CountPixels(Shown(display), QRect(0, 0, 300, 40), IsNearWhite) > 40);

  // A new size shows black until its first picture, not the old one.
  display.SetVideoSize(320, 240);
  fault = CheckBlack(Shown(display));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  DisplayOnWorker(display, bars);
  fault = CheckBars(Shown(display), QRect(0, 0, 400, 300));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestGLCanvas::RenderThreadNeverWaitsForGuiThread() {
  GLCanvas display;
  ShowAt(display, 320, 240);
  display.SetVideoSize(320, 240);
  constexpr int kPictures = 100;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 0; i < kPictures - 1; ++i)
    pictures.push_back(i420_pattern::MakeUniform(320, 240, QColor(i, 255 - i, i)));
  pictures.push_back(i420_pattern::MakeBars(320, 240));
  // Nothing left to paint: from here on only the canvas's own repaint
  // request makes it paint again.
  display.repaint();
  QCoreApplication::processEvents();
  const PaintCounter counter(&display);

  // The GUI thread blocks on a semaphore, processing no events, while the
  // worker hands over every picture. A canvas that waited for the GUI
  // thread would hold the worker until the timeout.
  QSemaphore worker_done;
  int format = 0;
  bool answered = false;
  std::thread worker([&] {
    for (const auto& picture : pictures) display.DisplayFrame(picture.data());
    answered = display.GetPreferredPixelFormat(&format);
    worker_done.release();
  });
  const bool finished_while_gui_blocked = worker_done.tryAcquire(1, 20000);
  while (!finished_while_gui_blocked && !worker_done.tryAcquire(1, 10)) QCoreApplication::processEvents();
  worker.join();
  QVERIFY2(finished_while_gui_blocked, "DisplayFrame waited for the GUI thread");
  QVERIFY(answered);
  QCOMPARE(format, kPixelFormatI420);

  // It queued a repaint, with nobody asking, and shows the newest picture.
  QTRY_VERIFY(counter.paints() > 0);
  const QString fault = CheckBars(Shown(display), QRect(0, 0, 320, 240));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestGLCanvas::PicturesWhileGuiPaintsAndResizes() {
  GLCanvas display;
  ShowAt(display, 320, 240);
  display.SetVideoSize(320, 240);
  const std::vector<std::uint8_t> red = i420_pattern::MakeUniform(320, 240, QColor(255, 0, 0));
  const std::vector<std::uint8_t> blue = i420_pattern::MakeUniform(320, 240, QColor(0, 0, 255));
  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);

  // The GUI thread paints and resizes as fast as it can while the worker
  // hands over pictures: every paint swaps buffers with the worker's copies.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) display.DisplayFrame((i % 2 ? red : blue).data());
    display.DisplayFrame(bars.data());
    done.store(true);
  });
  int paints = 0;
  while (!done.load()) {
    display.resize(320 + (paints % 3) * 40, 240 + (paints % 4) * 30);
    display.repaint();
    QCoreApplication::processEvents();
    ++paints;
  }
  worker.join();
  display.resize(320, 240);
  QCoreApplication::processEvents();
  const QString fault = CheckBars(Shown(display), QRect(0, 0, 320, 240));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestGLCanvas::NewWindowNewContext() {
  // As in the player the canvas is a child of another widget; moved into a
  // new window it gets a new context, and shows the last picture again
  // without a new one from the render thread.
  QWidget first;
  auto* display = new GLCanvas(&first);
  display->setGeometry(20, 10, 320, 240);
  ShowAt(first, 400, 300);
  display->SetVideoSize(320, 240);
  DisplayOnWorker(*display, i420_pattern::MakeBars(320, 240));
  QString fault = CheckBars(Shown(*display), QRect(0, 0, 320, 240));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  QWidget second;
  ShowAt(second, 400, 300);
  display->setParent(&second);
  display->setGeometry(0, 0, 320, 240);
  display->show();
  QCoreApplication::processEvents();
  fault = CheckBars(Shown(*display), QRect(0, 0, 320, 240));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(TestGLCanvas)
#include "test_glcanvas.moc"
