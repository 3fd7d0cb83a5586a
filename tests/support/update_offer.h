// The maker's side of an update, for tests of the update engine and the
// installer: a signing key pair made by the openssl tool, signatures by it,
// and offers put on the local update service (tools/update_service_plugin.py,
// started by TestServiceClient::StartUpdateService).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/test_service_client.h"

// An RSA key pair (1024 bits, PEM files) of the kind the update key is; the
// engine and the installer check SHA-1 signatures by it.
struct UpdateSigningKey {
  QString private_key;  // path of the PEM private key
  QString public_key;   // path of the PEM public key; empty when not asked for

  // Makes a fresh pair at these paths (the public half only when a path is
  // given); false when the openssl tool failed.
  bool Make(const QString& private_path, const QString& public_path = QString()) {
    private_key = private_path;
    public_key = public_path;
    if (!Run(QStringLiteral("openssl"), {QStringLiteral("genrsa"), QStringLiteral("-out"), private_key,
                                         QStringLiteral("1024")})) {
      return false;
    }
    return public_key.isEmpty() ||
           Run(QStringLiteral("openssl"), {QStringLiteral("rsa"), QStringLiteral("-in"), private_key,
                                           QStringLiteral("-pubout"), QStringLiteral("-out"), public_key});
  }

  // The raw signature of the file at `path`; empty when openssl failed.
  QByteArray SignFile(const QString& path) const {
    QByteArray signature;
    Run(QStringLiteral("openssl"),
        {QStringLiteral("dgst"), QStringLiteral("-sha1"), QStringLiteral("-sign"), private_key, path}, &signature);
    return signature;
  }

  // The raw signature of `data`; empty when openssl failed.
  QByteArray Sign(const QByteArray& data) const {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in"));
    if (!dir.isValid() || !test_files::WriteFile(path, data)) return QByteArray();
    return SignFile(path);
  }
};

// The update service answers every check with `reply`, the "key: value"
// text the engine parses.
inline bool AnswerUpdateChecks(TestServiceClient& service, const QString& reply) {
  return service.Post(QStringLiteral("/_update/check"), {{QStringLiteral("body"), reply}});
}

// The update service serves `payload` at updates/`name`; with `drop_after`
// >= 0 it drops the connection after that many bytes of the body.
inline bool ServeUpdatePayload(TestServiceClient& service, const QString& name, const QByteArray& payload,
                               int drop_after = -1) {
  QJsonObject stored{{QStringLiteral("name"), name},
                     {QStringLiteral("base64"), QString::fromLatin1(payload.toBase64())}};
  if (drop_after >= 0) stored.insert(QStringLiteral("drop_after"), drop_after);
  return service.Post(QStringLiteral("/_update/payload"), stored);
}

// The offer of `version`: the check names updates/Update.tar with the hex
// `signature`, and the service serves `payload` there.
inline bool OfferUpdate(TestServiceClient& service, const QString& version, const QByteArray& payload,
                        const QString& signature) {
  return ServeUpdatePayload(service, QStringLiteral("Update.tar"), payload) &&
         AnswerUpdateChecks(service, QStringLiteral("version: %1\nurl: updates/Update.tar\nsignature: %2\n")
                                         .arg(version, signature));
}
