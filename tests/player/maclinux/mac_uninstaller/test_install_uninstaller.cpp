// The player keeps a copy of the uninstaller in its folder under Application
// Support: made at every start when it is missing, never replaced.
#include <QProcess>
#include <QtTest>

#include "player/maclinux/mac_uninstaller/install_uninstaller.h"
#include "uninstaller_scratch.h"

using namespace uninstaller_test;

namespace {

constexpr int kTimeout = 30000;  // ms

QString Copy(const Scratch& s) {
  return s.data() + QStringLiteral("/Zorvan Video Player/Uninstall Zorvan Video Player");
}

// Starts the real player in an installer mode, which needs no display.
bool StartPlayer(const Scratch& s, const QString& mode) {
  QProcessEnvironment env = s.Environment();
  env.remove(QStringLiteral("DISPLAY"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  const QString runtime = s.root() + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  QProcess player;
  player.setProcessEnvironment(env);
  player.start(BuildDir() + QStringLiteral("/bin/zorvan-video-player"), {mode});
  return player.waitForFinished(kTimeout) && player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
}

}  // namespace

class InstallUninstallerTest : public QObject {
  Q_OBJECT

 private slots:
  // A first start makes the folder and the copy, byte for byte the program
  // in bin/, with the deployment file in use beside it; and the copy runs,
  // under that deployment: it removes the Flash folder named after that
  // deployment's web host, not the default one's.
  void FirstStartCopies_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("-install") << "-install";
    QTest::newRow("-uninstall") << "-uninstall";
  }
  void FirstStartCopies() {
    QFETCH(QString, mode);
    Scratch s;
    QVERIFY(s.IsValid());
    const QByteArray deployment = s.WriteLoopbackDeployment();
    QVERIFY(!deployment.isEmpty());
    QVERIFY(StartPlayer(s, mode));
    QVERIFY(QFileInfo(Copy(s)).isFile());
    QCOMPARE(ReadFile(Copy(s)), ReadFile(UninstallerInBuild()));
    QVERIFY(QFileInfo(Copy(s)).isExecutable());
    QStringList entries =
        QDir(QFileInfo(Copy(s)).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    QCOMPARE(entries, (QStringList{"Uninstall Zorvan Video Player", "deployment.ini"}));
    QCOMPARE(ReadFile(QFileInfo(Copy(s)).path() + QStringLiteral("/deployment.ini")), deployment);
    const QString ours = s.flash() + QStringLiteral("/KQM00001/127.0.0.1");
    const QString default_host = s.flash() + QStringLiteral("/KQM00001/video.zorvan.example");
    WriteFile(ours + QStringLiteral("/datastore.swf/videoPlayerSettings.sol"), "sol");
    WriteFile(default_host + QStringLiteral("/keep"), "another deployment's");

    // The copy, started from the file manager (no deployment named), removes
    // the player's folder, itself with it, and the Flash folder.
    QProcess copy;
    QProcessEnvironment env = s.Environment();
    env.remove(QStringLiteral("ZORVAN_DEPLOYMENT_FILE"));
    copy.setProcessEnvironment(env);
    copy.start(Copy(s), {QStringLiteral("-silent")});
    QVERIFY(copy.waitForFinished(kTimeout));
    QCOMPARE(copy.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(Copy(s)));
    QVERIFY(s.Trashed().contains(s.data() + QStringLiteral("/Zorvan Video Player")));
    QVERIFY(!QFileInfo::exists(ours));
    QVERIFY(s.Trashed().contains(ours));
    QCOMPARE(ReadFile(default_host + QStringLiteral("/keep")), QByteArray("another deployment's"));
  }

  // Whatever is there already stays as it is.
  void ExistingEntryStays_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("older copy") << "file";
    QTest::newRow("folder") << "folder";
    QTest::newRow("broken link") << "link";
  }
  void ExistingEntryStays() {
    QFETCH(QString, kind);
    Scratch s;
    QVERIFY(s.IsValid());
    if (kind == QLatin1String("file")) WriteFile(Copy(s), "older version");
    if (kind == QLatin1String("folder")) WriteFile(Copy(s) + QStringLiteral("/inside"), "x");
    if (kind == QLatin1String("link")) {
      QVERIFY(QDir().mkpath(QFileInfo(Copy(s)).path()));
      QVERIFY(QFile::link(s.root() + QStringLiteral("/nowhere"), Copy(s)));
    }
    QVERIFY(!s.WriteLoopbackDeployment().isEmpty());
    const auto before = Manifest(s.root());
    QVERIFY(StartPlayer(s, QStringLiteral("-install")));
    // "-install" also records itself in the Flash settings object, and the
    // deployment in use goes beside the copy (FirstStartCopies).
    QCOMPARE(Manifest(s.root(), {QStringLiteral("home/.config"), QStringLiteral("home/.cache"),
                                  QStringLiteral("home/.macromedia"), QStringLiteral("runtime"),
                                  QStringLiteral("home/.local/share/Zorvan Video Player/deployment.ini")}),
             before);
  }

  // This test program has no uninstaller beside it: the folder is made and
  // nothing is copied.
  void NoUninstallerBesideTheProgram() {
    Scratch s;
    QVERIFY(s.IsValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(s.data()));
    QVERIFY(!QFileInfo::exists(UninstallerExecutablePath()));
    InstallUninstaller();
    qputenv("XDG_DATA_HOME", saved);
    QVERIFY(QFileInfo(s.data() + QStringLiteral("/Zorvan Video Player")).isDir());
    QVERIFY(QDir(s.data() + QStringLiteral("/Zorvan Video Player")).isEmpty(QDir::AllEntries | QDir::Hidden |
                                                                              QDir::NoDotAndDotDot));
  }

  void PathsOfTheApplicationFolder() {
    QCOMPARE(UninstallerExecutablePath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/uninstall-zorvan-video-player"));
    QCOMPARE(ApplicationFolderPath(), QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/..")));
  }
};

QTEST_GUILESS_MAIN(InstallUninstallerTest)
#include "test_install_uninstaller.moc"
