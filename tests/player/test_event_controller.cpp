// The event controller inside the real application object and window: every
// way a movie is opened, the alerts of refused and failed openings, stale
// reports of replaced openings, the interface state of each play state, the
// playback commands and the buffering decision. The video area is a fake that
// keeps what it was told (tests/player/fake_video_widget.h); movies are real
// files made by the fixture maker and opened with the real decoder module.
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

#include "fake_movie_file.h"
#include "fake_video_widget.h"
#include "platform/alerts.h"
#include "platform/deployment.h"
#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/maclinux/mactriangleslider.h"
#include "player/mainlayoutwidget.h"
#include "player/mainwindow.h"
#include "player/moviemanager.h"
#include "player/seekslider.h"
#include "player/skinnedcontrols.h"
#include "tests/support/run_program.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/private_display.h"
#include "tests/support/manual_clock.h"
#include "tests/support/ui_test_support.h"

// Reaches into the controller where a test must place it in a state that
// only a download in progress or a running clock would bring.
class EventControllerTestPeer {
 public:
  static void SetState(EventController* c, int state) { c->play_state_ = state; }
  static void SetDuration(EventController* c, qint64 ms) { c->duration_ = ms; }
  static void Tick(EventController* c) { c->UpdateSeekBarTimeout(); }
  static void EmulationStep(EventController* c) { c->RepeatedSeekTimeout(); }
};

namespace {

QString BuildDir() { return qEnvironmentVariable("ZORVAN_BUILD_DIR", QStringLiteral(ZORVAN_BUILD_DIR)); }

// Made before the application object so that one can be opened from the
// command line.
struct Fixtures {
  QTemporaryDir dir;
  QString movie;    // 320 x 240, 4 s, title "Test movie", docid "abc123"
  QString second;   // ".avi", title "Second"
  QString upper;    // "UPPER.KQN", title "Upper"
  QString untitled; // no metadata chunk
  QString broken;   // ".kqn" that is no movie
  QString refused;  // a video stream whose handler the decoder module refuses
  QString mjpeg;    // MJPEG pictures with PCM sound, as the ffmpeg tool writes them
  QString h264;     // H.264 pictures with MP3 sound
  QString no_docid; // title "No docid", an empty docid

  bool Make() {
    movie = dir.filePath(QStringLiteral("movie.kqn"));
    second = dir.filePath(QStringLiteral("second.avi"));
    upper = dir.filePath(QStringLiteral("UPPER.KQN"));
    untitled = dir.filePath(QStringLiteral("untitled.kqn"));
    broken = dir.filePath(QStringLiteral("broken.kqn"));
    refused = dir.filePath(QStringLiteral("refused.kqn"));
    no_docid = dir.filePath(QStringLiteral("nodocid.kqn"));
    mjpeg = dir.filePath(QStringLiteral("mjpeg.avi"));
    h264 = dir.filePath(QStringLiteral("h264.avi"));
    auto make = [](const QString& out, const QStringList& extra) {
      const QStringList args{QStringLiteral("make"), out, QStringLiteral("--seconds"), QStringLiteral("4")};
      return RunFixtureMaker(args + extra);
    };
    if (!make(movie, {QStringLiteral("--meta"), QStringLiteral("title=Test movie"),
                      QStringLiteral("docid=abc123")}) ||
        !make(second, {QStringLiteral("--meta"), QStringLiteral("title=Second")}) ||
        !make(upper, {QStringLiteral("--meta"), QStringLiteral("title=Upper")}) ||
        !make(untitled, {QStringLiteral("--no-metadata-chunk")}) ||
        !make(no_docid, {QStringLiteral("--meta"), QStringLiteral("title=No docid"),
                         QStringLiteral("docid=")}) ||
        !RunFixtureMaker({"plain-avi", mjpeg, "--seconds", "1", "--video-codec", "mjpeg", "--audio-codec", "pcm"}) ||
        !RunFixtureMaker({"plain-avi", h264, "--seconds", "1", "--video-codec", "h264"})) {
      return false;
    }
    QFile b(broken);
    if (!b.open(QIODevice::WriteOnly) || b.write(QByteArray(4096, 'x')) != 4096) return false;
    b.close();
    // The video stream header names its handler right after "vids".
    QFile in(movie);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = in.readAll();
    const qsizetype at = bytes.indexOf("vids");
    if (at < 0) return false;
    bytes.replace(at + 4, 4, "qqqq");
    QFile out(refused);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
  }
};

Fixtures* fixtures = nullptr;
FakeBrowser* browser = nullptr;

// Counts the update requests a shown window gets: the update() of any of its
// widgets posts one to the window (one for all until it is delivered).
class UpdateRequestCounter : public QObject {
 public:
  explicit UpdateRequestCounter(QWidget* window) : window_(window) { window_->installEventFilter(this); }
  ~UpdateRequestCounter() override { window_->removeEventFilter(this); }
  int requests() const { return requests_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::UpdateLater)) {
      ++requests_;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  int requests_ = 0;
};

}  // namespace

class EventControllerTest : public MainAppTestBase {
  Q_OBJECT

  FakeVideoWidget* video() { return dynamic_cast<FakeVideoWidget*>(w()->video_widget()); }

  // Opens path and waits until it plays.
  bool LoadAndPlay(const QString& path) {
    c()->LoadFile(path);
    return QTest::qWaitFor([] { return c()->play_state() == kStatePlaying; }, 30000);
  }

  // The size mark of the action once the menus have been brought up to date.
  bool Marked(QAction* action) {
    c()->UpdateUIControls();
    return action->isChecked();
  }

  bool ShortcutsEnabled() {
    for (QShortcut* s : c()->shortcuts()) {
      if (!s->isEnabled()) return false;
    }
    return true;
  }
  bool ShortcutsDisabled() {
    for (QShortcut* s : c()->shortcuts()) {
      if (s->isEnabled()) return false;
    }
    return true;
  }

 private slots:
  void initTestCase() {
    QVERIFY(video() != nullptr);
    QCOMPARE(c()->shortcuts().size(), size_t(12));
  }

  void init() {
    Alerts().clear();
    video()->refuse_pause = false;
    video()->initialize_succeeds = true;
    c()->SetClock(SteadyMillisecondClock());
  }

  void cleanup() {
    w()->ExitFullScreen();
    if (c()->loop()) c()->loop_action()->trigger();
  }

  // The application was started with the movie on its command line.
  void CommandLineFileLoadsAndPlays() {
    QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePlaying, 30000);
    QCOMPARE(w()->windowTitle(), QStringLiteral("Test movie"));
    QCOMPARE(c()->GetCurrentMoviePath(), fixtures->movie);
    QCOMPARE(w()->mru_actions().first()->data().toString(), fixtures->movie);
    QVERIFY(video()->audio_decoder != nullptr && video()->video_decoder != nullptr);
    QVERIFY(w()->thumbnail_movie() != nullptr);
    // Loading, then playing from 0 at the stored volume with "Play" shown.
    QVERIFY(video()->texts.contains(QStringLiteral("Loading File...")));
    QCOMPARE(video()->texts.last(), QStringLiteral("Play"));
    QVERIFY(video()->seeks.contains(0));
    QCOMPARE(video()->volume, 100);
    QVERIFY(video()->playing);
    QVERIFY(c()->duration() > 3000);
    QCOMPARE(w()->control_pane()->seek_slider_->maximum(), static_cast<int>(c()->duration()));
    QVERIFY(Alerts().isEmpty());
    // "Play" goes away after 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(video()->texts.last().isNull(), 30000);
  }

  // A new folder of this run inside the temporary folder (what the player
  // takes for a fetched pointer file lies there), so that no other run sees
  // its names. Removed when the test ends.
  static QString InsideTempDir() {
    static const QTemporaryDir inside(QDir::tempPath() + QStringLiteral("/zorvan-test-inside-XXXXXX"));
    return inside.path();
  }

  // A new folder of this run outside the temporary folder: in the build
  // tree, unless the checkout itself lies under /tmp (as a CI clone may),
  // else under /var/tmp. Removed when the test ends.
  static QString OutsideTempDir() {
    static const std::unique_ptr<QTemporaryDir> outside = [] {
      const QString build = BuildDir();
      const auto inside = [&build](const QString& folder) {
        return build.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
      };
      const bool build_outside = !inside(QStringLiteral("/tmp")) && !inside(QDir::tempPath());
      const QString parent = build_outside ? build : QStringLiteral("/var/tmp");
      return std::make_unique<QTemporaryDir>(parent + QStringLiteral("/zorvan-test-outside-XXXXXX"));
    }();
    return outside->path();
  }

  // Refused paths show their alert (or nothing) and the playing movie goes on.
  void RefusedPathsLeaveTheMovieAlone_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("alert");
    const QString unsupported = QStringLiteral("The file is invalid or this file type is unsupported.");
    QTest::newRow("missing") << fixtures->dir.filePath("missing.kqn") << QString()
                             << QStringLiteral("File not found");
    QTest::newRow("folder") << fixtures->dir.filePath("folder.kqn") << QString() << unsupported;
    QTest::newRow("folder, type kqm") << InsideTempDir() + "/kqFolder" << QStringLiteral("kqm") << unsupported;
    QTest::newRow("other extension") << fixtures->dir.filePath("notes.txt") << QString() << unsupported;
    QTest::newRow("kqn inside the name") << fixtures->dir.filePath("movie.kqn.txt") << QString()
                                         << unsupported;
    QTest::newRow("temporary file without type") << InsideTempDir() + "/kqAbCdEf" << QString()
                                                 << unsupported;
    QTest::newRow("type kqm outside the temporary folder") << OutsideTempDir() + "/kqAbCdEf"
                                                           << QStringLiteral("kqm") << unsupported;
  }
  void RefusedPathsLeaveTheMovieAlone() {
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(QString, alert);
    QDir().mkpath(fixtures->dir.filePath("folder.kqn"));
    QDir().mkpath(InsideTempDir() + "/kqFolder");
    for (const QString& plain : {fixtures->dir.filePath("notes.txt"),
                                 fixtures->dir.filePath("movie.kqn.txt"),
                                 InsideTempDir() + "/kqAbCdEf", OutsideTempDir() + "/kqAbCdEf"}) {
      QFile f(plain);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    if (c()->play_state() != kStatePlaying) QVERIFY(LoadAndPlay(fixtures->movie));
    const int resets = video()->reset_count;
    c()->LoadFile(path, type);
    if (alert.isNull()) {
      QVERIFY(DeliverPostedEvents());
      QVERIFY(Alerts().isEmpty());
    } else {
      QTRY_COMPARE(Alerts().size(), 1);
      QCOMPARE(Alerts()[0].kind, platform::AlertKind::kCaution);
      QCOMPARE(Alerts()[0].message, alert);
    }
    QCOMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(video()->reset_count, resets);
    QVERIFY(c()->pending_movie_manager() == nullptr);
    QCOMPARE(c()->GetCurrentMoviePath(), fixtures->movie);
  }

  // Extensions in capitals are accepted; a file in the temporary folder is
  // accepted with the type "kqm" whatever its name and opened as a pointer file.
  void AcceptedNames() {
    QVERIFY(LoadAndPlay(fixtures->upper));
    QCOMPARE(w()->windowTitle(), QStringLiteral("Upper"));

    QTemporaryFile pointer(QDir::tempPath() + QStringLiteral("/kqXXXXXX"));
    QVERIFY(pointer.open());
    pointer.write("kqm_version:1\nurl:http://localhost:9/none.kqn\ntitle:Nothing\n");
    pointer.flush();
    const int resets = video()->reset_count;
    c()->LoadFile(pointer.fileName(), QStringLiteral("kqm"));
    // Loading at once: the movie stopped, keys off, the machine kept awake.
    QCOMPARE(c()->play_state(), kStateLoading);
    QVERIFY(video()->reset_count > resets);
    QVERIFY(c()->pending_movie_manager() != nullptr);
    QCOMPARE(video()->texts.last(), QStringLiteral("Loading File..."));
    QVERIFY(ShortcutsDisabled());
    QVERIFY(c()->keep_awake());
    QVERIFY(!c()->get_info_action()->isEnabled());
    // This pointer names no movie of the service (its host lies outside the
    // service's domain, 127.0.0.1): the opening fails with a caution and
    // nothing is loaded.
    QTRY_COMPARE_WITH_TIMEOUT(Alerts().size(), 1, 30000);
    QCOMPARE(Alerts()[0].kind, platform::AlertKind::kCaution);
    QVERIFY(!Alerts()[0].message.isEmpty());
    QCOMPARE(c()->play_state(), kStateNoVideo);
    QVERIFY(c()->pending_movie_manager() == nullptr);
  }

  // The Open dialog starts in the current movie's folder with the movie
  // filter; the chosen file is opened.
  void OpenDialogLoadsTheChosenFile() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    QString caption;
    QStringList filters;
    QString folder;
    QTimer::singleShot(0, this, [&] {
      QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr);
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      caption = dialog->windowTitle();
      filters = dialog->nameFilters();
      folder = dialog->directory().absolutePath();
      dialog->selectFile(fixtures->second);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    c()->open_action()->trigger();
    QCOMPARE(caption, QStringLiteral("Open File"));
    QCOMPARE(filters, QStringList{QStringLiteral("Movie files (*.kqn *.kqm *.avi)")});
    QCOMPARE(folder, QFileInfo(fixtures->movie).absolutePath());
    QTRY_COMPARE_WITH_TIMEOUT(w()->windowTitle(), QStringLiteral("Second"), 30000);
    QTRY_COMPARE(c()->play_state(), kStatePlaying);
  }

  // A recent file and a dropped file are opened; a recent file that has gone
  // gives "File not found" and leaves the list.
  void RecentFilesAndDrops() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    QVERIFY(LoadAndPlay(fixtures->second));
    QAction* entry = nullptr;
    for (QAction* a : w()->mru_actions()) {
      if (a->data().toString() == fixtures->movie) entry = a;
    }
    QVERIFY(entry != nullptr);
    entry->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w()->windowTitle(), QStringLiteral("Test movie"), 30000);
    QTRY_COMPARE(c()->play_state(), kStatePlaying);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(fixtures->untitled), QUrl::fromLocalFile(fixtures->upper)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w(), &drop);
    // Only the first file counts; without a title the file name is shown.
    QTRY_COMPARE_WITH_TIMEOUT(c()->GetCurrentMoviePath(), fixtures->untitled, 30000);
    QVERIFY2(Alerts().isEmpty(), qPrintable(Alerts().isEmpty() ? QString() : Alerts()[0].message));
    QTRY_COMPARE_WITH_TIMEOUT(w()->windowTitle(), QStringLiteral("untitled.kqn"), 30000);
    QTRY_COMPARE(c()->play_state(), kStatePlaying);

    // A dropped folder is refused with the alert; the movie plays on.
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(fixtures->dir.path())});
    QDragEnterEvent enter_folder(QPoint(10, 10), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w(), &enter_folder);
    QDropEvent drop_folder(QPointF(10, 10), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w(), &drop_folder);
    QTRY_COMPARE(Alerts().size(), 1);
    QCOMPARE(Alerts()[0].kind, platform::AlertKind::kCaution);
    QCOMPARE(Alerts()[0].message, QStringLiteral("The file is invalid or this file type is unsupported."));
    QCOMPARE(c()->GetCurrentMoviePath(), fixtures->untitled);
    QCOMPARE(c()->play_state(), kStatePlaying);
    Alerts().clear();

    const QString gone = fixtures->dir.filePath("gone.kqn");
    QVERIFY(QFile::copy(fixtures->second, gone));
    QVERIFY(LoadAndPlay(gone));
    QCOMPARE(w()->mru_actions().first()->data().toString(), gone);
    QVERIFY(QFile::remove(gone));
    w()->mru_actions().first()->trigger();
    QTRY_COMPARE(Alerts().size(), 1);
    QCOMPARE(Alerts()[0].message, QStringLiteral("File not found"));
    QVERIFY(w()->mru_actions().first()->data().toString() != gone);
    QCOMPARE(c()->play_state(), kStatePlaying);
  }

  // A second start of the player hands its files over; each is opened in
  // turn and the last one stays.
  void OpenDocumentsLastOneStays() {
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(BuildDir() + QStringLiteral("/bin/zorvan-video-player"),
                 {fixtures->untitled, fixtures->movie, fixtures->upper});
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(w()->windowTitle(), QStringLiteral("Upper"), 30000);
    QTRY_COMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(c()->GetCurrentMoviePath(), fixtures->upper);
    QVERIFY(Alerts().isEmpty());
  }

  // A failed opening shows the pipeline's text and leaves nothing playing.
  void FailedOpeningShowsItsText() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    c()->LoadFile(fixtures->broken);
    QTRY_COMPARE_WITH_TIMEOUT(Alerts().size(), 1, 30000);
    QCOMPARE(Alerts()[0].kind, platform::AlertKind::kCaution);
    QVERIFY(!Alerts()[0].message.isEmpty());
    QCOMPARE(c()->play_state(), kStateNoVideo);
    QVERIFY(c()->pending_movie_manager() == nullptr);
    QVERIFY(!video()->playing);
    QVERIFY(ShortcutsDisabled());
  }

  // A movie whose codecs the decoder module does not decode is refused as an
  // unsupported file after leaving full screen; nothing is wrong with the
  // installation.
  void UnsupportedCodecs_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown handler") << fixtures->refused;
    QTest::newRow("MJPEG and PCM, from the ffmpeg tool") << fixtures->mjpeg;
    QTest::newRow("H.264, from the ffmpeg tool") << fixtures->h264;
  }
  void UnsupportedCodecs() {
    QFETCH(QString, path);
    w()->ShowFullScreen();
    QVERIFY(w()->isFullScreen());
    c()->LoadFile(path);
    QTRY_COMPARE_WITH_TIMEOUT(Alerts().size(), 1, 30000);
    QCOMPARE(Alerts()[0].kind, platform::AlertKind::kCaution);
    QCOMPARE(Alerts()[0].message, QStringLiteral("The file is invalid or this file type is unsupported."));
    QCOMPARE(c()->play_state(), kStateNoVideo);
    QVERIFY(!w()->isFullScreen());
  }

  // A render thread that fails ends the load with its alert after leaving
  // full screen.
  void DecoderAndRenderFailures() {

    // The render thread reports its reason apart from the result, before or
    // after it; either way the user sees it once.
    video()->initialize_succeeds = false;
    for (bool error_first : {false, true}) {
      Alerts().clear();
      w()->ShowFullScreen();
      video()->error_before_result = error_first;
      const int initialized = video()->initialize_count;
      c()->LoadFile(fixtures->movie);
      QTRY_VERIFY_WITH_TIMEOUT(video()->initialize_count > initialized, 30000);
      QTRY_COMPARE(Alerts().size(), 1);
      QCOMPARE(Alerts()[0].kind, platform::AlertKind::kStop);
      QCOMPARE(Alerts()[0].message, QStringLiteral("Render failure"));
      QCOMPARE(c()->play_state(), kStateNoVideo);
      QVERIFY(!w()->isFullScreen());
      QVERIFY(DeliverPostedEvents());
      QCOMPARE(Alerts().size(), 1);
    }
  }

  // Reports queued for an opening that has since been replaced are dropped:
  // a completion of a cancelled opening, and a render thread's success or
  // failure from before the reset.
  void StaleReportsAreIgnored() {
    c()->LoadFile(fixtures->movie);
    MovieManager* first = c()->pending_movie_manager();
    QVERIFY(first != nullptr);
    emit first->InitializationComplete(QString());  // queued to the controller
    c()->LoadFile(fixtures->second);
    QTRY_COMPARE_WITH_TIMEOUT(w()->windowTitle(), QStringLiteral("Second"), 30000);
    QTRY_COMPARE(c()->play_state(), kStatePlaying);

    c()->NotifyPlaybackError(kSeverityStop, QStringLiteral("stale failure"));
    c()->NotifyInitialized(true);
    c()->LoadFile(fixtures->movie);
    QTRY_COMPARE_WITH_TIMEOUT(w()->windowTitle(), QStringLiteral("Test movie"), 30000);
    QTRY_COMPARE(c()->play_state(), kStatePlaying);
    // The stale reports went through the controller's queue.
    QVERIFY(DeliverPostedEvents());
    QVERIFY2(Alerts().isEmpty(), qPrintable(Alerts().isEmpty() ? QString() : Alerts()[0].message));
    QCOMPARE(c()->play_state(), kStatePlaying);
  }

  // Progress texts of an opening; the retry count starts again with the next.
  void ProgressTexts() {
    c()->LoadFile(fixtures->movie);
    MovieManager* manager = c()->pending_movie_manager();
    emit manager->ProgressNotification(0);
    emit manager->ProgressNotification(1);
    emit manager->ProgressNotification(1);
    QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePlaying, 30000);
    const QStringList expected{
        QStringLiteral("Loading File..."),
        QStringLiteral("Connecting and creating video file (may take several minutes)..."),
        QStringLiteral("Connection error, retrying..."),
        QStringLiteral("Connection error, retrying... (2 attempts)")};
    const qsizetype at = video()->texts.lastIndexOf(expected[0]);
    QVERIFY(at >= 0);
    QCOMPARE(video()->texts.mid(at, 4), expected);

    c()->LoadFile(fixtures->second);
    emit c()->pending_movie_manager()->ProgressNotification(1);
    QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePlaying, 30000);
    QVERIFY(video()->texts.mid(video()->texts.lastIndexOf(expected[0]))
                .contains(QStringLiteral("Connection error, retrying...")));
  }

  // Keys, menu items and keep-awake in the states a user reaches: nothing
  // loaded, loading, playing and paused (buffering: BufferingTest below).
  void InterfaceFollowsThePlayState() {
    QVERIFY(ShowActive(w()));
    c()->Reset();
    QCOMPARE(c()->play_state(), kStateNoVideo);
    QVERIFY(!c()->keep_awake());
    QVERIFY(ShortcutsDisabled());
    QVERIFY(!c()->get_info_action()->isEnabled());
    QVERIFY(!c()->show_thumbnails_action()->isEnabled());
    QVERIFY(!c()->go_to_video_action()->isEnabled());
    QVERIFY(!c()->seek_bar_timer()->isActive());
    // Space, arrows, M, Home and End do nothing on an empty player.
    const int seeks = video()->seeks.size();
    const int volume = c()->GetLastSetVolume();
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_M,
                        Qt::Key_Home, Qt::Key_End}) {
      QTest::keyClick(w(), key);
    }
    QCOMPARE(c()->play_state(), kStateNoVideo);
    QCOMPARE(video()->seeks.size(), seeks);
    QCOMPARE(c()->GetLastSetVolume(), volume);
    // Without a movie the size marks compare the area with 480 x 360.
    w()->AnimateResize(700, 180);
    QTRY_VERIFY(Marked(c()->half_size_action()));
    QVERIFY(!c()->original_size_action()->isChecked());
    w()->AnimateResize(700, 360);
    QTRY_VERIFY(Marked(c()->original_size_action()));

    c()->LoadFile(fixtures->movie);
    QCOMPARE(c()->play_state(), kStateLoading);
    QVERIFY(c()->keep_awake());
    QVERIFY(ShortcutsDisabled());
    QVERIFY(!c()->get_info_action()->isEnabled());
    QTest::keyClick(w(), Qt::Key_Space);
    QCOMPARE(c()->play_state(), kStateLoading);

    QTRY_COMPARE_WITH_TIMEOUT(c()->play_state(), kStatePlaying, 30000);
    QVERIFY(c()->keep_awake());
    QVERIFY(ShortcutsEnabled());
    QVERIFY(c()->get_info_action()->isEnabled());
    QVERIFY(c()->show_thumbnails_action()->isEnabled());
    QVERIFY(c()->go_to_video_action()->isEnabled());  // the movie has a docid
    QVERIFY(c()->seek_bar_timer()->isActive());
    QCOMPARE(c()->seek_bar_timer()->interval(), 200);
    // The 320 x 240 movie: marks by width or height.
    w()->AnimateResize(700, 120);
    QTRY_VERIFY(Marked(c()->half_size_action()));
    w()->AnimateResize(700, 240);
    QTRY_VERIFY(Marked(c()->original_size_action()));
    QVERIFY(!c()->half_size_action()->isChecked());
    w()->AnimateResize(700, 480);
    QTRY_VERIFY(Marked(c()->double_size_action()));
    QVERIFY(!c()->original_size_action()->isChecked());

    QVERIFY(ShowActive(w()));
    QTest::keyClick(w(), Qt::Key_Space);
    QCOMPARE(c()->play_state(), kStatePaused);
    QCOMPARE(video()->texts.last(), QStringLiteral("Pause"));
    QVERIFY(!c()->keep_awake());
    QVERIFY(ShortcutsEnabled());
    QVERIFY(c()->get_info_action()->isEnabled());
    // Paused, the arrows step frames.
    const int forward = video()->steps_forward;
    const int backward = video()->steps_backward;
    QTest::keyClick(w(), Qt::Key_Right);
    QTest::keyClick(w(), Qt::Key_Left);
    QCOMPARE(video()->steps_forward, forward + 1);
    QCOMPARE(video()->steps_backward, backward + 1);
    QTest::keyClick(w(), Qt::Key_Space);
    QCOMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(video()->texts.last(), QStringLiteral("Play"));
    // End and Home seek to the last and the first frame.
    QTest::keyClick(w(), Qt::Key_End);
    QCOMPARE(video()->seeks.last(), c()->duration() - 1);
    QTest::keyClick(w(), Qt::Key_Home);
    QCOMPARE(video()->seeks.last(), qint64(0));
  }

  // The movie's page on the service for its docid; the home page for an
  // empty one, and from the other menu item.
  void ServicePages() {
    const QString web = QStringLiteral("http://") + platform::GetDeployment().web_host;
    browser->Forget();
    QVERIFY(LoadAndPlay(fixtures->movie));
    c()->go_to_video_action()->trigger();
    QTRY_COMPARE(browser->Opened(), QStringList{web + "/videoplay?docid=abc123"});
    QVERIFY(LoadAndPlay(fixtures->no_docid));
    QVERIFY(c()->go_to_video_action()->isEnabled());
    c()->go_to_video_action()->trigger();
    QTRY_COMPARE(browser->Opened().size(), 2);
    QCOMPARE(browser->Opened().last(), web + "/");
    c()->go_to_service_action()->trigger();
    QTRY_COMPARE(browser->Opened().size(), 3);
    QCOMPARE(browser->Opened().last(), web + "/");
    // Without a docid at all the item is disabled.
    QVERIFY(LoadAndPlay(fixtures->untitled));
    QVERIFY(!c()->go_to_video_action()->isEnabled());
  }

  // Fast forward and rewind double the rate up to 64 and show it; space
  // returns to normal playback rather than pausing.
  void RatesDoubleUpTo64() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    QList<double> rates;
    for (int i = 0; i < 7; ++i) {
      c()->ForwardDelegator();
      rates << c()->rate();
    }
    QCOMPARE(rates, (QList<double>{2, 4, 8, 16, 32, 64, 64}));
    QCOMPARE(video()->texts.last(), QStringLiteral("Fast Forward 64X"));
    QVERIFY(c()->repeated_seek_active());
    QVERIFY(!video()->playing);  // emulated by seeks on a paused video
    QCOMPARE(c()->play_state(), kStatePlaying);
    rates.clear();
    for (int i = 0; i < 7; ++i) {
      c()->BackDelegator();
      rates << c()->rate();
    }
    QCOMPARE(rates, (QList<double>{-2, -4, -8, -16, -32, -64, -64}));
    QCOMPARE(video()->texts.last(), QStringLiteral("Rewind 64X"));
    c()->FastForward();
    QCOMPARE(c()->rate(), 2.0);
    QCOMPARE(video()->texts.last(), QStringLiteral("Fast Forward 2X"));

    c()->PauseOrPlayDelegator();
    QCOMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(c()->rate(), 1.0);
    QVERIFY(!c()->repeated_seek_active());
    QVERIFY(video()->playing);
    QCOMPARE(video()->play_rates.last(), 1.0);

    // Paused or refused: fast forward and rewind do nothing.
    c()->Pause(false);
    c()->FastForward();
    c()->Rewind();
    QCOMPARE(c()->rate(), 1.0);
    c()->Play(false);
    video()->refuse_pause = true;
    c()->FastForward();
    QCOMPARE(c()->rate(), 1.0);
    c()->Pause(true);
    QCOMPARE(c()->play_state(), kStatePlaying);
  }

  // Forward and back while playing jump 30 s and 7 s.
  void ForwardAndBackJumps() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    video()->now_ms = 2000;
    c()->Forward();
    QCOMPARE(video()->seeks.last(), qint64(32000));
    video()->now_ms = 2000;
    c()->Back();
    QCOMPARE(video()->seeks.last(), qint64(-5000));  // the video clamps to 0
    QCOMPARE(w()->control_pane()->seek_slider_->value(), 0);
  }

  // The emulation moves by elapsed time x rate per step and stops, paused, at
  // either end of the movie.
  void EmulationStopsAtBothEnds() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    ManualClock clock{100000};
    c()->SetClock(clock.Function());
    // The controller outlives this test: it goes back to the steady clock
    // before `clock` goes away.
    struct Restore {
      EventController* controller;
      ~Restore() { controller->SetClock(SteadyMillisecondClock()); }
    } restore{c()};
    const qint64 duration = c()->duration();
    video()->now_ms = 1000;
    c()->FastForward();  // 2X
    clock.Advance(200);
    EventControllerTestPeer::EmulationStep(c());
    QCOMPARE(video()->seeks.last(), qint64(1400));
    c()->FastForward();  // 4X
    clock.Advance(1000);
    EventControllerTestPeer::EmulationStep(c());
    QCOMPARE(video()->seeks.last(), qint64(1400 + 4000 > duration ? duration : 5400));
    clock.Advance(10000);
    EventControllerTestPeer::EmulationStep(c());
    QCOMPARE(video()->seeks.last(), duration);
    QCOMPARE(c()->play_state(), kStatePaused);
    QVERIFY(!c()->repeated_seek_active());
    // Play at the end starts again at 0.
    video()->now_ms = duration;
    c()->Play(true);
    QCOMPARE(video()->seeks.last(), qint64(0));
    QCOMPARE(c()->play_state(), kStatePlaying);

    video()->now_ms = 300;
    c()->Rewind();  // -2X
    clock.Advance(200);
    EventControllerTestPeer::EmulationStep(c());
    QCOMPARE(video()->seeks.last(), qint64(0));
    QCOMPARE(c()->play_state(), kStatePaused);
    QVERIFY(!c()->repeated_seek_active());
    // A step left over after the stop does nothing.
    const int seeks = video()->seeks.size();
    EventControllerTestPeer::EmulationStep(c());
    QCOMPARE(video()->seeks.size(), seeks);
  }

  // The end of the movie pauses it; with looping it plays again from 0
  // without a message, and under fast forward the end comes 200 x rate early.
  void EndOfMovieWithAndWithoutLoop() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    const qint64 duration = c()->duration();
    video()->now_ms = duration - 1;
    EventControllerTestPeer::Tick(c());
    QCOMPARE(c()->play_state(), kStatePlaying);
    video()->now_ms = duration;
    EventControllerTestPeer::Tick(c());
    QCOMPARE(c()->play_state(), kStatePaused);
    QVERIFY(!video()->playing);

    c()->loop_action()->trigger();
    QVERIFY(c()->loop());
    c()->Play(false);
    QCOMPARE(video()->seeks.last(), qint64(0));
    video()->now_ms = duration;
    const int seeks = video()->seeks.size();
    EventControllerTestPeer::Tick(c());
    QCOMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(video()->seeks.size(), seeks + 1);
    QCOMPARE(video()->seeks.last(), qint64(0));
    QVERIFY(video()->playing);
    QVERIFY(video()->texts.last().isNull());

    // Fast forward 4X with looping: the end is 800 ms early; playback goes
    // on at normal speed from there.
    video()->now_ms = 0;
    c()->FastForward();
    c()->FastForward();
    QCOMPARE(c()->rate(), 4.0);
    video()->now_ms = duration - 801;
    EventControllerTestPeer::Tick(c());
    QCOMPARE(c()->rate(), 4.0);
    video()->now_ms = duration - 800;
    const int before = video()->seeks.size();
    EventControllerTestPeer::Tick(c());
    QCOMPARE(c()->play_state(), kStatePlaying);
    QCOMPARE(c()->rate(), 1.0);
    QVERIFY(!c()->repeated_seek_active());
    QVERIFY(video()->playing);
    QCOMPARE(video()->seeks.size(), before);  // on from where it was
    // While a seek slider is held, the end is left alone.
    video()->now_ms = duration;
    w()->control_pane()->seek_slider_->setSliderDown(true);
    EventControllerTestPeer::Tick(c());
    QCOMPARE(c()->play_state(), kStatePlaying);
    QVERIFY(!video()->playing);  // paused by the drag, not by the end
    w()->control_pane()->seek_slider_->setSliderDown(false);
  }

  // Volume is clamped to 0..100 and shown on both panes; mute toggles back to
  // the remembered volume.
  void VolumeAndMute() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    c()->SetVolume(0);
    c()->MuteVolume();  // nothing remembered yet
    QCOMPARE(c()->GetLastSetVolume(), 0);
    c()->SetVolume(150);
    QCOMPARE(c()->GetLastSetVolume(), 100);
    QCOMPARE(video()->volume, 100);
    QCOMPARE(w()->control_pane()->volume_slider_->value(), 100);
    QCOMPARE(w()->full_screen_control_pane()->volume_slider_->value(), 100);
    c()->SetVolume(1);
    c()->DecrementVolume();
    QCOMPARE(c()->GetLastSetVolume(), 0);
    c()->SetVolume(60);
    c()->MuteVolume();
    QCOMPARE(c()->GetLastSetVolume(), 0);
    QCOMPARE(video()->volume, 0);
    c()->MuteVolume();
    QCOMPARE(c()->GetLastSetVolume(), 60);
    c()->IncrementVolume();
    QCOMPARE(c()->GetLastSetVolume(), 62);
    // The volume slider drives the controller.
    w()->control_pane()->volume_slider_->setValue(30);
    QCOMPARE(c()->GetLastSetVolume(), 30);
    QCOMPARE(w()->full_screen_control_pane()->volume_slider_->value(), 30);
  }

  // Dragging a seek slider pauses the video and seeks with it; the release
  // resumes playing or buffering movies and leaves a paused one paused.
  void SeekSliderDrag() {
    QVERIFY(LoadAndPlay(fixtures->movie));
    SeekSlider* slider = w()->control_pane()->seek_slider_;
    slider->setSliderDown(true);
    QVERIFY(!video()->playing);
    QCOMPARE(c()->play_state(), kStatePlaying);
    QVERIFY(!c()->seek_bar_timer()->isActive());
    slider->setValue(1500);
    QCOMPARE(video()->seeks.last(), qint64(1500));
    QCOMPARE(w()->full_screen_control_pane()->seek_slider_->value(), 1500);
    slider->setSliderDown(false);
    QVERIFY(video()->playing);
    QCOMPARE(c()->play_state(), kStatePlaying);
    QVERIFY(c()->seek_bar_timer()->isActive());

    c()->Pause(false);
    slider->setSliderDown(true);
    slider->setSliderDown(false);
    QCOMPARE(c()->play_state(), kStatePaused);
    QVERIFY(!video()->playing);

    // A click on a thumbnail of the slider seeks and plays a paused movie.
    emit slider->thumbnailClicked(2000);
    QCOMPARE(video()->seeks.last(), qint64(2000));
    QCOMPARE(c()->play_state(), kStatePlaying);
  }
};

// ------------------------------------------------------------------ buffering

namespace {

// A controller whose loaded movie is a download the test controls.
class StreamingController : public EventController {
 public:
  FakeMovieFile* movie = nullptr;

 protected:
  MovieFile* LoadedMovieFile() const override {
    return movie != nullptr ? movie : EventController::LoadedMovieFile();
  }
};

}  // namespace

class BufferingTest : public QObject {
  Q_OBJECT

  std::unique_ptr<StreamingController> controller_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<FakeMovieFile> movie_;
  FakeVideoWidget* video_ = nullptr;
  ManualClock clock_{100000};

  // Plays a 100 s download at t with the given stretches.
  void PlayAt(qint64 t, const QList<quint32>& segments, bool complete = false) {
    movie_->SetSegments(segments);
    movie_->SetComplete(complete);
    video_->now_ms = t;
    EventControllerTestPeer::SetState(controller_.get(), kStatePlaying);
    controller_->SetPlaybackRate(1.0);
  }

 private slots:
  void init() {
    controller_ = std::make_unique<StreamingController>();
    window_ = std::make_unique<MainWindow>(controller_.get());
    controller_->SetMainWindow(window_.get());
    video_ = dynamic_cast<FakeVideoWidget*>(window_->video_widget());
    QVERIFY(video_ != nullptr);
    movie_ = std::make_unique<FakeMovieFile>(100000);
    controller_->movie = movie_.get();
    controller_->SetClock(clock_.Function());
    video_->Initialize(movie_.get(), nullptr, nullptr, controller_.get());
    EventControllerTestPeer::SetDuration(controller_.get(), 100000);
    window_->control_pane()->SetDuration(100000);
    window_->full_screen_control_pane()->SetDuration(100000);
  }
  void cleanup() {
    window_.reset();
    controller_.reset();
    movie_.reset();
  }

  // A tick of the seek-bar timer asks for a repaint only when the position
  // or the downloaded stretches changed: a paused player draws nothing, and
  // so sends nothing to the X server, every 200 ms. Any widget's update()
  // posts an update request to the shown window; posted events are delivered
  // here by hand, so nothing but the tick can post one in between.
  void TicksRepaintOnlyWhatChanged_data() {
    QTest::addColumn<qint64>("t");                 // ms, at the counted tick
    QTest::addColumn<QList<quint32>>("segments");  // at the counted tick
    QTest::addColumn<bool>("repaints");
    QTest::newRow("nothing changed") << qint64(30000) << QList<quint32>{0, 40000} << false;
    QTest::newRow("position moved") << qint64(31000) << QList<quint32>{0, 40000} << true;
    QTest::newRow("more downloaded") << qint64(30000) << QList<quint32>{0, 40500} << true;
    QTest::newRow("a stretch added") << qint64(30000) << QList<quint32>{0, 40000, 60000, 61000} << true;
  }
  void TicksRepaintOnlyWhatChanged() {
    QFETCH(qint64, t);
    QFETCH(QList<quint32>, segments);
    QFETCH(bool, repaints);
    PlayAt(30000, {0, 40000});
    controller_->PauseOrPlayDelegator();
    QCOMPARE(controller_->play_state(), kStatePaused);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), 30000));
    EventControllerTestPeer::Tick(controller_.get());
    QCoreApplication::sendPostedEvents();
    const QString label = window_->control_pane()->time_label_->text();

    int requests = 0;
    {
      UpdateRequestCounter counter(window_.get());
      video_->now_ms = t;
      movie_->SetSegments(segments);
      EventControllerTestPeer::Tick(controller_.get());
      QCoreApplication::sendPostedEvents();
      requests = counter.requests();
    }
    QCOMPARE(requests > 0, repaints);
    QCOMPARE(controller_->play_state(), kStatePaused);
    // What the bars and labels show follows all the same.
    for (ControlPane* pane : {window_->control_pane(), window_->full_screen_control_pane()}) {
      QCOMPARE(pane->seek_slider_->value(), static_cast<int>(t));
      QCOMPARE(pane->seek_slider_->progress(), segments);
    }
    QCOMPARE(window_->control_pane()->time_label_->text() != label, t != 30000);
  }

  // Paused on a movie that has arrived whole, the timer rests after a tick
  // that found nothing new; a frame step, a seek or any update of the
  // interface wakes it, and its next tick shows the new place. Paused on a
  // movie still downloading, it keeps running, so the bar shows what arrives.
  void APausedWholeMovieLetsTheTimerRest() {
    QTimer* timer = controller_->seek_bar_timer();
    PlayAt(30000, {0, 100000}, true);
    controller_->PauseOrPlayDelegator();
    QCOMPARE(controller_->play_state(), kStatePaused);
    QVERIFY(timer->isActive());
    EventControllerTestPeer::Tick(controller_.get());  // the bars move to 30 s
    QVERIFY(timer->isActive());
    EventControllerTestPeer::Tick(controller_.get());
    QVERIFY(!timer->isActive());

    const int steps = video_->steps_forward;
    controller_->Forward();
    QCOMPARE(video_->steps_forward, steps + 1);
    QVERIFY(timer->isActive());
    video_->now_ms = 30040;
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(window_->control_pane()->current_time(), 30040);
    QCOMPARE(window_->full_screen_control_pane()->seek_slider_->value(), 30040);
    EventControllerTestPeer::Tick(controller_.get());
    QVERIFY(!timer->isActive());

    controller_->Seek(50000);
    QVERIFY(timer->isActive());
    EventControllerTestPeer::Tick(controller_.get());
    QVERIFY(!timer->isActive());
    controller_->UpdateUIControls();  // as every menu does before it opens
    QVERIFY(timer->isActive());

    movie_->SetComplete(false);
    movie_->SetSegments({0, 60000});
    for (int i = 0; i < 3; ++i) EventControllerTestPeer::Tick(controller_.get());
    QVERIFY(timer->isActive());
    QCOMPARE(window_->control_pane()->seek_slider_->progress(), (QList<quint32>{0, 60000}));
  }

  // A movie still downloading waits in buffering once loaded; one that has
  // arrived completely plays at once, like a local file.
  void LoadedDownloadBuffersUnlessComplete_data() {
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("state");
    QTest::newRow("downloading") << false << kStateBuffering;
    QTest::newRow("complete") << true << kStatePlaying;
  }
  void LoadedDownloadBuffersUnlessComplete() {
    QFETCH(bool, complete);
    QFETCH(int, state);
    movie_->SetSegments({0, 1000});
    movie_->SetComplete(complete);
    controller_->LoadFile(fixtures->movie);
    QTRY_VERIFY_WITH_TIMEOUT(controller_->play_state() > kStateLoading, 30000);
    QCOMPARE(controller_->play_state(), state);
    QCOMPARE(window_->windowTitle(), QStringLiteral("Test movie"));
    if (state == kStateBuffering) {
      QVERIFY(!video_->playing);
      QVERIFY(controller_->seek_bar_timer()->isActive());
      EventControllerTestPeer::Tick(controller_.get());
      QCOMPARE(video_->texts.last(), QStringLiteral("Buffering..."));
      QCOMPARE(controller_->play_state(), kStateBuffering);
    } else {
      QVERIFY(video_->playing);
      QCOMPARE(video_->texts.last(), QStringLiteral("Play"));
    }
  }

  // When does playback stop to buffer?
  void EntersBufferingOnlyWhenTheDownloadIsBehind_data() {
    QTest::addColumn<qint64>("t");
    QTest::addColumn<QList<quint32>>("segments");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("state");
    QTest::newRow("well ahead") << qint64(10000) << QList<quint32>{0, 20000} << false << kStatePlaying;
    QTest::newRow("less than 2 s ahead") << qint64(10000) << QList<quint32>{0, 11999} << false
                                         << kStateBuffering;
    QTest::newRow("exactly 2 s ahead") << qint64(10000) << QList<quint32>{0, 12000} << false
                                       << kStatePlaying;
    // A seek into a part that has not arrived.
    QTest::newRow("outside every stretch") << qint64(50000) << QList<quint32>{0, 10000, 60000, 70000}
                                           << false << kStateBuffering;
    // The last two seconds never buffer.
    QTest::newRow("last two seconds") << qint64(98100) << QList<quint32>{0, 98500} << false
                                      << kStatePlaying;
    // A complete file never buffers, even where its stretch ends short of the
    // movie's duration.
    QTest::newRow("complete, short last stretch") << qint64(96500) << QList<quint32>{0, 97000}
                                                  << true << kStatePlaying;
  }
  void EntersBufferingOnlyWhenTheDownloadIsBehind() {
    QFETCH(qint64, t);
    QFETCH(QList<quint32>, segments);
    QFETCH(bool, complete);
    QFETCH(int, state);
    PlayAt(t, segments, complete);
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), state);
    // Both bars follow the position and show the downloaded stretches, and
    // the update does not seek.
    QCOMPARE(window_->control_pane()->seek_slider_->value(), static_cast<int>(qMin<qint64>(t, 100000)));
    QCOMPARE(window_->full_screen_control_pane()->seek_slider_->value(),
             static_cast<int>(qMin<qint64>(t, 100000)));
    QVERIFY(!video_->seeks.contains(t));
    if (state == kStateBuffering) {
      QVERIFY(!video_->playing);
      QCOMPARE(video_->texts.last(), QStringLiteral("Buffering..."));
    }
  }

  // Without progress: "Buffering..." for 5 s, then the estimate "more than a
  // day"; the keys stay on and the machine awake while buffering.
  void BufferingTextsWithoutProgress() {
    PlayAt(50000, {0, 10000});
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStateBuffering);
    controller_->UpdateUIControls();
    QVERIFY(controller_->keep_awake());
    for (QShortcut* s : controller_->shortcuts()) QVERIFY(s->isEnabled());
    clock_.Advance(4999);
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(video_->texts.last(), QStringLiteral("Buffering..."));
    clock_.Advance(1);
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(video_->texts.last(),
             QStringLiteral("Buffering... (Uninterrupted playback starting in more than a day)"));
    QCOMPARE(controller_->play_state(), kStateBuffering);
  }

  // A slow download shows its estimate; a fast one ends buffering at the
  // next tick with "Play".
  void EstimateThenPlay() {
    PlayAt(50000, {0, 10000});
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStateBuffering);
    // 2.5 s of movie in 10 s: 200 s for the 50 s missing, 140 s longer than
    // playing them takes.
    clock_.Advance(10000);
    movie_->SetSegments({0, 10000, 50000, 52500});
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(video_->texts.last(),
             QStringLiteral("Buffering... (Uninterrupted playback starting in 2 minutes)"));
    // Then the download speeds up: 40 s more in 2 s.
    clock_.Advance(2000);
    movie_->SetSegments({0, 10000, 50000, 92500});
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStatePlaying);
    QCOMPARE(video_->texts.last(), QStringLiteral("Play"));
    QVERIFY(video_->playing);
  }

  // A download that ends for good while the movie plays says why once, and
  // what arrived goes on playing.
  void DownloadFailureIsShownOnce() {
    Alerts().clear();
    PlayAt(5000, {0, 20000});
    EventControllerTestPeer::Tick(controller_.get());
    QCoreApplication::processEvents();
    QVERIFY(Alerts().isEmpty());
    const QString text = QStringLiteral("Could not save downloaded video to the hard disk. (No space left on device)");
    movie_->SetDownloadFailure(text);
    for (int i = 0; i < 3; ++i) EventControllerTestPeer::Tick(controller_.get());
    QTRY_COMPARE(Alerts().size(), 1);
    QCOMPARE(Alerts()[0].kind, platform::AlertKind::kCaution);
    QCOMPARE(Alerts()[0].message, text);
    EventControllerTestPeer::Tick(controller_.get());
    QCoreApplication::processEvents();
    QCOMPARE(Alerts().size(), 1);
    QCOMPARE(controller_->play_state(), kStatePlaying);
  }

  // A download that ends for good while the movie waits for it: the wait
  // ends with it. The buffering text goes before the alert shows, the movie
  // stays paused where it stood, and no later tick brings the text back.
  void FinalFailureEndsBuffering() {
    Alerts().clear();
    PlayAt(50000, {0, 10000});
    EventControllerTestPeer::Tick(controller_.get());
    clock_.Advance(5000);
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(video_->texts.last(),
             QStringLiteral("Buffering... (Uninterrupted playback starting in more than a day)"));
    const QString text = QStringLiteral("The proxy server refused the user name and password in the proxy settings.");
    movie_->SetDownloadFailure(text);
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStatePaused);
    QVERIFY(!video_->playing);
    QVERIFY(video_->texts.last().isEmpty());
    for (int i = 0; i < 3; ++i) {
      clock_.Advance(10000);
      EventControllerTestPeer::Tick(controller_.get());
    }
    QTRY_COMPARE(Alerts().size(), 1);
    QCOMPARE(Alerts()[0].message, text);
    QVERIFY(video_->texts.last().isEmpty());
    QCOMPARE(controller_->play_state(), kStatePaused);
  }

  // After such a failure, playback that reaches the end of what arrived
  // pauses there instead of buffering; played again, it pauses again.
  void AfterAFinalFailurePlaybackPausesWhereTheDownloadEnded() {
    Alerts().clear();
    PlayAt(5000, {0, 20000});
    movie_->SetDownloadFailure(QStringLiteral("Could not save downloaded video to the hard disk. (No such file or directory)"));
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStatePlaying);
    QTRY_COMPARE(Alerts().size(), 1);
    for (int round = 0; round < 2; ++round) {
      video_->now_ms = 18500;
      EventControllerTestPeer::Tick(controller_.get());
      QCOMPARE(controller_->play_state(), kStatePaused);
      QVERIFY(!video_->playing);
      QVERIFY(!video_->texts.last().startsWith(QStringLiteral("Buffering")));
      clock_.Advance(6000);
      EventControllerTestPeer::Tick(controller_.get());
      QVERIFY(!video_->texts.last().startsWith(QStringLiteral("Buffering")));
      controller_->PauseOrPlayDelegator();
      QCOMPARE(controller_->play_state(), kStatePlaying);
    }
    QCoreApplication::processEvents();
    QCOMPARE(Alerts().size(), 1);
  }

  // Buffering ends as soon as nothing is missing, even with no measurable
  // progress since it began.
  void BufferingEndsWhenTheDownloadCompletes() {
    PlayAt(50000, {0, 10000});
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStateBuffering);
    movie_->SetSegments({0, 99960});
    movie_->SetComplete(true);
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStatePlaying);
  }

  // An explicit play leaves buffering at once; releasing a slider after a
  // drag that began while buffering plays too.
  void ExplicitPlayLeavesBuffering() {
    PlayAt(50000, {0, 10000});
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStateBuffering);
    controller_->PauseOrPlayDelegator();
    QCOMPARE(controller_->play_state(), kStatePlaying);
    QVERIFY(video_->playing);

    PlayAt(50000, {0, 10000});
    EventControllerTestPeer::Tick(controller_.get());
    QCOMPARE(controller_->play_state(), kStateBuffering);
    // Paused-like keys step frames while buffering.
    const int steps = video_->steps_forward;
    controller_->Forward();
    QCOMPARE(video_->steps_forward, steps + 1);
    SeekSlider* slider = window_->full_screen_control_pane()->seek_slider_;
    slider->setSliderDown(true);
    slider->setSliderDown(false);
    QCOMPARE(controller_->play_state(), kStatePlaying);
  }
};

// ------------------------------------------------------------------ settings

class ControllerSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // "volume" and "loop" written at exit are read at the next start; a first
  // start plays at 100 without looping.
  void VolumeAndLoopSurviveARestart() {
    QSettings().remove(QStringLiteral("volume"));
    QSettings().remove(QStringLiteral("loop"));
    {
      EventController first;
      QCOMPARE(first.GetLastSetVolume(), 100);
      QVERIFY(!first.loop());
      first.loop_action()->setChecked(true);
      first.Loop();
    }
    QCOMPARE(QSettings().value(QStringLiteral("loop")).toBool(), true);
    QCOMPARE(QSettings().value(QStringLiteral("volume")).toInt(), 100);
    QSettings().setValue(QStringLiteral("volume"), 37);
    EventController second;
    QCOMPARE(second.GetLastSetVolume(), 37);
    QVERIFY(second.loop());
  }

  // A stored folder that has gone, or that names no folder of the user's
  // (empty or relative: the working folder), gives way to the Movies folder;
  // a new folder is stored and used at once, and the folder handed out
  // before stays readable for an opening thread that still holds it.
  void VideoDirectory_data() {
    QTest::addColumn<QString>("stored");
    static QTemporaryDir gone_parent;
    QTest::newRow("gone") << gone_parent.filePath("gone");
    QTest::newRow("empty") << QString("");
    QTest::newRow("relative") << QStringLiteral(".");
  }
  void VideoDirectory() {
    QFETCH(QString, stored);
    QSettings().setValue(QStringLiteral("videoDirectory"), stored);
    EventController controller;
    QDir* first = controller.GetVideoDirectory();
    QCOMPARE(first->absolutePath(),
             QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).absolutePath());
    QVERIFY(first->exists());
    QCOMPARE(controller.GetVideoDirectory(), first);
    QTemporaryDir chosen;
    controller.SetVideoDirectory(chosen.path());
    QCOMPARE(QSettings().value(QStringLiteral("videoDirectory")).toString(), chosen.path());
    QCOMPARE(controller.GetVideoDirectory()->absolutePath(), QDir(chosen.path()).absolutePath());
    QVERIFY(!first->path().isEmpty());
    QSettings().remove(QStringLiteral("videoDirectory"));
  }
};

int main(int argc, char** argv) {
  // On an X server of its own: it activates its window, which another test
  // on the shared display could take from it.
  private_display::StartServer();
  // Settings of this run only: the stored volume must not come from an
  // earlier run.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  Fixtures made;
  if (!made.Make()) {
    std::fprintf(stderr, "could not make the movie fixtures\n");
    return 1;
  }
  fixtures = &made;
  FakeBrowser fake_browser;
  browser = &fake_browser;
  RecordAlerts();
  MainLayoutWidget::SetVideoWidgetFactory([] { return new FakeVideoWidget; });
  // Started with the movie on its command line.
  return RunInMainApp(argv, {made.movie.toLocal8Bit()}, [&] {
    int status = 0;
    {
      EventControllerTest test;
      status |= QTest::qExec(&test, argc, argv);
    }
    {
      BufferingTest test;
      status |= QTest::qExec(&test, argc, argv);
    }
    {
      ControllerSettingsTest test;
      status |= QTest::qExec(&test, argc, argv);
    }
    return status;
  });
}

#include "test_event_controller.moc"
