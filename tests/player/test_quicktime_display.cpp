// QuickTimeDisplayWidget in a real window under X: pictures handed over on a
// worker thread as the render thread does, checked in what the widget paints
// and in what the X server shows.
#include <QApplication>
#include <QBackingStore>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <thread>

#include "player/maclinux/quicktime_display_widget.h"
#include "player/pixel_formats.h"
#include "tests/support/i420_pattern.h"

using i420_pattern::ColorDistance;

namespace {

constexpr int kColorTolerance = 8;  // per channel, 0-255

// Hands `picture` to the display on a thread of its own, as the render thread
// does, and waits for that thread.
// The GUI thread keeps serving events meanwhile, so that a display that
// wrongly waits for it fails RenderThreadNeverWaitsForGuiThread instead of
// hanging here.
void DisplayOnWorker(QuickTimeDisplayWidget& display, const std::vector<std::uint8_t>& picture) {
  QSemaphore done;
  std::thread worker([&] {
    display.DisplayFrame(picture.data());
    done.release();
  });
  while (!done.tryAcquire(1, 5)) QCoreApplication::processEvents();
  worker.join();
}

// What the widget paints now. (Not the X server's copy of the window: tests
// run side by side in one X server, and their windows overlap.)
QImage Painted(QWidget& widget) { return widget.grab().toImage(); }

// Counts the paint events a widget gets.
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
bool IsNearWhite(QColor c) { return std::min({c.red(), c.green(), c.blue()}) >= 225; }

// Empty when `image` shows the colour bars of a picture_width x
// picture_height picture in `where` on black; else what is wrong.
QString CheckBars(const QImage& image, QRect where, int picture_width, int picture_height) {
  const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
  const auto describe = [](QColor c) { return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); };
  // Inside: the pattern's colour in the middle of each bar and of the strip.
  const int bars = static_cast<int>(i420_pattern::Bars().size());
  for (int k = 0; k < bars; ++k) {
    const int x = where.left() + (2 * k + 1) * where.width() / (2 * bars);
    const int y = where.top() + where.height() * 3 / 8;
    const QColor want = i420_pattern::Bars()[static_cast<std::size_t>(k)];
    if (ColorDistance(at(x, y), want) > kColorTolerance)
      return QStringLiteral("bar %1 at (%2,%3) is %4, want %5").arg(k).arg(x).arg(y).arg(describe(at(x, y)), describe(want));
  }
  const int strip_y = where.top() + where.height() * 7 / 8;
  if (ColorDistance(at(where.center().x(), strip_y), i420_pattern::Strip()) > kColorTolerance)
    return QStringLiteral("grey strip at y %1 is %2").arg(strip_y).arg(describe(at(where.center().x(), strip_y)));
  // The picture reaches its rectangle's edges: the pixels just inside are lit.
  const int cy = where.top() + where.height() * 3 / 8;
  const QList<QPoint> inside = {QPoint(where.left() + 1, cy), QPoint(where.right() - 1, cy),
                                QPoint(where.center().x(), where.top() + 1),
                                QPoint(where.center().x(), where.bottom() - 1)};
  for (const QPoint& p : inside) {
    if (IsBlack(at(p.x(), p.y())))
      return QStringLiteral("picture edge at (%1,%2) is black").arg(p.x()).arg(p.y());
  }
  // Outside (one pixel of slack for the scaler's edge): black bars.
  const QRect slack = where.adjusted(-1, -1, 1, 1);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!slack.contains(x, y) && !IsBlack(at(x, y)))
        return QStringLiteral("bar pixel (%1,%2) is %3, want black").arg(x).arg(y).arg(describe(at(x, y)));
    }
  }
  Q_UNUSED(picture_width);
  Q_UNUSED(picture_height);
  return QString();
}

// Empty when every pixel of `image` outside `except` is black.
QString CheckBlack(const QImage& image, QRect except = QRect()) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!except.contains(x, y) && !IsBlack(image.pixelColor(x, y)))
        return QStringLiteral("pixel (%1,%2) is not black").arg(x).arg(y);
    }
  }
  return QString();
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

class TestQuickTimeDisplay : public QObject {
  Q_OBJECT

 private slots:
  void ScalesIntoLargestCentredRectangle_data();
  void ScalesIntoLargestCentredRectangle();
  void RepaintsLastPictureOnResizeAndExposeWhilePaused();
  void TextOverThePicture();
  void UnusableSizeBlanks_data();
  void UnusableSizeBlanks();
  void RenderThreadNeverWaitsForGuiThread();
  void PicturesWhileGuiPaintsAndResizes();
  void PaintsInItsPlaceInsideAWindow();
  void EdgesOfAnySizeStayInside_data();
  void EdgesOfAnySizeStayInside();
};

void TestQuickTimeDisplay::ScalesIntoLargestCentredRectangle_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QSize>("widget");
  QTest::addColumn<QRect>("expected");
  QTest::newRow("same aspect, doubled") << QSize(320, 240) << QSize(640, 480) << QRect(0, 0, 640, 480);
  // 400 * 4 / 3 = 533.3: the width is truncated, the slack of 267 split 133 / 134.
  QTest::newRow("wider area: pillarbox") << QSize(320, 240) << QSize(800, 400) << QRect(133, 0, 533, 400);
  QTest::newRow("taller area: letterbox") << QSize(320, 240) << QSize(300, 500) << QRect(0, 137, 300, 225);
  QTest::newRow("16:9 in a square") << QSize(320, 180) << QSize(400, 400) << QRect(0, 87, 400, 225);
  // Odd sizes: chroma planes of 81 x 61; the picture is scaled down.
  QTest::newRow("odd picture size") << QSize(161, 121) << QSize(120, 200) << QRect(0, 55, 120, 90);
}

void TestQuickTimeDisplay::ScalesIntoLargestCentredRectangle() {
  QFETCH(QSize, picture);
  QFETCH(QSize, widget);
  QFETCH(QRect, expected);
  QuickTimeDisplayWidget display;
  ShowAt(display, widget.width(), widget.height());
  display.SetVideoSize(picture.width(), picture.height());
  DisplayOnWorker(display, i420_pattern::MakeBars(picture.width(), picture.height()));

  QCOMPARE(display.video_rect(), expected);
  const QString fault = CheckBars(Painted(display), expected, picture.width(), picture.height());
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestQuickTimeDisplay::RepaintsLastPictureOnResizeAndExposeWhilePaused() {
  QuickTimeDisplayWidget display;
  ShowAt(display, 400, 300);
  display.SetVideoSize(320, 240);
  DisplayOnWorker(display, i420_pattern::MakeBars(320, 240));
  QString fault = CheckBars(Painted(display), QRect(0, 0, 400, 300), 320, 240);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  // No new picture from here on: the display repaints the one it has, scaled
  // to the new size.
  const QRect pillarbox(133, 0, 533, 400);
  display.resize(800, 400);
  QCoreApplication::processEvents();
  fault = CheckBars(Painted(display), pillarbox, 320, 240);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  display.hide();
  QCoreApplication::processEvents();
  display.show();
  QVERIFY(QTest::qWaitForWindowExposed(&display, 30000));
  fault = CheckBars(Painted(display), pillarbox, 320, 240);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestQuickTimeDisplay::TextOverThePicture() {
  QuickTimeDisplayWidget display;
  ShowAt(display, 800, 600);
  display.SetVideoSize(320, 240);
  DisplayOnWorker(display, i420_pattern::MakeUniform(320, 240, QColor(128, 128, 128)));
  const QRect box(0, 0, QuickTimeDisplayWidget::kTextBoxWidth, QuickTimeDisplayWidget::kTextBoxHeight);
  const QRect below(0, box.bottom() + 1, 800, 600 - box.height());
  const auto dark = [](QColor c) { return std::max({c.red(), c.green(), c.blue()}) < 90; };

  display.SetText(QStringLiteral("Loading File..."));
  QImage image = Painted(display);
  // White glyphs on their row near the top-left corner, a black shadow around
  // them over the grey picture, and nothing of either below the box.
  const QRect text_row(8, 8, 200, 28);
  QVERIFY2(CountPixels(image, text_row, IsNearWhite) > 40, "no white text in the text box");
  QVERIFY2(CountPixels(image, text_row, +dark) > 40, "no dark shadow around the text");
  QCOMPARE(CountPixels(image, box, IsNearWhite), CountPixels(image, text_row, IsNearWhite));
  QCOMPARE(CountPixels(image, below, IsNearWhite), 0);
  QCOMPARE(CountPixels(image, below, +dark), 0);

  // A text longer than the box is cut at its right edge.
  display.SetText(QString(120, QLatin1Char('W')));
  image = Painted(display);
  QVERIFY(CountPixels(image, QRect(550, 0, 50, 40), IsNearWhite) > 20);
  QCOMPARE(CountPixels(image, QRect(600, 0, 200, 600), IsNearWhite), 0);

  // An empty text clears the box: only the grey picture is left there.
  display.SetText(QString());
  image = Painted(display);
  QCOMPARE(CountPixels(image, box, IsNearWhite), 0);
  QCOMPARE(CountPixels(image, box, +dark), 0);
}

void TestQuickTimeDisplay::UnusableSizeBlanks_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("0 x 0") << QSize(0, 0);
  QTest::newRow("no width") << QSize(0, 240);
  QTest::newRow("no height") << QSize(320, 0);
  QTest::newRow("negative") << QSize(-320, 240);
  QTest::newRow("larger than any picture") << QSize(40000, 40000);
}

void TestQuickTimeDisplay::UnusableSizeBlanks() {
  QFETCH(QSize, size);
  QuickTimeDisplayWidget display;
  ShowAt(display, 400, 300);
  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);
  display.SetVideoSize(320, 240);
  DisplayOnWorker(display, bars);
  QVERIFY(CheckBars(Painted(display), QRect(0, 0, 400, 300), 320, 240).isEmpty());

  display.SetVideoSize(size.width(), size.height());
  QString fault = CheckBlack(Painted(display));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  // A picture arriving now is not read (the sanitizer would see it) nor shown.
  DisplayOnWorker(display, bars);
  fault = CheckBlack(Painted(display));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  // The text stays over the blank display ("Loading File..." after a reset).
  display.SetText(QStringLiteral("Loading File..."));
  const QRect box(0, 0, QuickTimeDisplayWidget::kTextBoxWidth, QuickTimeDisplayWidget::kTextBoxHeight);
  QVERIFY(CountPixels(Painted(display), box, IsNearWhite) > 40);
  display.SetText(QString());

  // A new size shows black until its first picture, not the old one.
  display.SetVideoSize(320, 240);
  fault = CheckBlack(Painted(display));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  DisplayOnWorker(display, bars);
  fault = CheckBars(Painted(display), QRect(0, 0, 400, 300), 320, 240);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestQuickTimeDisplay::RenderThreadNeverWaitsForGuiThread() {
  QuickTimeDisplayWidget display;
  ShowAt(display, 320, 240);
  display.SetVideoSize(320, 240);
  constexpr int kPictures = 100;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 0; i < kPictures - 1; ++i)
    pictures.push_back(i420_pattern::MakeUniform(320, 240, QColor(i, 255 - i, i)));
  pictures.push_back(i420_pattern::MakeBars(320, 240));
  // Nothing left to paint: from here on only the display's own repaint
  // request makes it paint again.
  display.repaint();
  QCoreApplication::processEvents();
  const PaintCounter counter(&display);

  // The GUI thread blocks on a semaphore, processing no events, while the
  // worker hands over every picture. A display that waited for the GUI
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
  const QString fault = CheckBars(Painted(display), QRect(0, 0, 320, 240), 320, 240);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestQuickTimeDisplay::PicturesWhileGuiPaintsAndResizes() {
  QuickTimeDisplayWidget display;
  ShowAt(display, 320, 240);
  display.SetVideoSize(320, 240);
  const std::vector<std::uint8_t> red = i420_pattern::MakeUniform(320, 240, QColor(255, 0, 0));
  const std::vector<std::uint8_t> blue = i420_pattern::MakeUniform(320, 240, QColor(0, 0, 255));
  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);

  // The GUI thread paints and resizes as fast as it can while the worker hands
  // over pictures: every paint swaps buffers with the worker's copies.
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
  const QString fault = CheckBars(Painted(display), QRect(0, 0, 320, 240), 320, 240);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestQuickTimeDisplay::PaintsInItsPlaceInsideAWindow() {
  // As in the player: the display is a child away from the window's corner,
  // then with a widget over part of it. What reaches the window's backing
  // store (what the X server gets) has the picture in the display's place
  // and the other widgets' pixels untouched.
  QWidget window;
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(Qt::white));
  auto* display = new QuickTimeDisplayWidget(&window);
  const QRect place(60, 40, 320, 240);
  display->setGeometry(place);
  auto* cover = new QWidget(&window);
  cover->setAutoFillBackground(true);
  cover->setPalette(QPalette(Qt::red));
  const QRect covered(330, 170, 40, 40);  // over the display, away from the checked pixels
  cover->setGeometry(covered);
  cover->hide();
  ShowAt(window, 500, 400);
  display->SetVideoSize(320, 240);
  PaintCounter counter(display);

  for (const bool with_cover : {false, true}) {
#if defined(__SANITIZE_THREAD__)
    // Around a covering widget the raster engine blends on worker threads,
    // whose ordering the uninstrumented Qt hides from the race detector.
    if (with_cover) break;
#endif
    cover->setVisible(with_cover);
    cover->raise();
    QCoreApplication::processEvents();
    const int paints = counter.paints();
    DisplayOnWorker(*display, i420_pattern::MakeBars(320, 240));
    QTRY_VERIFY(counter.paints() > paints);

    QBackingStore* store = window.backingStore();
    QVERIFY(store != nullptr && store->paintDevice() != nullptr);
    if (store->paintDevice()->devType() != QInternal::Image) QSKIP("the backing store is not an image here");
    // Read in place: the raster engine may have drawn with its worker threads,
    // whose ordering the uninstrumented Qt hides from the race detector, and
    // a copy would be reported.
    const QImage& shown = *static_cast<const QImage*>(store->paintDevice());
    QVERIFY(shown.rect().contains(window.rect()));
    QCOMPARE(shown.depth(), 32);
    const QImage in_place(shown.constBits() + place.top() * shown.bytesPerLine() + place.left() * 4, place.width(),
                          place.height(), shown.bytesPerLine(), shown.format());
    const QString fault = CheckBars(in_place, QRect(0, 0, 320, 240), 320, 240);
    QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("cover %1: %2").arg(with_cover).arg(fault)));
    if (with_cover) QCOMPARE(shown.pixelColor(covered.center()), QColor(Qt::red));
    for (const QPoint& p : {QPoint(5, 5), QPoint(place.left() - 2, place.center().y()),
                            QPoint(place.right() + 2, place.center().y()), QPoint(495, 395)}) {
      QCOMPARE(shown.pixelColor(p), QColor(Qt::white));
    }
  }
}

// A picture whose right and bottom bands differ from the rest: red at the
// right, blue at the bottom, green elsewhere. The bands are a few pixels wide
// after any scaling in the cases below, so the outermost pixels have their
// band's colour unmixed.
std::vector<std::uint8_t> MakeBanded(int width, int height) {
  const int right_band = width / 20 + 6;    // pixels
  const int bottom_band = height / 20 + 4;  // pixels
  return i420_pattern::MakeI420(width, height, [&](int x, int y) {
    if (y >= height - bottom_band) return QColor(0, 0, 255);
    if (x >= width - right_band) return QColor(255, 0, 0);
    return QColor(0, 255, 0);
  });
}

// Empty when `image` shows the banded picture in `where` (its rightmost
// column red, its last row blue, green inside); else what is wrong.
QString CheckBanded(const QImage& image, QRect where) {
  const auto check = [&](int x, int y, QColor want, const char* what) -> QString {
    const QColor got = image.pixelColor(x, y);
    if (ColorDistance(got, want) <= kColorTolerance) return QString();
    return QStringLiteral("%1 (%2,%3) is (%4,%5,%6)")
        .arg(what)
        .arg(x)
        .arg(y)
        .arg(got.red())
        .arg(got.green())
        .arg(got.blue());
  };
  const int mid_x = where.center().x();
  const int mid_y = where.center().y();
  for (const QString& fault :
       {check(where.right(), mid_y, Qt::red, "last column"), check(where.right(), where.top(), Qt::red, "top right"),
        check(mid_x, where.bottom(), Qt::blue, "last row"), check(where.left(), where.bottom(), Qt::blue, "bottom left"),
        check(where.right(), where.bottom(), Qt::blue, "bottom right"), check(mid_x, mid_y, Qt::green, "middle"),
        check(where.left(), where.top(), Qt::green, "top left")}) {
    if (!fault.isEmpty()) return fault;
  }
  return QString();
}

void TestQuickTimeDisplay::EdgesOfAnySizeStayInside_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QSize>("display");
  QTest::addColumn<QRect>("expected");
  // The colour conversion works on 16 pixels and two rows at a time: other
  // widths and heights have a last strip and row of their own, and must not
  // write past the picture's right edge into the window beside it.
  QTest::newRow("own size, width not a multiple of 16") << QSize(330, 250) << QSize(330, 250) << QRect(0, 0, 330, 250);
  QTest::newRow("own size, odd width and height") << QSize(321, 241) << QSize(321, 241) << QRect(0, 0, 321, 241);
  QTest::newRow("enlarged to odd width and height") << QSize(320, 240) << QSize(333, 300) << QRect(0, 25, 333, 249);
  // Enlarged to a little more than the target, a multiple of 32 wide, of
  // which the columns beyond the target are cut: two at each side here.
  QTest::newRow("enlarged to just short of a multiple of 32")
      << QSize(320, 180) << QSize(1276, 720) << QRect(0, 1, 1276, 717);
  QTest::newRow("shrunk to odd width and height") << QSize(640, 480) << QSize(205, 300) << QRect(0, 73, 205, 153);
  QTest::newRow("narrower than 16 pixels") << QSize(320, 240) << QSize(9, 7) << QRect(0, 0, 9, 6);
  QTest::newRow("one row") << QSize(320, 240) << QSize(40, 1) << QRect(19, 0, 1, 1);
}

void TestQuickTimeDisplay::EdgesOfAnySizeStayInside() {
  QFETCH(QSize, picture);
  QFETCH(QSize, display);
  QFETCH(QRect, expected);
  QWidget window;
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(Qt::white));
  auto* shown_display = new QuickTimeDisplayWidget(&window);
  const QPoint origin(30, 20);
  shown_display->setGeometry(QRect(origin, display));
  ShowAt(window, display.width() + 100, display.height() + 60);
  shown_display->SetVideoSize(picture.width(), picture.height());
  QCOMPARE(shown_display->video_rect(), expected);
  const bool colours = expected.width() >= 100;

  // A picture, then another one at the same size: the second is shown, not a
  // copy of the first kept for that size. (Painted here and now: the paint
  // the display asks for may come before or after the worker has ended.)
  for (const auto& frame : {i420_pattern::MakeBars(picture.width(), picture.height()),
                            MakeBanded(picture.width(), picture.height())}) {
    DisplayOnWorker(*shown_display, frame);
    shown_display->repaint();
  }

  // What reached the window's backing store (the paint converts into it in
  // place) ...
  QBackingStore* store = window.backingStore();
  QVERIFY(store != nullptr && store->paintDevice() != nullptr);
  if (store->paintDevice()->devType() != QInternal::Image) QSKIP("the backing store is not an image here");
  const QImage& in_store = *static_cast<const QImage*>(store->paintDevice());
  const QRect place = expected.translated(origin);
  if (colours) {
    const QString fault = CheckBanded(in_store, place);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
  // ... with the window's own pixels beside and below the display untouched.
  const QRect display_place(origin, display);
  for (int y = display_place.top(); y <= display_place.bottom() + 10; ++y) {
    for (int x = display_place.right() + 1; x <= display_place.right() + 48; ++x) {
      QVERIFY2(in_store.pixelColor(x, y) == QColor(Qt::white), qPrintable(QStringLiteral("(%1,%2)").arg(x).arg(y)));
    }
  }
  for (int x = display_place.left(); x <= display_place.right(); ++x) {
    QCOMPARE(in_store.pixelColor(x, display_place.bottom() + 1), QColor(Qt::white));
  }

  // ... and in a paint of the display on its own.
  if (colours) {
    const QString fault = CheckBanded(Painted(*shown_display), expected);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }
}

QTEST_MAIN(TestQuickTimeDisplay)
#include "test_quicktime_display.moc"
