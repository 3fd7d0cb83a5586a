// The keyring as another program sees it, through the secret-tool command
// (libsecret's own client), for tests of what the player stores there.
#pragma once

#include <QProcess>
#include <QString>

// The secret stored for the player under `account`: secret-tool's output,
// empty when there is none, "<secret-tool hung>" when it gave no answer
// within 10 s.
inline QString LookupWithSecretTool(const QString& account) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"),
             {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("Zorvan Video Player"),
              QStringLiteral("account"), account});
  if (!tool.waitForFinished(120000)) return QStringLiteral("<secret-tool hung>");
  return QString::fromUtf8(tool.readAllStandardOutput());
}
