// Turns a stored update into the installed application: the steps of the
// update engine's installApplicationUpgrade.
//
// An update image is a tar archive. "Mounting" it unpacks it with tar into a
// new private folder (0700); "detaching" removes that folder. Every image must
// carry this product's application folder of the offered version before
// anything of it runs. The image may also carry "install.sh", then run with
// the application's folder and the mount point;
// without an installer the application folder on the image replaces the
// running one: the old folder is moved aside, the new one copied in, and the
// old one goes to the freedesktop Trash under a dated name (moved back when
// the copy fails). A folder the user cannot write is root's: after one
// administrator prompt the authorized task manager's helper installs the image
// itself from a staging folder of root's (see ZRAuthorizedTaskManager), and
// the old folder is deleted. Root installs only a version newer than the one
// installed, from an image of files, folders and relative links that stay
// inside their application folder; the file tools run as the user.
//
// An application folder holds bin/zorvan-video-player and its metadata in
// share/zorvan-video-player/Info.ini (CFBundleIdentifier,
// CFBundleShortVersionString).
//
// Main thread only; every tool started is waited for, except the new program
// that launchReplacementAppAtPath starts.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>

class ZRAuthorizedTaskManager;

class ZRUpdateInstaller {
 public:
  // The running application's folder and bundle identifier.
  QString applicationPath;
  QString bundleIdentifier;
  // Starts the new version after an overwrite.
  bool shouldLaunchNewApp = true;
  // Checks the payload's bytes against the stored reply's signature; null
  // when no public key is set (nothing is checked then).
  std::function<bool(const QByteArray& payload)> verifyPayload;
  // -1, 0, 1 as the update engine compares versions.
  std::function<int(const QString& a, const QString& b)> compareVersion;
  // The user's Trash; by default <XDG data home>/Trash.
  QString trashDirectory;
  // By default the process's one task manager.
  ZRAuthorizedTaskManager* taskManager = nullptr;

  // Installs the update stored in update_directory, described by its
  // "response.plist" entries. True when the new version is installed.
  bool installFromUpdateDirectory(const QString& update_directory, const QVariantMap& response);

  // Steps, public for their tests.
  // Unpacks the image into a new private folder: mount_point is where its
  // items are, device_entry what unmountDeviceEntry removes.
  bool mountDMGAtPath(const QString& image, QString* mount_point, QString* device_entry);
  bool unmountDeviceEntry(const QString& device_entry);
  bool installApplicationUpgradeFromImageAtMountPoint(const QString& mount_point);
  // The application on the image that may replace the running one: the
  // folder of the same name, or else the first of the same extension, with
  // this product's bundle identifier and the offered version. Null (and a
  // system-log line) when there is none.
  QString checkedBundleAtMountPoint(const QString& mount_point);
  QString pathToTemporaryCopyOfPath(const QString& path);
  // The first folder in dir whose extension is type and whose bundle
  // identifier is bundle_id; null when none.
  static QString pathToBundleInDirectory(const QString& dir, const QString& type, const QString& bundle_id);
  bool overwriteRunningAppWithAppAtMountPoint(const QString& mount_point, QString* path_to_launch);
  // Starts the new program directly (no shell) in the background.
  bool launchReplacementAppAtPath(const QString& bundle);
  static bool canWriteToPath(const QString& path);

  // The metadata of an application folder.
  static QString bundleIdentifierOfBundle(const QString& bundle);
  static QString shortVersionOfBundle(const QString& bundle);
  static QString executableOfBundle(const QString& bundle);
  // "<file name>_<d-m-y_H.M.S>", the old folder's name in the Trash.
  static QString trashNameForBundle(const QString& bundle, const QDateTime& now);

  // Where a test swaps the stored payload between reading and unpacking
  // would have had its chance: called right after the check. Tests only.
  std::function<void()> afterVerifyHook;
  // Answers in place of canWriteToPath (tests run as root). Tests only.
  std::function<bool(const QString& path)> canWrite;

 private:
  ZRAuthorizedTaskManager* tasks();
  QString version_;       // the stored update's "version"
  QString signatureHex_;  // and its "signature"
  QString image_;         // the private copy of the image whose signature was checked
};
