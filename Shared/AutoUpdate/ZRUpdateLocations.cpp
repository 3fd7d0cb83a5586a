/*
 * Builds the update library's per-user folder path and settings-file path from the XDG locations
 * Qt reports; either is the null string when Qt reports no location.
 */
#include "Shared/AutoUpdate/ZRUpdateLocations.h"

#include <QDir>
#include <QStandardPaths>

QString ZRAppUpdateDirectoryPath() {
  const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data_home.isEmpty()) return QString();
  // cleanPath removes doubled and trailing slashes, so the same folder always gets the same
  // string.
  return QDir::cleanPath(data_home + QLatin1Char('/') + QLatin1String(kZRUpdateFolderName) +
                         QLatin1Char('/') + QLatin1String(kZRBundleIdentifier));
}

QString ZRUserDefaultsFilePath() {
  const QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config_home.isEmpty()) return QString();
  return QDir::cleanPath(config_home + QLatin1Char('/') + QLatin1String(kZRBundleIdentifier) +
                         QStringLiteral(".conf"));
}
