// Installs an update the way the player does at exit, for tests that run it
// as an unprivileged user (the tests themselves run as root):
//   update_install_driver APP UPDATE_FOLDER PUBLIC_KEY
//       installs the update stored in UPDATE_FOLDER (its "response.plist" and
//       the image it names) over the application folder APP, checking the
//       signature with the PEM key PUBLIC_KEY; status 0 when installed.
//   update_install_driver --helper APP IMAGE VERSION SIGNATURE_HEX
//       asks APP's privileged helper directly to install IMAGE as VERSION,
//       as a user who skips every check of the player's own would; status 0
//       when the helper answered 0.
//   update_install_driver --authorized-move APP SOURCE DESTINATION
//       authorizes with APP's privileged helper, then moves SOURCE to
//       DESTINATION through the task manager; status 0 when it moved, 1 when
//       it did not, 2 when not authorized.
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#include "Shared/AutoUpdate/ZRAuthorizedTaskManager.h"
#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "Shared/AutoUpdate/ZRPropertyList.h"
#include "Shared/AutoUpdate/ZRUpdateInstaller.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  ZRAuthorizedTaskManager* manager = ZRAuthorizedTaskManager::sharedAuthorizedTaskManager();
  if (args.size() == 5 && args[0] == QLatin1String("--helper")) {
    manager->setHelperPath(args[1] + QStringLiteral("/bin/zorvan-authorized-task-helper"));
    if (!manager->authorize()) return 2;
    const int status = manager->installImage(args[2], args[3], args[4]);
    manager->deauthorize();
    return status == 0 ? 0 : 1;
  }
  if (args.size() == 4 && args[0] == QLatin1String("--authorized-move")) {
    manager->setHelperPath(args[1] + QStringLiteral("/bin/zorvan-authorized-task-helper"));
    if (!manager->authorize()) return 2;
    const bool moved = manager->movePath(args[2], args[3]);
    manager->deauthorize();
    return moved ? 0 : 1;
  }
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: update_install_driver APP UPDATE_FOLDER PUBLIC_KEY\n");
    return 2;
  }
  const std::optional<QVariantMap> response =
      ZRPropertyList::dictionaryWithContentsOfFile(args[1] + QStringLiteral("/response.plist"));
  if (!response) return 2;
  manager->setHelperPath(args[0] + QStringLiteral("/bin/zorvan-authorized-task-helper"));
  ZRUpdateInstaller installer;
  installer.applicationPath = args[0];
  installer.bundleIdentifier = ZRUpdateInstaller::bundleIdentifierOfBundle(args[0]);
  installer.shouldLaunchNewApp = false;
  installer.compareVersion = &ZRAutoUpdate::compareVersion;
  const QByteArray key = ZRAutoUpdate::publicKeyFromPEMFile(args[2]);
  const QByteArray signature =
      ZRAutoUpdate::dataForHexString(response->value(QStringLiteral("signature")).toString());
  installer.verifyPayload = [&](const QByteArray& payload) {
    return !key.isEmpty() && ZRAutoUpdate::verifySignature(signature, payload, key);
  };
  return installer.installFromUpdateDirectory(args[1], *response) ? 0 : 1;
}
