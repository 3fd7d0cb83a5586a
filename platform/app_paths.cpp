/*
 * Finds the running executable's folder through the /proc/self/exe link, and the resources folder
 * from an environment override or a fixed relative path beside it.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

QString ExecutableDir() {
  // /proc/self/exe needs no QCoreApplication, unlike applicationDirPath().
  const QFileInfo exe(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
  return exe.absolutePath();
}

QString ResourcesDir() {
  const QString overridden = qEnvironmentVariable("ZORVAN_RESOURCES_DIR");
  if (!overridden.isEmpty()) return QDir::cleanPath(overridden);
  return QDir::cleanPath(ExecutableDir() + QStringLiteral("/../share/zorvan-video-player"));
}

}  // namespace platform
