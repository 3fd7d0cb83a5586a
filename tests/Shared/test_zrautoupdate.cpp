// The update engine: its version comparison, reply parsing, request building,
// host override and signature check as tables, and whole checks and downloads
// against the local update service with a key pair made here by openssl:
// failures part-way, the size cap, the proxy, periodic checks driven by a
// manual clock, and the removal of a stored update.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <sys/utsname.h>

#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "Shared/AutoUpdate/ZRPropertyList.h"
#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "Shared/Logging/ZRLog.h"
#include "common/proxy_provider_interface.h"
#include "tests/support/loopback_deployment.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_service_client.h"
#include "tests/support/update_offer.h"

// The unit-test probe, switchable here: on, the engine accepts download URLs
// on loopback; off, it applies the rules the player runs with.
static bool g_unit_tested = true;
// Exported with C linkage so the engine can call it by this plain name. Its answer follows
// g_unit_tested at the time of each call. init sets the flag back to true, so the one test that
// switches it off (RequestFromResponse) does not carry that into later tests.
extern "C" bool SenTestProbeIsTesting() { return g_unit_tested; }

namespace {

// Fills `size` bytes with (i * 7 + seed) % 253, so every byte is below 253 and the same arguments
// always give the same bytes. For example, size 3 and seed 1 give 1, 8, 15. A different seed gives
// a different payload, which is how the tests build a signature that belongs to other data (seed 3
// against a seed 2 payload).
QByteArray Pattern(int size, int seed) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = char((i * 7 + seed) % 253);
  return bytes;
}

// QByteArray::toHex yields lower-case digits, which are upper-cased unless `upper` is false. For
// example, byte 0xAB becomes "AB", or "ab" with `upper` false. Both forms are offered so the
// engine's hex parsing is tested in either case.
QString Hex(const QByteArray& bytes, bool upper = true) {
  const QString hex = QString::fromLatin1(bytes.toHex());
  return upper ? hex.toUpper() : hex;
}

// The repeating timers of an engine, run by a manual clock: Advance moves the
// clock and fires every timer as often as its period has passed.
class ManualTimers {
 public:
  // A ZRRepeatingTimer with no real timing: it only records its period and next due time on the
  // owner's clock, and the owner decides when it fires. The destructor takes it off the owner's
  // live list, so a timer the engine drops or replaces never fires again.
  class Timer : public ZRRepeatingTimer {
   public:
    explicit Timer(ManualTimers* owner) : owner_(owner) {}
    ~Timer() override { owner_->live_.removeAll(this); }
    // Example: a start at clock 0 with period 3600000 ms makes the timer due at 3600000. Each
    // start is also appended to periods_, which keeps the history even after the timer is gone.
    void start(std::chrono::milliseconds period, std::function<void()> fire) override {
      period_ = period.count();
      due_ = owner_->clock_.Now() + period_;
      fire_ = std::move(fire);
      owner_->live_.append(this);
      owner_->periods_.append(period_);
    }

   private:
    friend class ManualTimers;
    ManualTimers* owner_;
    qint64 period_ = 0;  // ms
    qint64 due_ = 0;     // ms on the clock
    std::function<void()> fire_;
  };

  // The lambda captures this, and each Timer keeps the owner pointer and uses it in its
  // destructor. The ManualTimers must therefore outlive the engine that holds the timers, which is
  // why PeriodicChecks declares it before the engine.
  ZRRepeatingTimerFactory Factory() {
    return [this] { return std::make_unique<Timer>(this); };
  }
  // Fires each due timer in time order (a firing may stop timers); answers
  // how many firings there were.
  int Advance(qint64 ms) {
    const qint64 end = clock_.Now() + ms;
    int fired = 0;
    for (;;) {
      Timer* next = nullptr;
      for (Timer* timer : live_) {
        // Only timers due no later than `end` are eligible, and the earliest one wins. Because of
        // the strict <, a tie goes to the timer that is earlier in live_.
        if (timer->due_ <= end && (next == nullptr || timer->due_ < next->due_)) next = timer;
      }
      if (next == nullptr) break;
      // The clock moves to the firing time before the callback runs, so anything the callback
      // reads from the clock sees that moment and not `end`.
      clock_.Advance(next->due_ - clock_.Now());
      // The due time moves on before the callback runs. If the callback restarts this timer,
      // start's new due time is what stays. If it destroys the timer, nothing touches `next`
      // afterwards. The scan of live_ above ends before the callback, so the callback may change
      // the list.
      next->due_ += next->period_;
      ++fired;
      next->fire_();
    }
    // The clock always ends exactly at `end`, whether or not any timer fired.
    clock_.Advance(end - clock_.Now());
    return fired;
  }
  // The number of timers started and not yet destroyed. PeriodicChecks reads 0 here to mean the
  // engine has no timer left.
  int Running() const { return int(live_.size()); }
  QList<qint64> Periods() const { return periods_; }  // ms, of every start

 private:
  ManualClock clock_;
  // Non-owning pointers. The engine owns the timers it gets from Factory.
  QList<Timer*> live_;
  // Only ever appended to, so last() is the period of the most recent start.
  QList<qint64> periods_;
};

// A proxy configured for every request, as the player's settings give it.
class FixedProxyProvider : public ProxyProviderInterface {
 public:
  FixedProxyProvider(const QString& host, int port) : host_(host), port_(port) {}
  // Ignores the URL and always answers true with the fixed host and port, so every request gets
  // the same proxy. Port 0 is used to test a proxy without a usable port.
  bool GetProxyForUrl(const QString&, DownloadProxy* proxy) override {
    proxy->host = host_;
    proxy->port = port_;
    return true;
  }

 private:
  QString host_;
  int port_;
};

// Installs a provider for one test.
struct ScopedProxyProvider {
  // Installs the provider globally while this object lives. Destruction sets it back to nullptr,
  // so later tests connect directly. In ProxyCarriesTheUpdateTraffic the engine is declared after
  // this object, so it is destroyed before the provider is uninstalled.
  explicit ScopedProxyProvider(ProxyProviderInterface* provider) { SetProxyProvider(provider); }
  ~ScopedProxyProvider() { SetProxyProvider(nullptr); }
};

}  // namespace

// Shared state: scratch_ holds the key pair, the deployment file and the app bundle for the whole
// run. Each test gets a fresh home_ for the XDG directories and a reset update service. log_ and
// system_log_ collect the engine's log output, and tests compare them exactly, often the whole
// list.
class ZRAutoUpdateTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    const QDir dir(scratch_.path());
    QVERIFY(key_.Make(dir.filePath(QStringLiteral("key.pem")), dir.filePath(QStringLiteral("public.pem"))));
    const QString public_key = key_.public_key;
    // The deployment names the test key as the update key (read once per
    // process, before the first engine is made).
    QVERIFY(loopback_deployment::Use(dir.filePath(QStringLiteral("deployment.ini")),
                                     {{QStringLiteral("updatePublicKey"), public_key}}));
    // der_key_ is the key the engine is expected to report from the deployment
    // (MissingKeyStoresNothing), and the key passed directly to verifySignature in
    // HexAndSignature.
    der_key_ = ZRAutoUpdate::publicKeyFromPEMFile(public_key);
    QVERIFY(!der_key_.isEmpty());

    // The application being updated: version 1.0.1.
    QVERIFY(dir.mkpath(QStringLiteral("app")));
    QSettings info(dir.filePath(QStringLiteral("app/Info.ini")), QSettings::IniFormat);
    info.setValue(QStringLiteral("CFBundleIdentifier"), QStringLiteral("example.zorvan.VideoPlayer"));
    info.setValue(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0.1"));
    info.sync();
    bundle_ = ZRBundle::bundleWithPath(dir.filePath(QStringLiteral("app")));

    // Both lambdas capture this. cleanupTestCase removes them before the test object goes away.
    ZRLogTesting::SetOutput([this](const QByteArray& line) { log_ << QString::fromUtf8(line); });
    ZRLogTesting::SetSystemLogOutput([this](const QString& message) { system_log_ << message; });
    // The logging level is set in the environment and the remembered threshold is then forgotten,
    // so the value is read again. Tests that check for engine lines in log_ rely on them being
    // written.
    qputenv("ZRLoggingLevel", "7");
    ZRLogTesting::ForgetEnvironmentThreshold();

    // The service starts once for the whole run. init only resets its state between tests.
    QVERIFY2(service_.StartUpdateService(), qPrintable(service_.error()));
  }

  // Runs before every test. Replacing home_ deletes the previous temporary directory, and the XDG
  // variables then point into the new one, so whatever the engine wrote under them in one test is
  // gone in the next.
  void init() {
    g_unit_tested = true;
    log_.clear();
    system_log_.clear();
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_->filePath(QStringLiteral("config"))));
    // Clears the service's offers, overrides and request logs, so CheckRequests and Requests count
    // only what this test caused.
    QVERIFY(service_.Post(QStringLiteral("/_update/reset"), {}));
    service_.ResetOverrides();
    service_.ClearLogs();
  }

  // Removes the output lambdas, which capture this, before the test object is destroyed.
  void cleanupTestCase() {
    ZRLogTesting::SetOutput({});
    ZRLogTesting::SetSystemLogOutput({});
  }

  // Each row is also checked with a and b swapped at 199, so every row tests the opposite sign
  // too, and the rows with 0 must be equal both ways. Example: 1.0.9 against 1.0.10 compares the
  // third parts as numbers, 9 < 10, so the result is -1 even though "9" > "1" as text.
  void CompareVersion_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("equal") << "1.0.1" << "1.0.1" << 0;
    QTest::newRow("missing part counts 0") << "1.0.1" << "1.0.1.0" << 0;
    QTest::newRow("numbers, not text") << "1.0.9" << "1.0.10" << -1;
    QTest::newRow("newer") << "1.0.10" << "1.0.9" << 1;
    QTest::newRow("suffix ends a version") << "1.2beta" << "1.2" << 0;
    QTest::newRow("suffix then more") << "1.2beta.5" << "1.2" << 0;
    QTest::newRow("first part decides") << "2.0" << "1.9.9.9" << 1;
    QTest::newRow("fifth part ignored") << "1.0.0.0.9" << "1.0.0.0.1" << 0;
    QTest::newRow("empty is 0") << "" << "0.0" << 0;
    QTest::newRow("empty older") << "" << "0.1" << -1;
    QTest::newRow("text") << "abc" << "1" << -1;
    QTest::newRow("huge saturates") << "99999999999999999999999" << "9223372036854775807" << 0;
    QTest::newRow("fourth part") << "1.0.1.1" << "1.0.1" << 1;
  }

  void CompareVersion() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    // Compared as given, then swapped, where the result must be negated. For "suffix ends a
    // version" that means 1.2beta and 1.2 are equal in both orders.
    QCOMPARE(ZRAutoUpdate::compareVersion(a, b), result);
    QCOMPARE(ZRAutoUpdate::compareVersion(b, a), -result);
  }

  // An empty expected map stands for no dictionary at all (nullopt), so no row can expect an empty
  // dictionary. Example "empty value skips to next line": "a:" has nothing after the colon, so the
  // whole next line "b: 2" becomes a's value, and parsing ends there.
  void DictionaryForResponseString_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("expected");  // empty: none
    QTest::newRow("lines") << "version: 2.0\nurl: http://a.zorvan.example/u.tar\n"
                           << QVariantMap{{"version", "2.0"}, {"url", "http://a.zorvan.example/u.tar"}};
    QTest::newRow("keys in lower case") << "Version: 2.0\r\nLAUNCH-Target-Size: 12\r\n"
                                        << QVariantMap{{"version", "2.0"}, {"launch-target-size", "12"}};
    QTest::newRow("blanks before colon stay in key") << "version : 2.0" << QVariantMap{{"version ", "2.0"}};
    QTest::newRow("trailing blanks stay in value") << "version: 2.0  \n" << QVariantMap{{"version", "2.0  "}};
    QTest::newRow("value keeps later colons") << "url: http://h/x" << QVariantMap{{"url", "http://h/x"}};
    QTest::newRow("later entry replaces") << "a: 1\nA: 2" << QVariantMap{{"a", "2"}};
    QTest::newRow("leading blank lines") << "\n\n  a: 1" << QVariantMap{{"a", "1"}};
    QTest::newRow("empty value skips to next line") << "a:\nb: 2" << QVariantMap{{"a", "b: 2"}};
    QTest::newRow("stops at empty value") << "a: 1\nb:   \n" << QVariantMap{{"a", "1"}};
    QTest::newRow("stops at line without colon") << "a: 1\nnothing here" << QVariantMap{{"a", "1"}};
    QTest::newRow("empty") << "" << QVariantMap();
    QTest::newRow("no colon") << "no offer" << QVariantMap();
    QTest::newRow("empty key") << ": value" << QVariantMap();
    QTest::newRow("only blanks") << " \r\n\t " << QVariantMap();
  }

  // An optional result: the rows with an empty map expect nullopt; the others must hold exactly
  // the expected keys and values.
  void DictionaryForResponseString() {
    QFETCH(QString, text);
    QFETCH(QVariantMap, expected);
    const auto result = ZRAutoUpdate::dictionaryForResponseString(text);
    if (expected.isEmpty()) {
      QVERIFY(!result);
    } else {
      QVERIFY(result);
      QCOMPARE(*result, expected);
    }
  }

  // UpdateHost is a comma-separated list. One host replaces the host for both request kinds, and
  // two hosts split into a check host and a download host. The host in the q parameter changes
  // along with the authority. The three refused rows, and the three-host row, leave the URL as it
  // is. "evilzorvan.example" ends with the domain's text but is not a host inside it.
  void URLWithFixedHost_data() {
    QTest::addColumn<QString>("hosts");  // "UpdateHost"
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("download");
    QTest::addColumn<bool>("refused");  // the "isn't inside" line was logged
    const QString url = QStringLiteral("http://tools.zorvan.example/updatecheck_mac?q=tools.zorvan.example");
    QTest::newRow("none") << "" << url << url << false;
    QTest::newRow("one host for both")
        << "up.zorvan.example" << "http://up.zorvan.example/updatecheck_mac?q=up.zorvan.example"
        << "http://up.zorvan.example/updatecheck_mac?q=up.zorvan.example" << false;
    QTest::newRow("check host, download host")
        << "a.zorvan.example,b.zorvan.example" << "http://a.zorvan.example/updatecheck_mac?q=a.zorvan.example"
        << "http://b.zorvan.example/updatecheck_mac?q=b.zorvan.example" << false;
    QTest::newRow("outside the domain") << "evil.example.org" << url << url << true;
    QTest::newRow("domain as a suffix only") << "evilzorvan.example" << url << url << true;
    QTest::newRow("domain itself") << "zorvan.example" << url << url << true;
    QTest::newRow("three hosts") << "a.zorvan.example,b.zorvan.example,c.zorvan.example" << url << url << false;
  }

  void URLWithFixedHost() {
    QFETCH(QString, hosts);
    QFETCH(QString, check);
    QFETCH(QString, download);
    QFETCH(bool, refused);
    // The default is written, and closed, before the engine is made.
    SetDefault(QStringLiteral("UpdateHost"), hosts);
    ZRAutoUpdate engine;
    const QUrl url(QStringLiteral("http://tools.zorvan.example/updatecheck_mac?q=tools.zorvan.example"));
    QCOMPARE(engine.URLWithFixedHost(url, ZRAutoUpdate::kVersionCheckRequest).toString(), check);
    QCOMPARE(engine.URLWithFixedHost(url, ZRAutoUpdate::kDownloadRequest).toString(), download);
    // A row counts as refused when any "fixed URL" line appears in log_. init cleared log_, so at
    // 266 the refusal must be the very first line this test logged.
    const bool logged = !log_.filter(QStringLiteral("ZRAutoUpdate: fixed URL ")).isEmpty();
    QCOMPARE(logged, refused);
    if (refused) QVERIFY(log_.first().endsWith(QStringLiteral(" isn't inside zorvan.example")));
  }

  // %S is replaced at 296 with the running system's version numbers. The player row gets r=1 from
  // setUpdateReason(1), as= from the app signature, and id= from the client ID with its space, &
  // and = percent-encoded. The bare row has r=0 and leaves out as= and id=.
  void RequestForURL_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("player");  // the player's settings, else a bare engine
    QTest::addColumn<QString>("expected");  // %S: the system's numbers "ma=..&mi=..&b=.."
    QTest::newRow("player")
        << "http://video.zorvan.example/updatecheck_mac?uuid=ab12" << true
        << "http://video.zorvan.example/updatecheck_mac?uuid=ab12&auv=1&r=1&p=m&%S&sp=0&as=KqmM"
           "&id=C0FFEE%20%26%3D&pv=1.0.1";
    QTest::newRow("no query, bare") << "http://video.zorvan.example/updatecheck_mac" << false
                                    << "http://video.zorvan.example/updatecheck_mac?auv=1&r=0&p=m&%S&sp=0&pv=1.0.1";
  }

  void RequestForURL() {
    QFETCH(QString, url);
    QFETCH(bool, player);
    QFETCH(QString, expected);
    ZRAutoUpdate engine;
    engine.setExistingBundle(bundle_);
    if (player) {
      engine.setUpdateReason(1);
      engine.setRequestAppSignature(QStringLiteral("KqmM"));
      engine.setClientID(QStringLiteral("C0FFEE &="));
    }
    struct utsname name;
    QCOMPARE(uname(&name), 0);
    // The kernel release is split at dots and dashes. For example, "6.5.0-14-generic" gives ma=6,
    // mi=5 and b=0. value() answers an empty string for a part that is missing, so a short release
    // still builds the string.
    const QStringList release = QString::fromLatin1(name.release).split(QRegularExpression(QStringLiteral("[.-]")));
    const QString system = QStringLiteral("ma=%1&mi=%2&b=%3").arg(release.value(0), release.value(1), release.value(2));
    expected.replace(QStringLiteral("%S"), system);
    QNetworkRequest request = engine.requestForURL(QUrl(url));
    QCOMPARE(QString::fromUtf8(request.url().toEncoded()), expected);
    // Without a timeout set, each request carries 60000 ms. No User-Agent header is set unless
    // setUserAgent was called.
    QCOMPARE(request.transferTimeout(), 60000);
    QVERIFY(!request.hasRawHeader("User-Agent"));

    // Debug flag, additional parameters, user agent, "UpdateFromVersion".
    engine.setDebugModeRequest(true);
    engine.setRequestAdditionalQueryParameters(QStringLiteral("x=1&y=2"));
    engine.setUserAgent(QStringLiteral("Agent/1"));
    // The UpdateFromVersion default takes the place of the bundle's version in pv (0.9 rather than
    // 1.0.1). d=1 follows sp=0, and the additional parameters come after pv.
    SetDefault(QStringLiteral("UpdateFromVersion"), QStringLiteral("0.9"));
    request = engine.requestForURL(QUrl(url));
    const QString text = QString::fromUtf8(request.url().toEncoded());
    QVERIFY2(text.contains(QStringLiteral("&sp=0&d=1&")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral("&pv=0.9&x=1&y=2")), qPrintable(text));
    QCOMPARE(request.header(QNetworkRequest::UserAgentHeader).toString(), QStringLiteral("Agent/1"));
  }

  // An automatic ID has 36 characters. A second engine gets the same one, so the ID outlives the
  // engine that made it. An ID set explicitly is kept when useAutoClientID is called afterwards.
  void ClientID() {
    ZRAutoUpdate first;
    first.useAutoClientID();
    QCOMPARE(first.clientID().size(), 36);
    ZRAutoUpdate second;
    second.useAutoClientID();
    QCOMPARE(second.clientID(), first.clientID());  // stored
    ZRAutoUpdate third;
    third.setClientID(QStringLiteral("mine"));
    third.useAutoClientID();
    QCOMPARE(third.clientID(), QStringLiteral("mine"));
  }

  // Download URLs by the rules the player runs with (probe off).
  void RequestFromResponse_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("expected");  // empty: refused
    QTest::newRow("relative name") << "Update.tar" << "" << "http://tools.zorvan.example/dir/Update.tar";
    QTest::newRow("relative path") << "u/Update.tar" << "" << "http://tools.zorvan.example/dir/u/Update.tar";
    QTest::newRow("absolute inside") << "https://dl.zorvan.example/u.tar" << "" << "https://dl.zorvan.example/u.tar";
    QTest::newRow("download host override")
        << "http://dl.zorvan.example/u.tar" << "a.zorvan.example,b.zorvan.example" << "http://b.zorvan.example/u.tar";
    QTest::newRow("outside the domain") << "http://dl.example.org/u.tar" << "" << "";
    QTest::newRow("ftp") << "ftp://dl.zorvan.example/u.tar" << "" << "";
    QTest::newRow("loopback") << "http://127.0.0.1/u.tar" << "" << "";
  }

  void RequestFromResponse() {
    QFETCH(QString, url);
    QFETCH(QString, hosts);
    QFETCH(QString, expected);
    // With the probe off, loopback URLs are refused like any other disallowed URL. init turns the
    // probe back on for the next test.
    g_unit_tested = false;
    SetDefault(QStringLiteral("UpdateHost"), hosts);
    ZRAutoUpdate engine;
    engine.setExistingBundle(bundle_);
    engine.setVersionCheckURL(QUrl(QStringLiteral("http://tools.zorvan.example/dir/updatecheck_mac?x=1")));
    const auto request = engine.requestFromResponse({{QStringLiteral("url"), url}});
    if (expected.isEmpty()) {
      QVERIFY(!request);
      // A refusal writes exactly one system log line naming the URL. An accepted URL writes none.
      QCOMPARE(system_log_.filter(QStringLiteral("ZRAutoUpdate: cannot make request for url ")).size(), 1);
    } else {
      QVERIFY(request);
      QCOMPARE(request->url().toString(), expected);
      QVERIFY(system_log_.isEmpty());
    }
  }

  // Signatures from the test key are 128 bytes. dataForHexString takes either case. An odd length
  // gives an empty result and one system log line. A pair with a non-hex character reads as 0 for
  // that character: "zz" gives 0x00 and "1g" gives 0x10. A signature is accepted both as it is and
  // byte-reversed.
  void HexAndSignature() {
    const QByteArray payload = Pattern(5000, 1);
    const QByteArray signature = Sign(payload);
    QCOMPARE(signature.size(), 128);
    QCOMPARE(ZRAutoUpdate::dataForHexString(Hex(signature)), signature);
    QCOMPARE(ZRAutoUpdate::dataForHexString(Hex(signature, false)), signature);
    QCOMPARE(ZRAutoUpdate::dataForHexString(QStringLiteral("0aF")), QByteArray());
    QCOMPARE(system_log_, QStringList{QStringLiteral("ZRAutoUpdate: hex string has odd number of characters")});
    QCOMPARE(ZRAutoUpdate::dataForHexString(QStringLiteral("zz1g")), QByteArray("\x00\x10", 2));
    QCOMPARE(ZRAutoUpdate::reversedData(QByteArray("abc")), QByteArray("cba"));

    QVERIFY(ZRAutoUpdate::verifySignature(signature, payload, der_key_));
    QVERIFY(ZRAutoUpdate::verifySignature(ZRAutoUpdate::reversedData(signature), payload, der_key_));
    QByteArray changed = payload;
    // Flipping one bit of the payload, or truncating the signature or the key, makes verification
    // fail. So does an empty signature, an empty key, or 162 bytes of junk given as a key.
    changed[4000] = char(changed[4000] ^ 1);
    QVERIFY(!ZRAutoUpdate::verifySignature(signature, changed, der_key_));
    QVERIFY(!ZRAutoUpdate::verifySignature(signature.left(127), payload, der_key_));
    QVERIFY(!ZRAutoUpdate::verifySignature(QByteArray(), payload, der_key_));
    QVERIFY(!ZRAutoUpdate::verifySignature(signature, payload, QByteArray()));
    QVERIFY(!ZRAutoUpdate::verifySignature(signature, payload, der_key_.left(100)));
    QVERIFY(!ZRAutoUpdate::verifySignature(signature, payload, QByteArray(162, 'x')));
  }

  // The round trip must return exactly the same map: the escaped <&>, an integer that needs more
  // than 32 bits, and a non-ASCII file name. Each bad input must give nullopt: empty data, a root
  // that is not a dict, a data value, a non-numeric integer, a key with no value, an unclosed
  // dict, and two dicts.
  void PropertyList() {
    const QVariantMap dictionary{{"version", "2.0 <&>"}, {"_launch-target-size-num_", qint64(5000000000)},
                                 {"launch-target", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e.tar")}};
    const QByteArray data = ZRPropertyList::dataFromDictionary(dictionary);
    QVERIFY(data.contains("<key>_launch-target-size-num_</key>"));
    QVERIFY(data.contains("<integer>5000000000</integer>"));
    QCOMPARE(ZRPropertyList::dictionaryFromData(data), std::optional<QVariantMap>(dictionary));
    for (const QByteArray& bad : {QByteArray(), QByteArray("<plist><array/></plist>"),
                                  QByteArray("<plist><dict><key>a</key><data>AA==</data></dict></plist>"),
                                  QByteArray("<plist><dict><key>a</key><integer>x</integer></dict></plist>"),
                                  QByteArray("<plist><dict><key>a</key></dict></plist>"),
                                  QByteArray("<plist><dict><key>a</key><string>b</string>"),
                                  QByteArray("<plist><dict/><dict/></plist>")}) {
      QVERIFY2(!ZRPropertyList::dictionaryFromData(bad), bad.constData());
    }
  }

  // Whole checks and downloads against the local update service.
  void CheckAndDownload_data() {
    // %SIG, %sig, %REV, %BAD, %SMALLER, %SIZE and %BASE are replaced at 446. A payload_status of
    // -1 serves the payload but drops the connection after 100000 bytes.
    QTest::addColumn<QString>("reply");  // %SIG: the payload's signature, %SIZE its size
    QTest::addColumn<int>("payload_status");  // of the payload answer: 200, 404, or -1 dropped
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("system_log");
    // In the rows shown, a body that reaches the signature check and fails logs this line. Rows
    // that end in 5 for another reason (the size cap, a refused name, a dropped connection) log
    // nothing.
    const QStringList failed{QStringLiteral("ZRAutoUpdate: download signature VERIFICATION FAILED")};
    const QString offer = QStringLiteral("Version: 2.0\nurl: updates/Update.tar\nlaunch-target-size: %SIZE\n");
    QTest::newRow("newer version stored") << offer + "signature: %SIG\n" << 200 << 6 << QStringList();
    QTest::newRow("lower-case signature") << offer + "signature: %sig\n" << 200 << 6 << QStringList();
    QTest::newRow("reversed signature") << offer + "signature: %REV\n" << 200 << 6 << QStringList();
    QTest::newRow("absolute url, no size")
        << "version: 2.0\nurl: %BASE/updates/Update.tar\nsignature: %SIG\n" << 200 << 6 << QStringList();
    QTest::newRow("same version") << "version: 1.0.1.0\nurl: updates/Update.tar\nsignature: %SIG\n" << 200 << 2
                                  << QStringList();
    QTest::newRow("older version") << "version: 1.0\nurl: updates/Update.tar\nsignature: %SIG\n" << 200 << 2
                                   << QStringList();
    QTest::newRow("no url") << "version: 2.0\nsignature: %SIG\n" << 200 << 2 << QStringList();
    QTest::newRow("unparseable reply") << "<html>no offer</html>" << 200 << 2 << QStringList();
    QTest::newRow("wrong signature") << offer + "signature: %BAD\n" << 200 << 5 << failed;
    // With no signature, both lines are logged in this order: the verification failure first, then
    // the missing signature.
    QTest::newRow("missing signature")
        << offer << 200 << 5 << failed + QStringList{QStringLiteral("ZRAutoUpdate: download signature missing")};
    // The announced size is one byte under the 300000-byte body, so the download ends at the cap
    // without reaching the signature check.
    QTest::newRow("body over the announced size")
        << "version: 2.0\nurl: updates/Update.tar\nlaunch-target-size: %SMALLER\nsignature: %SIG\n" << 200 << 5
        << QStringList();
    QTest::newRow("payload 404") << offer + "signature: %SIG\n" << 404 << 5 << failed;
    QTest::newRow("dropped connection") << offer + "signature: %SIG\n" << -1 << 5 << QStringList();
    QTest::newRow("backslash in the name")
        << "version: 2.0\nurl: updates/a%5Cb\nsignature: %SIG\n" << 200 << 5 << QStringList();
    QTest::newRow("control character in the name")
        << "version: 2.0\nurl: updates/a%01b\nsignature: %SIG\n" << 200 << 5 << QStringList();
    QTest::newRow("empty name") << "version: 2.0\nurl: updates/\nsignature: %SIG\n" << 200 << 5 << QStringList();
    QTest::newRow("name ..") << "version: 2.0\nurl: updates/x/%2E%2E\nsignature: %SIG\n" << 200 << 5
                             << QStringList();
  }

  // The Pattern payload of 300000 bytes is large enough that data arrives in more than one piece.
  // %BAD is a valid signature of a different payload (seed 3), so it is well-formed but does not
  // match.
  void CheckAndDownload() {
    QFETCH(QString, reply);
    QFETCH(int, payload_status);
    QFETCH(int, state);
    QFETCH(QStringList, system_log);

    const QByteArray payload = Pattern(300000, 2);
    const QByteArray signature = Sign(payload);
    reply.replace(QStringLiteral("%SIG"), Hex(signature))
        .replace(QStringLiteral("%sig"), Hex(signature, false))
        .replace(QStringLiteral("%REV"), Hex(ZRAutoUpdate::reversedData(signature)))
        .replace(QStringLiteral("%BAD"), Hex(Sign(Pattern(300000, 3))))
        .replace(QStringLiteral("%SMALLER"), QString::number(payload.size() - 1))
        .replace(QStringLiteral("%SIZE"), QString::number(payload.size()))
        .replace(QStringLiteral("%BASE"), service_.Url(QStringLiteral("http"), QString()));
    QVERIFY(AnswerUpdateChecks(service_, reply));
    if (payload_status != 404) {
      // Every name a row can ask for is served with the same payload, so a row that ends in 5
      // fails because of its name and not because the file is missing. The 404 row serves nothing.
      for (const char* name : {"Update.tar", "a%5Cb", "a%01b", ""}) {
        QVERIFY(ServeUpdatePayload(service_, name, payload, payload_status < 0 ? 100000 : -1));
      }
    }
    // A snapshot of the update folder before the run. Every row that does not store an update must
    // leave it the same.
    const QStringList before = StoredFolder();

    ZRAutoUpdate engine;
    StoreOnly(engine);
    QSignalSpy states(&engine, &ZRAutoUpdate::stateChanged);
    QSignalSpy finished(&engine, &ZRAutoUpdate::processDidFinish);
    QSignalSpy data(&engine, &ZRAutoUpdate::downloadDataReceived);
    // The check starts synchronously: the state is already kChecking and the engine is busy before
    // the event loop runs.
    engine.startUpdateCheckWithVersionCheckURL(CheckUrl(), 1);
    QCOMPARE(engine.updateState(), int(ZRAutoUpdate::kChecking));
    QVERIFY(engine.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 30000);
    QCOMPARE(engine.updateState(), state);
    QCOMPARE(system_log_, system_log);

    if (state == 6) {
      QList<int> seen;
      for (const auto& args : states) seen << args.at(0).toInt();
      // A successful run passes through exactly 1, 3, 4 and 6 in that order, and processDidFinish
      // is emitted once.
      QCOMPARE(seen, (QList<int>{1, 3, 4, 6}));
      QCOMPARE(finished.size(), 1);
      QVERIFY(!data.isEmpty());
      QVERIFY(engine.hasDownloadedUpgrade());
      // With false, the path is only read and no folder is created.
      const QString folder = engine.appUpdateDirectoryPathCreatingIfMissing(false);
      QCOMPARE(StoredFolder(), (QStringList{QStringLiteral("Update.tar"), QStringLiteral("response.plist")}));
      QFile stored(folder + QStringLiteral("/Update.tar"));
      QVERIFY(stored.open(QIODevice::ReadOnly));
      QVERIFY(stored.readAll() == payload);
      const auto plist = engine.downloadedApplicationResponseDictionary();
      QVERIFY(plist);
      QCOMPARE(plist->value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));
      QCOMPARE(plist->value(QStringLiteral("launch-target")).toString(), QStringLiteral("Update.tar"));
      // The stored dictionary replaces url with launch-target, the bare file name. It records the
      // payload's real size under _launch-target-size-num_, even for the row that announced no
      // size, and it keeps the signature exactly as the reply gave it.
      QVERIFY(!plist->contains(QStringLiteral("url")));
      QCOMPARE(plist->value(QStringLiteral("_launch-target-size-num_")).toLongLong(), qint64(payload.size()));
      QCOMPARE(plist->value(QStringLiteral("signature")),
               ZRAutoUpdate::dictionaryForResponseString(reply)->value(QStringLiteral("signature")));
      QCOMPARE(engine.downloadedApplicationVersion(), QStringLiteral("2.0"));
      QVERIFY(engine.isApplicationUpgradeDownloaded());
      // Once the running version has caught up, the stored update goes.
      SetDefault(QStringLiteral("UpdateFromVersion"), QStringLiteral("2.0"));
      QVERIFY(!engine.isApplicationUpgradeDownloaded());
      QVERIFY(!QFileInfo::exists(folder));
      QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));  // "Zorvan Software Update", emptied
    } else {
      QCOMPARE(StoredFolder(), before);
      // The engine creates the folder to receive the body, and it must be gone again after any run
      // that stores nothing.
      QVERIFY(!QFileInfo::exists(ZRAppUpdateDirectoryPath()));  // made for the body, removed again
      QVERIFY(!engine.isApplicationUpgradeDownloaded());
    }

    // The check carried its parameters.
    const QStringList checks = CheckRequests();
    QCOMPARE(checks.size(), 1);
    const QString check = checks.first();
    // Every row, whatever the outcome, makes exactly one check request with r=1 and the bundle's
    // version.
    QVERIFY2(check.startsWith(QStringLiteral("/updatecheck_mac?auv=1&r=1&p=m&ma=")), qPrintable(check));
    QVERIFY2(check.endsWith(QStringLiteral("&sp=0&pv=1.0.1")), qPrintable(check));
  }

  // An earlier stored update stays untouched by a download that fails.
  void FailedDownloadKeepsTheStoredUpdate() {
    const QByteArray payload = Pattern(1000, 4);
    // The first run stores version 2.0. The second offers 3.0 with a signature of another payload,
    // which must fail (5) while leaving the stored folder and dictionary as they were.
    QVERIFY(OfferSigned(payload));
    ZRAutoUpdate engine;
    StoreOnly(engine);
    const QUrl check = CheckUrl();
    QVERIFY(CheckUntilIdle(engine, check, 30000));
    QCOMPARE(engine.updateState(), 6);
    const QStringList stored = StoredFolder();
    const auto plist = engine.downloadedApplicationResponseDictionary();

    // A newer offer whose payload does not match its signature.
    QVERIFY(AnswerUpdateChecks(
        service_,
        QStringLiteral("version: 3.0\nurl: updates/Update.tar\nsignature: %1\n").arg(Hex(Sign(Pattern(1000, 5))))));
    QVERIFY(CheckUntilIdle(engine, check, 30000));
    QCOMPARE(engine.updateState(), 5);
    QCOMPARE(StoredFolder(), stored);
    QCOMPARE(engine.downloadedApplicationResponseDictionary(), plist);
  }

  // Without an update key nothing is stored: a missing key is a failure.
  void MissingKeyStoresNothing() {
    const QByteArray payload = Pattern(1000, 6);
    QVERIFY(OfferSigned(payload));
    ZRAutoUpdate engine;
    // By default the engine takes the key from the deployment written in initTestCase. Clearing it
    // makes the signature check fail with the usual line, and nothing is stored.
    QCOMPARE(engine.publicKey(), der_key_);  // the deployment's key
    engine.setPublicKey(QByteArray());
    engine.setExistingBundle(bundle_);
    QVERIFY(CheckUntilIdle(engine, CheckUrl(), 30000));
    QCOMPARE(engine.updateState(), 5);
    QCOMPARE(system_log_, QStringList{QStringLiteral("ZRAutoUpdate: download signature VERIFICATION FAILED")});
    QVERIFY(StoredFolder().isEmpty());
  }

  // The check reply and an unannounced download are capped too; crossing the
  // cap cancels the connection at once.
  void SizeCaps() {
    ZRAutoUpdate engine;
    engine.setExistingBundle(bundle_);
    engine.setMaximumBodySize(1000);
    // A 2000-character reply is over the 1000-byte cap. The check fails with no offer (2), and no
    // download bytes are counted.
    QVERIFY(AnswerUpdateChecks(service_, QString(2000, QLatin1Char('a'))));
    QVERIFY(CheckUntilIdle(engine, CheckUrl(), 30000));
    QCOMPARE(engine.updateState(), 2);
    QCOMPARE(engine.downloadedBytes(), 0);

    const QByteArray payload = Pattern(5000, 7);
    // The same engine keeps its cap of 1000 bytes, so the 5000-byte payload ends the download in 5
    // and nothing is stored.
    QVERIFY(OfferSigned(payload));
    QVERIFY(CheckUntilIdle(engine, CheckUrl(), 30000));
    QCOMPARE(engine.updateState(), 5);
    QVERIFY(StoredFolder().isEmpty());
  }

  // Waiting for the user: the check ends in 3 and keeps its connection
  // until the download; a new check cancels a running download.
  void WaitForUserAndRestart() {
    const QByteArray payload = Pattern(1000, 8);
    QVERIFY(OfferSigned(payload));
    ZRAutoUpdate engine;
    engine.setExistingBundle(bundle_);
    // With both flags set, the engine stops in 3 with the offer and stays busy, and it installs
    // nothing after storing.
    engine.setShouldWaitForUserToDownload(true);
    engine.setShouldDeferInstallation(true);
    const QUrl check = CheckUrl();
    engine.startUpdateCheckWithVersionCheckURL(check, 1);
    QTRY_COMPARE_WITH_TIMEOUT(engine.updateState(), 3, 30000);
    QVERIFY(engine.isBusy());
    QVERIFY(engine.isReadyToDownloadUpdate());
    QCOMPARE(engine.availableVersion(), QStringLiteral("2.0"));

    QSignalSpy finished(&engine, &ZRAutoUpdate::processDidFinish);
    // The download starts synchronously (4). The new check at 587 ends it at once:
    // processDidFinish has already been emitted once, and the state is 1 before the event loop
    // runs.
    engine.startDownload();
    QCOMPARE(engine.updateState(), 4);
    engine.startUpdateCheckWithVersionCheckURL(check, 1);  // cancels the download
    QCOMPARE(finished.size(), 1);
    QCOMPARE(engine.updateState(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(engine.updateState(), 3, 30000);
    engine.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 30000);
    QCOMPARE(engine.updateState(), 6);
  }

  // "UpdateHost" outside the maker's domain leaves the check URL alone.
  void HostOverrideOutsideDomainIsRefused() {
    // UpdateHost outside the domain is refused, as the logged line shows. The URL passed to the
    // check stays the engine's versionCheckURL, and the one check reaches the local service.
    SetDefault(QStringLiteral("UpdateHost"), QStringLiteral("evil.example.org"));
    SetDefault(QStringLiteral("UpdateURL"), QStringLiteral("http://evil.example.org/updatecheck_mac"));
    ZRAutoUpdate engine;
    engine.setExistingBundle(bundle_);
    const QUrl check = CheckUrl();
    engine.startUpdateCheckWithVersionCheckURL(check, 1);
    QCOMPARE(engine.versionCheckURL(), check);
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 30000);
    QCOMPARE(engine.updateState(), 2);  // the service had no offer
    QCOMPARE(CheckRequests().size(), 1);
    QVERIFY(!log_.filter(QStringLiteral("isn't inside zorvan.example")).isEmpty());
  }

  // A check or a download that stalls past the request timeout, or whose
  // connection drops, ends as a failure: the engine is idle and checks again.
  void FailuresEndTheProcess_data() {
    // The check rows point the check URL itself at a misbehaving path. The download rows answer a
    // normal check with an offer whose url is the misbehaving path.
    QTest::addColumn<QString>("check");     // path of the check URL
    QTest::addColumn<QString>("download");  // path of the offered download; empty: no offer
    QTest::addColumn<int>("state");
    // The service stays silent far longer than the test waits: only the
    // request timeout can end these.
    const QString offer = QStringLiteral("/updatecheck_mac");
    QTest::newRow("check silent before its headers") << "/stall?s=600" << "" << 2;
    QTest::newRow("check silent after its headers") << "/bytes/1000?stall_after=0&stall_s=600" << "" << 2;
    QTest::newRow("check silent inside its body") << "/bytes/1000?stall_after=10&stall_s=600" << "" << 2;
    QTest::newRow("check dropped") << "/drop" << "" << 2;
    QTest::newRow("download silent before its headers") << offer << "/stall?s=600" << 5;
    QTest::newRow("download silent after its headers") << offer << "/bytes/300000?stall_after=0&stall_s=600" << 5;
    QTest::newRow("download silent inside its body") << offer << "/bytes/300000?stall_after=100000&stall_s=600"
                                                     << 5;
    // Qt 6.4 may end a chunked body cut off this way as if it were complete
    // (with the bounded read buffer the connection uses); then the signature
    // check refuses it. Either way nothing is stored.
    QTest::newRow("chunked download dropped") << offer << "/bytes/300000?chunked=1&drop_after=100000" << 5;
  }

  void FailuresEndTheProcess() {
    QFETCH(QString, check);
    QFETCH(QString, download);
    QFETCH(int, state);
    if (!download.isEmpty()) {
      // Signature 00 can never verify. A download row that reached the signature check would log a
      // failure, which 655 rules out for every row except the chunked one.
      QVERIFY(AnswerUpdateChecks(service_, QStringLiteral("version: 2.0\nurl: %1\nsignature: 00\n")
                                               .arg(service_.Url(QStringLiteral("http"), download))));
    }
    ZRAutoUpdate engine;
    StoreOnly(engine);
    // 3000 ms against a 600-second stall: only the request timeout can end the stalled rows, and
    // 120000 ms is the upper bound for the wait.
    engine.setRequestTimeout(std::chrono::milliseconds(kShortTimeoutMs));
    QSignalSpy finished(&engine, &ZRAutoUpdate::processDidFinish);
    QElapsedTimer watch;
    watch.start();
    QVERIFY(CheckUntilIdle(engine, QUrl(service_.Url(QStringLiteral("http"), check)), 120000));
    qInfo("ended in state %d after %lld ms (request timeout %d ms)", engine.updateState(), watch.elapsed(),
          kShortTimeoutMs);
    QCOMPARE(engine.updateState(), state);
    QCOMPARE(finished.size(), 1);
    // After a failure, downloadedBytes is back at 0, and no partial file or update folder remains.
    QCOMPARE(engine.downloadedBytes(), 0);
    if (QByteArray(QTest::currentDataTag()) != "chunked download dropped") {
      QCOMPARE(system_log_, QStringList());  // no body reached the signature check
    }
    QVERIFY(!QFileInfo::exists(ZRAppUpdateDirectoryPath()));  // no partial file stays

    // The same engine checks again and stores a good offer.
    const QByteArray payload = Pattern(2000, 9);
    // The same engine that just failed must be able to check again and store a signed offer (6),
    // so a failure leaves nothing behind that blocks the next check.
    QVERIFY(OfferSigned(payload));
    QVERIFY(CheckUntilIdle(engine, CheckUrl(), 60000));
    QCOMPARE(engine.updateState(), 6);
    QCOMPARE(StoredFolder(), (QStringList{QStringLiteral("Update.tar"), QStringLiteral("response.plist")}));
  }

  // An announced size can lower the cap but never raise it: an endless body
  // announced as 999999999999999 bytes ends at the cap, and what arrived
  // went to a file, not to memory.
  void AnnouncedSizeNeverRaisesTheCap() {
    // 3000000 bytes. The announced size of 999999999999999 is far above it, so only the cap can
    // end the endless chunked body.
    constexpr qint64 kCap = 3000000;  // bytes
    QVERIFY(AnswerUpdateChecks(service_,
                               QStringLiteral("version: 2.0\nurl: %1\nlaunch-target-size: 999999999999999\n"
                                              "signature: 00\n")
                                   .arg(service_.Url(QStringLiteral("http"),
                                                     QStringLiteral("/bytes/999999999999999?chunked=1&chunk=65536")))));
    ZRAutoUpdate engine;
    StoreOnly(engine);
    engine.setMaximumBodySize(kCap);
    qint64 most_received = 0;
    qint64 largest_file = 0;
    const QString partial = ZRAppUpdateDirectoryPath() + QStringLiteral("/.download-in-progress");
    // Samples the received count and the size of the partial file at each data signal. The
    // connection goes away when the engine, the sender, is destroyed at the end of this function,
    // before the captured locals do.
    connect(&engine, &ZRAutoUpdate::downloadDataReceived, this, [&] {
      most_received = std::max(most_received, engine.downloadedBytes());
      largest_file = std::max(largest_file, QFileInfo(partial).size());
    });
    QVERIFY(CheckUntilIdle(engine, CheckUrl(), 60000));
    QCOMPARE(engine.updateState(), 5);
    // The most received stays within the cap, and the partial file grew while data arrived. After
    // the cancel the folder is gone, and no signature line was logged.
    QVERIFY2(most_received > 0 && most_received <= kCap, QByteArray::number(most_received));
    QVERIFY(largest_file > 0);  // written as it arrived
    QVERIFY(!QFileInfo::exists(ZRAppUpdateDirectoryPath()));
    QCOMPARE(system_log_, QStringList());  // cancelled before any signature check

    // A smaller announced size is the cap.
    QVERIFY(AnswerUpdateChecks(
        service_, QStringLiteral("version: 2.0\nurl: %1\nlaunch-target-size: 1000\nsignature: 00\n")
                      .arg(service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/5000?chunked=1&chunk=100")))));
    // Reset so that only the second download's samples count. With 1000 announced and a 5000-byte
    // body sent in 100-byte chunks, no more than 1000 bytes may be seen.
    most_received = 0;
    QVERIFY(CheckUntilIdle(engine, CheckUrl(), 60000));
    QCOMPARE(engine.updateState(), 5);
    QVERIFY2(most_received <= 1000, QByteArray::number(most_received));
  }

  // The check and the download go through the proxy the player is
  // configured with; a proxy without a usable port stops the check rather
  // than going direct.
  void ProxyCarriesTheUpdateTraffic() {
    const QByteArray payload = Pattern(3000, 10);
    QVERIFY(OfferSigned(payload));
    const QUrl check = CheckUrl();
    {
      // The proxy is the service's proxy port on loopback. The engine is declared inside this
      // block, so it is destroyed before the provider is uninstalled.
      FixedProxyProvider proxy(QStringLiteral("127.0.0.1"), service_.Port(QStringLiteral("proxy")));
      ScopedProxyProvider installed(&proxy);
      ZRAutoUpdate engine;
      StoreOnly(engine);
      QVERIFY(CheckUntilIdle(engine, check, 60000));
      QCOMPARE(engine.updateState(), 6);
    }
    QStringList targets;
    for (const auto& record : service_.ProxyRequests()) {
      targets << QUrl(record.toObject().value(QStringLiteral("target")).toString()).path();
    }
    // The proxy saw the check and then the payload, in that order. The service counted one check,
    // the one the proxy forwarded.
    QCOMPARE(targets, (QStringList{offer_path_, QStringLiteral("/updates/Update.tar")}));
    QCOMPARE(CheckRequests().size(), 1);  // the one the proxy passed on

    service_.ClearLogs();
    {
      // Port 0: the check ends synchronously in 2 without the engine becoming busy, and 736
      // confirms that no request reached the service directly.
      FixedProxyProvider proxy(QStringLiteral("127.0.0.1"), 0);
      ScopedProxyProvider installed(&proxy);
      ZRAutoUpdate engine;
      engine.setExistingBundle(bundle_);
      engine.startUpdateCheckWithVersionCheckURL(check, 1);
      QCOMPARE(engine.updateState(), 2);
      QVERIFY(!engine.isBusy());
    }
    QVERIFY(service_.Requests().isEmpty());
  }

  // Periodic checks: one at once, then one each period on the engine's
  // timer while the engine is not busy; 0 and below stop the timer.
  void PeriodicChecks() {
    // The timers are declared before the engine, so they outlive it, which the Timer destructor
    // needs.
    ManualTimers timers;
    ZRAutoUpdate engine;
    engine.setExistingBundle(bundle_);
    engine.setTimerFactory(timers.Factory());
    const QUrl check = CheckUrl();
    // Waits for idle, then expects no offer (2) and the given total number of checks so far.
    auto checks_after = [&](int expected) {
      QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 60000);
      QCOMPARE(engine.updateState(), 2);  // the service has no offer
      QCOMPARE(CheckRequests().size(), expected);
    };

    // A period of 3600 seconds starts one timer of 3600000 ms and runs one check at once. The
    // timer first fires at 3600000 ms, not at 3599999.
    engine.startUpdateCheckWithVersionCheckURLPeriod(check, 3600);
    checks_after(1);
    QCOMPARE(timers.Periods(), QList<qint64>{3600000});
    QCOMPARE(timers.Advance(3599999), 0);
    QCOMPARE(timers.Advance(1), 1);
    checks_after(2);
    QCOMPARE(timers.Advance(3600000), 1);
    checks_after(3);

    // A firing while the engine is busy only logs.
    QVERIFY(AnswerUpdateChecks(service_, QStringLiteral("version: 2.0\nurl: updates/Update.tar\n")));
    engine.setShouldWaitForUserToDownload(true);
    engine.startUpdateCheckWithVersionCheckURL(check, 1);
    QTRY_COMPARE_WITH_TIMEOUT(engine.updateState(), 3, 60000);
    QVERIFY(engine.isBusy());  // the offer waits for the user
    log_.clear();
    // The explicit check at 765 was the fourth. The firing here finds the engine busy waiting for
    // the user, logs one line and sends no check, so the count stays 4.
    QCOMPARE(timers.Advance(3600000), 1);
    QCOMPARE(log_.size(), 1);
    QVERIFY2(log_.first().endsWith(
                 QStringLiteral(" ZRAutoUpdate: could not run periodic check because upgrade system is busy")),
             qPrintable(log_.first()));
    QCOMPARE(CheckRequests().size(), 4);
    engine.cancelDownload();
    // Removes the 2.0 offer, so the checks that follow have no offer again (2).
    QVERIFY(service_.Post(QStringLiteral("/_update/reset"), {}));

    // A new period replaces the timer; below 0 stops it without a check.
    engine.startUpdateCheckWithVersionCheckURLPeriod(check, 0.5);
    checks_after(5);
    QCOMPARE(timers.Running(), 1);
    QCOMPARE(timers.Periods().last(), 500);
    QCOMPARE(timers.Advance(1000), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 60000);
    // A negative period destroys the timer and starts no check. Advancing 100000 ms then fires
    // nothing.
    engine.startUpdateCheckWithVersionCheckURLPeriod(check, -1);
    QCOMPARE(timers.Running(), 0);
    QCOMPARE(timers.Advance(100000), 0);
    QVERIFY(!engine.isBusy());

    // 0 checks once and leaves no timer.
    engine.startUpdateCheckWithVersionCheckURLPeriod(check, 3600);
    QCOMPARE(timers.Running(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isBusy(), 60000);
    const int before = int(CheckRequests().size());
    // A period of 0 removes the timer started at 791 and runs exactly one more check.
    engine.startUpdateCheckWithVersionCheckURLPeriod(check, 0);
    QCOMPARE(timers.Running(), 0);
    checks_after(before + 1);
  }

  // Removing the stored update ends a running download, deletes the update
  // folder and the "Zorvan Software Update" folder once nothing else is in
  // it.
  void RemoveDownloadedUpgradeCleansUp() {
    const QByteArray payload = Pattern(2000, 11);
    QVERIFY(OfferSigned(payload));
    ZRAutoUpdate engine;
    StoreOnly(engine);
    const QUrl check = CheckUrl();
    QVERIFY(CheckUntilIdle(engine, check, 60000));
    QCOMPARE(engine.updateState(), 6);
    const QString folder = ZRAppUpdateDirectoryPath();
    const QString updates = QFileInfo(folder).path();
    // A sibling folder keeps the parent folder from being empty, so removal must delete only this
    // application's folder.
    QVERIFY(QDir(updates).mkdir(QStringLiteral("other.application")));

    engine.removeDownloadedApplicationUpgrade();
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(updates));  // another application's update is in it
    QVERIFY(!engine.hasDownloadedUpgrade());
    QVERIFY(QDir(updates).rmdir(QStringLiteral("other.application")));

    // Stored again, then removed while the next download runs.
    QVERIFY(CheckUntilIdle(engine, check, 60000));
    QCOMPARE(engine.updateState(), 6);
    // The next offer stalls after 1000 bytes, so the download is still running (4) when the
    // removal comes at 832.
    QVERIFY(AnswerUpdateChecks(
        service_,
        QStringLiteral("version: 3.0\nurl: %1\nsignature: 00\n")
            .arg(service_.Url(QStringLiteral("http"), QStringLiteral("/bytes/300000?stall_after=1000&stall_s=600")))));
    engine.startUpdateCheckWithVersionCheckURL(check, 1);
    // The spy is made after the check has started, so it counts only the finish caused by the
    // removal.
    QSignalSpy finished(&engine, &ZRAutoUpdate::processDidFinish);
    QTRY_VERIFY_WITH_TIMEOUT(engine.downloadedBytes() > 0, 60000);
    QCOMPARE(engine.updateState(), 4);
    // The removal ends the running download synchronously: 5, not busy, one processDidFinish. With
    // the sibling folder gone, the parent folder is deleted as well.
    engine.removeDownloadedApplicationUpgrade();
    QCOMPARE(engine.updateState(), 5);
    QVERIFY(!engine.isBusy());
    QCOMPARE(finished.size(), 1);
    QVERIFY(!QFileInfo::exists(updates));
  }

 private:
  QByteArray Sign(const QByteArray& data) const { return key_.Sign(data); }

  // The engine of the test's application, storing what it downloads and
  // installing nothing.
  void StoreOnly(ZRAutoUpdate& engine) {
    engine.setExistingBundle(bundle_);
    engine.setShouldDeferInstallation(true);
  }

  // The service's check URL.
  QUrl CheckUrl() const { return QUrl(service_.Url(QStringLiteral("http"), offer_path_)); }

  // Starts a check at `check` and waits up to `timeout_ms` for the engine to
  // be idle again; false when it was still busy.
  bool CheckUntilIdle(ZRAutoUpdate& engine, const QUrl& check, int timeout_ms) {
    // The check starts synchronously, and qWaitFor runs the event loop until the engine is idle or
    // the time has passed.
    engine.startUpdateCheckWithVersionCheckURL(check, 1);
    return QTest::qWaitFor([&] { return !engine.isBusy(); }, timeout_ms);
  }

  // The service offers `payload` as version 2.0, signed by the test key.
  bool OfferSigned(const QByteArray& payload) {
    // OfferUpdate serves the payload as version 2.0, with the hex signature made by the test key.
    return OfferUpdate(service_, QStringLiteral("2.0"), payload, Hex(Sign(payload)));
  }

  void SetDefault(const QString& key, const QString& value) {
    // QSettings writes the change when it is destroyed at the end of this function, so the value
    // is in the file before any engine made afterwards reads it.
    QSettings defaults(ZRUserDefaultsFilePath(), QSettings::IniFormat);
    defaults.setValue(key, value);
  }

  // Paths of the check requests the service answered.
  QStringList CheckRequests() const {
    // Only paths under /updatecheck_mac count. Payload downloads, the reset post and other service
    // requests are left out.
    QStringList paths;
    for (const auto& record : service_.Requests()) {
      const QString path = record.toObject().value(QStringLiteral("path")).toString();
      if (path.startsWith(QStringLiteral("/updatecheck_mac"))) paths << path;
    }
    return paths;
  }

  QStringList StoredFolder() const {
    // Files and folders, sorted by name, so the lists compare in a fixed order. A folder that does
    // not exist gives an empty list.
    return QDir(ZRAppUpdateDirectoryPath()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }

  // ms: long enough for an answering local service under load, short for a
  // test that waits for it to pass.
  static constexpr int kShortTimeoutMs = 3000;
  // The path of the service's check. CheckUrl and the proxy test's expected targets are built from
  // it.
  const QString offer_path_ = QStringLiteral("/updatecheck_mac");
  // Lives for the whole run and holds the key files, the deployment file and the app bundle.
  QTemporaryDir scratch_;
  // Replaced in init for each test. The XDG variables point into it.
  std::unique_ptr<QTemporaryDir> home_;
  UpdateSigningKey key_;
  QByteArray der_key_;
  // The app bundle written in initTestCase. Every engine that compares versions is given it.
  ZRBundle bundle_;
  TestServiceClient service_;
  QStringList log_;
  QStringList system_log_;
};

// No GUI is needed, but the network replies, QTRY waits and qWaitFor all need the event loop this
// starts.
QTEST_GUILESS_MAIN(ZRAutoUpdateTest)
#include "test_zrautoupdate.moc"
