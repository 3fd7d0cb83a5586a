// The local video service as the streaming tests use it: one movie served
// as docid 1, and the files they compare with it.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

#include "tests/support/test_service_client.h"

// The whole content of the file at `path`; empty when it cannot be read.
inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts the service back to serving only the movie at `path` as docid 1: no
// faults, no overrides, no requests logged. False when the service refused a
// step.
inline bool ServeOnly(TestServiceClient* service, const QString& path) {
  if (!service->Post(QStringLiteral("/_video/reset"), {}) ||
      !service->Post(QStringLiteral("/_video/movie"), QJsonObject{{"docid", "1"}, {"path", path}}) ||
      !service->ResetOverrides()) {
    return false;
  }
  service->ClearLogs();
  return true;
}
