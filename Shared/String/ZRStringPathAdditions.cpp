/*
 * Answers existence questions with stat, which follows links, and builds the user's data-home and
 * Trash paths, making the folders on request. Nothing is cached; each call asks the file system
 * again.
 */
#include "Shared/String/ZRStringPathAdditions.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>

namespace ZRStringPathAdditions {

namespace {

bool StatPath(const QString& path, struct stat* info) {
  // An empty path counts as absent.
  if (path.isEmpty()) return false;
  return ::stat(QFile::encodeName(path).constData(), info) == 0;
}

// Makes the folder and each missing parent with mode 0700: these folders
// hold one user's data.
bool MakeFolder(const QString& path) {
  // Each prefix of the cleaned absolute path is made in turn, starting after the leading slash;
  // for /a/b it tries /a, then /a/b. An existing prefix (EEXIST) is passed over and keeps its own
  // mode.
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  qsizetype from = 1;
  while (true) {
    const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
    const QString part = slash < 0 ? clean : clean.left(slash);
    if (::mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST) return false;
    if (slash < 0) break;
    from = slash + 1;
  }
  // EEXIST also comes back when a file holds the name, so this check makes sure a folder is really
  // there.
  return directoryPathExists(clean);
}

}  // namespace

bool filePathExists(const QString& path) {
  struct stat info;
  return StatPath(path, &info) && !S_ISDIR(info.st_mode);
}

bool directoryPathExists(const QString& path) {
  struct stat info;
  return StatPath(path, &info) && S_ISDIR(info.st_mode);
}

bool hasFSRef(const QString& path, QString* ref) {
  struct stat info;
  if (!StatPath(path, &info)) return false;
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return false;  // vanished meanwhile
  if (ref != nullptr) *ref = canonical;
  return true;
}

QString stringWithPathForFolder(ZRFolderType type, ZRFolderDomain domain, bool do_create) {
  if (domain != kUserDomain) return QString();
  const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data_home.isEmpty()) return QString();
  switch (type) {
    case kApplicationSupportFolderType:
      if (do_create && !MakeFolder(data_home)) return QString();
      return directoryPathExists(data_home) ? QDir::cleanPath(data_home) : QString();
    case kTrashFolderType: {
      const QString trash = QDir::cleanPath(data_home + QStringLiteral("/Trash"));
      // Making files/ and info/ also makes Trash itself as their parent; both are needed before
      // the path is returned.
      if (do_create && !(MakeFolder(trash + QStringLiteral("/files")) &&
                         MakeFolder(trash + QStringLiteral("/info")))) {
        return QString();
      }
      return directoryPathExists(trash) ? trash : QString();
    }
  }
  // Reached only for a type value outside the enum.
  return QString();
}

}  // namespace ZRStringPathAdditions
