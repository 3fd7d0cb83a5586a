// The skinned button's slices, the time label's texts and clicks, and the two
// volume sliders' geometry.
#include <QSignalSpy>
#include <QTest>

#include "player/maclinux/mactriangleslider.h"
#include "player/skinnedcontrols.h"
#include "tests/support/ui_test_support.h"

// Most checks render a control into an image and look for a skin resource image at a fixed offset,
// or compare single pixels, so the expected offsets follow from the widget sizes set in each test.
class TestSkinnedControls : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before any test; the settings go to a private temporary folder that settings_dir_
  // keeps alive until the test object is destroyed.
  void initTestCase() { settings_dir_.reset(UsePrivateSettings()); }

  void ButtonDrawsSlicesAndFollowsSize() {
    SkinnedButton button;
    // Without an icon size the minimum is 20 x 23; SetIconSize raises both the size hint and the
    // minimum to the icon size.
    QCOMPARE(button.minimumSize(), QSize(20, 23));
    button.SetIconSize(QSize(60, 23));
    QCOMPARE(button.sizeHint(), QSize(60, 23));
    QCOMPARE(button.minimumSize(), QSize(60, 23));
    button.resize(60, 23);
    const QImage image = Render(&button);
    // Left end at 0, right end at 60 - 9 = 51, the middle stretched between.
    QVERIFY(Contains(image, QImage(":/images/btn_left.png"), 0, 0));
    QVERIFY(Contains(image, QImage(":/images/btn_right.png"), 51, 0));
    const QImage mid(":/images/btn_mid.png");
    // Row 11 of the stretched middle, sampled at x 9, 30 and 50, must match the middle slice's
    // first column everywhere between the two ends.
    for (int x : {9, 30, 50}) QCOMPARE(image.pixel(x, 11), mid.pixel(0, 11));
  }

  // Both the plain and the pressed state run, since a disabled button must show the disabled
  // slices either way.
  void DisabledButtonDrawsDisabledSlicesWhatever_data() {
    QTest::addColumn<bool>("down");
    QTest::newRow("plain") << false;
    QTest::newRow("pressed") << true;
  }
  void DisabledButtonDrawsDisabledSlicesWhatever() {
    QFETCH(bool, down);
    SkinnedButton button;
    button.SetIconSize(QSize(32, 23));
    button.resize(32, 23);
    button.setDown(down);
    button.setEnabled(false);
    const QImage image = Render(&button);
    QVERIFY(Contains(image, QImage(":/images/btn_left_disabled.png"), 0, 0));
    // The right slice is 9 px wide, so in a 32 px button it starts at 32 - 9 = 23.
    QVERIFY(Contains(image, QImage(":/images/btn_right_disabled.png"), 23, 0));
    // An enabled, pressed button draws the click slices instead.
    button.setEnabled(true);
    button.setDown(down);
    const QImage enabled = Render(&button);
    QVERIFY(Contains(enabled, QImage(down ? ":/images/btn_left_click.png" : ":/images/btn_left.png"), 0, 0));
  }

  // Clicks toggle between elapsed/total and remaining time; with 65000 of 750000 ms the remaining
  // 685000 ms shows as 11:25.
  void TimeLabelTextsAndClicks() {
    TimeLabel label;
    QCOMPARE(label.text(), QString());
    QCOMPARE(label.toolTip(), QString("Time elapsed"));
    // A click on a label that never had a time does nothing.
    QTest::mouseClick(&label, Qt::LeftButton);
    QVERIFY(!label.show_remaining());

    label.SetTime(65000, 750000);
    QCOMPARE(label.text(), QString("1:05/12:30"));
    QTest::mouseClick(&label, Qt::LeftButton);
    QCOMPARE(label.text(), QString("11:25"));
    QCOMPARE(label.toolTip(), QString("Time remaining"));
    QTest::mouseClick(&label, Qt::LeftButton);
    QCOMPARE(label.text(), QString("1:05/12:30"));
    QCOMPARE(label.toolTip(), QString("Time elapsed"));

    label.SetTime(3727000, 6300000);
    // 3727000 ms is 1 h 2 min 7 s and 6300000 ms is 1 h 45 min, so both parts take the hour form.
    QCOMPARE(label.text(), QString("1:02:07/1:45:00"));
    // The same values again change nothing, not even a text set meanwhile.
    label.setText("x");
    // SetTime with unchanged values must not set the text again; the text "x" marks whether it
    // did.
    label.SetTime(3727000, 6300000);
    QCOMPARE(label.text(), QString("x"));
  }

  void TimeLabelCopiesModeAndTimes() {
    TimeLabel normal;
    normal.SetTime(65000, 750000);
    QTest::mouseClick(&normal, Qt::LeftButton);
    TimeLabel full_screen;
    // CopyFrom takes over the remaining mode and the times, so the copy shows 11:25 and the
    // remaining tool tip without its own SetTime or click.
    full_screen.CopyFrom(normal);
    QCOMPARE(full_screen.text(), QString("11:25"));
    QCOMPARE(full_screen.toolTip(), QString("Time remaining"));
  }

  // On a 100 px slider with range 0..100, x 4 maps to 0, x 33 to 50, x 60 up to 65 to 100, and x
  // 70 lies on the speaker and leaves the starting value 37.
  void MacSliderPresses_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("expected");
    QTest::newRow("middle") << 33 << 50;
    QTest::newRow("left of the track") << 4 << 0;
    QTest::newRow("right end") << 60 << 100;
    QTest::newRow("speaker is inert") << 70 << 37;
    QTest::newRow("last active pixel") << 65 << 100;
  }
  void MacSliderPresses() {
    QFETCH(int, x);
    QFETCH(int, expected);
    MacTriangleSlider slider;
    slider.setRange(0, 100);
    slider.setValue(37);
    slider.resize(100, 16);
    QSignalSpy changed(&slider, &QAbstractSlider::valueChanged);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(x, 8));
    QCOMPARE(slider.value(), expected);
    // valueChanged must fire exactly when the press moved the value off its starting 37.
    QCOMPARE(changed.isEmpty(), expected == 37);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(x, 8));
    QVERIFY(!slider.isSliderDown());
  }

  // The slider is shown and exposed before the drag, and QTRY_COMPARE waits for each move to take
  // effect.
  void MacSliderDragStaysInRange() {
    MacTriangleSlider slider;
    slider.setRange(0, 100);
    slider.resize(100, 16);
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider, 30000));
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(20, 8));
    QCOMPARE(slider.value(), 24);
    QTest::mouseMove(&slider, QPoint(95, 8));
    QTRY_COMPARE(slider.value(), 100);
    QTest::mouseMove(&slider, QPoint(1, 8));
    QTRY_COMPARE(slider.value(), 0);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(1, 8));
    // Without the button down, motion changes nothing.
    QTest::mouseMove(&slider, QPoint(40, 8));
    // Pending events are delivered first, so a move that did change the value would be seen by the
    // check below.
    QVERIFY(DeliverPostedEvents());
    QCOMPARE(slider.value(), 0);
  }

  // Each speaker threshold is tested from both sides: 0 muted, 1 to 32 low, 33 to 65 medium, 66
  // and above high.
  void MacSliderSpeakerFollowsVolume_data() {
    QTest::addColumn<int>("volume");
    QTest::addColumn<QString>("image");
    QTest::newRow("0") << 0 << "volume_muted";
    QTest::newRow("1") << 1 << "volume_low";
    QTest::newRow("32") << 32 << "volume_low";
    QTest::newRow("33") << 33 << "volume_medium";
    QTest::newRow("65") << 65 << "volume_medium";
    QTest::newRow("66") << 66 << "volume_high";
    QTest::newRow("100") << 100 << "volume_high";
  }
  void MacSliderSpeakerFollowsVolume() {
    QFETCH(int, volume);
    QFETCH(QString, image);
    MacTriangleSlider slider;
    slider.setRange(0, 100);
    slider.setValue(volume);
    slider.resize(100, 18);
    const QImage painted = Render(&slider);
    const QImage speaker(":/images/" + image + ".png");
    // The speaker image's size is checked first, since the check below places it at x 63.
    QCOMPARE(speaker.size(), QSize(18, 17));
    QVERIFY(Contains(painted, speaker, 63, 0));
    // The handle moves from x 0 to 50 over the range.
    QVERIFY(Contains(painted, QImage(":/images/volume_handle.png"), volume / 2, 1));
  }

  void TriangleSliderGeometry() {
    TriangleSlider slider;
    QCOMPARE(slider.minimumSizeHint(), QSize(30, 30));
    slider.setRange(0, 100);
    slider.setValue(50);
    slider.resize(80, 30);
    const QImage painted = Render(&slider);
    // Triangle (4, 19), (40, 19), (40, 12): inside near its tall edge, outside
    // beyond its tip.
    QCOMPARE(QColor(painted.pixel(38, 17)), QColor("#CFCFCF"));
    // A pixel just beyond the triangle's tip keeps the palette's window colour, so nothing is
    // painted there.
    QCOMPARE(QColor(painted.pixel(44, 17)), slider.palette().window().color());
    // The handle's top-left corner at (40 - 11 / 2, 21).
    QVERIFY(Contains(painted, QImage(":/images/slider_handle.png"), 35, 21));
  }

  void TriangleSliderPressMapsPointer() {
    TriangleSlider slider;
    slider.setRange(0, 100);
    slider.resize(80, 30);
    // L = 79; p is clamped into [4, 75]; value = (p - 4) / 71 * 100 + 0.5.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(40, 10));
    // At x 40: (40 - 4) / 71 * 100 + 0.5 = 51.2, truncated to 51; at x 0 the pointer clamps to 4,
    // giving 0.5, truncated to 0.
    QCOMPARE(slider.value(), 51);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(40, 10));
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(0, 10));
    QCOMPARE(slider.value(), 0);
  }

 private:
  // Owns the temporary settings folder from initTestCase for the whole run.
  std::unique_ptr<QTemporaryDir> settings_dir_;
};

// QTEST_MAIN creates a full QApplication, which the widgets under test need.
QTEST_MAIN(TestSkinnedControls)
#include "test_skinned_controls.moc"
