/*
 * Wires the player to the shared ZRAutoUpdate engine. StartUpdateCheck configures the engine,
 * starts a check against a URL built from the deployment's web host and an identifier derived from
 * the machine's serial number, and saves the start time in the user defaults file.
 * InstallDownloadedUpdate installs an upgrade only if one has already been downloaded.
 */
#include "player/maclinux/update_glue.h"

#include <QDateTime>
#include <QSettings>

#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "platform/deployment.h"
#include "player/maclinux/machine_identifier.h"

namespace {

constexpr char kAppSignature[] = "KqmM";
constexpr int kCheckReason = 1;
constexpr char kLastUpdateCheckDateKey[] = "LastUpdateCheckDate";

}  // namespace

QUrl UpdateCheckURL() {
  const QString identifier = MachineIdentifierForSerialNumber(MachineSerialNumber());
  return QUrl(QStringLiteral("http://%1/updatecheck_mac?uuid=%2").arg(platform::GetDeployment().web_host, identifier));
}

void StartUpdateCheck() {
  ZRAutoUpdate* updater = ZRAutoUpdate::sharedAutoUpdate();
  updater->setShouldDeferInstallation(true);
  updater->setShouldWaitForUserToDownload(false);
  updater->setRequestAppSignature(QLatin1String(kAppSignature));
  // The public key is the deployment's update key, which the engine starts
  // with.
  updater->useAutoClientID();
  // Read before the check starts, so the saved value is the start time.
  const QDateTime now = QDateTime::currentDateTime();
  updater->startUpdateCheckWithVersionCheckURL(UpdateCheckURL(), kCheckReason);
  QSettings(ZRUserDefaultsFilePath(), QSettings::IniFormat).setValue(QLatin1String(kLastUpdateCheckDateKey), now);
}

void InstallDownloadedUpdate() {
  ZRAutoUpdate* updater = ZRAutoUpdate::sharedAutoUpdate();
  if (!updater->isApplicationUpgradeDownloaded()) return;
  updater->setShouldLaunchNewApp(false);
  updater->installApplicationUpgrade();
}
