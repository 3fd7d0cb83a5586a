/*
 * Reads an application folder's metadata from its Info.ini through QSettings in INI format,
 * trimming both values and replacing an unusable identifier with kZRBundleIdentifier.
 */
#include "Shared/AutoUpdate/ZRBundle.h"

#include <QSettings>

#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "platform/app_paths.h"

ZRBundle ZRBundle::mainBundle() { return bundleWithPath(platform::ResourcesDir()); }

ZRBundle ZRBundle::bundleWithPath(const QString& resources_path) {
  // A missing or unreadable Info.ini gives empty values, so the identifier falls back and the
  // version stays empty.
  const QSettings info(resources_path + QStringLiteral("/Info.ini"), QSettings::IniFormat);
  ZRBundle bundle;
  bundle.resourcesPath = resources_path;
  bundle.bundleIdentifier = info.value(QStringLiteral("CFBundleIdentifier")).toString().trimmed();
  // The identifier names a folder: nothing that could leave it.
  if (bundle.bundleIdentifier.isEmpty() || bundle.bundleIdentifier.contains(QLatin1Char('/')) ||
      bundle.bundleIdentifier.startsWith(QLatin1Char('.'))) {
    bundle.bundleIdentifier = QLatin1String(kZRBundleIdentifier);
  }
  bundle.shortVersionString = info.value(QStringLiteral("CFBundleShortVersionString")).toString().trimmed();
  return bundle;
}
