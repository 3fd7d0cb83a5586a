// The sign-in request against the local account service over HTTPS with the
// test CA: the form's bytes as the service receives them, the reply record,
// the service's answers and failures, the wait limit and redirects.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "account_service.h"
#include "tests/support/local_service_fixture.h"
#include "common/download_thread.h"
#include "dddownload/request_header.h"
#include "quon/client_auth.h"

namespace {

// The form encoding as the service has always received it for ASCII text:
// the replacements one after the other, "%" first.
QString SequentialEncode(QString text) {
  // Each pair is applied to the whole text in turn. "%" comes first so that the "%" written by
  // later pairs is not escaped again. For example, " %" becomes " %25" and then "%20%25"; with "%"
  // handled last, the "%20" would turn into "%2520".
  const char* const pairs[][2] = {
      {"%", "%25"}, {" ", "%20"}, {";", "%3B"}, {"&", "%26"}, {"=", "%3D"}, {"<", "%3C"},
      {"?", "%3F"}, {">", "%3E"}, {"@", "%40"}, {"\"", "%22"}, {"[", "%5B"}, {"#", "%23"},
      {"\\", "%5C"}, {"$", "%24"}, {"]", "%5D"}, {"^", "%5E"}, {"'", "%27"}, {"`", "%60"},
      {"+", "%2B"}, {"{", "%7B"}, {",", "%2C"}, {"|", "%7C"}, {"/", "%2F"}, {"}", "%7D"},
      {":", "%3A"}, {"~", "%7E"}};
  for (const auto& [from, to] : pairs) {
    text.replace(QString::fromLatin1(from), QString::fromLatin1(to));
  }
  return text;
}

// Holds the 127 codes 1 through 127, with code 0 left out.
QString AllAscii() {
  QString text;
  for (int c = 1; c < 128; ++c) text += QChar(c);
  return text;
}

}  // namespace

// One account service and one local fixture serve the whole run. Start and Isolate run once, and
// init only resets the service's state between tests.
class ClientAuthTest : public QObject {
  Q_OBJECT

 private:
  AccountService account_;
  LocalServiceFixture local_;

 private:
  // Requests of the tested code on any listener (the service's log also
  // holds the test's own posts to the plugin's control paths).
  QJsonArray ServiceRequests() { return account_.service().TestedRequests(); }

 private slots:
  // Isolate runs before the service starts. Start must come before anything reads the deployment
  // values.
  void initTestCase() {
    QVERIFY(local_.Isolate());
    QVERIFY2(account_.Start(), qPrintable(account_.error()));
  }

  // Each test begins with no users, an empty sign-in log and the 10 s limit. The limit needs
  // restoring because NoAnswerWithinTheLimit lowers it to 300 ms.
  void init() {
    QVERIFY(account_.Reset());
    SetClientAuthWaitLimitMs(10000);
  }

  // ---- the form ----

  void UrlEncodeTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("space, ampersand, percent")
        << QStringLiteral("a b&c%d") << QStringLiteral("a%20b%26c%25d");
    // Only the "%" is escaped, to "%25", and the "20" after it stays as text, giving "%2520".
    QTest::newRow("percent before an escape is escaped once")
        << QStringLiteral("%20") << QStringLiteral("%2520");
    QTest::newRow("plus in an address")
        << QStringLiteral("me+video@example.com") << QStringLiteral("me%2Bvideo%40example.com");
    QTest::newRow("left alone") << QStringLiteral("Az09-_.!*()") << QStringLiteral("Az09-_.!*()");
    // Tab and newline are not in the replacement set, so they pass through raw.
    QTest::newRow("control characters stay") << QStringLiteral("a\tb\nc") << QStringLiteral("a\tb\nc");
    QTest::newRow("every escaped character")
        << QStringLiteral(" ;&=<?>@\"[#\\$]^'`+{,|/}:~")
        << QStringLiteral("%20%3B%26%3D%3C%3F%3E%40%22%5B%23%5C%24%5D%5E%27%60%2B%7B%2C%7C%2F%7D%3A%7E");
    // Checks UrlEncode against the sequential replacements over every ASCII code from 1 to 127 at
    // once.
    QTest::newRow("all of ASCII, as the replacements give it") << AllAscii()
                                                               << SequentialEncode(AllAscii());
    // Text outside ASCII is encoded as UTF-8 bytes, not Latin-1: U+00E4 becomes C3 A4 rather than
    // E4.
    QTest::newRow("Latin-1 as UTF-8") << QStringLiteral("p\u00e4ss") << QStringLiteral("p%C3%A4ss");
    QTest::newRow("CJK") << QStringLiteral("\u65e5\u672c") << QStringLiteral("%E6%97%A5%E6%9C%AC");
    // A character outside the 16-bit range is two QChars in UTF-16. It must come out as its single
    // four-byte UTF-8 sequence, not as two encoded halves.
    QTest::newRow("surrogate pair") << QString::fromUtf8("k\xF0\x9F\x94\x91")
                                    << QStringLiteral("k%F0%9F%94%91");
    // A high surrogate with no partner is encoded as EF BF BD, the UTF-8 form of U+FFFD.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QStringLiteral("%EF%BF%BD");
    QTest::newRow("empty") << QString() << QString();
  }

  void UrlEncodeTable() {
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(UrlEncode(text), encoded);
  }

  // What the service receives: the bytes of the form, its length and type.
  void BodyAsTheServiceReceivesIt_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("body");
    const QByteArray tail = "&PersistentCookie=false&source=videoplayer&skipvpage=true";
    QTest::newRow("space, ampersand, percent")
        << QStringLiteral("user@example.com") << QStringLiteral("a b&c%d")
        << "Email=user%40example.com&Passwd=a%20b%26c%25d" + tail;
    QTest::newRow("plus in the address")
        << QStringLiteral("me+video@example.com") << QStringLiteral("pw")
        << "Email=me%2Bvideo%40example.com&Passwd=pw" + tail;
    QTest::newRow("every escaped character")
        << QStringLiteral("u@x") << QStringLiteral(" ;&=<?>@\"[#\\$]^'`+{,|/}:~")
        << "Email=u%40x&Passwd=%20%3B%26%3D%3C%3F%3E%40%22%5B%23%5C%24%5D%5E%27%60%2B%7B%2C%7C%2F%7D%3A%7E" +
               tail;
    // SequentialEncode yields ASCII only, so toLatin1 turns it into the expected bytes unchanged.
    QTest::newRow("all of ASCII")
        << QStringLiteral("u@x") << AllAscii()
        << "Email=u%40x&Passwd=" + SequentialEncode(AllAscii()).toLatin1() + tail;
    // Covers both two-byte UTF-8 (U+043F becomes D0 BF) and three-byte UTF-8 (U+20AC becomes E2 82
    // AC) in one password.
    QTest::newRow("password outside Latin-1")
        << QStringLiteral("u@x") << QStringLiteral("\u043f\u0430\u0440\u043e\u043b\u044c \u20ac")
        << "Email=u%40x&Passwd=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C%20%E2%82%AC" + tail;
    QTest::newRow("address outside Latin-1")
        << QStringLiteral("\u7528\u6237@example.com") << QStringLiteral("pw")
        << "Email=%E7%94%A8%E6%88%B7%40example.com&Passwd=pw" + tail;
  }

  void BodyAsTheServiceReceivesIt() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QByteArray, body);
    // The user is stored with the unencoded address and password. The service returns sid-1 only
    // if its decoding of the body matches them.
    QVERIFY(account_.AddUser(email, password, QStringLiteral("sid-1")));
    const ClientAuthResponse response = RequestClientAuth(email, password, QString(), QString());
    QCOMPARE(account_.SignIns().size(), 1);
    QCOMPARE(account_.Body(0), body);
    const QJsonObject record = account_.SignIns().at(0).toObject();
    // The length is compared in bytes of the body. A length counted in characters would differ on
    // the rows outside ASCII.
    QCOMPARE(record.value(QStringLiteral("content_length")).toString(), QString::number(body.size()));
    QCOMPARE(record.value(QStringLiteral("content_type")).toString(),
             QStringLiteral("application/x-www-form-urlencoded"));
    // The service decoded the same address and password.
    QCOMPARE(response.Sid(), QStringLiteral("sid-1"));
  }

  // With null token and captcha, neither field appears. Each one given is appended after the fixed
  // fields in encoded form, token before captcha.
  void TokenAndCaptchaOnlyWhenGiven() {
    const QByteArray base = "Email=a&Passwd=b&PersistentCookie=false&source=videoplayer&skipvpage=true";
    QCOMPARE(ClientAuthBody("a", "b", QString(), QString()).toLatin1(), base);
    QCOMPARE(ClientAuthBody("a", "b", "t/1", QString()).toLatin1(), base + "&logintoken=t%2F1");
    QCOMPARE(ClientAuthBody("a", "b", QString(), "x y").toLatin1(), base + "&logincaptcha=x%20y");
    QCOMPARE(ClientAuthBody("a", "b", "t", "c").toLatin1(), base + "&logintoken=t&logincaptcha=c");
  }

  // ServiceRequests leaves out the test's own control posts, so a size of 1 means the tested code
  // sent exactly one request.
  void RequestGoesToTheAccountServiceWithTheServiceHeader() {
    RequestClientAuth(QStringLiteral("a@b"), QStringLiteral("c"), QString(), QString());
    const QJsonArray requests = ServiceRequests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.at(0).toObject();
    QCOMPARE(request.value(QStringLiteral("server")).toString(), QStringLiteral("https"));
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/accounts/ClientAuth"));
    QStringList headers;
    for (const auto& pair : request.value(QStringLiteral("headers")).toArray()) {
      headers << pair.toArray().at(0).toString() + QStringLiteral(": ") + pair.toArray().at(1).toString();
    }
    QVERIFY2(headers.contains(QStringLiteral("User-Agent: ") + UserAgent()), qPrintable(headers.join('|')));
    // The Host header must carry the loopback address together with the HTTPS listener's port.
    QVERIFY(headers.contains(QStringLiteral("Host: 127.0.0.1:%1")
                                 .arg(account_.service().Port(QStringLiteral("https")))));
  }

  // ---- the reply ----

  void ParseAndSet_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");  // key=value pairs that must hold
    QTest::newRow("SID and LSID") << QStringLiteral("SID=abc\nLSID=def\n")
                                  << QStringList{"SID=abc", "LSID=def", "Error=", "service=quon"};
    QTest::newRow("badauth") << QStringLiteral("Error=badauth\n")
                             << QStringList{"Error=badauth", "SID="};
    // A line with no "=" is stored as the value of "auth".
    QTest::newRow("line without =") << QStringLiteral("justaline\n") << QStringList{"auth=justaline"};
    // "SID=" gives SID an empty value and also stores the key name under "auth".
    QTest::newRow("empty value names auth") << QStringLiteral("SID=\n")
                                            << QStringList{"SID=", "auth=SID"};
    // The split happens at the first "=" only, so the URL's own "=" signs stay in the value.
    QTest::newRow("value keeps further =") << QStringLiteral("Url=https://h/?a=b&c=d")
                                           << QStringList{"Url=https://h/?a=b&c=d"};
    // Parsing stops at the first empty line, so LSID and Error after it read as empty.
    QTest::newRow("stops at an empty line") << QStringLiteral("SID=a\n\nLSID=b\nError=x")
                                            << QStringList{"SID=a", "LSID=", "Error="};
    // Lines are split on "\n" only, so each "\r" stays at the end of its value.
    QTest::newRow("carriage return stays") << QStringLiteral("SID=a\r\nLSID=b\r\n")
                                           << QStringList{"SID=a\r", "LSID=b\r"};
    QTest::newRow("another service") << QStringLiteral("service=other")
                                     << QStringList{"service=other"};
    // Empty text still leaves "service" as "quon", and the other keys read as empty.
    QTest::newRow("empty text") << QString() << QStringList{"service=quon", "SID=", "auth="};
  }

  void ParseAndSet() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    ClientAuthResponse response;
    response.Parse(text);
    for (const QString& pair : expected) {
      // Each expected pair is split at its first "=" as well, so the "Url" row checks the key
      // "Url" against the full URL.
      const qsizetype at = pair.indexOf('=');
      QCOMPARE(response.Value(pair.left(at)), pair.mid(at + 1));
    }
    // Service() must agree with the raw "service" value in every row, including the "other" row.
    QCOMPARE(response.Service(), response.Value(QStringLiteral("service")));
  }

  // ---- the service's answers ----

  void Answers_data() {
    QTest::addColumn<QJsonArray>("script");
    QTest::addColumn<QString>("sid");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("requests");
    const QJsonObject none;
    // An empty script leaves the service to check the stored user, which returns that user's sid.
    QTest::newRow("right password") << QJsonArray() << "sid-ok" << "" << "" << 1;
    QTest::newRow("badauth") << QJsonArray{QJsonObject{{"error", "badauth"}}} << "" << "badauth"
                             << "" << 1;
    QTest::newRow("nv") << QJsonArray{QJsonObject{{"error", "nv"}}} << "" << "nv" << "" << 1;
    QTest::newRow("tna") << QJsonArray{QJsonObject{{"error", "tna"}}} << "" << "tna" << "" << 1;
    QTest::newRow("cr with its page")
        << QJsonArray{QJsonObject{{"error", "cr"}, {"url", "https://127.0.0.1/verify?x=1"}}} << ""
        << "cr" << "https://127.0.0.1/verify?x=1" << 1;
    // An empty reply body produces the same error text as getting no answer at all.
    QTest::newRow("empty answer") << QJsonArray{QJsonObject{{"empty", true}}} << ""
                                  << "Unable to contact Zorvan Video" << "" << 1;
    // The explicit length 12 keeps the zero character inside the body. The reply is read only up
    // to it, so SID is "z" and the LSID after it is lost.
    QTest::newRow("zero byte ends the text")
        << QJsonArray{QJsonObject{{"body", QString::fromLatin1("SID=z\0LSID=q", 12)}}} << "z" << ""
        << "" << 1;
    // A redirect back to the same path on the same HTTPS server is followed, which makes two
    // sign-ins.
    QTest::newRow("redirect on the same server is followed")
        << QJsonArray{QJsonObject{{"redirect", "/accounts/ClientAuth"}}} << "sid-ok" << "" << "" << 2;
    QTest::newRow("307 on the same server is followed")
        << QJsonArray{QJsonObject{{"redirect", "/accounts/ClientAuth"}, {"status", 307}}} << "sid-ok"
        << "" << "" << 2;
  }

  void Answers() {
    QFETCH(QJsonArray, script);
    QFETCH(QString, sid);
    QFETCH(QString, error);
    QFETCH(QString, url);
    QFETCH(int, requests);
    QVERIFY(account_.AddUser(QStringLiteral("me@example.com"), QStringLiteral("pw"),
                             QStringLiteral("sid-ok")));
    QVERIFY(account_.Answer(script));
    const ClientAuthResponse response =
        RequestClientAuth(QStringLiteral("me@example.com"), QStringLiteral("pw"), QString(), QString());
    QCOMPARE(response.Sid(), sid);
    QCOMPARE(response.Error(), error);
    QCOMPARE(response.Url(), url);
    // "requests" counts the sign-ins in the service's log: 1 normally, 2 when a redirect is
    // followed.
    QCOMPARE(account_.SignIns().size(), requests);
    // A followed redirect sends the same form again, to the same server only.
    for (int i = 0; i < requests; ++i) {
      QCOMPARE(account_.SignIns().at(i).toObject().value("server").toString(), QStringLiteral("https"));
      // Each repeated request must carry a body byte for byte equal to the first.
      QCOMPARE(account_.Body(i), account_.Body(0));
    }
  }

  // The form never follows a redirect to another host, nor to plain HTTP.
  void RedirectElsewhereIsNotFollowed_data() {
    QTest::addColumn<QString>("location");
    // Same machine and port, but "localhost" is a different host name from 127.0.0.1.
    QTest::newRow("another host name")
        << QStringLiteral("https://localhost:%1/accounts/ClientAuth")
               .arg(account_.service().Port(QStringLiteral("https")));
    QTest::newRow("plain http")
        << account_.service().Url(QStringLiteral("http"), QStringLiteral("/accounts/ClientAuth"));
    // A different HTTPS listener on the same address, so only the port differs.
    QTest::newRow("another port")
        << account_.service().Url(QStringLiteral("https_wrong_host"), QStringLiteral("/accounts/ClientAuth"));
  }

  void RedirectElsewhereIsNotFollowed() {
    QFETCH(QString, location);
    QVERIFY(account_.AddUser(QStringLiteral("me@example.com"), QStringLiteral("pw"),
                             QStringLiteral("sid-ok")));
    QVERIFY(account_.Answer({QJsonObject{{"redirect", location}}}));
    const ClientAuthResponse response =
        RequestClientAuth(QStringLiteral("me@example.com"), QStringLiteral("pw"), QString(), QString());
    QCOMPARE(response.Sid(), QString());
    // Exactly one sign-in and one tested request in total show that the redirect target never
    // received the form.
    QVERIFY2(response.Error().contains(QStringLiteral("refused")), qPrintable(response.Error()));
    QCOMPARE(account_.SignIns().size(), 1);
    QCOMPARE(ServiceRequests().size(), 1);
  }

  // No answer within the limit: the request is stopped first, then the
  // answer counts as none, and nothing writes to the caller's variables
  // afterwards (AddressSanitizer would see it). The service would answer
  // only after an hour: that the call returns at all shows the request was
  // stopped rather than waited out.
  void NoAnswerWithinTheLimit() {
    // A 300 ms limit against a one-hour delay: the call can return only if the request is stopped.
    SetClientAuthWaitLimitMs(300);
    QVERIFY(account_.Answer({QJsonObject{{"delay_s", 3600}}}));
    const ClientAuthResponse response =
        RequestClientAuth(QStringLiteral("a@b"), QStringLiteral("c"), QString(), QString());
    // Running out of time gives the same text as an empty answer.
    QCOMPARE(response.Error(), QStringLiteral("Unable to contact Zorvan Video"));
    QCOMPARE(response.Sid(), QString());
  }

  void TheWaitLimitIsTenSeconds() {
    QCOMPARE(ClientAuthWaitLimitMs(), 10000);
  }

  // Failures of the transport carry their text as the error.
  void TransportFailures_data() {
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("error");
    QTest::newRow("certificate for another host") << "https_wrong_host"
                                                  << "Could not verify the server's identity";
    QTest::newRow("untrusted certificate") << "https_untrusted"
                                           << "Could not verify the server's identity";
  }

  // Drives AuthTokenDownloader directly against the chosen listener, with no path in the URL and
  // the header built by hand.
  void TransportFailures() {
    QFETCH(QString, listener);
    QFETCH(QString, error);
    // The downloader writes its results through these pointers. They are declared outside the
    // inner block so they outlive the downloader, which is destroyed at the closing brace before
    // they are read.
    std::atomic<bool> done{false};
    bool failed = false;
    QString reply;
    QString error_text;
    HttpRequestHeader header(QStringLiteral("POST"), QStringLiteral("/accounts/ClientAuth"));
    {
      AuthTokenDownloader downloader(account_.service().Url(listener, QString()), &header,
                                     QStringLiteral("Email=a&Passwd=b"), &done, &reply, &failed,
                                     &error_text);
      downloader.Start();
      QVERIFY(downloader.WaitDone(20000));
    }
    QVERIFY(failed);
    QCOMPARE(error_text, error);
    QCOMPARE(reply, QString());
    // Verification fails before any request arrives, so the sign-in log stays empty.
    QCOMPARE(account_.SignIns().size(), 0);
  }

  void RefusedConnectionIsAnHttpErrorText() {
    // A port nobody listens on: the client's own error text.
    std::atomic<bool> done{false};
    bool failed = false;
    QString reply;
    QString error_text;
    HttpRequestHeader header(QStringLiteral("POST"), QStringLiteral("/accounts/ClientAuth"));
    {
      // Nothing listens on port 1 of the loopback address. The wording comes from the client
      // library, so the test only requires some text.
      AuthTokenDownloader downloader(QStringLiteral("https://127.0.0.1:1"), &header, QStringLiteral("x"),
                                     &done, &reply, &failed, &error_text);
      downloader.Start();
      QVERIFY(downloader.WaitDone(20000));
    }
    QVERIFY(failed);
    QVERIFY(!error_text.isEmpty());
  }
};

// No widgets are involved, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ClientAuthTest)
#include "test_client_auth.moc"
