// The first start after an install: the service's web site has left a
// pointer file's URL in the Flash settings object. The real application
// object runs in a child process of this test with a scratch home folder
// (one per case, since the object is read once per start) and reports on its
// standard output what the user would see: the movie playing with its title,
// or an alert. The video service is the local test service.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/alerts.h"
#include "player/event_controller.h"
#include "player/flash_shared_object.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "tests/support/run_program.h"
#include "tests/support/test_service_client.h"

namespace {

using Fields = QMap<QString, QVariant>;

constexpr char kChildFlag[] = "--fetch-on-install-player";

// The child: the application object with alerts and the play state printed.
// It ends after the first alert, once the movie plays, or after 90 s.
int RunChild(int argc, char** argv) {
  platform::SetAlertFunction([](platform::AlertKind kind, const QString&, const QString& message) {
    const char* name = kind == platform::AlertKind::kCaution ? "caution" : "other";
    std::printf("alert %s %s\n", name, qPrintable(message));
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  MainApp app(argc, argv);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&app] {
    if (app.GetEventController()->play_state() != kStatePlaying) return;
    std::printf("playing %s\n", qPrintable(app.GetMainWindow()->windowTitle()));
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  poll.start(50);
  QTimer::singleShot(90000, &app, [] {
    std::printf("timeout\n");
    std::fflush(stdout);
    QCoreApplication::exit(1);
  });
  return app.exec();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class FetchOnInstallTest : public QObject {
  Q_OBJECT

 private:
  TestServiceClient service_;
  QTemporaryDir fixtures_;
  QString movie_;  // title "Command line movie"

  int RequestsFor(const QString& path) {
    int n = 0;
    for (const auto& value : service_.Requests()) {
      if (value.toObject().value(QStringLiteral("path")).toString().startsWith(path)) ++n;
    }
    return n;
  }

 private slots:
  void initTestCase() {
    QVERIFY(fixtures_.isValid());
    // The service domain is 127.0.0.1 from here on, for this process and its
    // children.
    QVERIFY2(service_.StartVideoService(), qPrintable(service_.error()));
    movie_ = fixtures_.filePath(QStringLiteral("movie.kqn"));
    QVERIFY(RunFixtureMaker({QStringLiteral("make"), movie_, QStringLiteral("--seconds"), QStringLiteral("3"),
                             QStringLiteral("--meta"), QStringLiteral("title=Command line movie")}));
    QVERIFY(service_.Post(QStringLiteral("/_video/movie"),
                          QJsonObject{{"docid", "7"}, {"path", movie_}}));
    const QByteArray pointer = "kqm_version:1\ntitle:Fetched movie\ndocid:7\nurl:" +
                               service_.Url(QStringLiteral("http"), QStringLiteral("/videodownload?docid=7")).toUtf8() +
                               "\n";
    QVERIFY(service_.Override(QStringLiteral("/install/movie.kqm"), 200, pointer));
  }

  void init() { service_.ClearLogs(); }

  void FirstStart_data() {
    QTest::addColumn<QString>("url");          // left by the web site; "" none
    QTest::addColumn<bool>("damaged");         // the settings file cannot be read whole
    QTest::addColumn<bool>("file_argument");   // the movie is named on the command line
    QTest::addColumn<QString>("outcome");      // the child's report
    QTest::addColumn<int>("pointer_requests");

    const QString pointer = QStringLiteral("http:/install/movie.kqm");  // on the http listener
    QTest::newRow("downloads, opens and plays") << pointer << false << false << "playing Fetched movie" << 1;
    QTest::newRow("a file on the command line wins")
        << pointer << false << true << "playing Command line movie" << 0;
    const QString refused = QStringLiteral(
        "alert caution The movie left for the player by the web site is not on the video service, so it was not "
        "downloaded.");
    // A live server, but "localhost" is not the service domain 127.0.0.1.
    QTest::newRow("another host") << QStringLiteral("localhost:/install/movie.kqm") << false << false << refused << 0;
    QTest::newRow("not http") << QStringLiteral("file:///etc/hostname") << false << false << refused << 0;
    QTest::newRow("the service answers 404")
        << QStringLiteral("http:/bytes/0?status=404") << false << false
        << "alert caution A server error occured: 404 Not Found" << 0;
    QTest::newRow("damaged settings are neither used nor rewritten")
        << pointer << true << true << "playing Command line movie" << 0;
  }
  void FirstStart() {
    QFETCH(QString, url);
    QFETCH(bool, damaged);
    QFETCH(bool, file_argument);
    QFETCH(QString, outcome);
    QFETCH(int, pointer_requests);

    if (url.startsWith(QLatin1String("http:/"))) {
      url = service_.Url(QStringLiteral("http"), url.mid(5));
    } else if (url.startsWith(QLatin1String("localhost:/"))) {
      url = QStringLiteral("http://localhost:%1%2").arg(service_.Port(QStringLiteral("http"))).arg(url.mid(10));
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("tmp")));
    // The web site's settings object, in the folder the player will look in.
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    QDir store;
    const bool found = FlashSharedObject::FindStorageDirectory(&store);
    qputenv("HOME", old_home);
    QVERIFY(found);
    const QString sol = store.filePath(QStringLiteral("videoPlayerSettings.sol"));
    QByteArray settings = FlashSharedObject::Serialize(
        {{QStringLiteral("fetchOnInstallUrl"), url}, {QStringLiteral("siteField"), 1.0}});
    if (damaged) settings.append('\0');  // one byte more than its length says
    {
      QFile file(sol);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(settings), settings.size());
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{QString::fromLatin1(kChildFlag)};
    if (file_argument) args << movie_;
    child.start(QCoreApplication::applicationFilePath(), args);
    QVERIFY(child.waitForFinished(120000));
    const QByteArray err = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, err.right(3000).constData());
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), outcome);
    QCOMPARE(RequestsFor(QStringLiteral("/install/")), pointer_requests);

    if (damaged) {
      QCOMPARE(ReadFile(sol), settings);
    } else {
      // The URL is used once; the player is recorded as installed; the
      // site's other fields are kept.
      Fields fields;
      QString error;
      QVERIFY2(FlashSharedObject::Parse(ReadFile(sol), &fields, &error), qPrintable(error));
      QCOMPARE(fields, (Fields{{QStringLiteral("isInstalled"), QStringLiteral("true")},
                               {QStringLiteral("siteField"), 1.0}}));
    }
    // The temporary pointer file went with the application.
    QCOMPARE(QDir(home.filePath(QStringLiteral("tmp"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
  }
};

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) {
    // The flag is this test's, not the player's.
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    argv[--argc] = nullptr;
    return RunChild(argc, argv);
  }
  QCoreApplication app(argc, argv);
  FetchOnInstallTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_fetch_on_install.moc"
