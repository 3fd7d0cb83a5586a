#include "platform/browser.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {

QString FindBrowserLauncher() { return QStandardPaths::findExecutable(QStringLiteral("xdg-open")); }

bool RunBrowserLauncher(const QString& launcher, const QString& url) {
  QProcess process;
  process.setProgram(launcher);
  process.setArguments({url});
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start();
  if (!process.waitForStarted(-1)) return false;
  process.waitForFinished(-1);
  return true;
}

bool StartBrowserLauncherDetached(const QString& url) {
  const QString launcher = FindBrowserLauncher();
  if (launcher.isEmpty()) return false;
  QProcess process;
  process.setProgram(launcher);
  process.setArguments({url});
  process.setStandardInputFile(QProcess::nullDevice());
  return process.startDetached();
}

}  // namespace platform
