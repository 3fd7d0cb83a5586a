// The player's Uninstall command: it asks first, starts the uninstaller
// beside the player with the application folder, and ends at once.
#include <QProcess>
#include <QtTest>

#include "platform/alerts.h"
#include "player/event_controller.h"
#include "player/mainwindow.h"
#include "tests/support/private_display.h"
#include "uninstaller_scratch.h"

using namespace uninstaller_test;

namespace {

constexpr int kTimeout = 30000;  // ms


// The X window of that exact title, once it is shown.
QString FindWindow(const QString& title) {
  QString found;
  if (!XDoTool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')},
               &found)) {
    return QString();
  }
  return found.split(QLatin1Char('\n')).last();
}

bool Keys(const QString& window, const QStringList& keys) {
  if (!XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window})) return false;
  for (const QString& key : keys) {
    if (!XDoTool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                  QStringLiteral("200"), key})) {
      return false;
    }
  }
  return true;
}

QStringList CommandLine(const QString& pid) {
  QStringList arguments;
  for (const QByteArray& part : ReadFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0')) {
    arguments << QFile::decodeName(part);
  }
  if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
  return arguments;
}

}  // namespace

class PlayerUninstallTest : public QObject {
  Q_OBJECT

 private slots:
  // Cancel, or no uninstaller beside the program (as for this test
  // program): nothing is started and the player goes on.
  void NothingHappens_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("Cancel") << false;
    QTest::newRow("OK without an uninstaller") << true;
  }
  void NothingHappens() {
    QFETCH(bool, ok);
    EventController controller;
    MainWindow window(&controller);
    controller.SetMainWindow(&window);
    QStringList asked;
    platform::SetConfirmFunction([&](platform::AlertKind kind, const QString& title, const QString& message) {
      asked << QString::number(int(kind)) << title << message;
      return ok;
    });
    controller.uninstall_action()->trigger();
    platform::SetConfirmFunction({});
    QCOMPARE(asked, (QStringList{QString::number(int(platform::AlertKind::kCaution)),
                                 "Uninstall Zorvan Video Player",
                                 "This will quit the Zorvan Video Player and launch the Uninstall Zorvan Video "
                                 "Player application."}));
  }

  // The real player, run from an application folder whose name a shell
  // would misread: Help > Uninstall, OK; the player ends with 0 and the
  // uninstaller shows its window with "-apppath" and that folder.
  void StartsTheUninstallerAndEnds() {
    Scratch s;
    QVERIFY(s.IsValid());
    for (const char* name : {"zorvan-video-player", "uninstall-zorvan-video-player", "dd-macosx.x86.zll.4"}) {
      const QString from = BuildDir() + QStringLiteral("/bin/") + QLatin1String(name);
      const QString to = s.app() + QStringLiteral("/bin/") + QLatin1String(name);
      QVERIFY(QDir().mkpath(QFileInfo(to).path()));
      QVERIFY(QFile::copy(from, to));
    }
    const QDir share(BuildDir() + QStringLiteral("/share/zorvan-video-player"));
    QVERIFY(QDir().mkpath(s.app() + QStringLiteral("/share/zorvan-video-player")));
    for (const QString& name : share.entryList(QDir::Files)) {
      QVERIFY(QFile::copy(share.filePath(name), s.app() + QStringLiteral("/share/zorvan-video-player/") + name));
    }
    const QString runtime = s.root() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!s.WriteLoopbackDeployment().isEmpty());
    QProcessEnvironment env = s.Environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const auto before = Manifest(s.root(), {QStringLiteral("runtime"), QStringLiteral("home")});

    QProcess player;
    player.setProcessEnvironment(env);
    player.start(s.app() + QStringLiteral("/bin/zorvan-video-player"));
    QVERIFY(player.waitForStarted(kTimeout));
    const QString window = FindWindow(QStringLiteral("Zorvan Video Player"));
    QVERIFY(!window.isEmpty());
    // The Help menu, its last item (Uninstall), then OK in the alert.
    QVERIFY(Keys(window, {QStringLiteral("alt+h"), QStringLiteral("Up"), QStringLiteral("Return")}));
    QVERIFY(Keys(FindWindow(QStringLiteral("Uninstall Zorvan Video Player")), {QStringLiteral("Return")}));
    QVERIFY(player.waitForFinished(kTimeout));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);

    const QString uninstaller = FindWindow(QStringLiteral("Uninstall Zorvan Video Player"));
    QVERIFY(!uninstaller.isEmpty());
    QString pid;
    QVERIFY(XDoTool({QStringLiteral("getwindowpid"), uninstaller}, &pid));
    QCOMPARE(CommandLine(pid), (QStringList{s.app() + QStringLiteral("/bin/uninstall-zorvan-video-player"),
                                            QStringLiteral("-apppath"), s.app()}));
    QVERIFY(Keys(uninstaller, {QStringLiteral("Escape")}));  // Cancel
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/") + pid), kTimeout);
    QCOMPARE(Manifest(s.root(), {QStringLiteral("runtime"), QStringLiteral("home")}), before);
  }
};

// Keys and window searches on an X server of its own: other tests may
// show windows of the same titles meanwhile.
ZORVAN_PRIVATE_DISPLAY_MAIN(PlayerUninstallTest)
#include "test_player_uninstall.moc"
