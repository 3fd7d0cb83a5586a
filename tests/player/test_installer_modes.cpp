// "-install" and "-uninstall" run from installers, often without a display:
// the real player must end with 0 and show nothing, without any display, and
// record the installation state in the Flash settings object of the user.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "player/flash_shared_object.h"

namespace {

using Fields = QMap<QString, QVariant>;

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class InstallerModesTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir deployment_dir_;

 private slots:
  void initTestCase() {
    QVERIFY(deployment_dir_.isValid());
    QFile ini(deployment_dir_.filePath(QStringLiteral("deployment.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("webHost = web.zorvan.test\n");
  }

  void EndsWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("file_before");  // a settings object with another field exists
    QTest::addColumn<QVariant>("installed");  // "isInstalled" afterwards; invalid: absent
    const QVariant yes = QStringLiteral("true");
    QTest::newRow("install") << QStringList{"-install"} << true << yes;
    QTest::newRow("install, first time") << QStringList{"-install"} << false << yes;
    QTest::newRow("uninstall") << QStringList{"-uninstall"} << true << QVariant();
    QTest::newRow("both") << QStringList{"-uninstall", "-install"} << true << QVariant();
    QTest::newRow("with a file and other options") << QStringList{"-noaudio", "a.kqn", "-install"} << true
                                                   << yes;
  }
  void EndsWithoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(bool, file_before);
    QFETCH(QVariant, installed);
    QTemporaryDir runtime;
    QTemporaryDir home;
    const QString data_dir = home.path() + QStringLiteral("/.macromedia/Flash_Player/#SharedObjects") +
                             QStringLiteral("/abcd1234/web.zorvan.test/datastore.swf");
    const QString sol = data_dir + QStringLiteral("/videoPlayerSettings.sol");
    if (file_before) {
      QVERIFY(QDir().mkpath(data_dir));
      QFile file(sol);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(FlashSharedObject::Serialize(
          {{QStringLiteral("isInstalled"), QStringLiteral("no")}, {QStringLiteral("other"), 2.0}}));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Building a GUI here would abort: there is no X server to reach.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("ZORVAN_DEPLOYMENT_FILE"), deployment_dir_.filePath(QStringLiteral("deployment.ini")));
    QProcess player;
    player.setProcessEnvironment(env);
    player.start(qEnvironmentVariable("ZORVAN_BUILD_DIR") + QStringLiteral("/bin/zorvan-video-player"), args);
    QVERIFY(player.waitForFinished(30000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    // The first time, the settings object's one trace says it was not there.
    QCOMPARE(player.readAllStandardError(), file_before ? QByteArray() : QByteArray("swf file not found\n"));
    QCOMPARE(player.readAllStandardOutput(), QByteArray());
    QCOMPARE(player.exitCode(), 0);
    // No open-documents socket: the installer modes take no files.
    QVERIFY(QDir(runtime.path()).isEmpty());

    // A first start makes the Flash Player's per-user folder of its own.
    const QString written = file_before ? sol
                                        : home.path() + QStringLiteral("/.macromedia/Flash_Player/#SharedObjects") +
                                              QStringLiteral("/KQM00001/web.zorvan.test/datastore.swf/") +
                                              QStringLiteral("videoPlayerSettings.sol");
    Fields fields;
    QString error;
    QVERIFY2(FlashSharedObject::Parse(ReadFile(written), &fields, &error), qPrintable(error));
    QCOMPARE(fields.value(QStringLiteral("isInstalled")), installed);
    if (file_before) QCOMPARE(fields.value(QStringLiteral("other")), QVariant(2.0));
  }
};

QTEST_GUILESS_MAIN(InstallerModesTest)
#include "test_installer_modes.moc"
