// QuickTimeDisplayWidget in a real window under X: pictures handed over on a
// worker thread as the render thread does, checked in what the widget paints
// and in what the X server shows.
#include <QApplication>
#include <QBackingStore>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTest>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "player/maclinux/quicktime_display_widget.h"
#include "tests/support/display_checks.h"
#include "tests/support/i420_pattern.h"
#include "tests/support/video_display_suite.h"

using i420_pattern::ColorDistance;
using namespace display_checks;

namespace {

bool IsNearWhite(QColor c) { return std::min({c.red(), c.green(), c.blue()}) >= 225; }

// What the widget paints now. (Not the X server's copy of the window: tests
// run side by side in one X server, and their windows overlap.)
QImage Painted(QWidget& widget) { return widget.grab().toImage(); }

xcb_connection_t* XConnection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

// What the X server holds of `widget`'s native window, or a null image.
QImage InXWindow(QWidget& widget) {
  xcb_connection_t* c = XConnection();
  const auto window = static_cast<xcb_window_t>(widget.winId());
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(widget.width()),
                    static_cast<std::uint16_t>(widget.height()), ~0u),
      nullptr);
  QImage image;
  if (reply != nullptr && reply->depth == 24 &&
      xcb_get_image_data_length(reply) == widget.width() * widget.height() * 4) {
    image = QImage(widget.width(), widget.height(), QImage::Format_RGB32);
    std::memcpy(image.bits(), xcb_get_image_data(reply), static_cast<std::size_t>(image.sizeInBytes()));
  }
  std::free(reply);
  return image;
}

// Keeps `window`'s pixels, and its children's, in a pixmap of their own, so
// that what the X server holds of them stays readable while other tests'
// windows lie over them. False where the X server cannot.
bool KeepPixelsOffScreen(QWidget& window) {
  xcb_connection_t* c = XConnection();
  if (c == nullptr) return false;
  xcb_composite_query_version_reply_t* version =
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr);
  if (version == nullptr) return false;
  std::free(version);
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_composite_redirect_window_checked(c, static_cast<xcb_window_t>(window.winId()),
                                               XCB_COMPOSITE_REDIRECT_MANUAL));
  std::free(error);
  return error == nullptr;
}

}  // namespace

// The display scales the picture to whole pixels; its text stays until
// the next text, whatever the picture size.
class TestQuickTimeDisplay : public VideoDisplaySuiteFor<QuickTimeDisplayWidget> {
  Q_OBJECT

 public:
  TestQuickTimeDisplay()
      : VideoDisplaySuiteFor({.places_on_whole_pixels = true,
                              .new_size_keeps_text = true,
                              .show_event = QuickTimeDisplayWidget::PresentEventType()}) {}

 protected:
  QImage Shown(QWidget& display) override { return Painted(display); }
  int TextPixels(const QImage& image) const override {
    const QRect box(0, 0, QuickTimeDisplayWidget::kTextBoxWidth, QuickTimeDisplayWidget::kTextBoxHeight);
    return CountPixels(image, box, IsNearWhite);
  }

 private slots:
  void TextOverThePicture();
  void PaintsInItsPlaceInsideAWindow();
  void NewPicturesReachItsXWindow_data();
  void NewPicturesReachItsXWindow();
  void EdgesOfAnySizeStayInside_data();
  void EdgesOfAnySizeStayInside();
  void ShrunkPicturesKeepFlatColourAndShowNoMoire_data();
  void ShrunkPicturesKeepFlatColourAndShowNoMoire();
};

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

void TestQuickTimeDisplay::PaintsInItsPlaceInsideAWindow() {
  // As in the player: the display is a child away from the window's corner,
  // then with a widget over part of it. What a paint of the display puts in
  // the window's backing store (what the X server gets on an exposure) has
  // the picture in the display's place and the other widgets' pixels
  // untouched.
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

  for (const bool with_cover : {false, true}) {
#if defined(__SANITIZE_THREAD__)
    // Around a covering widget the raster engine blends on worker threads,
    // whose ordering the uninstrumented Qt hides from the race detector.
    if (with_cover) break;
#endif
    cover->setVisible(with_cover);
    cover->raise();
    QCoreApplication::processEvents();
    DisplayOnWorker(*display, i420_pattern::MakeBars(320, 240));
    // New pictures may go to the X server without a paint.
    display->repaint();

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
    // On the row through the middle of the bars, which the cover leaves alone.
    const QString fault = CheckBars(in_place, QRect(0, 0, 320, 240), {3});
    QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("cover %1: %2").arg(with_cover).arg(fault)));
    if (with_cover) QCOMPARE(shown.pixelColor(covered.center()), QColor(Qt::red));
    for (const QPoint& p : {QPoint(5, 5), QPoint(place.left() - 2, place.center().y()),
                            QPoint(place.right() + 2, place.center().y()), QPoint(495, 395)}) {
      QCOMPARE(shown.pixelColor(p), QColor(Qt::white));
    }
  }
}

void TestQuickTimeDisplay::NewPicturesReachItsXWindow_data() {
  QTest::addColumn<bool>("second_connection");
  QTest::newRow("put by a connection of the display's own") << true;
  QTest::newRow("painted: no second connection reaches the X server") << false;
}

void TestQuickTimeDisplay::NewPicturesReachItsXWindow() {
  // What the X server shows of the display as pictures arrive, with no
  // paint asked for: each new picture in its place between the black bars,
  // and the text over it while there is one.
  QFETCH(bool, second_connection);
  const QByteArray display_name = qgetenv("DISPLAY");
  const auto restore = qScopeGuard([&] { qputenv("DISPLAY", display_name); });
  // The toolkit has connected already; the display's own connection goes
  // where DISPLAY says, here to a port nothing listens on.
  if (!second_connection) qputenv("DISPLAY", "127.0.0.1:59000");
  QWidget window;
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(Qt::white));
  auto* display = new QuickTimeDisplayWidget(&window);
  display->setGeometry(QRect(30, 20, 401, 301));
  (void)window.winId();
  if (!KeepPixelsOffScreen(window)) QSKIP("the X server cannot keep a window's pixels off screen");
  ShowAt(window, 480, 360);
  struct Case {
    QSize picture;
    QRect expected;  // in the display
  };
  // Pillarboxed at its own size's height, then letterboxed and shrunk to an
  // odd width: the picture's place and its rows' length differ each time.
  for (const Case& c : {Case{QSize(320, 301), QRect(40, 0, 320, 301)}, Case{QSize(640, 360), QRect(0, 38, 401, 225)}}) {
    display->SetVideoSize(c.picture.width(), c.picture.height());
    QCOMPARE(display->video_rect(), c.expected);
    for (const QColor colour : {QColor(255, 0, 0), QColor(0, 0, 255)}) {
      // Counted from the second picture on, once the new size's paint is done.
      const PaintCounter paints(display);
      DisplayOnWorker(*display, i420_pattern::MakeUniform(c.picture.width(), c.picture.height(), colour));
      const auto shows = [&] {
        const QImage shown = InXWindow(*display);
        return !shown.isNull() && ColorDistance(shown.pixelColor(c.expected.center()), colour) <= kColorTolerance;
      };
      QTRY_VERIFY_WITH_TIMEOUT(shows(), 30000);
      if (colour == QColor(0, 0, 255)) QCOMPARE(paints.paints() > 0, !second_connection);
    }
    DisplayOnWorker(*display, i420_pattern::MakeBars(c.picture.width(), c.picture.height()));
    QTRY_VERIFY_WITH_TIMEOUT(CheckBars(InXWindow(*display), c.expected).isEmpty(), 30000);
    const QImage shown = InXWindow(*display);
    const QRect& r = c.expected;
    for (const QPoint& p : {QPoint(0, 0), QPoint(r.left() - 1, r.center().y()), QPoint(r.right() + 1, r.center().y()),
                            QPoint(r.center().x(), r.bottom() + 1), QPoint(400, 300)}) {
      if (shown.rect().contains(p) && !r.contains(p)) {
        QVERIFY2(IsBlack(shown.pixelColor(p)), qPrintable(Describe(shown.pixelColor(p))));
      }
    }
  }

  // A text over the pictures stays over each new one.
  display->SetText(QStringLiteral("Loading File..."));
  for (const QColor colour : {QColor(128, 128, 128), QColor(0, 160, 0)}) {
    DisplayOnWorker(*display, i420_pattern::MakeUniform(640, 360, colour));
    const auto shows = [&] {
      const QImage shown = InXWindow(*display);
      return !shown.isNull() && ColorDistance(shown.pixelColor(200, 200), colour) <= kColorTolerance &&
             CountPixels(shown, QRect(8, 8, 200, 28), IsNearWhite) > 40;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(), 30000);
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
  // Between black bars, the conversion runs on into the right-hand bar up to
  // its next 16 pixels, and the bar is painted over it.
  QTest::newRow("pillarboxed, width not a multiple of 16")
      << QSize(320, 240) << QSize(400, 200) << QRect(67, 0, 266, 200);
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
  // ... the bar right of it black over its whole height (a conversion may
  // run on into it before it is painted) ...
  const QRect display_place(origin, display);
  for (int y = place.top(); y <= place.bottom(); ++y) {
    for (int x = place.right() + 1; x <= display_place.right(); ++x) {
      QVERIFY2(IsBlack(in_store.pixelColor(x, y)), qPrintable(QStringLiteral("(%1,%2)").arg(x).arg(y)));
    }
  }
  // ... with the window's own pixels beside and below the display untouched.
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

void TestQuickTimeDisplay::ShrunkPicturesKeepFlatColourAndShowNoMoire_data() {
  QTest::addColumn<QSize>("display");
  QTest::newRow("three quarters") << QSize(480, 270);
  QTest::newRow("odd size") << QSize(501, 282);
  QTest::newRow("a third") << QSize(213, 120);
}

// Shown smaller than its size, a flat picture stays one colour up to its
// edges (nothing from outside the picture bleeds in), and one-pixel stripes
// come out as even grey rather than light and dark bands.
void TestQuickTimeDisplay::ShrunkPicturesKeepFlatColourAndShowNoMoire() {
  QFETCH(QSize, display);
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  QuickTimeDisplayWidget widget;
  ShowAt(widget, display.width(), display.height());
  widget.SetVideoSize(kWidth, kHeight);
  const QRect r = widget.video_rect();
  QVERIFY(r.width() < kWidth && r.height() < kHeight && !r.isEmpty());

  DisplayOnWorker(widget, i420_pattern::MakeUniform(kWidth, kHeight, QColor(200, 40, 90)));
  QImage image = Painted(widget);
  const QColor flat = image.pixelColor(r.center());
  QVERIFY(ColorDistance(flat, QColor(200, 40, 90)) <= kColorTolerance);
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      if (ColorDistance(image.pixelColor(x, y), flat) > 2) {
        QFAIL(qPrintable(QStringLiteral("(%1,%2) differs from the middle").arg(x).arg(y)));
      }
    }
  }

  for (const bool columns : {true, false}) {
    DisplayOnWorker(widget, i420_pattern::MakeI420(kWidth, kHeight, [&](int x, int y) {
                      return (columns ? x : y) % 2 ? QColor(Qt::white) : QColor(Qt::black);
                    }));
    image = Painted(widget);
    // Away from the edges, where the picture's outermost pixels repeat.
    for (int y = r.top() + 4; y <= r.bottom() - 4; ++y) {
      for (int x = r.left() + 4; x <= r.right() - 4; ++x) {
        if (ColorDistance(image.pixelColor(x, y), QColor(128, 128, 128)) > 20) {
          QFAIL(qPrintable(QStringLiteral("%1: (%2,%3) is %4")
                               .arg(columns ? "columns" : "rows")
                               .arg(x)
                               .arg(y)
                               .arg(image.pixelColor(x, y).name())));
        }
      }
    }
  }
}

QTEST_MAIN(TestQuickTimeDisplay)
#include "test_quicktime_display.moc"
