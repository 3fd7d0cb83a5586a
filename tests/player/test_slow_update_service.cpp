// Starts of the real player that end at once, against an update service that
// never answers or trickles its answer a byte at a time (the request's own
// timeout restarts with every byte, so it never fires):
//   - a start that hands its files to the running player makes no update
//     check and ends with 0, printing nothing;
//   - "-install" gives its check up after a bounded wait and ends as usual.
// This process plays the running player's end of the open-documents channel.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/document_channel.h"
#include "tests/support/loopback_deployment.h"
#include "tests/support/test_service_client.h"

namespace {

QString BuildDir() { return qEnvironmentVariable("ZORVAN_BUILD_DIR", QStringLiteral(ZORVAN_BUILD_DIR)); }

}  // namespace

class SlowUpdateServiceTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TestServiceClient service_;
  platform::DocumentChannel* channel_ = nullptr;

  int Checks() const { return service_.RequestsTo(QStringLiteral("/updatecheck_mac")).size(); }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY2(service_.StartUpdateService(), qPrintable(service_.error()));
    // The web host, where the update check goes, is the local service.
    QVERIFY(loopback_deployment::Write(
        dir_.filePath(QStringLiteral("deployment.ini")),
        {{QStringLiteral("webHost"), loopback_deployment::Loopback(service_.Port(QStringLiteral("http")))}}));
    // The running player's channel, in a runtime folder of this test's.
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("runtime"))));
    QVERIFY(QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("runtime"))));
    channel_ = new platform::DocumentChannel(this);
    QVERIFY(channel_->Listen());
  }

  void EndsWhateverTheUpdateServiceDoes_data() {
    QTest::addColumn<QString>("script");    // "silent" or "trickle"
    QTest::addColumn<QStringList>("args");  // a file: handed over; else "-install"
    const QStringList file{QStringLiteral("movie.kqn")};
    const QStringList install{QStringLiteral("-install")};
    QTest::newRow("handed over, silent service") << "silent" << file;
    QTest::newRow("handed over, trickling service") << "trickle" << file;
    QTest::newRow("-install, trickling service") << "trickle" << install;
  }
  void EndsWhateverTheUpdateServiceDoes() {
    QFETCH(QString, script);
    QFETCH(QStringList, args);
    const bool hand_over = !args.contains(QStringLiteral("-install"));
    // A reply that would take ten minutes at a byte a second.
    QJsonObject check{{QStringLiteral("body"), QString(600, QLatin1Char('x'))}};
    if (script == QLatin1String("silent")) check.insert(QStringLiteral("silent_s"), 600);
    if (script == QLatin1String("trickle")) check.insert(QStringLiteral("trickle_ms"), 1000);
    QVERIFY(service_.Post(QStringLiteral("/_update/check"), check));
    service_.ClearLogs();

    QTemporaryDir home;
    QTemporaryDir cwd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("ZORVAN_DEPLOYMENT_FILE"), dir_.filePath(QStringLiteral("deployment.ini")));
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) env.remove(QLatin1String(name));
    QSignalSpy received(channel_, &platform::DocumentChannel::DocumentsReceived);
    QProcess player;
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(cwd.path());
    player.start(BuildDir() + QStringLiteral("/bin/zorvan-video-player"), args);
    QVERIFY(player.waitForStarted(120000));
    // This event loop answers the hand-over, so no blocking wait. The bound
    // only ends a start that hangs: the bounded wait of "-install" is 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 120000);
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    QCOMPARE(player.readAllStandardOutput(), QByteArray());
    if (hand_over) {
      QCOMPARE(player.readAllStandardError(), QByteArray());
      QCOMPARE(received.size(), 1);
      QCOMPARE(received[0][0].toStringList(), QStringList{cwd.filePath(QStringLiteral("movie.kqn"))});
      // The running player made the check of this session.
      QCOMPARE(Checks(), 0);
    } else {
      // A first start's one trace: the Flash settings object was not there.
      QCOMPARE(player.readAllStandardError(), QByteArray("swf file not found\n"));
      QCOMPARE(received.size(), 0);
      QCOMPARE(Checks(), 1);
    }
  }
};

QTEST_GUILESS_MAIN(SlowUpdateServiceTest)
#include "test_slow_update_service.moc"
