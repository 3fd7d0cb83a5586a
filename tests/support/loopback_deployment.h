// Deployment files for tests. A key the file leaves out keeps its default,
// a host under zorvan.example that the resolver would be asked for (the
// update check at every start of the player goes to the web host), so every
// file a test writes names loopback for each host the player contacts: the
// web site, the account service and the video service. Hosts the test does
// not serve point at port 9 of 127.0.0.1, where nothing listens.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

namespace loopback_deployment {

// The keys a test's deployment file starts from.
inline QMap<QString, QString> Defaults() {
  return {{QStringLiteral("serviceDomain"), QStringLiteral("127.0.0.1")},
          {QStringLiteral("webHost"), QStringLiteral("127.0.0.1:9")},
          {QStringLiteral("accountHost"), QStringLiteral("127.0.0.1:9")}};
}

// Writes the deployment file `path`: Defaults() with `values` on top, which
// replace keys of Defaults() (a test's own service port) or add others
// (updatePublicKey). True when the whole file was written.
inline bool Write(const QString& path, const QMap<QString, QString>& values = {}) {
  QMap<QString, QString> keys = Defaults();
  keys.insert(values);
  QByteArray text;
  for (auto it = keys.cbegin(); it != keys.cend(); ++it) text += (it.key() + " = " + it.value() + '\n').toUtf8();
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() &&
         file.flush();
}

// Write(), then the player reads `path` for the rest of the process (and
// the programs it starts): ZORVAN_DEPLOYMENT_FILE names it. Call before
// anything reads the deployment, which is read once per process.
inline bool Use(const QString& path, const QMap<QString, QString>& values = {}) {
  if (!Write(path, values)) return false;
  qputenv("ZORVAN_DEPLOYMENT_FILE", path.toUtf8());
  return true;
}

// "127.0.0.1:port", for a key of `values`.
inline QString Loopback(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

}  // namespace loopback_deployment
