// The main window: menus, the recent-files list across restarts, the size
// commands, full screen, double clicks, drops and the help page.
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/maclinux/macsearchbox.h"
#include "player/mainlayoutwidget.h"
#include "player/mainwindow.h"
#include "player/skinnedcontrols.h"
#include "player/url_launcher.h"
#include "tests/support/private_display.h"
#include "tests/support/ui_test_support.h"
#include "tests/support/wait.h"

namespace {

// A window whose movie has a chosen size and that records the resizes asked
// of it instead of making them.
class SizedWindow : public MainWindow {
 public:
  // Keeps the movie size that VideoSize reports, so each size command can be checked against a
  // chosen picture; an invalid QSize() stands for a movie whose size is unknown.
  SizedWindow(EventController* controller, QSize video) : MainWindow(controller), video_(video) {}
  // Only records the asked size, in call order, so the size commands can be checked without a real
  // resize or a window manager.
  void AnimateResize(int width, int height) override { asked_ << QSize(width, height); }
  QList<QSize> asked_;

 protected:
  QSize VideoSize() const override { return video_; }

 private:
  QSize video_;
};

// True when a window manager has put the window into a frame of its own: its
// parent on the X server is no longer the root window. Asked of the server,
// because Qt's frame margins can stay those of the moment before the frame
// came.
bool FramedByManager(const QWidget* window) {
  // Asks the X server directly: `xwininfo -tree -id <window id>` prints a line naming the window's
  // parent.
  QProcess xwininfo;
  xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"),
                                              QString::number(window->winId())});
  // A timeout, a failed start or a non-zero exit counts as not framed, so a QTRY_VERIFY around
  // this keeps asking until the frame is there.
  if (!xwininfo.waitForFinished(120000) || xwininfo.exitCode() != 0) return false;
  for (const QByteArray& line : xwininfo.readAllStandardOutput().split('\n')) {
    // The first parent line decides; the root window as parent means no manager has reparented the
    // window yet.
    if (line.trimmed().startsWith("Parent window id:")) return !line.contains("(the root window)");
  }
  return false;
}

// Separators become "-" so whole menus, separators included, can be compared as string lists.
QStringList Texts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
  return texts;
}

}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  // The six empty files exist for the whole run so the recent list accepts them; paths_ holds
  // their full names in the order a to f, which the later tests index.
  void initTestCase() {
    settings_dir_.reset(UsePrivateSettings());
    browser_ = std::make_unique<FakeBrowser>();
    for (const char* name : {"a.avi", "b.kqn", "c.avi", "d.kqm", "e.avi", "f.avi"}) {
      QFile file(files_.filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      paths_ << file.fileName();
    }
  }

  // Clearing the settings keeps one test's recent list from reaching the next; each test also gets
  // a fresh controller.
  void init() {
    QSettings().clear();
    controller_ = std::make_unique<EventController>();
  }
  void cleanup() { controller_.reset(); }

  void MenusInOrder() {
    MainWindow window(controller_.get());
    QCOMPARE(window.windowTitle(), QString("Zorvan Video Player"));
    QCOMPARE(Texts(window.file_menu()),
             (QStringList{"New", "&Open...", "Sign In to Zorvan...", "-", "Get Info", "&Preferences...",
                          "-", "Go to &this Video on Zorvan Video", "&Go to Zorvan Video", "&Quit"}));
    QCOMPARE(Texts(window.view_menu()),
             (QStringList{"&Half Size", "&Original Size", "&Double Size", "&Full Screen", "-",
                          "Show &Thumbnails", "&Loop Video"}));
    QCOMPARE(Texts(window.help_menu()),
             (QStringList{"Zorvan Video Player Help", "&About Zorvan Video Player", "-",
                          "Uninstall Zorvan Video Player"}));
    // The first File entry is New, which stays disabled here.
    const QAction* new_item = window.file_menu()->actions().first();
    QVERIFY(!new_item->isEnabled());
    QCOMPARE(new_item->shortcut(), QKeySequence("Ctrl+N"));
    QCOMPARE(controller_->full_screen_action()->shortcut(), QKeySequence("Ctrl+F"));
    QCOMPARE(controller_->preferences_action()->shortcut(), QKeySequence("Ctrl+,"));
    QVERIFY(controller_->loop_action()->isCheckable());
    QCOMPARE(window.menuBar()->actions().size(), 3);
    window.SetTitle("Big Buck Bunny");
    QCOMPARE(window.windowTitle(), QString("Big Buck Bunny"));
    window.SetTitle(QString());
    QCOMPARE(window.windowTitle(), QString("Zorvan Video Player"));
  }

  void RecentFilesList() {
    MainWindow window(controller_.get());
    // Adds a to e in turn; the list shows the newest first and holds four entries.
    for (int i = 0; i < 5; ++i) window.AddMRUFile(paths_[i]);
    // The fifth pushed the oldest out.
    QCOMPARE(Recent(window), (QStringList{paths_[4], paths_[3], paths_[2], paths_[1]}));
    QCOMPARE(MenuTail(window), (QStringList{"e.avi", "d.kqm", "c.avi", "b.kqn"}));
    // Adding the newest entry again leaves the order unchanged.
    window.AddMRUFile(paths_[4]);
    QCOMPARE(Recent(window), (QStringList{paths_[4], paths_[3], paths_[2], paths_[1]}));
    // Adding an entry already in the list moves it to the front without a duplicate: c jumps ahead
    // of e, d and b.
    window.AddMRUFile(paths_[2]);
    QCOMPARE(Recent(window), (QStringList{paths_[2], paths_[4], paths_[3], paths_[1]}));
    QCOMPARE(MenuTail(window), (QStringList{"c.avi", "e.avi", "d.kqm", "b.kqn"}));
    // A path with no file behind it leaves the list at four entries.
    window.AddMRUFile(files_.filePath("missing.avi"));
    QCOMPARE(Recent(window).size(), 4);
    // One separator before the list, whatever was added.
    QCOMPARE(Texts(window.file_menu()).count("-"), 3);
  }

  void RecentFileThatVanishedIsDropped() {
    MainWindow window(controller_.get());
    const QString doomed = files_.filePath("doomed.avi");
    // The file must exist when added, so it enters the list like the others.
    QFile(doomed).open(QIODevice::WriteOnly);
    window.AddMRUFile(paths_[0]);
    window.AddMRUFile(doomed);
    QFile::remove(doomed);
    // The first action is the newest entry, the one whose file was just removed; triggering it
    // drops it from the list and the menu.
    window.mru_actions().first()->trigger();
    QCOMPARE(Recent(window), QStringList{paths_[0]});
    QCOMPARE(MenuTail(window), QStringList{"a.avi"});
  }

  void RecentFilesAcrossRestarts() {
    {
      // Destroying this window at the end of the block leaves the list in the settings, where the
      // next window reads it.
      MainWindow window(controller_.get());
      window.AddMRUFile(paths_[0]);
      window.AddMRUFile(paths_[1]);
    }
    {
      MainWindow window(controller_.get());
      QCOMPARE(Recent(window), (QStringList{paths_[1], paths_[0]}));
    }
    // Six stored entries, the third and sixth gone: four remain, in order.
    {
      // Writes the MRUList array in the form the window reads it: one Filename value per index.
      QSettings settings;
      settings.beginWriteArray("MRUList");
      const QStringList stored{paths_[0], paths_[1], files_.filePath("gone1.avi"),
                               paths_[2], paths_[3], files_.filePath("gone2.avi")};
      for (int i = 0; i < stored.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue("Filename", stored[i]);
      }
      settings.endArray();
    }
    {
      MainWindow window(controller_.get());
      QCOMPARE(Recent(window), (QStringList{paths_[0], paths_[1], paths_[2], paths_[3]}));
    }
    QSettings settings;
    // The window wrote the pruned list back: four entries instead of the six stored.
    QCOMPARE(settings.beginReadArray("MRUList"), 4);
    QStringList written;
    for (int i = 0; i < 4; ++i) {
      settings.setArrayIndex(i);
      written << settings.value("Filename").toString();
    }
    settings.endArray();
    QCOMPARE(written, (QStringList{paths_[0], paths_[1], paths_[2], paths_[3]}));
  }

  void SizeCommands_data() {
    QTest::addColumn<QSize>("video");
    QTest::addColumn<QSize>("half");
    QTest::addColumn<QSize>("twice");
    // Halving rounds down, 641/2 = 320 and 481/2 = 240, while doubling gives 1282x962; for an
    // unknown size the rows imply a base of 480x360.
    QTest::newRow("odd size") << QSize(641, 481) << QSize(320, 240) << QSize(1282, 962);
    QTest::newRow("unknown") << QSize() << QSize(240, 180) << QSize(960, 720);
  }
  void SizeCommands() {
    QFETCH(QSize, video);
    QFETCH(QSize, half);
    QFETCH(QSize, twice);
    SizedWindow window(controller_.get(), video);
    // Both commands reach AnimateResize, so asked_ holds half then double, in that order.
    window.ShowHalfSize();
    window.ShowDoubleSize();
    QCOMPARE(window.asked_, (QList<QSize>{half, twice}));
  }

  void OriginalSizeGrowsToMinimumWidth_data() {
    QTest::addColumn<QSize>("video");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QSize>("expected");
    // A small picture grows to the minimum width with its shape kept: 160x120 at width 600 gives
    // 600 x (600*120/160) = 600x450; an unknown size falls back to 480x360, which is already wide
    // enough for 400.
    QTest::newRow("small video") << QSize(160, 120) << 600 << QSize(600, 450);
    QTest::newRow("unknown") << QSize() << 400 << QSize(480, 360);
    QTest::newRow("wide enough") << QSize(800, 450) << 600 << QSize(800, 450);
  }
  void OriginalSizeGrowsToMinimumWidth() {
    QFETCH(QSize, video);
    QFETCH(int, minimum);
    QFETCH(QSize, expected);
    QCOMPARE(MainWindow::NormalSize(video, minimum), expected);
  }

  void OriginalSizeUsesTheBarsMinimumWidth() {
    SizedWindow window(controller_.get(), QSize(160, 120));
    // The window's minimum width comes from its control bar; it must exceed 480 so that the
    // 160x120 movie really has to grow.
    const int m = window.minimumSizeHint().width();
    QVERIFY2(m > 480, qPrintable(QString::number(m)));
    window.ShowNormal();
    QCOMPARE(window.asked_, QList<QSize>{MainWindow::NormalSize(QSize(160, 120), m)});
  }

  void ResizeGivesVideoAreaTheSizeAndBar51() {
    MainWindow window(controller_.get());
    window.move(20, 20);
    QVERIFY(ShowActive(&window));
    // The variable is set when a window manager runs; the resize is asked only once the window
    // sits in its frame.
    if (!qEnvironmentVariableIsEmpty("ZORVAN_TEST_WINDOW_MANAGER")) {
      // The manager frames the window; the content keeps the asked size.
      QTRY_VERIFY(FramedByManager(&window));
    }
    // The size is that of the picture; the layout adds the 51-pixel control bar below it, giving
    // 700x351.
    window.AnimateResize(700, 300);
    QTRY_COMPARE(window.layout_widget()->size(), QSize(700, 351));
    QCOMPARE(window.video_widget()->size(), QSize(700, 300));
    QCOMPARE(window.control_pane()->geometry(), QRect(0, 300, 700, 51));
  }

  void ConstrainRect_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("expected");
    // Usable area (0, 30) to (1279, 799).
    QTest::newRow("inside") << QRect(100, 100, 400, 300) << QRect(100, 100, 400, 300);
    // The usable area's top is 30, so a frame starting at 0 moves down to 30.
    QTest::newRow("above") << QRect(100, 0, 400, 300) << QRect(100, 30, 400, 300);
    // A frame whose bottom would pass 799 moves up: 800 - 300 = 500.
    QTest::newRow("below") << QRect(100, 700, 400, 300) << QRect(100, 500, 400, 300);
    // A frame taller than the 770-pixel area is cut to that height and starts at the area's top.
    QTest::newRow("too tall") << QRect(100, 10, 400, 1000) << QRect(100, 30, 400, 770);
    // A frame reaching past the right edge moves left: 1280 - 400 = 880.
    QTest::newRow("right") << QRect(1000, 100, 400, 300) << QRect(880, 100, 400, 300);
    // A frame wider than the area is cut to its width and starts at its left edge, 0.
    QTest::newRow("too wide") << QRect(-50, 100, 1500, 300) << QRect(0, 100, 1280, 300);
  }
  void ConstrainRect() {
    QFETCH(QRect, frame);
    QFETCH(QRect, expected);
    QCOMPARE(MainWindow::ConstrainRect(frame, QRect(0, 30, 1280, 770)), expected);
  }

  void FullScreenTogglesAndReturns() {
    MainWindow window(controller_.get());
    window.move(40, 50);
    QVERIFY(ShowActive(&window));
    window.AnimateResize(640, 360);
    QTRY_COMPARE(window.video_widget()->size(), QSize(640, 360));
    const QRect before = window.geometry();
    // Escape in a normal window does nothing.
    window.ExitFullScreen();
    QCOMPARE(window.geometry(), before);

    // The click on the label switches it so that, in full screen, it reads 11:25: 750000 - 65000 =
    // 685000 ms, that is 11 minutes 25 seconds.
    window.control_pane()->time_label_->SetTime(65000, 750000);
    QTest::mouseClick(window.control_pane()->time_label_, Qt::LeftButton);
    // The search text is carried into the full-screen bar, and on leaving full screen back into
    // the normal bar.
    window.control_pane()->search_box_->line_edit()->setText("ferrets");
    window.ShowFullScreen();
    QVERIFY(window.isFullScreen());
    QVERIFY(!window.menuBar()->isVisible());
    // The window keeps its bounds from before full screen and returns to them when it leaves.
    QCOMPARE(window.normal_window_bounds(), before);
    QCOMPARE(window.layout_widget()->layout(), int(MainLayoutWidget::DEFAULT_FULLSCREEN));
    QTRY_COMPARE(window.geometry(), window.screen()->geometry());
    QCOMPARE(window.full_screen_control_pane()->time_label_->text(), QString("11:25"));
    QCOMPARE(window.full_screen_control_pane()->search_box_->line_edit()->text(), QString("ferrets"));

    window.full_screen_control_pane()->search_box_->line_edit()->setText("stoats");
    window.ShowFullScreen();  // toggles
    QVERIFY(!window.isFullScreen());
    QVERIFY(window.menuBar()->isVisible());
    QCOMPARE(window.layout_widget()->layout(), int(MainLayoutWidget::DEFAULT));
    QTRY_COMPARE(window.geometry(), before);
    QCOMPARE(window.control_pane()->search_box_->line_edit()->text(), QString("stoats"));
  }

  void SizeCommandLeavesFullScreen() {
    SizedWindow window(controller_.get(), QSize(640, 480));
    QVERIFY(ShowActive(&window));
    window.ShowFullScreen();
    QVERIFY(window.isFullScreen());
    // A size command first leaves full screen; the 640x480 movie then asks for 320x240.
    window.ShowHalfSize();
    QVERIFY(!window.isFullScreen());
    QCOMPARE(window.asked_, QList<QSize>{QSize(320, 240)});
  }

  void ThumbnailViewFollowsFullScreen() {
    MainWindow window(controller_.get());
    QVERIFY(ShowActive(&window));
    QCOMPARE(window.CurrentView(), window.video_widget());
    // The thumbnail command toggles between the picture and the thumbnails, in the full-screen
    // layouts as in the normal ones; leaving full screen returns to the default layout.
    window.ShowNavThumbnailsAction();
    QCOMPARE(window.layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS));
    QCOMPARE(window.CurrentView(), window.thumbnail_panel());
    window.ShowFullScreen();
    QCOMPARE(window.layout_widget()->layout(), int(MainLayoutWidget::THUMBNAILS_FULLSCREEN));
    window.ShowNavThumbnailsAction();
    QCOMPARE(window.layout_widget()->layout(), int(MainLayoutWidget::DEFAULT_FULLSCREEN));
    QCOMPARE(window.CurrentView(), window.video_widget());
    window.ExitFullScreen();
    QCOMPARE(window.layout_widget()->layout(), int(MainLayoutWidget::DEFAULT));
  }

  void DoubleClickOnPictureOnly() {
    MainWindow window(controller_.get());
    QSignalSpy toggled(controller_->full_screen_action(), &QAction::triggered);
    QVERIFY(ShowActive(&window));
    QWidget* video = window.video_widget();
    // With the full-screen action disabled, a double click on the picture triggers nothing.
    controller_->full_screen_action()->setEnabled(false);
    QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(toggled.size(), 0);
    controller_->full_screen_action()->setEnabled(true);
    QTest::mouseDClick(video, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(toggled.size(), 1);
    // On the control bar: nothing.
    QTest::mouseDClick(window.control_pane(), Qt::LeftButton, {}, QPoint(3, 30));
    QCOMPARE(toggled.size(), 1);
  }

  void DroppedFilePath_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("path");
    // Only the first URL counts, and its percent escapes are decoded to a UTF-8 path.
    QTest::newRow("first of two, decoded")
        << QList<QUrl>{QUrl("file:///tmp/two%20words%C3%A9.avi"), QUrl("file:///tmp/second.avi")}
        << QString::fromUtf8("/tmp/two words\xc3\xa9.avi");
    QTest::newRow("no URLs") << QList<QUrl>{} << QString();
  }
  void DroppedFilePath() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, path);
    QMimeData data;
    // With no URLs nothing is set, so the path must be a null string, not merely an empty one.
    if (!urls.isEmpty()) data.setUrls(urls);
    QCOMPARE(MainWindow::DroppedFilePath(&data), path);
    QCOMPARE(MainWindow::DroppedFilePath(&data).isNull(), path.isNull());
    QMimeData text_only;
    text_only.setText("/tmp/a.avi");
    // Plain text that looks like a path is not taken as a dropped file.
    QVERIFY(MainWindow::DroppedFilePath(&text_only).isNull());
  }

  void HelpThreadsEachDeleted() {
    MainWindow window(controller_.get());
    // The fake browser lives for the whole run, so only the opens added by this test are counted.
    const int before = browser_->Opened().size();
    window.DisplayHelpContents();
    UrlThread* first = window.help_thread();
    QVERIFY(first != nullptr);
    // A second help request starts a thread of its own while the first may still run.
    window.DisplayHelpContents();
    UrlThread* second = window.help_thread();
    QVERIFY(second != first);
    // The window forgets its help thread once the thread is done.
    QTRY_VERIFY(window.help_thread() == nullptr);
    QTRY_COMPARE(browser_->Opened().size(), before + 2);
    QCOMPARE(browser_->Opened().last(), QString("http://127.0.0.1:8931/support"));
  }

  // Closing the window while the browser has not returned for either help
  // page does not wait for them: each thread is deleted once its browser
  // has returned, the earlier one too.
  void HelpThreadsEndAfterTheWindow() {
    // The fake browser holds each page until ReleaseHeld, so neither thread can finish before the
    // window is gone.
    QVERIFY(browser_->Hold());
    const int before = browser_->Opened().size();
    QPointer<UrlThread> first;
    QPointer<UrlThread> second;
    {
      MainWindow window(controller_.get());
      window.DisplayHelpContents();
      first = window.help_thread();
      window.DisplayHelpContents();
      second = window.help_thread();
      QVERIFY(first != nullptr && second != nullptr && first != second);
    }
    // Both threads outlive the window that started them.
    QVERIFY(!first.isNull() && !second.isNull());
    QCOMPARE(browser_->Opened().size(), before);
    browser_->ReleaseHeld();
    // QPointer turns null once the thread object is deleted, so this waits for both deletions.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && second.isNull(), kWaitForMs);
    QCOMPARE(browser_->Opened().size(), before + 2);
  }

  void PlayStateReachesBothPanes() {
    MainWindow window(controller_.get());
    // Both panes take the same play state, while only the full-screen pane offers to leave full
    // screen.
    window.SetPlayState(3, 1.0);
    QVERIFY(!window.control_pane()->shows_play());
    QVERIFY(!window.full_screen_control_pane()->shows_play());
    QVERIFY(window.full_screen_control_pane()->play_button_->isEnabled());
    QCOMPARE(window.full_screen_control_pane()->fullscreen_button_->toolTip(), QString("Exit Full Screen"));
    QCOMPARE(window.control_pane()->fullscreen_button_->toolTip(), QString("Full Screen"));
  }

 private:
  // The path is read from each action's data, newest first.
  static QStringList Recent(const MainWindow& window) {
    QStringList paths;
    for (const QAction* action : window.mru_actions()) paths << action->data().toString();
    return paths;
  }
  // The File menu's entries after its last separator.
  static QStringList MenuTail(const MainWindow& window) {
    // lastIndexOf gives -1 when there is no separator, so then the whole menu is returned.
    const QStringList texts = Texts(window.file_menu());
    return texts.mid(texts.lastIndexOf("-") + 1);
  }

  // The private settings folder must outlive every window, since windows write their recent list
  // on destruction.
  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<FakeBrowser> browser_;
  // Holds the test files for the whole run, so the names in paths_ stay valid.
  QTemporaryDir files_;
  QStringList paths_;
  std::unique_ptr<EventController> controller_;
};

ZORVAN_PRIVATE_DISPLAY_MAIN(TestMainWindow)
#include "test_main_window.moc"
