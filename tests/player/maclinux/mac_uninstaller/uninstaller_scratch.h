// A scratch home filled with everything the player leaves behind, the
// application folders, and things the uninstaller must never touch; and the
// means to run the real uninstaller against it.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/loopback_deployment.h"
#include "tests/support/root_scratch.h"

namespace uninstaller_test {

using root_scratch::BuildDir;
inline QString UninstallerInBuild() { return BuildDir() + QStringLiteral("/bin/uninstall-zorvan-video-player"); }

inline void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write(data);
}

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below root except those under `skip` (relative paths), with its
// kind, mode and content or link target: equal manifests mean nothing was
// touched.
inline QMap<QString, QByteArray> Manifest(const QString& root, const QStringList& skip = {}) {
  QMap<QString, QByteArray> entries;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(root).relativeFilePath(path);
    bool skipped = false;
    for (const QString& s : skip) {
      if (relative == s || relative.startsWith(s + QLatin1Char('/'))) skipped = true;
    }
    if (skipped) continue;
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) continue;
    QByteArray entry = QByteArray::number(info.st_mode, 8) + ' ';
    if (S_ISLNK(info.st_mode)) {
      entry += QFile::encodeName(QFile::symLinkTarget(path));
    } else if (S_ISREG(info.st_mode)) {
      entry += QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256).toHex();
    }
    entries.insert(relative, entry);
  }
  return entries;
}

// The original path and validity of a Trash info file.
inline QString TrashInfoPath(const QString& info_file) {
  const QList<QByteArray> lines = ReadFile(info_file).split('\n');
  if (lines.size() != 4 || lines[0] != "[Trash Info]" || !lines[1].startsWith("Path=") ||
      !lines[2].startsWith("DeletionDate=") || !lines[3].isEmpty() ||
      !QDateTime::fromString(QString::fromLatin1(lines[2].mid(13)), Qt::ISODate).isValid()) {
    return QString();
  }
  return QFile::decodeName(QByteArray::fromPercentEncoding(lines[1].mid(5)));
}

// One scratch world: root/home is HOME, root/apps holds the application
// folder named by "-apppath", root/opt stands for /opt. By default it is
// made where root alone can change the folders above it (the build tree, or
// a folder of root's under /var/lib), so that root's helper may run from
// root/opt.
class Scratch {
 public:
  // The folder name of the application folder given with "-apppath": a
  // space, quotes and a command substitution that a shell would run.
  static QString AppFolderName() { return QStringLiteral("Zorvan \"Video\" 'Player' $(touch pwned) `touch pwned2`"); }

  explicit Scratch(const QString& parent = QString())
      : dir_(parent.isEmpty() ? root_scratch::ScratchParent() + QStringLiteral("/zorvan-uninstall-XXXXXX")
                              : parent + QStringLiteral("/zorvan-uninstall-XXXXXX")) {
    root_ = dir_.path();
    ::chmod(QFile::encodeName(root_).constData(), 0755);
  }

  bool IsValid() const { return dir_.isValid(); }
  QString root() const { return root_; }
  QString home() const { return root_ + QStringLiteral("/home"); }
  QString data() const { return home() + QStringLiteral("/.local/share"); }
  QString config() const { return home() + QStringLiteral("/.config"); }
  QString trash() const { return data() + QStringLiteral("/Trash"); }
  QString app() const { return root_ + QStringLiteral("/apps/") + AppFolderName(); }
  QString all_users_app() const { return root_ + QStringLiteral("/opt/zorvan-video-player"); }
  QString flash() const { return home() + QStringLiteral("/.macromedia/Flash_Player/#SharedObjects"); }
  QString fake_bin() const { return root_ + QStringLiteral("/fakebin"); }
  QString pkexec_log() const { return fake_bin() + QStringLiteral("/pkexec.log"); }
  QString helper() const { return all_users_app() + QStringLiteral("/bin/zorvan-authorized-task-helper"); }

  // An application folder as installed: the programs and the resources.
  static void FillAppFolder(const QString& folder) {
    WriteFile(folder + QStringLiteral("/bin/zorvan-video-player"), "player");
    WriteFile(folder + QStringLiteral("/bin/dd-macosx.x86.zll.4"), "module");
    WriteFile(folder + QStringLiteral("/share/zorvan-video-player/videocert.pem"), "cert");
  }

  // Items 1 to 8, as the relative paths the uninstaller removes, in order.
  QStringList Items() const {
    return {QStringLiteral("apps/") + AppFolderName(),
            QStringLiteral("home/.local/share/Zorvan Video Player"),
            QStringLiteral("home/.local/share/Zorvan Software Update/example.zorvan.VideoPlayer"),
            QStringLiteral("home/.config/Zorvan/Zorvan Video Player.conf"),
            QStringLiteral("home/.config/example.zorvan.VideoPlayer.conf"),
            QStringLiteral("home/.local/opt/zorvan-video-player"),
            QStringLiteral("opt/zorvan-video-player"),
            QStringLiteral("home/.macromedia/Flash_Player/#SharedObjects/ABCD1234/video.zorvan.example"),
            QStringLiteral("home/.macromedia/Flash_Player/#SharedObjects/zz99xx00/video.zorvan.example")};
  }

  void Fill() {
    FillAppFolder(app());
    WriteFile(app() + QStringLiteral("/bin/uninstall-zorvan-video-player"), ReadFile(UninstallerInBuild()));
    WriteFile(data() + QStringLiteral("/Zorvan Video Player/Uninstall Zorvan Video Player"), "copy");
    WriteFile(data() + QStringLiteral("/Zorvan Software Update/example.zorvan.VideoPlayer/response.plist"),
              "<plist/>");
    WriteFile(config() + QStringLiteral("/Zorvan/Zorvan Video Player.conf"), "[General]\nvolume=50\n");
    WriteFile(config() + QStringLiteral("/example.zorvan.VideoPlayer.conf"), "[General]\nUpdateURL=x\n");
    FillAppFolder(home() + QStringLiteral("/.local/opt/zorvan-video-player"));
    FillAppFolder(all_users_app());
    for (const char* user : {"ABCD1234", "zz99xx00"}) {
      WriteFile(flash() + QLatin1Char('/') + QLatin1String(user) +
                    QStringLiteral("/video.zorvan.example/datastore.swf/videoPlayerSettings.sol"),
                "sol");
    }
    // Never touched: the neighbours of every item.
    WriteFile(root_ + QStringLiteral("/apps/Other Player/bin/zorvan-video-player"), "other");
    WriteFile(home() + QStringLiteral("/Documents/keep.txt"), "mine");
    WriteFile(data() + QStringLiteral("/Zorvan Video Player 2/keep"), "sibling");
    WriteFile(data() + QStringLiteral("/Zorvan Software Update/other.bundle/keep"), "other app");
    WriteFile(config() + QStringLiteral("/Zorvan/other.conf"), "other");
    WriteFile(home() + QStringLiteral("/.local/opt/other-player/keep"), "other");
    WriteFile(root_ + QStringLiteral("/opt/other/keep"), "other");
    // Shared-object folders that are not the Flash Player's per-user
    // folders, a per-user folder of another site, and an eight-character
    // file.
    for (const char* name : {"ABCD123", "ABCD12345", "ABCD-123", "ABCD.123", "ABCD 123", "ABCD_123"}) {
      WriteFile(flash() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/video.zorvan.example/keep"),
                "not a user folder");
    }
    WriteFile(flash() + QStringLiteral("/ABCD1234/other.example/keep"), "other site");
    WriteFile(flash() + QStringLiteral("/FILE1234"), "a file");
    // A name the Trash already holds: the moved folder gets a dated name.
    WriteFile(trash() + QStringLiteral("/files/Zorvan Video Player"), "older");
    WriteFile(trash() + QStringLiteral("/info/Zorvan Video Player.trashinfo"),
              "[Trash Info]\nPath=/old\nDeletionDate=2020-01-01T00:00:00\n");
    // The pkexec stand-in, which logs every call and runs what lies in this
    // world as root; and the helper of the installation for all users.
    root_scratch::InstallPkexecInto(fake_bin());
    QFile::copy(BuildDir() + QStringLiteral("/bin/zorvan-authorized-task-helper"), helper());
  }

  QList<root_scratch::PkexecCall> PkexecCalls() const { return root_scratch::ReadPkexecLog(pkexec_log()); }

  // The environment of an uninstaller run in this world.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("ZORVAN_ALL_USERS_APP_DIR"), all_users_app());
    env.insert(QStringLiteral("ZORVAN_DEPLOYMENT_FILE"), root_ + QStringLiteral("/deployment.ini"));
    env.insert(QStringLiteral("PATH"), fake_bin() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.remove(QStringLiteral("PKEXEC_UID"));
    return env;
  }

  // The web host with a port: the folder is named after the host alone.
  // For the uninstaller, which only names folders after the host.
  void WriteDeployment() const {
    WriteFile(root_ + QStringLiteral("/deployment.ini"), "[General]\nwebHost=video.zorvan.example:8080\n");
  }

  // For a player run in this world, whose start checks for updates at the
  // web host: every host on loopback (loopback_deployment.h). The file's
  // bytes; empty when it could not be written.
  QByteArray WriteLoopbackDeployment() const {
    const QString path = root_ + QStringLiteral("/deployment.ini");
    return loopback_deployment::Write(path) ? ReadFile(path) : QByteArray();
  }

  // Original path -> name in files/, for every valid entry of the Trash.
  QMap<QString, QString> Trashed() const {
    QMap<QString, QString> trashed;
    const QDir info(trash() + QStringLiteral("/info"));
    for (const QString& entry : info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden)) {
      const QString name = entry.chopped(10);
      const QString original = TrashInfoPath(info.filePath(entry));
      if (!original.isEmpty() && QFileInfo(trash() + QStringLiteral("/files/") + name).exists()) {
        trashed.insert(original, name);
      }
    }
    return trashed;
  }

  // Everything but the items and the Trash.
  QMap<QString, QByteArray> Rest() const {
    QStringList skip = Items();
    skip << QStringLiteral("home/.local/share/Trash") << QStringLiteral("fakebin") << QStringLiteral("home/.cache");
    return Manifest(root_, skip);
  }

 private:
  QTemporaryDir dir_;
  QString root_;
};

// Runs xdotool with the arguments; false when it failed or took longer than
// timeout_ms. *out receives its standard output, trimmed.
inline bool XDoTool(const QStringList& arguments, QString* out = nullptr, int timeout_ms = 30000) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  if (!tool.waitForFinished(timeout_ms) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    tool.kill();
    tool.waitForFinished();
    return false;
  }
  if (out != nullptr) *out = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
  return true;
}

}  // namespace uninstaller_test
