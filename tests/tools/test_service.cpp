// The local test service itself: its ports, logs, routes and scripted answers.
#include <QJsonObject>
#include <QtTest>

#include "tests/support/test_service_client.h"

// One service, started once in initTestCase, serves every slot, so what one slot leaves behind
// (logs, overrides) is still there in the next.
class TestServiceTest : public QObject {
  Q_OBJECT

 private:
  TestServiceClient service_;

 private slots:
  void initTestCase() { QVERIFY2(service_.Start(), qPrintable(service_.error())); }

  void ListenersAndCertificates() {
    for (const char* name :
         {"http", "https", "https_wrong_host", "https_untrusted", "proxy", "proxy_auth"}) {
      QVERIFY2(service_.Port(QLatin1String(name)) > 0, name);
    }
    QVERIFY(QFile::exists(service_.Dir() + QStringLiteral("/videocert.pem")));
  }

  void RoutesAndLog() {
    // Clearing first makes the log hold only this slot's three requests.
    service_.ClearLogs();
    int status = 0;
    QByteArray body;
    QVERIFY(service_.Get(QStringLiteral("/bytes/5?chunk=2"), &status, &body));
    QCOMPARE(status, 200);
    // The query string does not change what comes back: five bytes counting up from zero.
    QCOMPARE(body, QByteArray("\x00\x01\x02\x03\x04", 5));
    QVERIFY(service_.Get(QStringLiteral("/status/418"), &status, &body));
    QCOMPARE(status, 418);
    QVERIFY(service_.Get(QStringLiteral("/no/such/route"), &status, &body));
    QCOMPARE(status, 404);
    const QJsonArray log = service_.Requests();
    // The unknown route that answered 404 is logged too.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(0).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("/bytes/5?chunk=2"));
  }

  void ScriptedAnswersCountDown() {
    // The scripted 503 answers exactly two requests, then the route answers as usual again.
    QVERIFY(service_.Override(QStringLiteral("/bytes/3"), 503, "busy",
                              {{"Retry-After", "1"}}, 2));
    int status = 0;
    QByteArray body;
    for (int i = 0; i < 2; ++i) {
      // The query string still matches the override set on the bare path.
      QVERIFY(service_.Get(QStringLiteral("/bytes/3?x=1"), &status, &body));
      QCOMPARE(status, 503);
      QCOMPARE(body, QByteArray("busy"));
    }
    // The count is used up, so the real route answers.
    QVERIFY(service_.Get(QStringLiteral("/bytes/3"), &status, &body));
    QCOMPARE(status, 200);
    QVERIFY(service_.Override(QStringLiteral("/gone"), 410, "gone"));
    // Dropping the override before any request leaves /gone with no route at all, hence 404.
    QVERIFY(service_.ResetOverrides());
    QVERIFY(service_.Get(QStringLiteral("/gone"), &status, &body));
    QCOMPARE(status, 404);
  }
};

QTEST_GUILESS_MAIN(TestServiceTest)
#include "test_service.moc"
