// "-install" and "-uninstall" run from installers, often without a display:
// the real player must end with 0 and show nothing, without any display,
// record the installation state in the Flash settings object of the user, and
// make the update check once, as every start does, through the proxy of the
// player's settings when one is set.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "player/flash_shared_object.h"
#include "tests/support/loopback_deployment.h"
#include "tests/support/test_service_client.h"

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
  TestServiceClient service_;

  // Paths of the requests that reached the update check, from `records`.
  static QStringList Checks(const QJsonArray& records, const char* key) {
    QStringList paths;
    for (const auto& record : records) {
      const QString path = QUrl(record.toObject().value(QLatin1String(key)).toString()).path();
      if (path == QStringLiteral("/updatecheck_mac")) paths << path;
    }
    return paths;
  }

 private slots:
  void initTestCase() {
    QVERIFY(deployment_dir_.isValid());
    QVERIFY2(service_.StartUpdateService(), qPrintable(service_.error()));
    // The web host is the update service's: the check goes there.
    QVERIFY(loopback_deployment::Write(
        deployment_dir_.filePath(QStringLiteral("deployment.ini")),
        {{QStringLiteral("webHost"), loopback_deployment::Loopback(service_.Port(QStringLiteral("http")))}}));
  }

  void EndsWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("file_before");  // a settings object with another field exists
    QTest::addColumn<QVariant>("installed");  // "isInstalled" afterwards; invalid: absent
    QTest::addColumn<bool>("proxy");  // the player's settings name the local proxy
    const QVariant yes = QStringLiteral("true");
    QTest::newRow("install") << QStringList{"-install"} << true << yes << false;
    QTest::newRow("install, first time") << QStringList{"-install"} << false << yes << false;
    QTest::newRow("uninstall") << QStringList{"-uninstall"} << true << QVariant() << false;
    QTest::newRow("both") << QStringList{"-uninstall", "-install"} << true << QVariant() << false;
    QTest::newRow("with a file and other options") << QStringList{"-noaudio", "a.kqn", "-install"} << true
                                                   << yes << false;
    QTest::newRow("install behind a manual proxy") << QStringList{"-install"} << true << yes << true;
  }
  void EndsWithoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(bool, file_before);
    QFETCH(QVariant, installed);
    QFETCH(bool, proxy);
    QTemporaryDir runtime;
    QTemporaryDir home;
    const QString data_dir = home.path() + QStringLiteral("/.macromedia/Flash_Player/#SharedObjects") +
                             QStringLiteral("/abcd1234/127.0.0.1/datastore.swf");
    const QString sol = data_dir + QStringLiteral("/videoPlayerSettings.sol");
    if (file_before) {
      QVERIFY(QDir().mkpath(data_dir));
      QFile file(sol);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(FlashSharedObject::Serialize(
          {{QStringLiteral("isInstalled"), QStringLiteral("no")}, {QStringLiteral("other"), 2.0}}));
    }

    if (proxy) {
      // A manual HTTP proxy, as the settings dialog saves it.
      QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config/Zorvan"))));
      QFile conf(home.filePath(QStringLiteral(".config/Zorvan/Zorvan Video Player.conf")));
      QVERIFY(conf.open(QIODevice::WriteOnly));
      conf.write(QStringLiteral("[General]\nproxyAutoDetect=false\nproxyHost=127.0.0.1\nproxyPort=%1\n")
                     .arg(service_.Port(QStringLiteral("proxy")))
                     .toUtf8());
    }
    service_.ClearLogs();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Building a GUI here would abort: there is no X server to reach.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
      env.remove(QLatin1String(name));
    }
    env.insert(QStringLiteral("ZORVAN_DEPLOYMENT_FILE"), deployment_dir_.filePath(QStringLiteral("deployment.ini")));
    QProcess player;
    player.setProcessEnvironment(env);
    player.start(qEnvironmentVariable("ZORVAN_BUILD_DIR") + QStringLiteral("/bin/zorvan-video-player"), args);
    QVERIFY(player.waitForFinished(120000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    // The first time, the settings object's one trace says it was not there.
    QCOMPARE(player.readAllStandardError(), file_before ? QByteArray() : QByteArray("swf file not found\n"));
    QCOMPARE(player.readAllStandardOutput(), QByteArray());
    QCOMPARE(player.exitCode(), 0);
    // No open-documents socket: the installer modes take no files.
    QVERIFY(QDir(runtime.path()).isEmpty());

    // One update check, through the proxy when one is set.
    QCOMPARE(Checks(service_.Requests(), "path").size(), 1);
    QCOMPARE(Checks(service_.ProxyRequests(), "target").size(), proxy ? 1 : 0);

    // A first start makes the Flash Player's per-user folder of its own.
    const QString written = file_before ? sol
                                        : home.path() + QStringLiteral("/.macromedia/Flash_Player/#SharedObjects") +
                                              QStringLiteral("/KQM00001/127.0.0.1/datastore.swf/") +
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
