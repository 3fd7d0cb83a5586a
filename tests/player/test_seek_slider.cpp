// The seek bar: value <-> x mapping, the painted groove and downloaded
// ranges, and what a press, a drag and a release emit.
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "player/seekslider.h"
#include "player/settings_keys.h"
#include "tests/support/ui_test_support.h"

namespace {

// A slider of the given width that has seen its resize (as a shown one has).
std::unique_ptr<SeekSlider> MakeSlider(int width) {
  // Showing the slider off screen delivers the resize event, and the groove bounds are computed
  // from it.
  auto slider = std::make_unique<SeekSlider>();
  slider->setAttribute(Qt::WA_DontShowOnScreen);
  // Height 17 matches minimumSizeHint.
  slider->resize(width, 17);
  slider->show();
  return slider;
}

// The same over the range minimum..maximum.
std::unique_ptr<SeekSlider> MakeSlider(int width, int minimum, int maximum) {
  auto slider = MakeSlider(width);
  // The range is set after the show, so the geometry is already in place when values are mapped.
  slider->setRange(minimum, maximum);
  return slider;
}

}  // namespace

class TestSeekSlider : public QObject {
  Q_OBJECT

 private slots:
  // The private settings folder keeps the preview delay at its default unless a test sets the key.
  void initTestCase() { settings_dir_.reset(UsePrivateSettings()); }

  void Geometry() {
    auto owned = MakeSlider(400);
    SeekSlider& slider = *owned;
    QCOMPARE(slider.minimumSizeHint(), QSize(30, 17));
    QCOMPARE(slider.handle_width(), 25);
    // For a 25-pixel handle the groove starts at 12 and ends 13 pixels before the right edge, half
    // the handle on each side; at width 400 that gives 12..387.
    QCOMPARE(slider.groove_left(), 12);
    QCOMPARE(slider.groove_right(), 400 - 13);
  }

  // With 125 pixels the groove runs 12..112, so 100 pixels span the range. Example: 2549 of
  // 0..10000 becomes 12 + 25.49, which rounds to 37, and 37 maps back to 25 × 100 = 2500.
  // Out-of-range values clamp to the ends, and an empty range puts everything at 12 and maps back
  // to 0.
  void Mapping_data() {
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("x_to_value");
    // Groove from 12 to 112 (a 125-pixel slider).
    QTest::newRow("empty range") << 0 << 0 << 0 << 12 << 0;
    QTest::newRow("empty range, any value") << 0 << 0 << 50 << 12 << 0;
    QTest::newRow("left of groove") << 0 << 10000 << -5 << 12 << 0;
    QTest::newRow("at minimum") << 0 << 10000 << 0 << 12 << 0;
    QTest::newRow("middle") << 0 << 10000 << 5000 << 62 << 5000;
    QTest::newRow("rounds half up") << 0 << 10000 << 2549 << 37 << 2500;
    QTest::newRow("at maximum") << 0 << 10000 << 10000 << 112 << 10000;
    QTest::newRow("beyond maximum") << 0 << 10000 << 20000 << 112 << 10000;
    // (2000 − 1000) / (3000 − 1000) × 100 = 50 pixels, so x = 62.
    QTest::newRow("offset range") << 1000 << 3000 << 2000 << 62 << 2000;
  }
  void Mapping() {
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(int, x);
    QFETCH(int, x_to_value);
    auto owned = MakeSlider(125, minimum, maximum);
    SeekSlider& slider = *owned;
    QCOMPARE(slider.ValueToX(value), x);
    QCOMPARE(slider.XToValue(x), x_to_value);
  }

  void ClickOutsideGrooveGivesEnds() {
    auto owned = MakeSlider(125, 0, 10000);
    SeekSlider& slider = *owned;
    // An x left of the groove gives the minimum, and one right of it gives the maximum.
    QCOMPARE(slider.XToValue(0), 0);
    QCOMPARE(slider.XToValue(5), 0);
    QCOMPARE(slider.XToValue(120), 10000);
  }

  void PaintsGrooveAndDownloadedRanges() {
    auto owned = MakeSlider(1025, 0, 10000);
    SeekSlider& slider = *owned;  // groove 12..1012: 1 pixel per 10 ms
    slider.setValue(0);
    QCOMPARE(slider.progress(), (QList<quint32>{0, 100}));  // until the first report
    // The list holds start/end pairs: 0–5000 and 8000–9000 are downloaded.
    slider.setProgress({0, 5000, 8000, 9000});
    const QImage image = Render(&slider);
    const QColor grey("#A3A3A3");
    const QColor white(Qt::white);
    auto at = [&](int x, int y) { return QColor(image.pixel(x, y)); };
    // Rows 11..14 are the inside of the groove, between the outline rows 9, 10 and 15.
    for (int y = 11; y <= 14; ++y) {
      QCOMPARE(at(300, y), grey);   // 2000 ms: downloaded
      QCOMPARE(at(610, y), white);  // 6000 ms: not yet
      QCOMPARE(at(860, y), grey);   // 8500 ms
      QCOMPARE(at(960, y), white);  // 9500 ms
    }
    // A stretch ends one pixel before X(end).
    QCOMPARE(at(X(slider, 5000) - 1, 12), grey);
    // The stretch that ends at 5000 stops on the pixel before X(5000), while the next one starts
    // on X(8000) itself.
    QCOMPARE(at(X(slider, 5000), 12), white);
    QCOMPARE(at(X(slider, 8000), 12), grey);
    // Outline: grey top and bottom rows, dark grey inner top row.
    QCOMPARE(at(610, 9), QColor(Qt::gray));
    QCOMPARE(at(610, 15), QColor(Qt::gray));
    QCOMPARE(at(610, 10), QColor(Qt::darkGray));
    // x 1012, the groove's right end, is the grey outline column.
    QCOMPARE(at(1012, 12), QColor(Qt::gray));
  }

  void PressSeeksAtOnceWithoutMovingHandle() {
    auto owned = MakeSlider(125, 0, 10000);
    SeekSlider& slider = *owned;
    slider.setValue(1000);
    QSignalSpy changed(&slider, &QAbstractSlider::valueChanged);
    QSignalSpy pressed(&slider, &QAbstractSlider::sliderPressed);
    QSignalSpy released(&slider, &QAbstractSlider::sliderReleased);
    // x 62 is the groove's midpoint, so the press asks for 5000 at once.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(62, 8));
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toInt(), 5000);
    // The press only emits valueChanged; the slider's own value stays at 1000.
    QCOMPARE(slider.value(), 1000);
    QVERIFY(slider.preview_timer_active());
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(62, 8));
    QCOMPARE(released.size(), 1);
    QVERIFY(!slider.isSliderDown());
    // Releasing ends the press and stops the preview timer.
    QVERIFY(!slider.preview_timer_active());
  }

  void EmptyRangeClickEmitsZero() {
    auto owned = MakeSlider(125, 0, 0);
    SeekSlider& slider = *owned;
    QSignalSpy changed(&slider, &QAbstractSlider::valueChanged);
    // With min = max = 0, any x maps to 0.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(80, 8));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toInt(), 0);
  }

  void DragMovesValue() {
    auto owned = MakeSlider(125, 0, 10000);
    SeekSlider& slider = *owned;
    QSignalSpy moved(&slider, &QAbstractSlider::sliderMoved);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(20, 8));
    QTest::mouseMove(&slider, QPoint(62, 8));
    // The move may be processed after mouseMove returns, hence the polling.
    QTRY_COMPARE(slider.sliderPosition(), 5000);
    // Releasing at 112, the groove's right end, sets the value to the maximum.
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(112, 8));
    QCOMPARE(slider.value(), 10000);
    QVERIFY(!moved.isEmpty());
  }

  void SecondPressKeepsRunningTimer() {
    // A delay longer than the test, so that the timer is still running at
    // the second press however slowly the test runs.
    QSettings().setValue(kThumbnailSeekDelayKey, 3600 * 1000);  // ms
    auto owned = MakeSlider(125, 0, 10000);
    // The key is removed right after the slider is built; this slider keeps the hour-long delay,
    // so the delay is read when it is constructed.
    QSettings().remove(kThumbnailSeekDelayKey);
    SeekSlider& slider = *owned;
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(30, 8));
    QVERIFY(slider.preview_timer_active());
    const int first = slider.preview_timer_remaining();
    // Waits, for up to 30 s, until the remaining time drops below the first reading, which proves
    // the timer is counting down.
    QTRY_VERIFY_WITH_TIMEOUT(slider.preview_timer_remaining() < first, 30000);
    const int before = slider.preview_timer_remaining();
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(40, 8));
    QVERIFY(slider.preview_timer_active());
    // Started again, it would have the whole delay before it.
    QVERIFY(slider.preview_timer_remaining() <= before);
  }

  void PreviewDelayFromSettings() {
    // With the key unset the delay is 200 ms.
    QCOMPARE(SeekSlider().preview_delay(), 200);
    QSettings().setValue(kThumbnailSeekDelayKey, 500);
    QCOMPARE(SeekSlider().preview_delay(), 500);
    QSettings().remove(kThumbnailSeekDelayKey);
  }

 private:
  static int X(const SeekSlider& s, int v) { return s.ValueToX(v); }
  std::unique_ptr<QTemporaryDir> settings_dir_;
};

// Uses a full application, since the slider is a widget.
QTEST_MAIN(TestSeekSlider)
#include "test_seek_slider.moc"
