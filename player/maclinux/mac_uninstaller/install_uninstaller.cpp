#include "player/maclinux/mac_uninstaller/install_uninstaller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>

#include "Shared/String/ZRStringPathAdditions.h"
#include "platform/app_paths.h"
#include "platform/deployment.h"

QString UninstallerExecutablePath() {
  return platform::ExecutableDir() + QStringLiteral("/uninstall-zorvan-video-player");
}

namespace {

// Copies source to target under a temporary name and renames it, so an
// interrupted copy never stands in for the file; the rename replaces
// nothing.
void CopyNewFile(const QString& source, const QString& target) {
  QString partial;
  {
    QTemporaryFile reserve(QFileInfo(target).path() + QStringLiteral("/.") + QFileInfo(target).fileName() +
                           QStringLiteral(".XXXXXX"));
    if (!reserve.open()) return;
    partial = reserve.fileName();
  }  // removed again: QFile::copy will not write over a file
  if (!QFile::copy(source, partial)) {
    QFile::remove(partial);
    return;
  }
  if (!QFile::rename(partial, target)) QFile::remove(partial);
}

}  // namespace

QString ApplicationFolderPath() { return QDir::cleanPath(platform::ExecutableDir() + QStringLiteral("/..")); }

void InstallUninstaller() {
  using namespace ZRStringPathAdditions;
  const QString support = stringWithPathForFolder(kApplicationSupportFolderType, kUserDomain, /*do_create=*/true);
  if (support.isEmpty()) return;
  const QString folder = support + QStringLiteral("/Zorvan Video Player");
  if (!directoryPathExists(folder) && !QDir().mkdir(folder)) return;
  const QString source = UninstallerExecutablePath();
  if (!filePathExists(source)) return;
  // The copy has no resources folder: the deployment it belongs to (which
  // names the web host whose Flash folder it removes) goes beside it.
  const QString deployment = folder + QStringLiteral("/deployment.ini");
  if (!hasFSRef(deployment) && !QFileInfo(deployment).isSymLink() && filePathExists(platform::DeploymentFilePath())) {
    CopyNewFile(platform::DeploymentFilePath(), deployment);
  }
  const QString target = folder + QStringLiteral("/Uninstall Zorvan Video Player");
  // Anything there, even a broken link, stays.
  if (hasFSRef(target) || QFileInfo(target).isSymLink()) return;
  CopyNewFile(source, target);
}
