#include "Shared/AutoUpdate/ZRUpdateInstaller.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "Shared/AutoUpdate/ZRAuthorizedTaskManager.h"
#include "Shared/Logging/ZRLog.h"
#include "platform/trash.h"

namespace {

constexpr char kInfoFile[] = "share/zorvan-video-player/Info.ini";
constexpr char kExecutable[] = "bin/zorvan-video-player";
constexpr char kTarTool[] = "/bin/tar";

// A new private folder (0700) in the temporary folder; null when none could
// be made.
QString MakePrivateFolder() {
  QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("ZorvanUpdate-XXXXXXXX")));
  if (!dir.isValid()) return {};
  dir.setAutoRemove(false);
  return dir.path();
}

// Removes a folder of ours, also where an unpacked image left folders
// without write permission.
bool RemovePrivateFolder(const QString& path) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return true;
  QProcess chmod;
  chmod.start(QStringLiteral("/bin/chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), QStringLiteral("--"), path});
  chmod.waitForFinished(-1);
  return QDir(path).removeRecursively();
}

// Runs a program with arguments and waits; its exit status, -1 when it
// could not start or was killed.
int Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(-1) || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
    return -1;
  return process.exitCode();
}

// A name that stays inside the folder that holds it.
bool IsPlainFileName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..");
}

}  // namespace

ZRAuthorizedTaskManager* ZRUpdateInstaller::tasks() {
  return taskManager ? taskManager : ZRAuthorizedTaskManager::sharedAuthorizedTaskManager();
}

QString ZRUpdateInstaller::bundleIdentifierOfBundle(const QString& bundle) {
  const QString info = QDir(bundle).filePath(QLatin1String(kInfoFile));
  if (!QFileInfo(info).isFile()) return {};
  return QSettings(info, QSettings::IniFormat).value(QStringLiteral("CFBundleIdentifier")).toString().trimmed();
}

QString ZRUpdateInstaller::shortVersionOfBundle(const QString& bundle) {
  const QString info = QDir(bundle).filePath(QLatin1String(kInfoFile));
  if (!QFileInfo(info).isFile()) return {};
  return QSettings(info, QSettings::IniFormat).value(QStringLiteral("CFBundleShortVersionString")).toString().trimmed();
}

QString ZRUpdateInstaller::executableOfBundle(const QString& bundle) {
  return QDir(bundle).filePath(QLatin1String(kExecutable));
}

QString ZRUpdateInstaller::trashNameForBundle(const QString& bundle, const QDateTime& now) {
  return QFileInfo(bundle).fileName() + QLatin1Char('_') + now.toString(QStringLiteral("dd-MM-yy_HH.mm.ss"));
}

bool ZRUpdateInstaller::canWriteToPath(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  return access(native.constData(), R_OK | W_OK) == 0;
}

bool ZRUpdateInstaller::installFromUpdateDirectory(const QString& update_directory, const QVariantMap& response) {
  const QString target_name = response.value(QStringLiteral("launch-target")).toString();
  if (!IsPlainFileName(target_name)) return false;
  const QString payload = QDir(update_directory).filePath(target_name);
  if (!QFileInfo(payload).isFile() || QFileInfo(payload).size() == 0) return false;
  version_ = response.value(QStringLiteral("version")).toString();
  signatureHex_ = response.value(QStringLiteral("signature")).toString();

  // The signature is checked on a private copy, and that same copy is
  // unpacked: the stored file may change after the check.
  const QString private_folder = MakePrivateFolder();
  if (private_folder.isEmpty()) return false;
  bool ok = false;
  {
    const QString copy = QDir(private_folder).filePath(target_name);
    image_ = copy;
    QByteArray data;
    if (QFile::copy(payload, copy)) {
      QFile file(copy);
      if (file.open(QIODevice::ReadOnly)) data = file.readAll();
    }
    ok = !data.isEmpty() && (!verifyPayload || verifyPayload(data));
    data = QByteArray();  // the payload may be large
    if (ok && afterVerifyHook) afterVerifyHook();

    const QString action = response.value(QStringLiteral("launch-action")).toString();
    if (ok && !action.isEmpty() && action.compare(QLatin1String("mount"), Qt::CaseInsensitive) != 0) {
      ok = action.compare(QLatin1String("execute"), Qt::CaseInsensitive) == 0 &&
           QFileInfo(target_name).suffix().compare(QLatin1String("dmg"), Qt::CaseInsensitive) == 0;
    }
    QString mount_point, device_entry;
    if (ok) ok = mountDMGAtPath(copy, &mount_point, &device_entry);
    if (ok) {
      ok = installApplicationUpgradeFromImageAtMountPoint(mount_point);
      unmountDeviceEntry(device_entry);
    }
  }
  RemovePrivateFolder(private_folder);
  return ok;
}

bool ZRUpdateInstaller::mountDMGAtPath(const QString& image, QString* mount_point, QString* device_entry) {
  const QString folder = MakePrivateFolder();
  if (folder.isEmpty()) return false;
  const QString mount = QDir(folder).filePath(QStringLiteral("mount"));
  if (!QDir().mkdir(mount)) {
    RemovePrivateFolder(folder);
    return false;
  }
  // GNU tar refuses members that would leave the folder; the owners on the
  // image mean nothing here.
  const int status = Run(QLatin1String(kTarTool), {QStringLiteral("-x"), QStringLiteral("--no-same-owner"),
                                                   QStringLiteral("-f"), image, QStringLiteral("-C"), mount});
  if (status != 0) {
    ZRSystemLog(QStringLiteral("ZRAutoUpdate: Mount failed for %1, tar result %2").arg(image).arg(status));
    RemovePrivateFolder(folder);
    return false;
  }
  *mount_point = mount;
  *device_entry = folder;
  return true;
}

bool ZRUpdateInstaller::unmountDeviceEntry(const QString& device_entry) { return RemovePrivateFolder(device_entry); }

QString ZRUpdateInstaller::pathToTemporaryCopyOfPath(const QString& path) {
  const QString folder = MakePrivateFolder();
  if (folder.isEmpty()) {
    ZRLog(5, "ZRAutoupdate: couldn't create a temp directory");
    return path;
  }
  const QString copy = QDir(folder).filePath(QFileInfo(path).fileName());
  const int status = Run(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), QStringLiteral("--"), path, copy});
  if (status != 0) {
    ZRLog(5, "ZRAutoUpdate file mgr error: %@", QStringLiteral("cp exited with status %1").arg(status));
    ZRLog(5, "ZRAutoupdate: couldn't copy %@ to %@", path, copy);
    return path;
  }
  return copy;
}

QString ZRUpdateInstaller::checkedBundleAtMountPoint(const QString& mount_point) {
  const QFileInfo old_bundle(QDir::cleanPath(applicationPath));
  QString new_bundle;
  const QFileInfo same_name(QDir(mount_point).filePath(old_bundle.fileName()));
  if (same_name.isDir() && !same_name.isSymLink() &&
      bundleIdentifierOfBundle(same_name.filePath()) == bundleIdentifier) {
    new_bundle = same_name.filePath();
  } else {
    new_bundle = pathToBundleInDirectory(mount_point, old_bundle.suffix(), bundleIdentifier);
  }
  if (new_bundle.isEmpty()) {
    ZRSystemLog(QStringLiteral("ZRAutoUpdate: no application of this product on the image"));
    return {};
  }
  const QString new_version = shortVersionOfBundle(new_bundle);
  if (new_version.isEmpty() || !compareVersion || compareVersion(new_version, version_) != 0) {
    ZRSystemLog(QStringLiteral("ZRAutoUpdate: version failure"));
    return {};
  }
  return new_bundle;
}

bool ZRUpdateInstaller::installApplicationUpgradeFromImageAtMountPoint(const QString& mount_point) {
  const QDir mount(mount_point);
  // Every image is first checked to carry this product's application of
  // the offered version, before anything of it runs: a signed image cannot
  // be offered again under another version, nor one of another product.
  if (checkedBundleAtMountPoint(mount_point).isEmpty()) return false;
  const QFileInfo script(mount.filePath(QStringLiteral("install.sh")));
  if (script.isFile()) {
    const QString copy = pathToTemporaryCopyOfPath(script.filePath());
    const int status = Run(copy, {applicationPath, mount_point});
    if (copy != script.filePath()) RemovePrivateFolder(QFileInfo(copy).path());
    return status == 0;
  }
  // Installers that only the maker's own system can run.
  for (const char* name : {"install.applescript", "install.app", "install.pkg"}) {
    if (QFileInfo::exists(mount.filePath(QLatin1String(name)))) {
      ZRLog(5, "ZRAutoUpdate: the installer %@ cannot run on this system", QLatin1String(name));
      return false;
    }
  }
  QString path_to_launch;
  if (!overwriteRunningAppWithAppAtMountPoint(mount_point, &path_to_launch)) return false;
  // The new version is in place: that is the installation's result. Only a
  // failed start of it, when one is asked for, fails.
  return !shouldLaunchNewApp || launchReplacementAppAtPath(path_to_launch);
}

QString ZRUpdateInstaller::pathToBundleInDirectory(const QString& dir, const QString& type, const QString& bundle_id) {
  const QFileInfoList entries =
      QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink()) continue;
    if (entry.suffix() == type && bundleIdentifierOfBundle(entry.filePath()) == bundle_id) return entry.filePath();
  }
  return {};
}

bool ZRUpdateInstaller::overwriteRunningAppWithAppAtMountPoint(const QString& mount_point, QString* path_to_launch) {
  ZRAuthorizedTaskManager* manager = tasks();
  struct Deauthorize {
    ZRAuthorizedTaskManager* manager;
    ~Deauthorize() { manager->deauthorize(); }
  } deauthorize{manager};

  const QFileInfo old_bundle(QDir::cleanPath(applicationPath));
  const QString old_name = old_bundle.fileName();
  const QString new_bundle = checkedBundleAtMountPoint(mount_point);
  if (new_bundle.isEmpty()) return false;

  const QString parent = old_bundle.path();
  const QString new_name = QFileInfo(new_bundle).fileName();
  const QString target = QDir(parent).filePath(new_name);
  const QString aside = old_bundle.filePath() + QStringLiteral(".old");
  if (!(canWrite ? canWrite(parent) : canWriteToPath(parent))) {
    // A folder the user cannot write belongs to root: root installs it from
    // its own staging copy of the image, checked and unpacked there, never
    // from what was unpacked here, and under the folder's own name.
    if (!manager->authorize()) return false;
    if (manager->installImage(image_, version_, signatureHex_) != 0) {
      ZRSystemLog(QStringLiteral("ZRAutoUpdate: the administrator's installation failed"));
      return false;
    }
    *path_to_launch = old_bundle.filePath();
    return true;
  }

  const bool same = new_name.compare(old_name, Qt::CaseInsensitive) == 0;
  QString discard = old_bundle.filePath();
  if (same) {
    // A folder left by an earlier attempt would make the move fail; it is
    // replaced, never nested into.
    if (QFileInfo::exists(aside) && !manager->removeFileAtPath(aside)) return false;
    if (!manager->movePath(old_bundle.filePath(), aside)) return false;
    discard = aside;
  } else if (QFileInfo::exists(target)) {
    // Another folder under the new name: the copy would merge into it.
    return false;
  }

  if (manager->copyPath(new_bundle, target)) {
    // The dated name in the Trash keeps older versions apart.
    const QString dated = QDir(parent).filePath(trashNameForBundle(old_bundle.filePath(), QDateTime::currentDateTime()));
    const QString trash = trashDirectory.isEmpty()
        ? QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Trash"))
        : trashDirectory;
    // When the old folder can neither go to the Trash nor be removed it
    // stays beside the new one: the new version is in place all the same.
    if (!QFileInfo::exists(dated) && manager->movePath(discard, dated)) {
      if (platform::MoveToTrash(dated, trash).isNull()) manager->removeFileAtPath(dated);
    } else {
      manager->removeFileAtPath(discard);
    }
    *path_to_launch = target;
    return true;
  }
  // Take away what a failed copy left, then put the old folder back.
  if (QFileInfo::exists(target)) manager->removeFileAtPath(target);
  if (same) manager->movePath(aside, old_bundle.filePath());
  return false;
}

bool ZRUpdateInstaller::launchReplacementAppAtPath(const QString& bundle) {
  const QString executable = executableOfBundle(bundle);
  if (!QFileInfo(executable).isExecutable()) return false;
  return QProcess::startDetached(executable, {}, bundle);
}
