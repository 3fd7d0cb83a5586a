// FileDownloader against the local test service: what lands in the file and
// which text DownloadFinished carries, for answers with and without a body,
// TLS that does not verify, a timeout, a folder that cannot take the file, a
// write that fails half-way, and a proxy of the downloader's own.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "common/file_downloader.h"
#include "tests/support/local_service_fixture.h"
#include "tests/support/test_service_client.h"

namespace {

// What /bytes/N sends: byte i = i % 251.
QByteArray Pattern(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// A missing or unreadable file gives an empty array, so callers that must tell absence from
// emptiness check existence separately.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Receives DownloadFinished on the test thread, as an owner would, and reads
// the file by name right then, while the downloader still holds it.
class Owner : public QObject {
 public:
  explicit Owner(const QString& path) : path_(path) {}
  void Watch(FileDownloader* downloader) {
    // Reading the file the moment the signal arrives checks that every byte is already written and
    // flushed before DownloadFinished is emitted, not merely by the time the downloader is
    // destroyed.
    connect(downloader, &FileDownloader::DownloadFinished, this, [this](const QString& error) {
      ++finished_;
      error_ = error;
      seen_ = ReadFile(path_);
      // QFileInfo::exists follows links, so a link left behind would read as absent while its
      // target exists; isSymLink counts the link itself.
      existed_ = QFileInfo::exists(path_) || QFileInfo(path_).isSymLink();
    });
  }
  // Counted rather than flagged, so tests can require exactly one emission per download.
  int finished_ = 0;
  QString error_;
  QByteArray seen_;  // the file's bytes when the signal arrived
  bool existed_ = false;

 private:
  QString path_;
};

// These texts are compared verbatim with what the downloader reports, so they must match its
// messages character for character.
const char kWriteError[] = "An error occured while writing to the file";
const char kSslError[] = "Could not verify the server's identity (SSL certificate invalid)";
const char kTimedOut[] = "Connection timed out";

}  // namespace

class FileDownloaderTest : public QObject {
  Q_OBJECT

 private:
  TestServiceClient service_;
  LocalServiceFixture local_;
  std::unique_ptr<QTemporaryDir> dir_;

  // Every download writes to the same name in a temporary folder that init() recreates, so no test
  // sees a file another left.
  QString Target() const { return dir_->filePath(QStringLiteral("download")); }

  // Runs one download into Target() to its end.
  std::unique_ptr<Owner> Download(const QString& url, int timeout_ms = -1,
                                  HttpRequestHeader* header = nullptr) {
    // The owner outlives the downloader, keeping the results after the downloader's scope ends.
    auto owner = std::make_unique<Owner>(Target());
    {
      // With a header, the request line comes from it: HeaderOfTheCallerIsSent shows the header's
      // path being requested instead of the URL's.
      std::unique_ptr<FileDownloader> downloader =
          header != nullptr ? std::make_unique<FileDownloader>(url, header, Target())
                            : std::make_unique<FileDownloader>(url, Target());
      downloader->SetTimeout(timeout_ms);
      owner->Watch(downloader.get());
      downloader->Start();
      // QTRY_COMPARE returns from the enclosing function on failure; wrapping it in a lambda
      // returning void lets this function, which returns a unique_ptr, compile, and the failure is
      // still recorded.
      [&] { QTRY_COMPARE_WITH_TIMEOUT(owner->finished_, 1, 30000); }();
    }
    // The downloader is destroyed by now; running queued events lets any late second
    // DownloadFinished be counted before callers check finished_ == 1.
    QCoreApplication::processEvents();
    return owner;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(local_.Start(service_), qPrintable(service_.error()));
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Clearing the logs makes Requests() hold only this test's requests, which
    // UnwritableFileFailsBeforeStartReturns counts.
    service_.ClearLogs();
  }

  void Outcomes_data() {
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("error");  // "*": any text but the fixed ones
    QTest::addColumn<QByteArray>("body");  // null: no file is left

    // A default QByteArray is null, unlike QByteArray(""), which is empty but not null; Outcomes
    // uses isNull to choose between expecting no file and expecting these bytes.
    const QByteArray none;
    QTest::newRow("200") << "http" << "/bytes/100000" << -1 << "" << Pattern(100000);
    QTest::newRow("200 over TLS, chunked")
        << "https" << "/bytes/300000?chunked=1" << -1 << "" << Pattern(300000);
    // An empty but non-null array, so this row expects an empty file to exist.
    QTest::newRow("200 of zero bytes") << "http" << "/bytes/0" << -1 << "" << QByteArray("");
    QTest::newRow("redirect followed") << "http" << "/redirect/302?to=/bytes/1000" << -1 << ""
                                       << Pattern(1000);
    QTest::newRow("404 with a body") << "http" << "/status/404" << -1
                                     << "A server error occured: 404 Not Found" << none;
    // The same status with no body must also leave no file.
    QTest::newRow("404 without a body") << "http" << "/bytes/0?status=404" << -1
                                        << "A server error occured: 404 Not Found" << none;
    QTest::newRow("503 over TLS") << "https" << "/status/503" << -1
                                  << "A server error occured: 503 Service Unavailable" << none;
    QTest::newRow("certificate from an untrusted CA")
        << "https_untrusted" << "/bytes/10" << -1 << kSslError << none;
    QTest::newRow("certificate for another host")
        << "https_wrong_host" << "/bytes/10" << -1 << kSslError << none;
    // At 400 ms against a 5 s stall, it is the downloader's timeout that ends the request.
    QTest::newRow("no answer within the timeout") << "http" << "/stall?s=5" << 400 << kTimedOut << none;
    // Even after 5000 bytes have arrived and been written, a timeout must leave no file.
    QTest::newRow("body stalls after a part arrived")
        << "http" << "/bytes/100000?stall_after=5000&stall_s=5" << 400 << kTimedOut << none;
    // A dropped connection has no fixed text: the check requires only a non-empty text that is
    // none of the three fixed ones.
    QTest::newRow("connection dropped mid-body")
        << "http" << "/bytes/100000?drop_after=3000" << -1 << "*" << none;
  }
  void Outcomes() {
    QFETCH(QString, listener);
    QFETCH(QString, path);
    QFETCH(int, timeout_ms);
    QFETCH(QString, error);
    QFETCH(QByteArray, body);

    auto owner = Download(service_.Url(listener, path), timeout_ms);
    QCOMPARE(owner->finished_, 1);
    if (error == QLatin1String("*")) {
      QVERIFY(!owner->error_.isEmpty());
      for (const char* fixed : {kWriteError, kSslError, kTimedOut}) {
        QVERIFY(owner->error_ != QLatin1String(fixed));
      }
    } else {
      QCOMPARE(owner->error_, error);
    }
    if (body.isNull()) {
      QVERIFY(!owner->existed_);
      QVERIFY(!QFileInfo::exists(Target()));
    } else {
      // Every byte is in the file when the owner hears of it.
      QVERIFY(owner->existed_);
      // Comparing sizes first gives a plainer failure when the file is short.
      QCOMPARE(owner->seen_.size(), body.size());
      QCOMPARE(owner->seen_, body);
      // Read again after the downloader is gone, so nothing may change the file after the signal.
      QCOMPARE(ReadFile(Target()), body);
    }
  }

  void HeaderOfTheCallerIsSent() {
    HttpRequestHeader header(QStringLiteral("GET"), QStringLiteral("/echo?x=1"));
    header.setValue(QStringLiteral("X-Zorvan-Test"), QStringLiteral("present"));
    // The URL's path is /ignored; the echoed path checked below shows the header's path was used.
    auto owner = Download(service_.Url(QStringLiteral("http"), QStringLiteral("/ignored")), -1, &header);
    QCOMPARE(owner->error_, QString());
    const QJsonObject echo = QJsonDocument::fromJson(owner->seen_).object();
    QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    QCOMPARE(echo.value(QStringLiteral("path")).toString(), QStringLiteral("/echo?x=1"));
    bool found = false;
    for (const auto& pair : echo.value(QStringLiteral("headers")).toArray()) {
      // HTTP header names are case-insensitive, so the name may arrive in any case.
      if (pair.toArray().at(0).toString().compare(QLatin1String("X-Zorvan-Test"), Qt::CaseInsensitive) == 0) {
        found = pair.toArray().at(1).toString() == QLatin1String("present");
      }
    }
    QVERIFY(found);
    // A GET carries no body, so the echo reports an empty one.
    QCOMPARE(echo.value(QStringLiteral("body")).toString(), QString());
  }

  void UnwritableFileFailsBeforeStartReturns() {
    const QString path = dir_->filePath(QStringLiteral("no such folder/download"));
    // Created with new, because the slot deletes it; a scoped owner would delete it a second time.
    auto* downloader = new FileDownloader(service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/10")), path);
    int finished = 0;
    QString error;
    // The owner may delete the downloader from inside the signal.
    connect(downloader, &FileDownloader::DownloadFinished, this, [&](const QString& text) {
      ++finished;
      error = text;
      // Deleting inside the slot checks that the downloader survives being destroyed during its
      // own emission.
      delete downloader;
    });
    downloader->Start();
    // No event loop has run, so Start itself must have reported the failure.
    QCOMPARE(finished, 1);
    QCOMPARE(error, QString::fromLatin1(kWriteError));
    QVERIFY(!QFileInfo::exists(path));
    // The file is opened before connecting: a folder that cannot take it means no request at all.
    QCOMPARE(service_.Requests().size(), 0);  // no request was made
  }

  void FailedWriteRemovesTheFile() {
    // A file system that is full: every write to /dev/full fails with ENOSPC.
    // The target is a link to it, so removing the target removes the link.
    QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
    // A symbolic link, so the downloader opens the target name but writes go to /dev/full.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), Target()));
    auto owner = Download(service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/100000")));
    QCOMPARE(owner->error_, QString::fromLatin1(kWriteError));
    // isSymLink is needed because exists follows the link to /dev/full, which remains.
    QVERIFY(!QFileInfo(Target()).isSymLink());
    QVERIFY(!QFileInfo::exists(Target()));
    QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
  }

  void ProxyOfItsOwn_data() {
    QTest::addColumn<QString>("listener");
    QTest::newRow("http through the proxy") << "http";
    // Through an HTTP proxy, https is tunnelled with CONNECT.
    QTest::newRow("https tunnelled") << "https";
  }
  void ProxyOfItsOwn() {
    QFETCH(QString, listener);
    auto owner = std::make_unique<Owner>(Target());
    {
      FileDownloader downloader(service_.Url(listener, QStringLiteral("/bytes/5000")), Target());
      downloader.SetProxy(QStringLiteral("127.0.0.1"), service_.Port(QStringLiteral("proxy_auth")),
                          QStringLiteral("proxyuser"), QStringLiteral("proxypass"));
      // Ten seconds bounds a hang in the proxy path yet stays under the 30 s wait.
      downloader.SetTimeout(10000);
      owner->Watch(&downloader);
      downloader.Start();
      QTRY_COMPARE_WITH_TIMEOUT(owner->finished_, 1, 30000);
    }
    QCOMPARE(owner->error_, QString());
    QCOMPARE(ReadFile(Target()), Pattern(5000));
    const QJsonArray log = service_.ProxyRequests();
    QVERIFY(!log.isEmpty());
    // The proxy must have received Basic credentials: base64 of user, colon, password, as logged
    // for its last request.
    QCOMPARE(log.last().toObject().value(QStringLiteral("proxy_authorization")).toString(),
             QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("proxyuser:proxypass").toBase64()));
  }

  void RefusedTunnelIsAFailure() {
    // The proxy cannot reach the target and refuses the CONNECT.
    auto owner = std::make_unique<Owner>(Target());
    {
      FileDownloader downloader(QStringLiteral("https://127.0.0.1:1/bytes/10"), Target());
      // Empty user and password: the proxy used here requires no authentication.
      downloader.SetProxy(QStringLiteral("127.0.0.1"), service_.Port(QStringLiteral("proxy")), QString(),
                          QString());
      owner->Watch(&downloader);
      downloader.Start();
      QTRY_COMPARE_WITH_TIMEOUT(owner->finished_, 1, 30000);
    }
    // The text of a refused tunnel is not fixed, so only a non-empty one is required.
    QVERIFY(!owner->error_.isEmpty());
    QVERIFY(!QFileInfo::exists(Target()));
  }

  void DeletingWhileRunningStopsQuietly() {
    auto owner = std::make_unique<Owner>(Target());
    {
      FileDownloader downloader(service_.Url(QStringLiteral("http"), QStringLiteral("/stall?s=5")), Target());
      owner->Watch(&downloader);
      downloader.Start();
      // Waits until the service has seen the request, then leaves the scope, destroying the
      // downloader mid-request.
      QTRY_VERIFY_WITH_TIMEOUT(!service_.Requests().isEmpty(), 30000);
    }
    QCoreApplication::processEvents();
    // Destroying a running downloader must not emit DownloadFinished, even once queued events have
    // run.
    QCOMPARE(owner->finished_, 0);
  }

  void FreeDiskSpace() {
    const qint64 free = GetFreeDiskSpace(dir_->path());
    QVERIFY(free > 0);
    // Others write to this disk meanwhile: the same volume within 256 MB.
    const qint64 toolkit = QStorageInfo(dir_->path()).bytesAvailable();
    // On failure the message shows both values.
    QVERIFY2(qAbs(free - toolkit) < 256LL * 1024 * 1024,
             qPrintable(QStringLiteral("%1 vs %2").arg(free).arg(toolkit)));
    // A path that does not exist and an empty path both report -1.
    QCOMPARE(GetFreeDiskSpace(dir_->filePath(QStringLiteral("missing/path"))), qint64(-1));
    QCOMPARE(GetFreeDiskSpace(QString()), qint64(-1));
  }
};

QTEST_GUILESS_MAIN(FileDownloaderTest)
#include "test_file_downloader.moc"
