// A scratch tree for tests of what runs as root. Root's privileged helper
// runs only from folders that root alone can change, so the tree is made in
// the build tree when its folders are root's and writable by nobody else all
// the way up (/tmp is writable by everyone), else under /var/lib; it holds:
//   opt/zorvan-video-player/  an installed application folder (InstallApp),
//                             the privileged helper in its bin/;
//   fakebin/pkexec            the pkexec stand-in (tests/support/fake_pkexec.c),
//                             set-user-id root, with its log beside it;
//   user/                     a folder of the unprivileged test user.
// Programs run as that user (uid and gid 65534, no supplementary groups)
// through setpriv. Tests run as root.
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "Shared/AutoUpdate/ZRAuthorizedTasks.h"
#include "Shared/AutoUpdate/ZRRootOwned.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace root_scratch {

constexpr unsigned kUserId = 65534;

inline QString BuildDir() { return qEnvironmentVariable("ZORVAN_BUILD_DIR", QStringLiteral(ZORVAN_BUILD_DIR)); }

using test_files::ReadFile;
using test_files::WriteFile;

// Gives path (and everything below it) to the test user.
inline bool GiveToUser(const QString& path) {
  return QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kUserId),
                                                     QStringLiteral("--"), path}) == 0;
}

// The command line that runs program as the test user.
inline QStringList AsUser(const QString& program, const QStringList& arguments) {
  return QStringList{QStringLiteral("--reuid=%1").arg(kUserId), QStringLiteral("--regid=%1").arg(kUserId),
                     QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
         arguments;
}

// One call of the pkexec stand-in, as its log has it.
struct PkexecCall {
  unsigned caller = 0;
  int program_owner = -1;
  unsigned program_mode = 0;  // permission bits
  QStringList arguments;
};

// The calls in the stand-in's log.
inline QList<PkexecCall> ReadPkexecLog(const QString& log) {
  QList<PkexecCall> calls;
  for (const QByteArray& line : ReadFile(log).split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 3) continue;
    PkexecCall call;
    call.caller = fields[0].toUInt();
    call.program_owner = fields[1].toInt();
    call.program_mode = fields[2].toUInt(nullptr, 8);
    for (qsizetype i = 3; i < fields.size(); ++i) {
      call.arguments << QFile::decodeName(QByteArray::fromPercentEncoding(fields[i]));
    }
    calls << call;
  }
  return calls;
}

// Puts the pkexec stand-in into fake_bin, set-user-id root.
inline bool InstallPkexecInto(const QString& fake_bin) {
  const QString pkexec = fake_bin + QStringLiteral("/pkexec");
  QDir().mkpath(fake_bin);
  ::chmod(QFile::encodeName(fake_bin).constData(), 0755);
  QFile::remove(pkexec);
  if (!QFile::copy(BuildDir() + QStringLiteral("/tests/fake_pkexec"), pkexec)) return false;
  return ::chown(QFile::encodeName(pkexec).constData(), 0, 0) == 0 &&
         ::chmod(QFile::encodeName(pkexec).constData(), 04755) == 0;
}

// Where the scratch tree is made: the build tree when its folders are root's
// alone all the way up; else (a checkout under /tmp, or below a folder that
// others can write) a folder of root's that everyone may enter but nobody
// else may change, since the test user must reach its own folder inside.
inline QString ScratchParent() {
  const QString build = BuildDir();
  if (ZRRootOwnershipProblem(QFile::encodeName(build).toStdString(), true).empty()) return build;
  const QString parent = QStringLiteral("/var/lib/zorvan-test-scratch");
  QDir().mkpath(parent);
  ::chmod(QFile::encodeName(parent).constData(), 0755);
  return parent;
}

class RootScratch {
 public:
  RootScratch() : dir_(ScratchParent() + QStringLiteral("/root-scratch-XXXXXX")) {
    root_ = dir_.path();
    ::chmod(QFile::encodeName(root_).constData(), 0755);
  }

  // Empty when the tree is usable: made, and root's alone all the way up.
  QString Problem() const {
    if (!dir_.isValid()) return QStringLiteral("cannot make a folder in the build tree");
    if (::geteuid() != 0) return QStringLiteral("these tests run as root");
    return QString::fromStdString(ZRRootOwnershipProblem(QFile::encodeName(root_).toStdString(), true));
  }

  QString root() const { return root_; }
  QString app() const { return root_ + QStringLiteral("/opt/zorvan-video-player"); }
  QString helper() const { return app() + QStringLiteral("/bin/zorvan-authorized-task-helper"); }
  QString fake_bin() const { return root_ + QStringLiteral("/fakebin"); }
  QString user_dir() const { return root_ + QStringLiteral("/user"); }

  // An application folder of this product and version in folder, with the
  // privileged helper and the update key (public_key, a PEM file) when
  // given, every file root's and 0755 or 0644.
  static bool FillApp(const QString& folder, const QString& version, const QString& public_key = QString(),
                      const QString& id = QStringLiteral("example.zorvan.VideoPlayer")) {
    const QString resources = folder + QStringLiteral("/share/zorvan-video-player");
    bool ok = WriteFile(resources + QStringLiteral("/Info.ini"),
                        QStringLiteral("[General]\nCFBundleIdentifier=%1\nCFBundleShortVersionString=%2\n")
                            .arg(id, version)
                            .toUtf8()) &&
              WriteFile(folder + QStringLiteral("/bin/zorvan-video-player"), "#!/bin/sh\nexit 0\n") &&
              QFile::setPermissions(folder + QStringLiteral("/bin/zorvan-video-player"),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (ok && !public_key.isEmpty()) {
      ok = QFile::copy(public_key, resources + QStringLiteral("/update_key.pem"));
    }
    return ok;
  }

  // The installed application of version (with the helper).
  bool InstallApp(const QString& version, const QString& public_key = QString()) const {
    QDir(app()).removeRecursively();
    const QString helper_in_build = BuildDir() + QStringLiteral("/bin/zorvan-authorized-task-helper");
    if (!FillApp(app(), version, public_key) || !QFile::copy(helper_in_build, helper())) return false;
    QFile::setPermissions(helper(), QFile::permissions(helper_in_build) &
                                        ~(QFile::WriteGroup | QFile::WriteOther));
    for (const QString& folder : {root_ + QStringLiteral("/opt"), app(), app() + QStringLiteral("/bin"),
                                  app() + QStringLiteral("/share"),
                                  app() + QStringLiteral("/share/zorvan-video-player")}) {
      ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    return true;
  }

  // The pkexec stand-in, first on PATH from now on.
  bool InstallPkexec() const {
    if (!InstallPkexecInto(fake_bin())) return false;
    const QByteArray path = qgetenv("PATH");
    if (!path.startsWith(QFile::encodeName(fake_bin()) + ':')) {
      qputenv("PATH", QFile::encodeName(fake_bin()) + ':' + path);
    }
    return true;
  }

  // The stand-in answers as a cancelled password prompt while refusing.
  void SetPkexecRefuses(bool refuses) const {
    const QString flag = fake_bin() + QStringLiteral("/refuse");
    if (refuses) {
      WriteFile(flag, QByteArray());
    } else {
      QFile::remove(flag);
    }
  }

  QList<PkexecCall> PkexecCalls() const { return ReadPkexecLog(fake_bin() + QStringLiteral("/pkexec.log")); }
  void ClearPkexecLog() const { QFile::remove(fake_bin() + QStringLiteral("/pkexec.log")); }

  // The version in the installed application folder's Info.ini; empty
  // when it cannot be read.
  QString InstalledVersion() const {
    const QByteArray info = ReadFile(app() + QStringLiteral("/share/zorvan-video-player/Info.ini"));
    const qsizetype at = info.indexOf("CFBundleShortVersionString=");
    return at < 0 ? QString() : QString::fromUtf8(info.mid(at + 27).split('\n').value(0));
  }

  // Everything beside the application folder: once every helper is done,
  // only the folder itself (the helpers' staging folders and their lock go).
  QStringList BesideTheApp() const {
    return QDir(root_ + QStringLiteral("/opt")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                          QDir::NoDotAndDotDot);
  }
  // The helpers' staging folders beside the application folder.
  QStringList StagingFolders() const {
    return QDir(root_ + QStringLiteral("/opt"))
        .entryList({QStringLiteral(".zorvan-video-player.staging-*")}, QDir::AllEntries | QDir::Hidden);
  }

  // A folder of the test user's, made when missing.
  QString UserFolder(const QString& name) const {
    const QString folder = name.isEmpty() ? user_dir() : user_dir() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    GiveToUser(user_dir());
    return folder;
  }

 private:
  QTemporaryDir dir_;
  QString root_;
};

// The privileged helper spoken to directly, in its own protocol, as a user
// who skips every check of the player's would.
class HelperSession {
 public:
  // Starts program with arguments (the helper itself, or a launcher of it)
  // and waits until the helper says it is ready; false when it does not.
  // `child_setup` runs in the child before the program starts.
  bool Start(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
             const std::function<void()>& child_setup = {}) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (child_setup) process_.setChildProcessModifier(child_setup);
    process_.start(program, arguments);
    return process_.waitForStarted(-1) && Line() == QByteArray(kZRAuthorizedHelperReady).chopped(1);
  }

  // As the test user, through the pkexec stand-in of scratch: the way the
  // player starts it.
  bool StartAsUser(const RootScratch& scratch) {
    return Start(QStringLiteral("setpriv"), AsUser(scratch.fake_bin() + QStringLiteral("/pkexec"), {scratch.helper()}));
  }

  // Sends one request and the payload bytes after it; false when the helper
  // took not all of it.
  bool Send(const QStringList& argv, const QByteArray& payload = QByteArray()) {
    QByteArray request = QByteArray::number(argv.size()) + '\0';
    for (const QString& a : argv) request += QFile::encodeName(a) + '\0';
    return Write(request + payload);
  }

  // Writes bytes to the helper's input and waits until its pipe took them
  // all; false when it did not.
  bool Write(const QByteArray& bytes) {
    if (process_.write(bytes) != bytes.size()) return false;
    while (process_.bytesToWrite() > 0) {
      if (!process_.waitForBytesWritten(kWaitForMs)) return false;
    }
    return true;
  }

  // The only child of process pid; 0 when it has none.
  static pid_t ChildOf(pid_t pid) {
    const QByteArray children =
        ReadFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).trimmed();
    return children.isEmpty() || children.contains(' ') ? 0 : pid_t(children.toInt());
  }

  // The helper's worker, the child that does its work in a session of its
  // own; 0 when there is none. `launcher_depth` counts the launchers above
  // the helper that keep their own process (0 when pkexec runs it in the
  // started process itself).
  pid_t WorkerPid(int launcher_depth = 0) const {
    pid_t pid = pid_t(process_.processId());
    for (int level = 0; level <= launcher_depth && pid > 0; ++level) pid = ChildOf(pid);
    return pid;
  }

  // The status the helper answers; none when it ended first.
  std::optional<int> Answer() {
    bool ok = false;
    const int status = Line().toInt(&ok);
    return ok ? std::optional<int>(status) : std::nullopt;
  }

  std::optional<int> Request(const QStringList& argv, const QByteArray& payload = QByteArray()) {
    return Send(argv, payload) ? Answer() : std::nullopt;
  }

  // The "install" request of an image with the byte count of `image_size`.
  static QStringList Install(const QString& version, const QString& signature_hex, qint64 image_size) {
    return {QLatin1String(kZRAuthorizedHelperInstall), version, signature_hex, QString::number(image_size)};
  }

  // Ends its input and waits until it ends.
  void Finish() {
    process_.closeWriteChannel();
    process_.waitForFinished(kWaitForMs);
  }

  QProcess& process() { return process_; }

 private:
  // The next line from the helper, without its "\n"; what came when it
  // ended first, or when none came within the tests' bound.
  QByteArray Line() {
    const QDeadlineTimer bound(kWaitForMs);
    while (!process_.canReadLine() && process_.state() == QProcess::Running && !bound.hasExpired()) {
      process_.waitForReadyRead(int(bound.remainingTime()));
    }
    QByteArray line = process_.canReadLine() ? process_.readLine() : process_.readAll();
    if (line.endsWith('\n')) line.chop(1);
    return line;
  }

  QProcess process_;
};

// Every item below root (root itself included) that someone other than root
// could change: owned by another user, or writable by its group or others
// (links are judged by their owner only). Empty when root's alone.
inline QStringList NotRootsAlone(const QString& root) {
  QStringList found;
  QStringList pending{root};
  while (!pending.isEmpty()) {
    const QString path = pending.takeFirst();
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) continue;
    if (info.st_uid != 0 || (!S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)) found << path;
    if (S_ISDIR(info.st_mode)) {
      for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                       QDir::NoDotAndDotDot)) {
        pending << path + QLatin1Char('/') + entry;
      }
    }
  }
  return found;
}

}  // namespace root_scratch
