// ProxySettings over the settings store, the real keyring and the
// environment's proxies.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

#include "common/file_downloader.h"
#include "common/proxy_provider_interface.h"
#include "platform/system_proxy.h"
#include "player/proxy_settings.h"
#include "player/secure_storage.h"
#include "player/settings_keys.h"
#include "tests/support/local_service_fixture.h"

class ProxySettingsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir config_home_;

  static void SaveDefaults() {
    ProxySettings::Save(true, QString(), 0, QString(), 0, false, QString(), QString());
  }

 private slots:
  void initTestCase() {
    QVERIFY(UsePlayerSettingsIn(config_home_));
  }

  void init() { LocalServiceFixture::ClearProxyEnvironment(); }

  // Must run first: nothing saved yet.
  void DefaultsUseTheSystemProxy() {
    QVERIFY(ProxySettings::GetAutoDetect());
    QCOMPARE(ProxySettings::GetHttpHost(), QString());
    QCOMPARE(ProxySettings::GetAuthName(), QString());
    QString host = QStringLiteral("x");
    int port = 1;
    QVERIFY(!ProxySettings::GetProxyForUrl(QStringLiteral("http://example.com/"), &host, &port));
    QCOMPARE(host, QString());
    QCOMPARE(port, 0);
    qputenv("http_proxy", "http://proxy.local:3128/");
    QVERIFY(ProxySettings::GetProxyForUrl(QStringLiteral("http://example.com/"), &host, &port));
    QCOMPARE(host, QStringLiteral("proxy.local"));
    QCOMPARE(port, 3128);
    // The HTTPS proxy is its own variable.
    QVERIFY(!ProxySettings::GetProxyForUrl(QStringLiteral("HTTPS://example.com/"), &host, &port));
  }

  void SystemProxyValues_data() {
    QTest::addColumn<QByteArray>("lower");
    QTest::addColumn<QByteArray>("upper");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host:port") << QByteArray("10.0.0.1:8080") << QByteArray() << true
                               << "10.0.0.1" << 8080;
    QTest::newRow("URL with credentials") << QByteArray("http://u:p@proxy:81/") << QByteArray()
                                          << true << "proxy" << 81;
    QTest::newRow("upper-case form") << QByteArray() << QByteArray("proxy:82") << true << "proxy"
                                     << 82;
    QTest::newRow("lower-case wins") << QByteArray("low:1") << QByteArray("up:2") << true << "low"
                                     << 1;
    QTest::newRow("no port") << QByteArray("http://proxy/") << QByteArray() << false << "" << 0;
    QTest::newRow("port 0") << QByteArray("proxy:0") << QByteArray() << false << "" << 0;
    QTest::newRow("empty host") << QByteArray("http://:8080") << QByteArray() << false << "" << 0;
    QTest::newRow("set but empty") << QByteArray(" ") << QByteArray() << false << "" << 0;
    QTest::newRow("garbage") << QByteArray("::::") << QByteArray() << false << "" << 0;
  }

  void SystemProxyValues() {
    QFETCH(QByteArray, lower);
    QFETCH(QByteArray, upper);
    QFETCH(bool, found);
    QFETCH(QString, host);
    QFETCH(int, port);
    if (!lower.isNull()) qputenv("https_proxy", lower);
    if (!upper.isNull()) qputenv("HTTPS_PROXY", upper);
    QString got_host = QStringLiteral("x");
    int got_port = -1;
    QCOMPARE(ProxySettings::GetSystemProxy(true, &got_host, &got_port), found);
    QCOMPARE(got_host, host);
    QCOMPARE(got_port, port);
    // Only the matching protocol's variables count.
    QVERIFY(!ProxySettings::GetSystemProxy(false, &got_host, &got_port));
  }

  void ManualProxies() {
    qputenv("http_proxy", "sys:1");  // not consulted in manual mode
    ProxySettings::Save(false, QStringLiteral("http.proxy"), 8080, QString(), 0, false,
                        QString(), QString());
    QVERIFY(!ProxySettings::GetAutoDetect());
    QCOMPARE(ProxySettings::GetHttpHost(), QStringLiteral("http.proxy"));
    QCOMPARE(ProxySettings::GetHttpPort(), 8080);
    QString host;
    int port = -1;
    QVERIFY(ProxySettings::GetProxyForUrl(QStringLiteral("http://a/"), &host, &port));
    QCOMPARE(host, QStringLiteral("http.proxy"));
    QCOMPARE(port, 8080);
    // An https URL takes the (empty) SSL proxy: direct.
    QVERIFY(ProxySettings::GetProxyForUrl(QStringLiteral("https://a/"), &host, &port));
    QCOMPARE(host, QString());
    QCOMPARE(port, 0);

    ProxySettings::Save(false, QString(), 0, QStringLiteral("ssl.proxy"), 443, false, QString(),
                        QString());
    QVERIFY(ProxySettings::GetProxyForUrl(QStringLiteral("HTTPS://a/"), &host, &port));
    QCOMPARE(host, QStringLiteral("ssl.proxy"));
    QCOMPARE(port, 443);
    QVERIFY(ProxySettings::GetProxyForUrl(QStringLiteral("http://a/"), &host, &port));
    QCOMPARE(host, QString());
    // Written under the shared key names.
    QCOMPARE(QSettings().value(kProxySslHostKey).toString(), QStringLiteral("ssl.proxy"));
    QCOMPARE(QSettings().value(kProxyAutoDetectKey).toBool(), false);
    SaveDefaults();
  }

  // What the download layer gets for a request: the proxy for the URL with
  // the name and the keyring's password, or nothing in auto-detect mode
  // without a system proxy.
  void TheDownloadProviderAnswersFromTheSettings() {
    ProxyProviderInterface* provider = ProxySettings::DownloadProxyProvider();
    DownloadProxy proxy;
    QVERIFY(!provider->GetProxyForUrl(QStringLiteral("http://a/"), &proxy));

    qputenv("https_proxy", "http://sys.proxy:3129/");
    QVERIFY(provider->GetProxyForUrl(QStringLiteral("https://a/"), &proxy));
    QCOMPARE(proxy.host, QStringLiteral("sys.proxy"));
    QCOMPARE(proxy.port, 3129);
    QCOMPARE(proxy.user, QString());
    QCOMPARE(proxy.password, QString());

    ProxySettings::Save(false, QStringLiteral("http.proxy"), 8080, QStringLiteral("ssl.proxy"), 443,
                        true, QStringLiteral("me"), QStringLiteral("secret"));
    proxy = DownloadProxy();
    QVERIFY(provider->GetProxyForUrl(QStringLiteral("http://a/"), &proxy));
    QCOMPARE(proxy.host, QStringLiteral("http.proxy"));
    QCOMPARE(proxy.port, 8080);
    QCOMPARE(proxy.user, QStringLiteral("me"));
    QCOMPARE(proxy.password, QStringLiteral("secret"));
    proxy = DownloadProxy();
    QVERIFY(provider->GetProxyForUrl(QStringLiteral("https://a/"), &proxy));
    QCOMPARE(proxy.host, QStringLiteral("ssl.proxy"));
    QCOMPARE(proxy.port, 443);
    QCOMPARE(proxy.password, QStringLiteral("secret"));
    SaveDefaults();
  }

  void CredentialsFollowTheAuthSwitch() {
    ProxySettings::Save(false, QStringLiteral("p"), 1, QString(), 0, true, QStringLiteral("me"),
                        QStringLiteral("pa\u00dfword"));
    QCOMPARE(ProxySettings::GetAuthName(), QStringLiteral("me"));
    QString password;
    ProxySettings::GetAuthPassword(&password);
    QCOMPARE(password, QStringLiteral("pa\u00dfword"));
    QString in_keyring;
    SecureStorage::Fetch(kProxyAuthPasswordKey, &in_keyring);
    QCOMPARE(in_keyring, QStringLiteral("pa\u00dfword"));
    // The password is never written to the settings file.
    QFile file(QSettings().fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("word"));

    // A new password replaces the old one.
    ProxySettings::Save(false, QStringLiteral("p"), 1, QString(), 0, true, QStringLiteral("me"),
                        QStringLiteral("new"));
    ProxySettings::GetAuthPassword(&password);
    QCOMPARE(password, QStringLiteral("new"));

    // Authentication off: no name, the argument stays as it was.
    ProxySettings::Save(false, QStringLiteral("p"), 1, QString(), 0, false, QStringLiteral("me"),
                        QStringLiteral("kept"));
    QCOMPARE(ProxySettings::GetAuthName(), QString());
    password = QStringLiteral("unchanged");
    ProxySettings::GetAuthPassword(&password);
    QCOMPARE(password, QStringLiteral("unchanged"));

    // Clearing the password removes it from the keyring.
    ProxySettings::Save(false, QStringLiteral("p"), 1, QString(), 0, true, QStringLiteral("me"),
                        QString());
    password = QStringLiteral("unchanged");
    ProxySettings::GetAuthPassword(&password);
    QCOMPARE(password, QStringLiteral("unchanged"));
    SecureStorage::Fetch(kProxyAuthPasswordKey, &in_keyring);
    QCOMPARE(in_keyring, QString());
    SaveDefaults();
  }

  // The keyring is asked for the password by the first request that goes
  // through the proxy, not when the settings load nor by a request that goes
  // direct; later requests take it from memory. The keyring item is changed
  // behind the settings' back to see when it was read.
  void ThePasswordIsReadAtTheFirstProxiedRequest() {
    ProxySettings::Save(false, QStringLiteral("http.proxy"), 8080, QString(), 0, true,
                        QStringLiteral("me"), QStringLiteral("saved"));
    QCOMPARE(ProxySettings::GetHttpHost(), QStringLiteral("http.proxy"));  // loaded
    SecureStorage::Store(kProxyAuthPasswordKey, QStringLiteral("after the load"));
    ProxyProviderInterface* provider = ProxySettings::DownloadProxyProvider();
    DownloadProxy direct;
    QVERIFY(provider->GetProxyForUrl(QStringLiteral("https://a/"), &direct));  // no SSL proxy
    QCOMPARE(direct.host, QString());
    QCOMPARE(direct.password, QString());
    SecureStorage::Store(kProxyAuthPasswordKey, QStringLiteral("after the direct request"));
    DownloadProxy proxied;
    QVERIFY(provider->GetProxyForUrl(QStringLiteral("http://a/"), &proxied));
    QCOMPARE(proxied.password, QStringLiteral("after the direct request"));
    SecureStorage::Store(kProxyAuthPasswordKey, QStringLiteral("after the first proxied request"));
    proxied = DownloadProxy();
    QVERIFY(provider->GetProxyForUrl(QStringLiteral("http://b/"), &proxied));
    QCOMPARE(proxied.password, QStringLiteral("after the direct request"));
    SaveDefaults();
  }

  // With authentication on, the keyring's password reaches the proxy: a real
  // download through the local service's proxy that demands it, with the
  // settings' provider installed as the application installs it.
  void ThePasswordReachesTheProxy() {
    TestServiceClient service;
    QVERIFY2(service.Start(), qPrintable(service.error()));
    ProxySettings::Save(false, QStringLiteral("127.0.0.1"), service.Port(QStringLiteral("proxy_auth")), QString(),
                        0, true, QStringLiteral("proxyuser"), QStringLiteral("proxypass"));
    SetProxyProvider(ProxySettings::DownloadProxyProvider());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("body"));
    {
      FileDownloader downloader(service.Url(QStringLiteral("http"), QStringLiteral("/bytes/100")), path);
      // Received here, as an owner would: the signal comes from the
      // download thread.
      bool finished = false;
      QString error;
      connect(&downloader, &FileDownloader::DownloadFinished, this, [&](const QString& text) {
        error = text;
        finished = true;
      });
      downloader.Start();
      QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
      QCOMPARE(error, QString());
    }
    SetProxyProvider(nullptr);
    QCOMPARE(QFileInfo(path).size(), 100);
    // The toolkit sends the credentials once the proxy asked for them.
    const QJsonArray log = service.ProxyRequests();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last().toObject().value(QStringLiteral("proxy_authorization")).toString(),
             QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("proxyuser:proxypass").toBase64()));
    SaveDefaults();
  }

  void ReadersSeeWholeValuesWhileTheGuiThreadSaves() {
    // One reader thread asks what every download asks while this thread
    // saves two consistent configurations in turn.
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> reads{0};
    QThread* reader = QThread::create([&] {
      while (!stop) {
        QString host;
        int port = 0;
        ProxySettings::GetProxyForUrl(QStringLiteral("http://a/"), &host, &port);
        QString password;
        ProxySettings::GetAuthPassword(&password);
        if (!((host == QStringLiteral("one") && port == 1) ||
              (host == QStringLiteral("two") && port == 2))) {
          ++mismatches;
        }
        SecureStorage::Wipe(&password);
        ++reads;
      }
    });
    ProxySettings::Save(false, QStringLiteral("one"), 1, QString(), 0, true, QStringLiteral("u"),
                        QStringLiteral("p1"));
    reader->start();
    for (int i = 0; i < 20; ++i) {
      const bool odd = i % 2 != 0;
      ProxySettings::Save(false, odd ? QStringLiteral("one") : QStringLiteral("two"),
                          odd ? 1 : 2, QString(), 0, true, QStringLiteral("u"),
                          odd ? QStringLiteral("p1") : QStringLiteral("p2"));
    }
    QTRY_VERIFY(reads > 20);
    stop = true;
    reader->wait();
    delete reader;
    QCOMPARE(mismatches.load(), 0);
    SaveDefaults();
  }
};

QTEST_GUILESS_MAIN(ProxySettingsTest)
#include "test_proxy_settings.moc"
