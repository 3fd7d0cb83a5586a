// The process-wide proxy configuration: either the system's proxies (asked
// for each request) or a manual HTTP proxy and a manual SSL proxy, with an
// optional user name and password. Loaded lazily from the settings store,
// the password from the keyring only when a proxied request with
// authentication on first needs it; saved by the settings dialog, asked by
// every download when it is constructed. Free functions over values guarded
// by one lock, so any thread may read while the GUI thread saves.
#pragma once

#include <QString>
#include <QUrl>

#include "common/proxy_provider_interface.h"

namespace ProxySettings {

// Loads the values once from the settings store; every getter calls it.
// After Save the next call loads again. The keyring is not asked here: the
// password is read by GetAuthPassword.
void Load();

// Writes the values to the settings store and the password to the keyring
// (an empty password removes the stored one). GUI thread, dialog accepted.
void Save(bool auto_detect, const QString& http_host, int http_port, const QString& ssl_host,
          int ssl_port, bool use_auth, const QString& auth_name, const QString& auth_password);

bool GetAutoDetect();
QString GetHttpHost();
int GetHttpPort();
QString GetSslHost();
int GetSslPort();

// The user name when authentication is on, else the empty string.
QString GetAuthName();

// When authentication is on and a password is stored, *password receives it
// in clear text; otherwise *password stays unchanged. The caller wipes its
// copy after use (SecureStorage::Wipe). With authentication on, the first
// call after a load reads the keyring and blocks the calling thread until it
// answers; later calls answer from memory. With it off the keyring is not
// asked.
void GetAuthPassword(QString* password);

// The proxy for a request URL. Auto-detect: the system's proxy for the URL's
// scheme (false when there is none). Manual: the SSL proxy for "https" URLs,
// else the HTTP proxy; always true, an empty host meaning "go direct".
bool GetProxyForUrl(const QString& url, QString* host, int* port);

// The system's proxy for HTTP or HTTPS: true only when one is enabled with a
// non-empty host of at most 255 ASCII characters and a non-zero port.
bool GetSystemProxy(bool https, QString* host, int* port);
bool GetSystemProxyForUrl(const QUrl& url, QString* host, int* port);

// Answers the download layer's question for a request (GetProxyForUrl, and
// for a request that goes through a proxy the user name and the password)
// from these settings. The application object
// installs it with SetProxyProvider at start-up; it lives as long as the
// process. Any thread.
ProxyProviderInterface* DownloadProxyProvider();

}  // namespace ProxySettings
