// "Uninstall Zorvan Video Player": "-silent" removes without a window and
// exits; "-apppath" names the player's application folder. Other arguments
// are left to the toolkit.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>

#include "platform/deployment.h"
#include "player/maclinux/mac_uninstaller/ZRKqmUninstallerController.h"

int main(int argc, char** argv) {
  // Root's part is the installation's own helper: this program, which a
  // user may have changed, does nothing as root on a user's behalf.
  if (ZRKqmUninstallerController::IsPrivilegedPass()) {
    std::fprintf(stderr, "The uninstaller does not run with administrator rights.\n");
    return 1;
  }
  // The web host names a folder of item 8; read before the items (and the
  // deployment file beside a copy of this program) move.
  ZRKqmUninstallerController::UseDeploymentFileBesideProgram();
  platform::GetDeployment();

  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-silent") == 0) {
      silent = true;
    } else if (std::strcmp(argv[i], "-apppath") == 0) {
      if (i + 1 < argc) app_path = QFile::decodeName(argv[i + 1]);
      ++i;  // the path is never read as an option
    }
  }

  if (silent) {
    QCoreApplication app(argc, argv);
    QString refusal;
    const int result = ZRKqmUninstallerController::uninstall(app_path, &refusal);
    if (result == ZRKqmUninstallerController::kRefused) {
      std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
      return 1;
    }
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Uninstall Zorvan Video Player"));
  ZRKqmUninstallerController controller;
  controller.awakeFromNib();
  return app.exec();
}
