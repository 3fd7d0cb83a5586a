// What a test sets up before the code it tests talks to the local service
// (tools/test_service.py) or reads the player's settings: nothing of the
// machine's own network settings or settings files may leak in.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/test_service_client.h"

// XDG_CONFIG_HOME in `home`, and the player's organisation and application
// names, so that QSettings() opens a settings file of the test's own there.
// Call before anything reads settings; false when `home` is not usable.
inline bool UsePlayerSettingsIn(const QTemporaryDir& home) {
  if (!home.isValid()) return false;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  QCoreApplication::setOrganizationName(QStringLiteral("Zorvan"));
  QCoreApplication::setApplicationName(QStringLiteral("Zorvan Video Player"));
  return true;
}

class LocalServiceFixture {
 public:
  // The environment's proxy variables cleared: only a proxy the test sets
  // or configures carries a request.
  static void ClearProxyEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) qunsetenv(name);
  }

  // Clears the proxy variables and points XDG_CONFIG_HOME at a folder of the
  // fixture's own, where the code under test keeps its settings. Call from
  // initTestCase (or main), before anything reads settings.
  bool Isolate() {
    ClearProxyEnvironment();
    if (!config_home_.isValid()) return false;
    qputenv("XDG_CONFIG_HOME", config_home_.path().toUtf8());
    return true;
  }

  // Isolate(), then starts `service` (extra_args go to test_service.py) and
  // makes its test CA the only trust anchor. False with a reason in
  // service.error() when the service did not start.
  bool Start(TestServiceClient& service, const QStringList& extra_args = {}) {
    if (!Isolate() || !service.Start(extra_args)) return false;
    qputenv("ZORVAN_RESOURCES_DIR", service.Dir().toUtf8());
    return true;
  }

  QString ConfigHome() const { return config_home_.path(); }

 private:
  QTemporaryDir config_home_;
};
