// The local test service with the account service's routes
// (tools/account_service_plugin.py), made the player's account service for
// the rest of the process: a deployment file names its HTTPS listener as the
// account host, and the test CA becomes the only trust anchor.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "tests/support/loopback_deployment.h"
#include "tests/support/test_service_client.h"

class AccountService {
 public:
  // Starts the service; call before anything reads the deployment values.
  bool Start() {
    QString root = qEnvironmentVariable("ZORVAN_SOURCE_DIR");
    if (root.isEmpty()) root = QStringLiteral(ZORVAN_SOURCE_DIR);
    if (!service_.Start({QStringLiteral("--plugin"),
                         root + QStringLiteral("/tools/account_service_plugin.py")})) {
      return false;
    }
    if (!loopback_deployment::Use(service_.Dir() + QStringLiteral("/deployment.ini"),
                                  {{QStringLiteral("accountHost"),
                                    loopback_deployment::Loopback(service_.Port(QStringLiteral("https")))},
                                   {QStringLiteral("webHost"),
                                    loopback_deployment::Loopback(service_.Port(QStringLiteral("http")))}})) {
      return false;
    }
    qputenv("ZORVAN_RESOURCES_DIR", service_.Dir().toUtf8());
    return true;
  }
  QString error() const { return service_.error(); }
  TestServiceClient& service() { return service_; }

  bool AddUser(const QString& email, const QString& password, const QString& sid,
               const QString& lsid = QStringLiteral("lsid-value")) {
    return service_.Post(QStringLiteral("/_account/user"),
                         QJsonObject{{QStringLiteral("email"), email},
                                     {QStringLiteral("password"), password},
                                     {QStringLiteral("sid"), sid},
                                     {QStringLiteral("lsid"), lsid}});
  }
  // Scripts the next answers (see the plugin's description).
  bool Answer(const QJsonArray& answers) {
    return service_.Post(QStringLiteral("/_account/answers"),
                         QJsonObject{{QStringLiteral("answers"), answers}});
  }
  bool Reset() {
    QFile::remove(service_.Dir() + QStringLiteral("/accounts.jsonl"));
    service_.ClearLogs();
    return service_.Post(QStringLiteral("/_account/reset"), QJsonObject());
  }

  // The sign-in requests received so far, oldest first: "body" (its bytes as
  // Latin-1 text), "content_length", "content_type", "server".
  QJsonArray SignIns() const {
    QJsonArray records;
    QFile file(service_.Dir() + QStringLiteral("/accounts.jsonl"));
    if (!file.open(QIODevice::ReadOnly)) return records;
    while (!file.atEnd()) {
      const QJsonDocument doc = QJsonDocument::fromJson(file.readLine());
      if (doc.isObject()) records.append(doc.object());
    }
    return records;
  }
  // The raw body bytes of sign-in request `i`.
  QByteArray Body(int i) const {
    return SignIns().at(i).toObject().value(QStringLiteral("body")).toString().toLatin1();
  }

 private:
  TestServiceClient service_;
};
