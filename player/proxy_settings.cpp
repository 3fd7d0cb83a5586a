#include "player/proxy_settings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

#include "platform/system_proxy.h"
#include "player/secure_storage.h"
#include "player/settings_keys.h"

namespace ProxySettings {
namespace {

struct Values {
  bool loaded = false;
  bool auto_detect = true;
  QString http_host;
  int http_port = 0;
  QString ssl_host;
  int ssl_port = 0;
  bool use_auth = false;
  QString auth_name;
  QByteArray password;  // scrambled (SecureStorage::Scramble)
};

// Guards every member of Values. Download threads read while the GUI thread
// saves; Load runs under it too, so only one thread fetches from the keyring.
QMutex& Lock() {
  static QMutex mutex;
  return mutex;
}

Values& Stored() {
  static Values values;
  return values;
}

// Lock() must be held.
void LoadLocked() {
  Values& v = Stored();
  if (v.loaded) return;
  QSettings settings;
  v.auto_detect = settings.value(kProxyAutoDetectKey, true).toBool();
  v.http_host = settings.value(kProxyHostKey, QString()).toString();
  v.http_port = settings.value(kProxyPortKey, 0).toInt();
  v.ssl_host = settings.value(kProxySslHostKey, QString()).toString();
  v.ssl_port = settings.value(kProxySslPortKey, 0).toInt();
  v.use_auth = settings.value(kProxyAuthKey, false).toBool();
  v.auth_name = settings.value(kProxyAuthNameKey, QString()).toString();
  QString password;
  SecureStorage::Fetch(kProxyAuthPasswordKey, &password);
  v.password = SecureStorage::Scramble(password);
  SecureStorage::Wipe(&password);
  v.loaded = true;
}

}  // namespace

void Load() {
  QMutexLocker locker(&Lock());
  LoadLocked();
}

void Save(bool auto_detect, const QString& http_host, int http_port, const QString& ssl_host,
          int ssl_port, bool use_auth, const QString& auth_name, const QString& auth_password) {
  QMutexLocker locker(&Lock());
  {
    QSettings settings;
    settings.setValue(kProxyAutoDetectKey, auto_detect);
    settings.setValue(kProxyHostKey, http_host);
    settings.setValue(kProxyPortKey, http_port);
    settings.setValue(kProxySslHostKey, ssl_host);
    settings.setValue(kProxySslPortKey, ssl_port);
    settings.setValue(kProxyAuthKey, use_auth);
    settings.setValue(kProxyAuthNameKey, auth_name);
  }
  SecureStorage::Store(kProxyAuthPasswordKey, auth_password);
  Stored().loaded = false;
}

bool GetAutoDetect() {
  QMutexLocker locker(&Lock());
  LoadLocked();
  return Stored().auto_detect;
}

QString GetHttpHost() {
  QMutexLocker locker(&Lock());
  LoadLocked();
  return Stored().http_host;
}

int GetHttpPort() {
  QMutexLocker locker(&Lock());
  LoadLocked();
  return Stored().http_port;
}

QString GetSslHost() {
  QMutexLocker locker(&Lock());
  LoadLocked();
  return Stored().ssl_host;
}

int GetSslPort() {
  QMutexLocker locker(&Lock());
  LoadLocked();
  return Stored().ssl_port;
}

QString GetAuthName() {
  QMutexLocker locker(&Lock());
  LoadLocked();
  return Stored().use_auth ? Stored().auth_name : QString();
}

void GetAuthPassword(QString* password) {
  QMutexLocker locker(&Lock());
  LoadLocked();
  const Values& v = Stored();
  if (v.use_auth && !v.password.isEmpty()) *password = SecureStorage::Unscramble(v.password);
}

bool GetProxyForUrl(const QString& url, QString* host, int* port) {
  bool auto_detect;
  {
    QMutexLocker locker(&Lock());
    LoadLocked();
    const Values& v = Stored();
    auto_detect = v.auto_detect;
    if (!auto_detect) {
      const bool https = url.startsWith(QStringLiteral("https"), Qt::CaseInsensitive);
      *host = https ? v.ssl_host : v.http_host;
      *port = https ? v.ssl_port : v.http_port;
      return true;
    }
  }
  return GetSystemProxyForUrl(QUrl(url), host, port);
}

bool GetSystemProxy(bool https, QString* host, int* port) {
  *host = QString();
  *port = 0;
  const platform::SystemProxy proxy = platform::GetSystemProxy(https);
  if (!proxy.enabled) return false;
  // The host must be plain ASCII that fits 256 bytes with a terminating zero.
  const QString& name = proxy.host;
  if (name.isEmpty() || name.size() > 255) return false;
  for (const QChar c : name) {
    if (c.unicode() > 0x7f) return false;
  }
  if (proxy.port == 0) return false;
  *host = name;
  *port = proxy.port;
  return true;
}

bool GetSystemProxyForUrl(const QUrl& url, QString* host, int* port) {
  const bool https = url.scheme().startsWith(QStringLiteral("https"), Qt::CaseInsensitive);
  return GetSystemProxy(https, host, port);
}

namespace {

class SettingsProxyProvider : public ProxyProviderInterface {
 public:
  bool GetProxyForUrl(const QString& url, DownloadProxy* proxy) override {
    if (!ProxySettings::GetProxyForUrl(url, &proxy->host, &proxy->port)) return false;
    proxy->user = GetAuthName();
    GetAuthPassword(&proxy->password);
    return true;
  }
};

}  // namespace

ProxyProviderInterface* DownloadProxyProvider() {
  static SettingsProxyProvider provider;  // stateless; the settings hold the lock
  return &provider;
}

}  // namespace ProxySettings
