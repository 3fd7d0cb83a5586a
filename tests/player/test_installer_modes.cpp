// "-install" and "-uninstall" run from installers, often without a display:
// the real player must end with 0 and show nothing, without any display.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class InstallerModesTest : public QObject {
  Q_OBJECT

 private slots:
  void EndsWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("install") << QStringList{"-install"};
    QTest::newRow("uninstall") << QStringList{"-uninstall"};
    QTest::newRow("both") << QStringList{"-uninstall", "-install"};
    QTest::newRow("with a file and other options") << QStringList{"-noaudio", "a.kqn", "-install"};
  }
  void EndsWithoutDisplay() {
    QFETCH(QStringList, args);
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Building a GUI here would abort: there is no X server to reach.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess player;
    player.setProcessEnvironment(env);
    player.start(qEnvironmentVariable("ZORVAN_BUILD_DIR") + QStringLiteral("/bin/zorvan-video-player"), args);
    QVERIFY(player.waitForFinished(30000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.readAllStandardError(), QByteArray());
    QCOMPARE(player.readAllStandardOutput(), QByteArray());
    QCOMPARE(player.exitCode(), 0);
    // No open-documents socket: the installer modes take no files.
    QVERIFY(QDir(runtime.path()).isEmpty());
  }
};

QTEST_GUILESS_MAIN(InstallerModesTest)
#include "test_installer_modes.moc"
