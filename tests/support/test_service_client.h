// Starts tools/test_service.py for a test or a benchmark and tells its ports.
// The service and its folder (test CA, request logs) live as long as this
// object; it is stopped by closing its stdin, then killed if need be.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

#include "tests/support/spawned_process.h"

class TestServiceClient {
 public:
  TestServiceClient() = default;
  ~TestServiceClient();
  TestServiceClient(const TestServiceClient&) = delete;
  TestServiceClient& operator=(const TestServiceClient&) = delete;

  // Starts the service (extra_args go to test_service.py) and waits up to
  // `timeout_ms` for its ports. False with a reason in error() on failure.
  // The bound is long: the service makes its certificates with the openssl
  // tool first, which takes tens of seconds on a busy machine; a service
  // that ends early is reported at once.
  bool Start(const QStringList& extra_args = {}, int timeout_ms = 180000);
  // Starts the service with the video service's routes
  // (tools/video_service_plugin.py) and makes it the player's video service
  // for the rest of the process: a deployment file in Dir() names 127.0.0.1
  // as the service domain and keeps every other host on loopback
  // (loopback_deployment.h), and ZORVAN_DEPLOYMENT_FILE points at it.
  bool StartVideoService();
  // Starts the service with the update service's routes
  // (tools/update_service_plugin.py).
  bool StartUpdateService();
  QString error() const { return error_; }

  // Port of one listener: "http", "https", "https_wrong_host",
  // "https_untrusted", "proxy", "proxy_auth".
  int Port(const QString& name) const;
  // "scheme://127.0.0.1:port" + path for the listener `name`.
  QString Url(const QString& name, const QString& path) const;
  // The folder holding videocert.pem (the test CA) and the logs.
  QString Dir() const { return dir_.path(); }

  // Records of DIR/requests.jsonl and DIR/proxy.jsonl, oldest first.
  QJsonArray Requests() const;
  QJsonArray ProxyRequests() const;
  // The records of Requests() whose path (with its query) `keep` accepts.
  QJsonArray RequestsWhere(const std::function<bool(const QString& path)>& keep) const;
  // The records of Requests() whose path starts with `prefix`.
  QJsonArray RequestsTo(const QString& prefix) const;
  // The requests of the code under test: those outside the control paths
  // ("/_...") that the test itself posts to.
  QJsonArray TestedRequests() const;
  // Empties both logs.
  void ClearLogs();

  // Scripts the answer of the next `times` requests (-1: all until
  // ResetOverrides) whose path without query is `path`, on any listener.
  bool Override(const QString& path, int status, const QByteArray& body,
                const QList<QPair<QByteArray, QByteArray>>& headers = {}, int times = -1);
  // Scripts the proxy's own answer (both proxy listeners) to the next
  // `times` requests (-1: all until ResetOverrides) with `method`: "CONNECT",
  // or "plain" for a request it would forward. The proxy then closes the
  // connection; nothing reaches the target.
  bool ProxyAnswer(const QString& method, int status, const QByteArray& body = {},
                   const QList<QPair<QByteArray, QByteArray>>& headers = {}, int times = -1);
  // Forgets every scripted answer, the proxy's too.
  bool ResetOverrides();

  // A blocking plain-HTTP request to the http listener, for checking the
  // service itself; false when no answer came within 10 s.
  bool Get(const QString& path, int* status, QByteArray* body);
  // A JSON POST to the http listener, for the control paths of a plugin
  // (such as the video service's "/_video/movie"); true when it answered 200
  // within 10 s.
  bool Post(const QString& path, const QJsonObject& body);

 private:
  QJsonArray ReadLog(const QString& name) const;
  // POSTs `body` to the http listener; true when it answered 200 within 10 s.
  bool PostBytes(const QString& path, const QByteArray& body);
  bool Request(const QByteArray& method, const QString& path, const QByteArray& body,
               int* status, QByteArray* response_body);

  QTemporaryDir dir_;
  SpawnedProcess process_;
  QJsonObject ports_;
  QString error_;
};
