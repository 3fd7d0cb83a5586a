// The metadata of an application folder: its bundle identifier and version,
// kept in "Info.ini" in its resources folder (keys CFBundleIdentifier and
// CFBundleShortVersionString). Any thread.
#pragma once

#include <QString>

struct ZRBundle {
  QString resourcesPath;  // the folder holding Info.ini
  QString bundleIdentifier;
  QString shortVersionString;  // empty when unknown

  // The running player's folder (platform::ResourcesDir()).
  static ZRBundle mainBundle();
  // The metadata in that resources folder; an unknown identifier falls back
  // to the player's.
  static ZRBundle bundleWithPath(const QString& resources_path);
};
