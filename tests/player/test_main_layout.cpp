// The layout widget: geometry of each layout kind, and the full-screen
// controls that hide after a pause in pointer motion, with the blank pointer
// pushed once and popped once.
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/mainlayoutwidget.h"
#include "player/thumbnailpanel.h"
#include "player/videowidget.h"
#include "player/mainwindow.h"
#include "tests/support/private_display.h"
#include "tests/support/ui_test_support.h"
#include "tests/support/wait.h"

namespace {

// ms, in place of 2200: so long that only the test ends a pause in pointer
// motion (EndPause), however slowly it runs.
constexpr int kHideDelay = 3600 * 1000;

// The pause in pointer motion is over: the hide timer, when it runs, fires
// at once. True once it has fired (and its handler has run).
bool EndPause(MainLayoutWidget* layout) {
  QTimer* timer = layout->hide_timer();
  if (timer->isActive()) timer->start(0);
  return QTest::qWaitFor([timer] { return !timer->isActive(); }, kWaitForMs);
}

// Waits for `done` while every pause in pointer motion that starts meanwhile
// ends at once.
template <typename F>
bool AfterPauses(MainLayoutWidget* layout, F done) {
  return QTest::qWaitFor(
      [&] {
        QTimer* timer = layout->hide_timer();
        if (timer->isActive() && timer->interval() != 0) timer->start(0);
        return done();
      },
      kWaitForMs);
}

int OverrideCursorDepth() {
  // Pops everything, counts, and pushes the shapes back in order.
  QList<Qt::CursorShape> shapes;
  while (QGuiApplication::overrideCursor() != nullptr) {
    shapes.prepend(QGuiApplication::overrideCursor()->shape());
    QGuiApplication::restoreOverrideCursor();
  }
  for (Qt::CursorShape shape : shapes) QGuiApplication::setOverrideCursor(QCursor(shape));
  return static_cast<int>(shapes.size());
}

}  // namespace

class TestMainLayout : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { settings_dir_.reset(UsePrivateSettings()); }

  void init() {
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    controller_ = std::make_unique<EventController>();
    window_ = std::make_unique<MainWindow>(controller_.get());
    window_->layout_widget()->set_hide_delay(kHideDelay);
    QVERIFY(ShowActive(window_.get()));
  }
  void cleanup() {
    window_.reset();
    controller_.reset();
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
  }

  void DefaultLayoutGeometry() {
    MainLayoutWidget layout(nullptr);
    layout.setAttribute(Qt::WA_DontShowOnScreen);
    layout.resize(600, 451);
    layout.show();
    QCOMPARE(layout.layout(), int(MainLayoutWidget::DEFAULT));
    QCOMPARE(layout.video_widget()->geometry(), QRect(0, 0, 600, 400));
    QCOMPARE(layout.control_pane()->geometry(), QRect(0, 400, 600, 51));
    QVERIFY(layout.video_widget()->isVisible());
    QVERIFY(layout.control_pane()->isVisible());
    QVERIFY(!layout.full_screen_control_pane()->isVisible());
    QVERIFY(!layout.thumbnail_panel()->isVisible());
    QCOMPARE(layout.video_widget()->windowTitle(), QString("video_widget"));
    QCOMPARE(layout.minimumSizeHint(), layout.control_pane()->minimumSizeHint());
  }

  void LayoutKinds_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("pane");
    QTest::addColumn<bool>("full_screen_pane");
    QTest::addColumn<bool>("thumbnails");
    QTest::newRow("thumbnails") << int(MainLayoutWidget::THUMBNAILS) << false << true << false << true;
    QTest::newRow("thumbnails full screen")
        << int(MainLayoutWidget::THUMBNAILS_FULLSCREEN) << false << false << true << true;
    QTest::newRow("default full screen")
        << int(MainLayoutWidget::DEFAULT_FULLSCREEN) << true << false << true << false;
    QTest::newRow("none") << int(MainLayoutWidget::NONE) << false << false << false << false;
  }
  void LayoutKinds() {
    QFETCH(int, kind);
    QFETCH(bool, video);
    QFETCH(bool, pane);
    QFETCH(bool, full_screen_pane);
    QFETCH(bool, thumbnails);
    MainLayoutWidget layout(nullptr);
    layout.setAttribute(Qt::WA_DontShowOnScreen);
    layout.resize(600, 451);
    layout.show();
    layout.SwitchLayout(kind);
    QCOMPARE(layout.video_widget()->isVisible(), video);
    QCOMPARE(layout.control_pane()->isVisible(), pane);
    QCOMPARE(layout.full_screen_control_pane()->isVisible(), full_screen_pane);
    QCOMPARE(layout.thumbnail_panel()->isVisible(), thumbnails);
    const QRect area(0, 0, 600, 400);
    const QRect bar(0, 400, 600, 51);
    if (video) QCOMPARE(layout.video_widget()->geometry(), area);
    if (thumbnails) QCOMPARE(layout.thumbnail_panel()->geometry(), area);
    if (pane) QCOMPARE(layout.control_pane()->geometry(), bar);
    if (full_screen_pane) QCOMPARE(layout.full_screen_control_pane()->geometry(), bar);
    layout.SwitchLayout(MainLayoutWidget::DEFAULT);
  }

  void OnlyThePictureHasAnXWindowOfItsOwn() {
    // The X server's reports of a window's place come late; a widget with a
    // window of its own takes them over the places the layout has given it
    // since, so the bars and the picture would jump back for a moment.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("only X gives the picture a window");
    window_->ShowFullScreen();
    auto* video = qobject_cast<VideoWidget*>(window_->video_widget());
    QVERIFY(video != nullptr);
    QVERIFY(video->display_widget()->internalWinId() != 0);
    for (QWidget* widget : {static_cast<QWidget*>(video), static_cast<QWidget*>(window_->layout_widget()),
                            static_cast<QWidget*>(window_->control_pane()),
                            static_cast<QWidget*>(window_->full_screen_control_pane())}) {
      QVERIFY2(widget->internalWinId() == 0, widget->metaObject()->className());
    }
  }

  void ControlsHideAndComeBack() {
    MainLayoutWidget* layout = window_->layout_widget();
    ControlPane* pane = window_->full_screen_control_pane();
    window_->ShowFullScreen();
    QCOMPARE(layout->layout(), int(MainLayoutWidget::DEFAULT_FULLSCREEN));
    QVERIFY(pane->isVisible());
    QVERIFY(!window_->control_pane()->isVisible());
    QVERIFY(layout->hide_timer()->isActive());

    QVERIFY(AfterPauses(layout, [&] { return layout->controls_hidden() && !pane->isVisible(); }));
    // The picture covers the whole window; the bar waits below it.
    QCOMPARE(window_->video_widget()->geometry(), layout->rect());
    QCOMPARE(pane->y(), layout->height());
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

    QTest::mouseMove(window_->video_widget(), QPoint(100, 100));
    QTRY_VERIFY_WITH_TIMEOUT(pane->isVisible(), kWaitForMs);
    QVERIFY(!layout->controls_hidden());
    QCOMPARE(pane->geometry().bottom(), layout->height() - 1);
    QCOMPARE(OverrideCursorDepth(), 0);
    // And again after the next pause.
    QVERIFY(AfterPauses(layout, [&] { return !pane->isVisible(); }));
    QCOMPARE(OverrideCursorDepth(), 1);
  }

  void BlankPointerPushedOnceAndPoppedOnce() {
    MainLayoutWidget* layout = window_->layout_widget();
    window_->ShowFullScreen();
    QVERIFY(AfterPauses(layout, [&] { return layout->cursor_hidden(); }));
    // The controller re-applies the layout on every update while playing;
    // each restarts the timer, which fires again with the controls hidden.
    for (int i = 0; i < 3; ++i) {
      layout->SwitchLayout(MainLayoutWidget::DEFAULT_FULLSCREEN);
      QVERIFY(layout->hide_timer()->isActive());
      QVERIFY(EndPause(layout));
    }
    QCOMPARE(OverrideCursorDepth(), 1);
    window_->ExitFullScreen();
    QCOMPARE(OverrideCursorDepth(), 0);
  }

  void ForeignOverridePointerSurvives() {
    // Someone else's pointer (a busy pointer) must not be popped by us.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    window_->ShowFullScreen();
    window_->ShowNavThumbnails();  // to the full-screen thumbnails, controls shown
    QCOMPARE(window_->layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS_FULLSCREEN));
    window_->ExitFullScreen();
    QCOMPARE(OverrideCursorDepth(), 1);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }

  void ThumbnailsInFullScreenBringControlsBack() {
    MainLayoutWidget* layout = window_->layout_widget();
    window_->ShowFullScreen();
    QVERIFY(AfterPauses(layout, [&] { return layout->cursor_hidden(); }));
    window_->ShowNavThumbnailsAction();
    QCOMPARE(layout->layout(), int(MainLayoutWidget::THUMBNAILS_FULLSCREEN));
    QVERIFY(window_->full_screen_control_pane()->isVisible());
    QVERIFY(!layout->controls_hidden());
    QCOMPARE(OverrideCursorDepth(), 0);
    // They stay: no timer runs in this layout.
    QVERIFY(!layout->hide_timer()->isActive());
    QVERIFY(window_->full_screen_control_pane()->isVisible());
  }

  void ModalDialogKeepsControls() {
    MainLayoutWidget* layout = window_->layout_widget();
    window_->ShowFullScreen();
    QDialog dialog(window_.get());
    dialog.setModal(true);
    dialog.show();
    QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
    layout->SwitchLayout(MainLayoutWidget::DEFAULT_FULLSCREEN);  // count from now
    QVERIFY(EndPause(layout));
    QVERIFY(!layout->cursor_hidden());
    QVERIFY(window_->full_screen_control_pane()->isVisible());
    dialog.close();
    // Only the next motion over the picture starts the count again.
    QVERIFY(!layout->hide_timer()->isActive());
    QVERIFY(window_->full_screen_control_pane()->isVisible());
    QTest::mouseMove(window_->video_widget(), QPoint(50, 50));
    QVERIFY(AfterPauses(layout, [&] { return layout->cursor_hidden(); }));
  }

  void PointerOnBarKeepsControls() {
    MainLayoutWidget* layout = window_->layout_widget();
    window_->ShowFullScreen();
    ControlPane* pane = window_->full_screen_control_pane();
    QTRY_COMPARE(pane->mapToGlobal(QPoint(0, 0)).y(),
                 QGuiApplication::primaryScreen()->geometry().height() - 51);
    QCursor::setPos(pane->mapToGlobal(QPoint(300, 25)));
    QTRY_VERIFY(pane->rect().contains(pane->mapFromGlobal(QCursor::pos())));
    layout->SwitchLayout(MainLayoutWidget::DEFAULT_FULLSCREEN);  // count from now
    QVERIFY(EndPause(layout));
    QVERIFY(!layout->cursor_hidden());
    QVERIFY(pane->isVisible());
  }

  void LeavingFullScreenWithHiddenControlsRestoresPointer() {
    MainLayoutWidget* layout = window_->layout_widget();
    window_->ShowFullScreen();
    QVERIFY(AfterPauses(layout, [&] { return layout->cursor_hidden(); }));
    window_->ExitFullScreen();
    QCOMPARE(OverrideCursorDepth(), 0);
    QCOMPARE(layout->layout(), int(MainLayoutWidget::DEFAULT));
    QVERIFY(window_->control_pane()->isVisible());
    QVERIFY(!window_->full_screen_control_pane()->isVisible());
    QCOMPARE(window_->video_widget()->height(), layout->height() - 51);
    QVERIFY(!layout->hide_timer()->isActive());
  }

 private:
  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<EventController> controller_;
  std::unique_ptr<MainWindow> window_;
};

ZORVAN_PRIVATE_DISPLAY_MAIN(TestMainLayout)
#include "test_main_layout.moc"
