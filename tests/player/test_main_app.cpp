// The application object: start-up, the warning channel and files handed over
// by a second start of the player.
#include "player/mainwindow.h"
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "tests/support/main_app_test_main.h"
#include "tests/support/posted_events.h"
#include "platform/alerts.h"
#include "player/command_line_flags.h"
#include "player/main_app.h"
#include "player/proxy_settings.h"
#include "player/videowidget.h"

#include <signal.h>

namespace {

struct Alert {
  platform::AlertKind kind;
  QString title;
  QString message;
  bool on_gui_thread;
};

QString BuildDir() { return qEnvironmentVariable("ZORVAN_BUILD_DIR", QStringLiteral(ZORVAN_BUILD_DIR)); }

// Environment for a child player: this test's display and a runtime folder.
QProcessEnvironment ChildEnvironment(const QString& runtime_dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
  return env;
}

}  // namespace

class MainAppTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    platform::SetAlertFunction([this](platform::AlertKind kind, const QString& title, const QString& message) {
      alerts_.append({kind, title, message, QThread::currentThread() == qApp->thread()});
    });
  }

  void init() { alerts_.clear(); }

  // The application was built with "-noaudio start.kqn" (see the end of the
  // file): the flags are parsed and the file is asked to be opened.
  void OpensTheCommandLineFile() {
    QCOMPARE(GetMainApp(), qobject_cast<MainApp*>(qApp));
    QVERIFY(GetMainApp()->GetCommandLineFlags()->no_audio());
    QCOMPARE(GetMainApp()->LastLoadRequest(), QStringLiteral("start.kqn"));
    // The no-audio flag reaches the window's video widget.
    auto* video = qobject_cast<VideoWidget*>(GetMainApp()->GetMainWindow()->video_widget());
    QVERIFY(video != nullptr);
    QVERIFY(video->audio_off());
    // Downloads take their proxy from the player's settings.
    QCOMPARE(GetProxyProvider(), ProxySettings::DownloadProxyProvider());
  }

  void ShowsThePlayerWindow() {
    MainWindow* window = GetMainApp()->GetMainWindow();
    QVERIFY(window != nullptr);
    QCOMPARE(window->windowTitle(), QStringLiteral("Zorvan Video Player"));
    QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    // Every settings object lands under the player's names.
    QVERIFY(QSettings().fileName().endsWith(QStringLiteral("/Zorvan/Zorvan Video Player.conf")));
  }

  void WarningFromWorkerThread_data() {
    QTest::addColumn<int>("severity");
    QTest::addColumn<int>("kind");  // -1: nothing shown
    QTest::newRow("none") << kSeverityNone << -1;
    QTest::newRow("note") << kSeverityNote << int(platform::AlertKind::kNote);
    QTest::newRow("caution") << kSeverityCaution << int(platform::AlertKind::kCaution);
    QTest::newRow("stop") << kSeverityStop << int(platform::AlertKind::kStop);
  }
  void WarningFromWorkerThread() {
    QFETCH(int, severity);
    QFETCH(int, kind);
    const QString message = QStringLiteral("File not found %1").arg(severity);
    QThread* worker = QThread::create([severity, message] { GetMainApp()->HandleWarning(severity, message); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QCOMPARE(alerts_.size(), 0);  // never shown on the raising thread or at once
    QVERIFY(DeliverPostedEvents());  // what the worker posted has arrived
    if (kind < 0) {
      QCOMPARE(alerts_.size(), 0);
      return;
    }
    QCOMPARE(alerts_.size(), 1);
    QCOMPARE(int(alerts_[0].kind), kind);
    QCOMPARE(alerts_[0].title, QStringLiteral("Zorvan Video Player"));
    QCOMPARE(alerts_[0].message, message);
    QVERIFY(alerts_[0].on_gui_thread);
  }

  // An alert runs a modal loop in which further warnings arrive; they wait
  // for it and come afterwards, in the order raised.
  void WarningsShowOneAtATimeInOrder() {
    int depth = 0;
    int deepest = 0;
    platform::AlertFunction capture = platform::SetAlertFunction(nullptr);
    platform::SetAlertFunction([&](platform::AlertKind kind, const QString& title, const QString& message) {
      ++depth;
      deepest = std::max(deepest, depth);
      capture(kind, title, message);
      if (message == QLatin1String("first")) {
        GetMainApp()->HandleWarning(kSeverityCaution, QStringLiteral("second"));
        GetMainApp()->HandleWarning(kSeverityStop, QStringLiteral("third"));
        QTest::qWait(100);  // what the modal loop does
      }
      --depth;
    });
    GetMainApp()->HandleWarning(kSeverityNote, QStringLiteral("first"));
    QTRY_COMPARE(alerts_.size(), 3);
    platform::SetAlertFunction(capture);
    QCOMPARE(deepest, 1);
    QCOMPARE(alerts_[0].message, QStringLiteral("first"));
    QCOMPARE(alerts_[1].message, QStringLiteral("second"));
    QCOMPARE(alerts_[2].message, QStringLiteral("third"));
  }

  // A second start of the real player with files hands them over and ends;
  // this process opens each in turn, as absolute paths, the last one staying.
  void SecondStartHandsFilesToThisPlayer() {
    QTemporaryDir cwd;
    QSignalSpy requested(GetMainApp(), &MainApp::LoadFileRequested);
    QProcess second;
    second.setProcessEnvironment(ChildEnvironment(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    second.setWorkingDirectory(cwd.path());
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString odd = QStringLiteral("dir with space/\"q$`x`\\.kqm");
    second.start(BuildDir() + QStringLiteral("/bin/zorvan-video-player"),
                 {QStringLiteral("-noaudio"), QStringLiteral("a.kqn"), odd, QStringLiteral("/abs/c.avi")});
    // Our event loop must run to answer, so no blocking wait here.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(requested.size(), 3);
    QCOMPARE(requested[0][0].toString(), cwd.filePath(QStringLiteral("a.kqn")));
    QCOMPARE(requested[1][0].toString(), cwd.filePath(odd));
    QCOMPARE(requested[2][0].toString(), QStringLiteral("/abs/c.avi"));
    QCOMPARE(GetMainApp()->LastLoadRequest(), QStringLiteral("/abs/c.avi"));
  }

  // A fatal warning raised on a worker thread shows one stop alert, ends the
  // event loop and the player's process exits with status 1.
  void FatalWarningEndsPlayerWithStatus1() {
    QTemporaryDir runtime;
    QProcess player;
    player.setProcessEnvironment(ChildEnvironment(runtime.path()));
    player.setProcessChannelMode(QProcess::SeparateChannels);
    player.start(BuildDir() + QStringLiteral("/tests/fatal_warning_player"), {});
    QVERIFY(player.waitForFinished(120000));
    const QByteArray out = player.readAllStandardOutput();
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 1);
    QCOMPARE(out, QByteArray("alert kind=0 title=Zorvan Video Player message=Fatal test gui=1\n"));
  }

  // SIGTERM and SIGINT end the player as its Quit command does: through the
  // event loop, with what it saves at exit saved.
  void TerminationSignalsQuitThroughTheEventLoop_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void TerminationSignalsQuitThroughTheEventLoop() {
    QFETCH(int, signal);
    QTemporaryDir runtime;
    QTemporaryDir config;
    QProcessEnvironment env = ChildEnvironment(runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess player;
    player.setProcessEnvironment(env);
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(BuildDir() + QStringLiteral("/bin/zorvan-video-player"), {});
    QVERIFY(player.waitForStarted(120000));
    // Up once it listens for a second start's files.
    QVERIFY(QTest::qWaitFor([&] { return !QDir(runtime.path()).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty(); },
                            30000));
    QCOMPARE(::kill(static_cast<pid_t>(player.processId()), signal), 0);
    QVERIFY(player.waitForFinished(120000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    const QSettings saved(config.filePath(QStringLiteral("Zorvan/Zorvan Video Player.conf")), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("volume")).toInt(), 100);
  }

 private:
  QList<Alert> alerts_;
};

ZORVAN_MAIN_APP_TEST_MAIN(MainAppTest, QByteArray("-noaudio"), QByteArray("start.kqn"))
#include "test_main_app.moc"
