#include "player/maclinux/mac_uninstaller/install_uninstaller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>

#include "Shared/String/ZRStringPathAdditions.h"
#include "platform/app_paths.h"

QString UninstallerExecutablePath() {
  return platform::ExecutableDir() + QStringLiteral("/uninstall-zorvan-video-player");
}

QString ApplicationFolderPath() { return QDir::cleanPath(platform::ExecutableDir() + QStringLiteral("/..")); }

void InstallUninstaller() {
  using namespace ZRStringPathAdditions;
  const QString support = stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, /*do_create=*/true);
  if (support.isEmpty()) return;
  const QString folder = support + QStringLiteral("/Zorvan Video Player");
  if (!directoryPathExists(folder) && !QDir().mkdir(folder)) return;
  const QString target = folder + QStringLiteral("/Uninstall Zorvan Video Player");
  // Anything there, even a broken link, stays.
  if (hasFSRef(target) || QFileInfo(target).isSymLink()) return;
  const QString source = UninstallerExecutablePath();
  if (!filePathExists(source)) return;
  // Copied under a temporary name and renamed, so an interrupted copy never
  // stands in for the uninstaller; the rename replaces nothing.
  QString partial;
  {
    QTemporaryFile reserve(folder + QStringLiteral("/.Uninstall Zorvan Video Player.XXXXXX"));
    if (!reserve.open()) return;
    partial = reserve.fileName();
  }  // removed again: QFile::copy will not write over a file
  if (!QFile::copy(source, partial)) {
    QFile::remove(partial);
    return;
  }
  if (!QFile::rename(partial, target)) QFile::remove(partial);
}
