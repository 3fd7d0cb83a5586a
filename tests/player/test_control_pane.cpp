// The control bar: its 51-pixel geometry, backgrounds and logo, the play
// states' effect on buttons and tooltips, and the duration's slider steps.
#include <QSignalSpy>
#include <QSet>
#include <QStackedWidget>
#include <QTest>

#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/maclinux/macsearchbox.h"
#include "player/maclinux/mactriangleslider.h"
#include "player/seekslider.h"
#include "player/skinnedcontrols.h"
#include "tests/support/ui_test_support.h"

// init and cleanup give each test function its own controller and a freshly initialized pane.
class TestControlPane : public QObject {
  Q_OBJECT

 private slots:
  // The settings stay in a private temporary directory for the whole test case. The unique_ptr
  // keeps that directory until the test object goes.
  void initTestCase() { settings_dir_.reset(UsePrivateSettings()); }

  void init() {
    controller_ = std::make_unique<EventController>();
    // The pane is given the controller's raw pointer, which is why cleanup destroys the pane
    // first.
    pane_ = std::make_unique<ControlPane>(controller_.get());
    pane_->Initialize();
  }
  void cleanup() {
    pane_.reset();
    controller_.reset();
  }

  // Every image of the bar exists with the size its role needs, and shows
  // something (a drawing that failed to render would be blank).
  void ImagesHaveTheirSizes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    // 32 x 23 is the size shared by every small button icon.
    const QSize narrow(32, 23);
    for (const char* name : {"icon_ff", "icon_rew", "icon_frameadvance", "icon_frameback",
                             "icon_thumbs", "icon_max", "icon_min"}) {
      QTest::newRow(name) << QString(name) << narrow;
    }
    QTest::newRow("icon_play") << "icon_play" << QSize(60, 23);
    QTest::newRow("icon_pause") << "icon_pause" << QSize(60, 23);
    QTest::newRow("logo") << "icon_zorvan_video_mac" << QSize(65, 24);
    QTest::newRow("seek_handle") << "seek_handle" << QSize(25, 16);
    QTest::newRow("slider_handle") << "slider_handle" << QSize(11, 10);
    // Each button end piece has four state variants, with the empty string being the normal one.
    // Row names join prefix and state, for example "btn_left_click". Left and right caps are 9
    // pixels wide and the middle tile is 2.
    for (const char* state : {"", "_click", "_disabled", "_mouse"}) {
      QTest::newRow(qPrintable(QString("btn_left%1").arg(state))) << QString("btn_left%1").arg(state) << QSize(9, 23);
      QTest::newRow(qPrintable(QString("btn_mid%1").arg(state))) << QString("btn_mid%1").arg(state) << QSize(2, 23);
      QTest::newRow(qPrintable(QString("btn_right%1").arg(state))) << QString("btn_right%1").arg(state) << QSize(9, 23);
    }
    QTest::newRow("volume_track") << "volume_track" << QSize(50, 18);
    QTest::newRow("volume_handle") << "volume_handle" << QSize(17, 18);
    QTest::newRow("volume_handle_down") << "volume_handle_down" << QSize(17, 18);
    for (const char* name : {"volume_muted", "volume_low", "volume_medium", "volume_high"}) {
      QTest::newRow(name) << QString(name) << QSize(18, 17);
    }
    for (const char* name : {"search_left_focus", "search_right_focus", "search_right_clear_focus",
                             "search_left", "search_right", "search_right_clear"}) {
      QTest::newRow(name) << QString(name) << QSize(21, 28);
    }
  }
  void ImagesHaveTheirSizes() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    // The image is loaded from Qt resources. A missing resource gives a null image, which fails
    // the size comparison.
    const QImage image(":/images/" + name + ".png");
    QCOMPARE(image.size(), size);
    // After conversion, pixel() yields ARGB whatever the file's stored format.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y) {
      for (int x = 0; x < argb.width(); ++x) {
        // Only pixels with some opacity are collected, so a fully transparent image counts as
        // blank.
        if (qAlpha(argb.pixel(x, y)) > 0) colours.insert(argb.pixel(x, y));
      }
    }
    QVERIFY2(!colours.isEmpty(), "blank image");
    // The search field's ends are opaque: they sit on the bar as tiles.
    if (name.startsWith("search_")) QVERIFY(!argb.hasAlphaChannel() || qAlpha(argb.pixel(0, 0)) == 255);
  }

  void MinimumHeightIs51() {
    // This is the pane's minimum height.
    QCOMPARE(pane_->minimumSizeHint().height(), 51);
    pane_->resize(800, 51);
    pane_->show();
    // The test waits up to 30 s for the window to be exposed, so the geometries below come from a
    // real layout.
    QVERIFY(QTest::qWaitForWindowExposed(pane_.get(), 30000));
    // Seek bar across the top (after one pixel), the row below it.
    QCOMPARE(pane_->seek_slider_->geometry(), QRect(0, 1, 800, 17));
    QCOMPARE(pane_->search_box_->size(), QSize(142, 28));
    // 1 + 17 + 1 + 1 puts the top of the search box at y 20, three pixels below the seek bar,
    // which spans rows 1 to 17.
    QCOMPARE(pane_->search_box_->y(), 1 + 17 + 1 + 1);
    // The first button sits under the start of the groove.
    QCOMPARE(pane_->back_button_->x(), 1 + 25 / 2 - 2);
  }

  void BackgroundRowsAndLogo() {
    pane_->resize(800, 51);
    const QImage image = Render(pane_.get());
    const QImage top(":/images/controlbar_top_bg.png");
    const QImage mid(":/images/controlbar_mid_bg.png");
    const QImage bottom(":/images/controlbar_bottom_bg.png");
    // The tiles are 2 pixels wide. The top and bottom tiles have 10 rows each, and the middle tile
    // has a single row repeated.
    QCOMPARE(top.size(), QSize(2, 10));
    QCOMPARE(mid.size(), QSize(2, 1));
    QCOMPARE(bottom.size(), QSize(2, 10));
    // A column with no control on it: left of the first button.
    const int x = 3;
    // Rows 0 to 9 copy the top tile and rows 41 to 50 copy the bottom tile at y - 41, so they read
    // tile rows 0 to 9. Rows 10 to 19 are not checked.
    for (int y = 0; y <= 9; ++y) QCOMPARE(image.pixel(x, y), top.pixel(0, y));
    for (int y = 20; y <= 40; ++y) QCOMPARE(image.pixel(x, y), mid.pixel(0, 0));
    for (int y = 41; y <= 50; ++y) QCOMPARE(image.pixel(x, y), bottom.pixel(0, y - 41));
    const QImage logo(":/images/icon_zorvan_video_mac.png");
    QCOMPARE(logo.size(), QSize(65, 24));
    // The logo's top-left corner is at (715, 21). With the logo 65 wide, that leaves 20 pixels to
    // the pane's right edge at 800.
    QVERIFY(Contains(image, logo, 715, 21));
  }

  void LowPaneDrawsNoBackground() {
    // Only a child can be lower than its layout's minimum.
    QWidget parent;
    pane_->setParent(&parent);
    // The pane is set to 20 pixels high, below its 51-pixel minimum.
    pane_->setGeometry(0, 0, 800, 20);
    parent.resize(800, 20);
    const QImage image = Render(pane_.get());
    // The pane is detached before the stack parent is destroyed. Otherwise the parent would delete
    // the pane, and so would pane_ at cleanup.
    pane_->setParent(nullptr);
    // Both the first and the last row show only the palette's window colour.
    QCOMPARE(QColor(image.pixel(3, 0)), pane_->palette().window().color());
    QCOMPARE(QColor(image.pixel(3, 19)), pane_->palette().window().color());
  }

  void BeforeAnyMovie() {
    for (QWidget* w : std::initializer_list<QWidget*>{
             pane_->forward_button_, pane_->play_button_, pane_->back_button_,
             pane_->thumbs_button_, pane_->fullscreen_button_, pane_->seek_slider_}) {
      // The widget's window title labels which control failed.
      QVERIFY2(!w->isEnabled(), qPrintable(w->windowTitle()));
    }
    QVERIFY(pane_->volume_slider_->isEnabled());
    QVERIFY(pane_->search_box_->isEnabled());
    QCOMPARE(pane_->volume_slider_->value(), 100);
    QCOMPARE(pane_->play_button_->toolTip(), QString("Play"));
    QCOMPARE(pane_->forward_button_->toolTip(), QString("Play at 2X"));
    QCOMPARE(pane_->back_button_->toolTip(), QString("Rewind at 2X"));
    QCOMPARE(pane_->time_label_->windowTitle(), QString("position_label"));
    // Before any movie, the time stack shows the position label.
    QCOMPARE(pane_->time_stack_->currentWidget(), pane_->time_label_);
  }

  void PlayStates_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("shows_play");
    QTest::addColumn<QString>("forward");
    QTest::addColumn<QString>("back");
    // The states are given by number, 0 to 4, in the order of the row names. shows_play is false
    // only when playing at rate 1.
    QTest::newRow("no video") << 0 << 1.0 << false << true << "Play at 2X" << "Rewind at 2X";
    QTest::newRow("loading") << 1 << 1.0 << false << true << "Play at 2X" << "Rewind at 2X";
    QTest::newRow("buffering") << 2 << 1.0 << true << true << "Play at 2X" << "Rewind at 2X";
    QTest::newRow("playing") << 3 << 1.0 << true << false << "Play at 2X" << "Rewind at 2X";
    // Going forward faster than 1, the forward tooltip offers double the rate: 4 becomes 8 and 32
    // becomes 64. When rewinding, the back tooltip doubles the magnitude: -2 becomes 4 and -8
    // becomes 16.
    QTest::newRow("fast 4x") << 3 << 4.0 << true << true << "Play at 8X" << "Rewind at 2X";
    QTest::newRow("fast 32x") << 3 << 32.0 << true << true << "Play at 64X" << "Rewind at 2X";
    QTest::newRow("rewind 2x") << 3 << -2.0 << true << true << "Play at 2X" << "Rewind at 4X";
    QTest::newRow("rewind 8x") << 3 << -8.0 << true << true << "Play at 2X" << "Rewind at 16X";
    QTest::newRow("slow 0.4") << 3 << 0.4 << true << true << "Play at 2X" << "Rewind at 0X";
    // Only the paused state turns the forward and back buttons into frame steps.
    QTest::newRow("paused") << 4 << 1.0 << true << true << "Next frame" << "Previous frame";
  }
  void PlayStates() {
    QFETCH(int, state);
    QFETCH(double, rate);
    QFETCH(bool, enabled);
    QFETCH(bool, shows_play);
    QFETCH(QString, forward);
    QFETCH(QString, back);
    pane_->SetPlayState(3, 1.0);  // from a different state, so every field changes
    pane_->SetPlayState(state, rate);
    QCOMPARE(pane_->play_button_->isEnabled(), enabled);
    // The seek slider and the fullscreen button are enabled together with the play button, while
    // volume is enabled in every state.
    QCOMPARE(pane_->seek_slider_->isEnabled(), enabled);
    QCOMPARE(pane_->fullscreen_button_->isEnabled(), enabled);
    QVERIFY(pane_->volume_slider_->isEnabled());
    QCOMPARE(pane_->shows_play(), shows_play);
    QCOMPARE(pane_->play_button_->toolTip(), shows_play ? QString("Play") : QString("Pause"));
    QVERIFY(SameImage(pane_->play_button_->icon(),
                      shows_play ? ":/images/icon_play.png" : ":/images/icon_pause.png"));
    QCOMPARE(pane_->forward_button_->toolTip(), forward);
    QCOMPARE(pane_->back_button_->toolTip(), back);
    // State 4 is the only one that uses the frame icons, matching the "paused" row.
    const bool frames = state == 4;
    QVERIFY(SameImage(pane_->forward_button_->icon(),
                      frames ? ":/images/icon_frameadvance.png" : ":/images/icon_ff.png"));
    QVERIFY(SameImage(pane_->back_button_->icon(),
                      frames ? ":/images/icon_frameback.png" : ":/images/icon_rew.png"));
  }

  void DurationSetsRangeAndSteps() {
    // With a range of 100000, the page step of 4000 is 1/25 of the range and the single step of
    // 160 is 1/25 of the page step.
    pane_->SetDuration(100000);
    QCOMPARE(pane_->seek_slider_->minimum(), 0);
    QCOMPARE(pane_->seek_slider_->maximum(), 100000);
    QCOMPARE(pane_->seek_slider_->pageStep(), 4000);
    QCOMPARE(pane_->seek_slider_->singleStep(), 160);
    pane_->SetCurrentTime(65000);
    QCOMPARE(pane_->seek_slider_->value(), 65000);
    // Time is shown as minutes:seconds, so 65000 ms reads 1:05 and 100000 ms reads 1:40.
    QCOMPARE(pane_->time_label_->text(), QString("1:05/1:40"));
  }

  void SetVolumeMovesSlider() {
    // The spy checks that one SetVolume call emits exactly one valueChanged.
    QSignalSpy changed(pane_->volume_slider_, &QAbstractSlider::valueChanged);
    pane_->SetVolume(40);
    QCOMPARE(pane_->volume_slider_->value(), 40);
    QCOMPARE(changed.size(), 1);
  }

 private:
  // The icon is rendered at the file image's own size. Both sides are converted to ARGB32, so a
  // difference in stored format alone does not fail the comparison.
  static bool SameImage(const QIcon& icon, const QString& path) {
    const QImage expected(path);
    return icon.pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32) ==
           expected.convertToFormat(QImage::Format_ARGB32);
  }

  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<EventController> controller_;
  std::unique_ptr<ControlPane> pane_;
};

// Creates a full application object, since the pane is shown and rendered.
QTEST_MAIN(TestControlPane)
#include "test_control_pane.moc"
