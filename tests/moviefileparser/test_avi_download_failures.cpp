// Downloads that fail for good, against the local video service scripted to
// behave like the servers and proxies that make them fail: each ends at once
// with its own message, and nothing is asked for after it.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include <memory>

#include "common/proxy_provider_interface.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviereader.h"
#include "tests/support/run_program.h"
#include "tests/support/test_service_client.h"
#include "tests/support/wait.h"
#include "tests/moviefileparser/video_service_movie.h"

namespace {

constexpr int kWait = 20000;  // ms: bound of every wait; a failure that is not acted on takes 30 s

QString Encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The proxy of every request while it is installed; none while its port is 0.
class TestProxy : public ProxyProviderInterface {
 public:
  bool GetProxyForUrl(const QString&, DownloadProxy* proxy) override {
    if (port == 0) return false;
    proxy->host = QStringLiteral("127.0.0.1");
    proxy->port = port;
    proxy->user = user;
    proxy->password = password;
    return true;
  }
  int port = 0;
  QString user;
  QString password;
};

// A tmpfs of `kb` KB mounted on `dir` for as long as the object lives: a
// disk that a download can fill. Needs root, as the tests run in CI.
class ScratchFileSystem {
 public:
  ScratchFileSystem(const QString& dir, qint64 kb) : dir_(dir) {
    mounted_ = Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                             QStringLiteral("size=%1k,mode=0700").arg(kb), QStringLiteral("tmpfs"), dir});
  }
  ~ScratchFileSystem() {
    if (mounted_) Run(QStringLiteral("umount"), {QStringLiteral("-l"), dir_});
  }
  bool mounted() const { return mounted_; }

 private:
  QString dir_;
  bool mounted_ = false;
};

// Bytes a file takes on its file system (holes take none).
qint64 AllocatedBytes(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return static_cast<qint64>(st.st_blocks) * 512;
}

}  // namespace

class TestAviDownloadFailures : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    SetProxyProvider(&proxy_);
    QVERIFY2(service_.StartVideoService(), qPrintable(service_.error()));
    // The test CA is the only trust anchor.
    qputenv("ZORVAN_RESOURCES_DIR", service_.Dir().toUtf8());
    url_ = service_.Url(QStringLiteral("http"), QStringLiteral("/videodownload?docid=1"));

    // About 4 MB, so that a download fills a small disk long before its end.
    whole_ = dir_.filePath(QStringLiteral("whole.kqn"));
    QVERIFY(RunFixtureMaker({"make", whole_, "--seconds", "10", "--size", "480x360", "--gop", "12", "--qscale",
                             "2", "--meta", "url=" + url_}));
    partial_ = dir_.filePath(QStringLiteral("partial.kqn"));
    QVERIFY(RunFixtureMaker({"partial", "--keep", "0-1000", whole_, partial_}));
    QVERIFY(service_.Post("/_video/movie", QJsonObject{{"docid", "1"}, {"path", whole_}}));
    original_ = ReadAll(whole_);
    AVIFile whole(whole_);
    QCOMPARE(whole.Initialize(), int(MovieFile::OK));
    movi_ = whole.movi_position();
  }

  void cleanupTestCase() { SetProxyProvider(nullptr); }

  void init() {
    proxy_ = TestProxy();
    QVERIFY(ServeOnly(&service_, whole_));
  }

  // A response that fails on our side ends at once: the servers below keep
  // the connection open for 30 s after their first bytes.
  void failedResponseEndsAtOnce_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("folder");  // of the movie; may not exist
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("headers that do not parse")
        << service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/5000000?stall_after=20000&stall_s=30"))
        << dir_.path() << int(MovieFile::INVALID_DATA) << "The file's riff header is corrupt.";
    QTest::newRow("set-up refused: no folder for the movie")
        << url_ << dir_.filePath(QStringLiteral("gone")) << int(MovieFile::IO_ERROR)
        << "Could not copy temp file to final location.";
  }
  void failedResponseEndsAtOnce() {
    QFETCH(QString, url);
    QFETCH(QString, folder);
    QFETCH(int, result);
    QFETCH(QString, message);
    QVERIFY(service_.Post("/_video/faults",
                          QJsonObject{{"faults", QJsonArray{QJsonObject{{"stall_after", int(movi_) + 20000},
                                                                        {"stall_s", 30}}}}}));
    AVIFile file(url, folder + QStringLiteral("/m.kqn"));
    file.SetRetryDelays(10, 10);
    QCOMPARE(file.InitializeWithTimeout(kWait), result);
    QCOMPARE(file.GetErrorMessage(), message);
    QCOMPARE(file.retry_count(), 0);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/m.kqn")));
    QTest::qWait(200);
    QCOMPARE(Requests().size(), 1);
  }

  // Failures that asking again cannot mend end the download with their own
  // message, and nothing is asked for after them.
  void unfixableFailureEndsTheDownload_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy_user");  // through the proxy that wants credentials, unless null
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    const QString http_movie = url_;
    const QString https_movie = service_.Url(QStringLiteral("https"), QStringLiteral("/videodownload?docid=1"));
    const QString direct;
    QTest::newRow("redirect loop") << service_.Url(QStringLiteral("http"), QStringLiteral("/loop")) << direct
                                   << int(MovieFile::SERVER_ERROR)
                                   << "Could not download the video: Too many redirects.";
    QTest::newRow("HTTPS redirected to HTTP")
        << service_.Url(QStringLiteral("https"), QStringLiteral("/redirect/302?to=") + Encoded(http_movie)) << direct
        << int(MovieFile::SERVER_ERROR) << "Could not download the video: Redirect from HTTPS to HTTP refused.";
    QTest::newRow("certificate for another host")
        << service_.Url(QStringLiteral("https_wrong_host"), QStringLiteral("/videodownload?docid=1")) << direct
        << int(MovieFile::SERVER_NOT_VERIFIED) << "Could not verify the identity of the server.";
    QTest::newRow("certificate from an unknown authority")
        << service_.Url(QStringLiteral("https_untrusted"), QStringLiteral("/videodownload?docid=1")) << direct
        << int(MovieFile::SERVER_NOT_VERIFIED) << "Could not verify the identity of the server.";
    const QString proxy_refused =
        QStringLiteral("The proxy server refused the user name and password in the proxy settings.");
    QTest::newRow("proxy wants credentials") << http_movie << "" << int(MovieFile::SERVER_ERROR) << proxy_refused;
    QTest::newRow("proxy refuses the password")
        << http_movie << "proxyuser" << int(MovieFile::SERVER_ERROR) << proxy_refused;
    QTest::newRow("proxy tunnel wants credentials")
        << https_movie << "" << int(MovieFile::SERVER_ERROR) << proxy_refused;
    QTest::newRow("proxy tunnel refuses the password")
        << https_movie << "proxyuser" << int(MovieFile::SERVER_ERROR) << proxy_refused;
  }
  void unfixableFailureEndsTheDownload() {
    QFETCH(QString, url);
    QFETCH(QString, proxy_user);
    QFETCH(int, result);
    QFETCH(QString, message);
    QVERIFY(service_.Override(QStringLiteral("/loop"), 302, "", {{"Location", "/loop"}}));
    if (!proxy_user.isNull()) {
      proxy_.port = service_.Port(QStringLiteral("proxy_auth"));
      proxy_.user = proxy_user;
      proxy_.password = QStringLiteral("wrong");
    }
    QTemporaryDir videos;
    AVIFile file(url, videos.filePath(QStringLiteral("m.kqn")));
    file.SetRetryDelays(10, 10);
    QCOMPARE(file.InitializeWithTimeout(kWait), result);
    QCOMPARE(file.GetErrorMessage(), message);
    QCOMPARE(file.retry_count(), 0);
    const int requests = Requests().size();
    const int proxy_requests = service_.ProxyRequests().size();
    QTest::qWait(200);
    QCOMPARE(Requests().size(), requests);
    QCOMPARE(service_.ProxyRequests().size(), proxy_requests);
    if (!proxy_user.isNull()) {
      QVERIFY(proxy_requests > 0);
      QCOMPARE(requests, 0);
    }
  }

  // The proxy's own answers. A refusal of the HTTPS tunnel (401, 403, 407)
  // is the proxy's word on the credentials: the download ends at once with
  // the proxy's message, and asks nothing more, of the proxy or the server,
  // for 30 s of the retry schedule (its delays run at a hundredth here). A
  // plain request's 401 may be the server's and keeps its own message. A
  // proxy that fails otherwise is retried like any connection that fails.
  void proxyAnswers_data() {
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");  // null: retried, no message
    const QString refused =
        QStringLiteral("The proxy server refused the user name and password in the proxy settings.");
    QTest::newRow("CONNECT 401") << "https" << "CONNECT" << 401 << refused;
    QTest::newRow("CONNECT 403") << "https" << "CONNECT" << 403 << refused;
    QTest::newRow("CONNECT 407 without a challenge") << "https" << "CONNECT" << 407 << refused;
    QTest::newRow("plain 401") << "http" << "plain" << 401
                               << "An error occured while downloading the video: 401 Unauthorized";
    QTest::newRow("CONNECT 502") << "https" << "CONNECT" << 502 << QString();
  }
  void proxyAnswers() {
    QFETCH(QString, listener);
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(QString, message);
    QVERIFY(service_.ProxyAnswer(method, status, "no"));
    proxy_.port = service_.Port(QStringLiteral("proxy"));
    proxy_.user = QStringLiteral("proxyuser");
    proxy_.password = QStringLiteral("wrong");
    QTemporaryDir videos;
    AVIFile file(service_.Url(listener, QStringLiteral("/videodownload?docid=1")), videos.filePath("m.kqn"));
    file.SetRetryDelays(10, 3000);  // ms: the schedule of 1000 and 300000 ms, a hundred times faster
    if (message.isNull()) {
      QCOMPARE(file.Initialize(), int(MovieFile::DATA_NOT_READY));
      QVERIFY(WaitFor([&] { return file.retry_count() >= 3; }, kWait));
      QCOMPARE(file.download_error(), 0);
      return;
    }
    QCOMPARE(file.InitializeWithTimeout(kWait), int(MovieFile::SERVER_ERROR));
    QCOMPARE(file.GetErrorMessage(), message);
    QCOMPARE(file.retry_count(), 0);
    const int proxy_requests = service_.ProxyRequests().size();
    QVERIFY(proxy_requests > 0);
    QTest::qWait(300);  // 30 s of the real schedule
    QCOMPARE(service_.ProxyRequests().size(), proxy_requests);
    QCOMPARE(Requests().size(), 0);
    QCOMPARE(file.retry_count(), 0);
  }

  // A movie whose file goes while it downloads (its folder is removed, or
  // the file itself) would arrive whole into nothing: the download ends with
  // the write failure instead, and asks nothing more for 30 s of the retry
  // schedule (its delays run at a hundredth here).
  void fileGoneEndsTheDownload_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder removed") << true;
    QTest::newRow("file deleted") << false;
  }
  void fileGoneEndsTheDownload() {
    QFETCH(bool, folder);
    // A slow link, so that the download is still running when the file goes.
    QVERIFY(service_.Post("/_video/movie", QJsonObject{{"docid", "1"}, {"path", whole_}, {"trickle_bps", 400000}}));
    QTemporaryDir videos;
    const QString movie_folder = videos.filePath(QStringLiteral("Movies"));
    QVERIFY(QDir().mkpath(movie_folder));
    const QString path = movie_folder + QStringLiteral("/m.kqn");
    AVIFile file(url_, path);
    file.SetRetryDelays(10, 3000);  // ms: the schedule of 1000 and 300000 ms, a hundred times faster
    QCOMPARE(file.InitializeWithTimeout(kWait), int(MovieFile::OK));
    QVERIFY(QFile::exists(path));
    QVERIFY(folder ? QDir(movie_folder).removeRecursively() : QFile::remove(path));
    QVERIFY(WaitFor([&] { return file.download_error() != 0; }, kWait));
    QCOMPARE(file.download_error(), int(MovieFile::IO_ERROR));
    const QString message =
        QStringLiteral("Could not save downloaded video to the hard disk. (No such file or directory)");
    QCOMPARE(file.download_error_message(), message);
    QCOMPARE(file.GetDownloadFailure(), message);
    QVERIFY(!file.IsComplete());
    QCOMPARE(file.retry_count(), 0);
    QTest::qWait(300);  // 30 s of the real schedule
    QCOMPARE(Requests().size(), 1);
    QCOMPARE(file.retry_count(), 0);
    QVERIFY(!QFile::exists(path));
  }

  // A disk that fills up while a partly downloaded movie fetches the rest:
  // the download ends with the disk's error, asks for nothing more (not even
  // for a seek), and what was on disk before is intact.
  void diskFullEndsTheDownload() {
    // A copy with holes where nothing was downloaded takes what is kept.
    const QString sparse = dir_.filePath(QStringLiteral("sparse.kqn"));
    QVERIFY(Run(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), partial_, sparse}));
    const qint64 kept = AllocatedBytes(sparse);
    QVERIFY(kept > 0 && kept < original_.size() / 4);
    QTemporaryDir mount_point;
    ScratchFileSystem disk(mount_point.path(), (kept + 1024 * 1024) / 1024);
    QVERIFY2(disk.mounted(), "a tmpfs could not be mounted (the test runs as root)");
    const QString path = mount_point.filePath(QStringLiteral("m.kqn"));
    QVERIFY(Run(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), partial_, path}));
    const QByteArray before = ReadAll(path);
    {
      AVIFile file(path);
      file.SetServiceDomain(QStringLiteral("127.0.0.1"));
      file.SetRetryDelays(10, 10);
      QCOMPARE(file.Initialize(), int(MovieFile::OK));
      QVERIFY(file.range_requests_possible());
      QVERIFY(file.GetDownloadFailure().isNull());
      std::unique_ptr<MovieReader> reader(file.CreateReader());
      // A seek into the part on disk asks for the rest.
      QCOMPARE(reader->Seek(0), int(MovieFile::OK));
      QVERIFY2(WaitFor([&] { return file.download_error() != 0; }, kWait), qPrintable(Requests().join(' ')));
      QCOMPARE(file.download_error(), int(MovieFile::IO_ERROR));
      const QString message = file.download_error_message();
      QVERIFY2(message == QStringLiteral("Could not save downloaded video to the hard disk. (No space left on device)"),
               qPrintable(message));
      QCOMPARE(file.GetDownloadFailure(), message);
      QCOMPARE(file.retry_count(), 0);
      // Nothing more is asked for: not a retry, not the part a seek wants.
      QCOMPARE(reader->Seek(8000), int(MovieFile::DATA_NOT_READY));
      QTest::qWait(200);
      QCOMPARE(Requests().size(), 1);
    }

    // Every chunk the file's index holds as downloaded is the original's,
    // and the part that was there before still is.
    AVIFile again(path);
    QCOMPARE(again.Initialize(), int(MovieFile::OK));
    const QByteArray after = ReadAll(path);
    int present = 0;
    for (const QVector<IndexEntry>& entries : {again.VideoIndexEntries(), again.AudioIndexEntries()}) {
      for (const IndexEntry& e : entries) {
        if (e.flags & kNotDownloadedFlag) continue;
        const qint64 at = again.movi_position() + 8 + e.offset;
        QVERIFY(after.mid(at, 8 + e.size) == original_.mid(at, 8 + e.size));
        ++present;
      }
    }
    QVERIFY(present > 0);
    QVERIFY(after.left(movi_ + 12) == before.left(movi_ + 12));
    const QList<quint32> parts = again.GetSegmentBoundaries();
    QVERIFY(parts.size() >= 2 && parts.at(0) == 0 && parts.at(1) >= 1000);
  }

 private:
  // Paths of the requests the service has seen, oldest first, without the
  // test's own control requests.
  QStringList Requests() const {
    QStringList paths;
    for (const QJsonValue& r : service_.Requests()) {
      const QString path = r.toObject().value("path").toString();
      if (!path.startsWith(QLatin1String("/_video/"))) paths << path;
    }
    return paths;
  }

  QTemporaryDir dir_;
  TestProxy proxy_;
  TestServiceClient service_;
  QString url_;
  QString whole_;
  QString partial_;
  QByteArray original_;
  qint64 movi_ = 0;
};

QTEST_GUILESS_MAIN(TestAviDownloadFailures)
#include "test_avi_download_failures.moc"
