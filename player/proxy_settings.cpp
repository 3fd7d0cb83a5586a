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
  // The keyring is asked for the password only when a proxied request with
  // authentication on needs it, not when the settings load: a start must not
  // wait on the Secret Service (which may ask to be unlocked, or not answer
  // for its 25 s timeout) for a secret it will not use.
  bool password_fetched = false;  // since the last load
  QByteArray password;            // scrambled (SecureStorage::Scramble); when fetched
  quint64 saves = 0;              // counts Save calls: a fetch that spans one is stale
};

// Guards every member of Values. Download threads read while the GUI thread
// saves. Never held while the keyring is asked for the password.
QMutex& Lock() {
  static QMutex mutex;
  return mutex;
}

// Held across one keyring fetch of the password, so that only one thread
// asks (a locked keyring asks the user once) and the others then take its
// answer. Taken before Lock(), never while holding it.
QMutex& FetchLock() {
  static QMutex mutex;
  return mutex;
}

void DropPassword(Values* v) {
  v->password.fill('\0');
  v->password.clear();
  v->password_fetched = false;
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
  DropPassword(&v);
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
  ++Stored().saves;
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
  QMutexLocker fetch_locker(&FetchLock());
  quint64 saves;
  {
    QMutexLocker locker(&Lock());
    LoadLocked();
    const Values& v = Stored();
    if (!v.use_auth) return;
    if (v.password_fetched) {
      if (!v.password.isEmpty()) *password = SecureStorage::Unscramble(v.password);
      return;
    }
    saves = v.saves;
  }
  // Outside Lock(): the keyring may take long, and meanwhile other threads
  // ask for their proxy and the GUI thread may save.
  QString fetched;
  SecureStorage::Fetch(kProxyAuthPasswordKey, &fetched);
  {
    QMutexLocker locker(&Lock());
    Values& v = Stored();
    // Kept only when no Save came in between; this request uses it anyway.
    if (v.saves == saves) {
      v.password = SecureStorage::Scramble(fetched);
      v.password_fetched = true;
    }
  }
  if (!fetched.isEmpty()) *password = fetched;
  SecureStorage::Wipe(&fetched);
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
    // A request that goes direct needs no credentials: the keyring is not
    // asked for them.
    if (proxy->host.isEmpty()) return true;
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
