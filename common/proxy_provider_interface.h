// The proxy the download layer uses for a request. The download layer keeps
// no proxy configuration of its own: the application installs a provider at
// start-up (its proxy settings and the keyring), tests install their own.
// With none installed every request goes direct.
#pragma once

#include <QString>

// One proxy with its credentials. An empty host means "go direct".
struct DownloadProxy {
  QString host;
  int port = 0;
  QString user;      // empty: no authentication
  QString password;  // clear text; the receiver wipes it after use
};

class ProxyProviderInterface {
 public:
  virtual ~ProxyProviderInterface() = default;
  // The proxy for a request URL; false when none is configured for it (the
  // request goes direct). Called on whatever thread constructs a
  // DownloadThread, so implementations guard their own state.
  virtual bool GetProxyForUrl(const QString& url, DownloadProxy* proxy) = 0;
};

// Installs the provider every DownloadThread asks from then on; null removes
// it. The provider is not owned and must outlive every download that may
// still ask. Call before downloads start (start-up, a test's set-up).
void SetProxyProvider(ProxyProviderInterface* provider);
ProxyProviderInterface* GetProxyProvider();
