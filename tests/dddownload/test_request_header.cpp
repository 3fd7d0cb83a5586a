// The service request header: its values, and what reaches a server.
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/download_thread.h"
#include "dddownload/request_header.h"
#include "tests/support/test_service_client.h"

namespace {
// Gathers the whole response body across the download callbacks and lets the test thread block
// until the finish callback has run. Every member that touches body_ or result_ takes mutex_,
// because the callbacks may run on the download thread while the test thread waits or reads.
class BodyCollector : public DownloaderInterface {
 public:
  void HandleDownloadedPackets(HttpClient* http, const HttpResponseHeader&) override {
    std::lock_guard locker(mutex_);
    // Appends whatever has arrived so far. The body comes in pieces, so it is only complete once
    // HandleDownloadFinished has run.
    body_ += http->readAll();
  }
  void HandleDownloadFinished(HttpClient* http, int result) override {
    std::lock_guard locker(mutex_);
    // Reads what is still buffered before storing the result, so a waiter woken by the notify
    // never sees a body that is missing its tail.
    body_ += http->readAll();
    result_ = result;
    done_.notify_all();
  }
  int Wait() {
    std::unique_lock locker(mutex_);
    // Waits at most 20 seconds. The predicate covers spurious wakeups and also a finish that came
    // before the wait began. On timeout, result_ is still -1, which makes the caller's comparison
    // with kDownloadOk fail.
    done_.wait_for(locker, std::chrono::seconds(20), [this] { return result_ >= 0; });
    return result_;
  }
  QByteArray body() {
    std::lock_guard locker(mutex_);
    return body_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  QByteArray body_;
  // -1 means the download has not finished. Only a finish result of zero or more ends Wait early.
  int result_ = -1;
};
}  // namespace

class RequestHeaderTest : public QObject {
  Q_OBJECT

 private slots:
  void HeaderValuesInOrder() {
    std::unique_ptr<HttpRequestHeader> header(
        CreateRequestHeader(QStringLiteral("POST"), QStringLiteral("video.example"),
                            QStringLiteral("/accounts/ClientAuth?x=1")));
    QCOMPARE(header->method(), QStringLiteral("POST"));
    QCOMPARE(header->path(), QStringLiteral("/accounts/ClientAuth?x=1"));
    QCOMPARE(header->majorVersion(), 1);
    QCOMPARE(header->minorVersion(), 1);
    QStringList keys;
    for (const auto& pair : header->values()) keys << pair.first;
    // The header keeps its fields in this fixed order, and the order is compared here, not just
    // the set of fields.
    QCOMPARE(keys, (QStringList{"Host", "User-Agent", "Accept-Language", "X-User-IP"}));
    // The lookup by the lowercase "host" still finds the "Host" field, so value() does not depend
    // on the case of the name.
    QCOMPARE(header->value(QStringLiteral("host")), QStringLiteral("video.example"));
    QCOMPARE(header->value(QStringLiteral("User-Agent")),
             QStringLiteral("Zorvan Video Player/1.0.1.0/macosx.x86.zll.4"));
    // The test runs with LC_ALL=fr_CA.UTF-8.
    QCOMPARE(header->value(QStringLiteral("Accept-Language")), QStringLiteral("fr-CA"));
    QCOMPARE(&GetAcceptLanguage(), &GetAcceptLanguage());  // kept, not recomputed
    // This machine's name resolves (to loopback here).
    const QString ip = header->value(QStringLiteral("X-User-IP"));
    // QHostAddress built from a string that is not an address is null. So this fails when the
    // header holds "N/A", which is what a failed lookup of the machine's name gives.
    QVERIFY2(!QHostAddress(ip).isNull(), qPrintable(ip));
  }

  void AcceptLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("value");
    QTest::newRow("fr_CA") << "fr_CA" << "fr-CA";
    QTest::newRow("en_US") << "en_US" << "en-US";
    // "fr_CA" becomes "fr-CA": the underscore turns into a hyphen. "C" has no underscore and
    // passes through unchanged.
    QTest::newRow("C") << "C" << "C";
  }

  void AcceptLanguage() {
    QFETCH(QString, locale);
    QFETCH(QString, value);
    QCOMPARE(AcceptLanguageForLocale(locale), value);
  }

  void UserIp() {
    QHostInfo unresolved;
    unresolved.setError(QHostInfo::HostNotFound);
    QCOMPARE(UserIpFromLookup(unresolved), QStringLiteral("N/A"));
    QHostInfo empty;
    QCOMPARE(UserIpFromLookup(empty), QStringLiteral("N/A"));
    QHostInfo found;
    found.setAddresses({QHostAddress(QStringLiteral("192.0.2.7")),
                        QHostAddress(QStringLiteral("127.0.0.1"))});
    QCOMPARE(UserIpFromLookup(found), QStringLiteral("192.0.2.7"));
  }

  void HeaderReachesTheServer() {
    TestServiceClient service;
    QVERIFY2(service.Start(), qPrintable(service.error()));
    // Set before the download thread is made, so anything that reads this variable during the
    // download sees the test service's directory.
    qputenv("ZORVAN_RESOURCES_DIR", service.Dir().toUtf8());
    // The host carries the port, so the Host line checked below must carry it too.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(service.Port(QStringLiteral("https")));
    std::unique_ptr<HttpRequestHeader> header(
        CreateRequestHeader(QStringLiteral("GET"), host, QStringLiteral("/echo")));
    // Added after creation; it must reach the server alongside the fields the header was built
    // with.
    header->setValue(QStringLiteral("Cookie"), QStringLiteral("SID=1"));
    BodyCollector collector;
    {
      // The inner block destroys the thread once the finish has been seen, before the collected
      // body is parsed.
      DownloadThread thread(&collector, QStringLiteral("https://") + host + QStringLiteral("/"),
                            header.get(), QByteArray());
      thread.start();
      QCOMPARE(collector.Wait(), int(kDownloadOk));
    }
    // The echo reply is JSON holding the requested path and the received headers as [name, value]
    // pairs, which are joined into "name: value" lines below.
    const QJsonObject echo = QJsonDocument::fromJson(collector.body()).object();
    QCOMPARE(echo.value(QStringLiteral("path")).toString(), QStringLiteral("/echo"));
    QStringList headers;
    for (const auto& pair : echo.value(QStringLiteral("headers")).toArray()) {
      headers << pair.toArray().at(0).toString() + QStringLiteral(": ") +
                     pair.toArray().at(1).toString();
    }
    // Only presence is checked here, not order, and X-User-IP is not checked against the server's
    // view.
    for (const QString& expected :
         {QStringLiteral("Host: ") + host,
          QStringLiteral("User-Agent: Zorvan Video Player/1.0.1.0/macosx.x86.zll.4"),
          QStringLiteral("Accept-Language: fr-CA"), QStringLiteral("Cookie: SID=1")}) {
      QVERIFY2(headers.contains(expected), qPrintable(headers.join('|')));
    }
  }
};

QTEST_GUILESS_MAIN(RequestHeaderTest)
#include "test_request_header.moc"
