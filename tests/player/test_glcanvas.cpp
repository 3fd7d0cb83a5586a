// GLCanvas in a real window under X (Mesa's llvmpipe under Xvfb): pictures
// handed over on a worker thread as the render thread does, read back from
// the canvas's framebuffer.
#include <QApplication>
#include <QOpenGLContext>
#include <QTest>

#include <cmath>

#include "player/maclinux/glcanvas.h"
#include "tests/support/display_checks.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/i420_pattern.h"
#include "tests/support/video_display_suite.h"

using i420_pattern::ColorDistance;
using namespace display_checks;

namespace {

bool IsNearWhite(QColor c) { return std::min({c.red(), c.green(), c.blue()}) >= 200; }

}  // namespace

// The canvas places the picture at fractions of a pixel; a new picture size
// takes the text away.
class TestGLCanvas : public VideoDisplaySuiteFor<GLCanvas> {
  Q_OBJECT

 public:
  TestGLCanvas() : VideoDisplaySuiteFor({.places_on_whole_pixels = false, .new_size_keeps_text = false}) {}

 protected:
  // What the canvas shows now: its framebuffer after a paint.
  QImage Shown(QWidget& display) override { return static_cast<GLCanvas&>(display).grabFramebuffer(); }
  int TextPixels(const QImage& image) const override { return CountPixels(image, QRect(0, 0, 300, 40), IsNearWhite); }

 private slots:
  void initTestCase();
  void OddAndUnalignedSizes_data();
  void OddAndUnalignedSizes();
  void TextOverThePicture();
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
