// The privileged helper against everything its caller controls besides the
// request: the process a user hands to pkexec keeps their terminal, session,
// resource limits, interval timers, signals, open files and working folder.
// The helper makes that state its own and works in a session of its own, so
// a stop, an interrupt or a quit through the user's terminal, a lowered limit
// or a timer neither holds nor kills an installation halfway, and leaves no
// core file. One helper at a time acts on an installation; its path always
// names a whole installation, old or new, also on the disk the moment the
// helper answers; an image that the space left to ordinary users cannot hold
// is refused before a byte of it is written; a caller that stops sending
// holds the installation only for the stall limit; and what a helper killed
// outright leaves goes with the uninstall.
// Every helper runs as the unprivileged test user through the pkexec
// stand-in, its caller's side set up before pkexec starts.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/root_scratch.h"
#include "tests/support/update_image.h"
#include "tests/support/update_offer.h"
#include "tests/support/wait.h"

using namespace root_scratch;

namespace {

constexpr char kInstalled[] = "1.0.1.0";
constexpr qint64 kMiB = 1 << 20;

QString TerminalSession() { return BuildDir() + QStringLiteral("/tests/terminal_session"); }

// A field of /proc/PID/status, such as "SigBlk"; empty when there is none.
QByteArray StatusField(pid_t pid, const QByteArray& field) {
  for (const QByteArray& line : ReadFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
    if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed();
  }
  return QByteArray();
}

// The fields of /proc/PID/stat after the command's name: [0] the state,
// [3] the session.
QList<QByteArray> StatFields(pid_t pid) {
  const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
  return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// The soft and hard value of a limit in /proc/PID/limits ("Max file size").
QStringList LimitOf(pid_t pid, const QByteArray& name) {
  for (const QByteArray& line : ReadFile(QStringLiteral("/proc/%1/limits").arg(pid)).split('\n')) {
    if (!line.startsWith(name + ' ')) continue;
    const QList<QByteArray> values = line.mid(name.size()).simplified().split(' ');
    return {QString::fromLatin1(values.value(0)), QString::fromLatin1(values.value(1))};
  }
  return {};
}

// Whether this process (root) may raise a hard resource limit: not where
// root lacks the capability, as in some containers.
bool RootCanRaiseLimits() {
  constexpr int kCapSysResource = 24;
  return (StatusField(::getpid(), "CapEff").toULongLong(nullptr, 16) >> kCapSysResource & 1) != 0;
}

// Whether process pid waits for a file lock.
bool WaitsForALock(pid_t pid) {
  for (const QByteArray& line : ReadFile(QStringLiteral("/proc/locks")).split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 5 && fields[1] == "->" && fields[5].toInt() == pid) return true;
  }
  return false;
}

// A pseudo-terminal whose master side the test keeps: what the user holds
// of a terminal they opened themselves.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) Hangup();
  }
  ~PseudoTerminal() { Hangup(); }
  bool valid() const { return master_ >= 0; }
  QString slave() const { return QString::fromLatin1(::ptsname(master_)); }
  // Sends a signal to the terminal's foreground group, as its keys do.
  bool Signal(int signal_number) const { return ::ioctl(master_, TIOCSIG, signal_number) == 0; }
  // Closes the master side: the terminal hangs up.
  void Hangup() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
};

}  // namespace

class TestRootHelperProcess : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<RootScratch> s_;
  UpdateSigningKey key_;
  QString update_, content_;
  QStringList mounted_;  // file systems mounted for the test, unmounted last first

  struct Image {
    QByteArray bytes;
    QString signature;
    QStringList Install(const QString& version) const {
      return HelperSession::Install(version, signature, bytes.size());
    }
  };

  // A signed image of an application of version, with `extra` bytes of
  // filler.
  Image MakeImage(const QString& version, qsizetype extra = 0) {
    const QString path = update_ + "/update-" + version + ".tar";
    const QString signature =
        update_image::Pack(content_, path, update_image::AppOfVersion(version, key_.public_key, extra), key_);
    return {ReadFile(path), signature};
  }

  // Starts a helper as the test user, the way the player does, with `setup`
  // run in the caller's process before pkexec starts; in the user's folder
  // unless told otherwise.
  bool StartHelper(HelperSession& helper, const std::function<void()>& setup = {}) {
    helper.process().setWorkingDirectory(s_->UserFolder(QString()));
    return helper.Start("setpriv", AsUser(s_->fake_bin() + "/pkexec", {s_->helper()}),
                        QProcessEnvironment::systemEnvironment(), setup);
  }

  // Starts a helper as the foreground job of a session whose controlling
  // terminal is `terminal`.
  bool StartHelperOnTerminal(HelperSession& helper, const PseudoTerminal& terminal,
                             const std::function<void()>& setup = {}) {
    helper.process().setWorkingDirectory(s_->UserFolder(QString()));
    return helper.Start(TerminalSession(),
                        QStringList{terminal.slave(), "setpriv"} +
                            AsUser(s_->fake_bin() + "/pkexec", {s_->helper()}),
                        QProcessEnvironment::systemEnvironment(), setup);
  }

  // The installed application is whole and of version.
  bool WholeInstallation(const QString& version) const {
    return s_->InstalledVersion() == version && QFileInfo(s_->app() + "/bin/zorvan-video-player").isFile();
  }

  // Core files in folder.
  static QStringList CoreFiles(const QString& folder) {
    return QDir(folder).entryList({"core", "core.*"}, QDir::Files | QDir::Hidden | QDir::System);
  }

 private slots:
  void initTestCase() {
    QVERIFY(QFileInfo(TerminalSession()).isExecutable());
  }

  void init() {
    s_ = std::make_unique<RootScratch>();
    QVERIFY2(s_->Problem().isEmpty(), qPrintable(s_->Problem()));
    QVERIFY(s_->InstallPkexec());
    QVERIFY(key_.Make(s_->root() + "/key.pem", s_->root() + "/public.pem"));
    ::chmod(QFile::encodeName(key_.public_key).constData(), 0644);
    QVERIFY(s_->InstallApp(kInstalled, key_.public_key));
    update_ = s_->UserFolder("update");
    content_ = s_->root() + "/content";
  }

  void cleanup() {
    while (!mounted_.isEmpty()) QProcess::execute("umount", {mounted_.takeLast()});
    s_.reset();
  }

  // Makes a file system of `size` bytes in the file `disk` and mounts it on
  // folder, made empty; `mkfs` and `options` are added to mkfs.ext4's and
  // mount's arguments.
  bool MountExt4(const QString& disk, qint64 size, const QString& folder, const QStringList& mkfs = {},
                 const QString& options = QString()) {
    if (size > 0) {
      QFile file(disk);
      if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) return false;
      if (QProcess::execute("mkfs.ext4", QStringList{"-q", "-F"} + mkfs + QStringList{disk}) != 0) return false;
    }
    if (!QDir(folder).removeRecursively() || !QDir().mkpath(folder)) return false;
    if (QProcess::execute("mount", {"-o", "loop" + (options.isEmpty() ? QString() : "," + options), disk, folder}) !=
        0) {
      return false;
    }
    mounted_ << folder;
    return true;
  }

  // Every entry below folder: its kind and its bytes or link target.
  static QMap<QString, QByteArray> Tree(const QString& folder) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QFileInfo info(path);
      tree.insert(QDir(folder).relativeFilePath(path),
                  info.isSymLink() ? "link " + QFile::encodeName(info.symLinkTarget())
                  : info.isDir()   ? QByteArray("folder")
                                   : "file " + ReadFile(path));
    }
    return tree;
  }

  // What the caller set before pkexec started the helper reaches neither
  // the helper nor its worker: the worker runs in a session of its own in
  // "/", with root's limits (no core file), no signal blocked or ignored but
  // SIGPIPE, none pending, and no file of the caller's open; an image larger
  // than the caller's file-size limit installs, and nothing is left beside
  // it. A hard limit that root cannot raise again (where it lacks the
  // capability to) makes the helper refuse to start, changing nothing.
  void callerStateDoesNotReachTheWork_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("file size 1 MiB") << "file size";
    QTest::newRow("file size 1 MiB, hard limit too") << "hard file size";
    QTest::newRow("8 open files") << "open files";
    QTest::newRow("1 s of CPU time") << "cpu";
    QTest::newRow("interval timer of 1 ms, its signal blocked") << "timer";
    QTest::newRow("termination signals ignored, every signal blocked") << "signals";
    QTest::newRow("a file of the user's open, core files unlimited") << "file";
  }
  void callerStateDoesNotReachTheWork() {
    QFETCH(QString, kind);
    const Image image = MakeImage("2.0", 2 * kMiB);
    QVERIFY(!image.signature.isEmpty());
    const QString users_file = s_->UserFolder(QString()) + "/kept-open";
    QVERIFY(WriteFile(users_file, "the user's"));
    const int kept = ::open(QFile::encodeName(users_file).constData(), O_RDONLY);  // no O_CLOEXEC
    QVERIFY(kept >= 0);
    struct CloseKept {
      int fd;
      ~CloseKept() { ::close(fd); }
    } close_kept{kept};
    // What the caller's side sets, decided here: the set-up runs in a
    // child of this process that only async-signal-safe calls may use.
    struct Limit {
      int resource = -1;
      rlim_t soft = 0;
      bool hard_too = false;
    } limit;
    if (kind == "file size" || kind == "hard file size") limit = {RLIMIT_FSIZE, rlim_t(kMiB), kind == "hard file size"};
    if (kind == "open files") limit = {RLIMIT_NOFILE, 8, false};
    if (kind == "cpu") limit = {RLIMIT_CPU, 1, false};
    if (kind == "file") limit = {RLIMIT_CORE, RLIM_INFINITY, false};
    const bool timer = kind == "timer", ignore_and_block = kind == "signals";
    const auto setup = [limit, timer, ignore_and_block] {
      if (limit.resource >= 0) {
        rlimit value{};
        ::getrlimit(limit.resource, &value);
        value.rlim_cur = limit.soft;
        if (limit.hard_too) value.rlim_max = limit.soft;
        ::setrlimit(limit.resource, &value);
      }
      if (timer) {
        sigset_t alarm;
        ::sigemptyset(&alarm);
        ::sigaddset(&alarm, SIGALRM);
        ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        ::setitimer(ITIMER_REAL, &every_ms, nullptr);
      }
      if (ignore_and_block) {
        for (int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) ::signal(signal_number, SIG_IGN);
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
      }
    };
    HelperSession helper;
    const bool started = StartHelper(helper, setup);
    if (kind == "hard file size" && !RootCanRaiseLimits()) {
      QVERIFY(!started);
      QVERIFY(helper.process().state() == QProcess::NotRunning || helper.process().waitForFinished(kWaitForMs));
      QCOMPARE(helper.process().exitStatus(), QProcess::NormalExit);
      QCOMPARE(helper.process().exitCode(), 3);
      QVERIFY(WholeInstallation(kInstalled));
      QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
      return;
    }
    QVERIFY(started);
    const pid_t helper_pid = pid_t(helper.process().processId());
    const pid_t worker = helper.WorkerPid();
    QVERIFY(worker > 0);
    // Its own session, of which it is the leader; no terminal.
    QCOMPARE(StatFields(worker).value(3).toInt(), int(worker));
    QVERIFY(StatFields(helper_pid).value(3).toInt() != int(worker));
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(worker)), QStringLiteral("/"));
    for (const pid_t pid : {helper_pid, worker}) {
      QCOMPARE(LimitOf(pid, "Max cpu time"), (QStringList{"unlimited", "unlimited"}));
      QCOMPARE(LimitOf(pid, "Max file size").value(0), QStringLiteral("unlimited"));
      QVERIFY(LimitOf(pid, "Max open files").value(0).toInt() >= 1024);
      QCOMPARE(LimitOf(pid, "Max core file size").value(0), QStringLiteral("0"));
      // The helper unblocks its signals once its worker runs, which may be
      // just after the worker said it was ready.
      QVERIFY(WaitFor([&] { return StatusField(pid, "SigBlk") == "0000000000000000"; }));
      QCOMPARE(StatusField(pid, "SigIgn"), QByteArray("0000000000001000"));  // SIGPIPE
      QCOMPARE(StatusField(pid, "SigPnd"), QByteArray("0000000000000000"));
      QCOMPARE(StatusField(pid, "ShdPnd"), QByteArray("0000000000000000"));
      const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
      for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        QVERIFY2(QFile::symLinkTarget(fds.filePath(fd)) != users_file, qPrintable(fd));
      }
    }
    QCOMPARE(helper.Request(image.Install("2.0"), image.bytes), std::optional<int>(0));
    QVERIFY(WholeInstallation("2.0"));
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
    helper.Finish();
    QCOMPARE(helper.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.process().exitCode(), 0);
    QCOMPARE(CoreFiles(s_->user_dir()), QStringList());
  }

  // A stop through the user's terminal stops the helper, which only waits,
  // not its worker: the installation under way finishes and answers.
  void terminalStopDoesNotHoldTheInstall() {
    const Image image = MakeImage("2.0");
    QVERIFY(!image.signature.isEmpty());
    PseudoTerminal terminal;
    QVERIFY(terminal.valid());
    HelperSession helper;
    QVERIFY(StartHelperOnTerminal(helper, terminal));
    const pid_t helper_pid = HelperSession::ChildOf(pid_t(helper.process().processId()));
    QVERIFY(helper_pid > 0);
    QVERIFY(helper.Send(image.Install("2.0"), image.bytes.left(image.bytes.size() / 2)));
    QVERIFY(WaitFor([&] { return !s_->StagingFolders().isEmpty(); }));
    QVERIFY(terminal.Signal(SIGTSTP));
    QVERIFY(WaitFor([&] { return StatFields(helper_pid).value(0) == "T"; }));
    QVERIFY(helper.Write(image.bytes.mid(image.bytes.size() / 2)));
    QCOMPARE(helper.Answer(), std::optional<int>(0));
    QVERIFY(WholeInstallation("2.0"));
    QCOMPARE(StatFields(helper_pid).value(0), QByteArray("T"));
    QCOMPARE(::kill(helper_pid, SIGCONT), 0);
    helper.Finish();
    QCOMPARE(helper.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.process().exitCode(), 0);
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
  }

  // An interrupt, a quit or a hang-up through the user's terminal, in the
  // middle of an image, ends the request cleanly: the installed version
  // stays whole, nothing is staged, no core file is written (the caller
  // allowed any), and the next helper installs at once.
  void terminalSignalEndsTheRequestCleanly_data() {
    QTest::addColumn<int>("signal_number");  // 0: the terminal hangs up
    QTest::newRow("interrupt") << int(SIGINT);
    QTest::newRow("quit") << int(SIGQUIT);
    QTest::newRow("hang-up") << 0;
  }
  void terminalSignalEndsTheRequestCleanly() {
    QFETCH(int, signal_number);
    const Image image = MakeImage("2.0");
    QVERIFY(!image.signature.isEmpty());
    const bool root_core_before = QFileInfo::exists("/core");
    {
      PseudoTerminal terminal;
      QVERIFY(terminal.valid());
      HelperSession helper;
      QVERIFY(StartHelperOnTerminal(helper, terminal, [] {
        const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &any);
      }));
      QVERIFY(helper.Send(image.Install("2.0"), image.bytes.left(image.bytes.size() / 2)));
      QVERIFY(WaitFor([&] { return !s_->StagingFolders().isEmpty(); }));
      if (signal_number != 0) {
        QVERIFY(terminal.Signal(signal_number));
      } else {
        terminal.Hangup();
      }
      QVERIFY(helper.process().waitForFinished(kWaitForMs));
      QCOMPARE(helper.process().exitStatus(), QProcess::CrashExit);
    }
    QVERIFY(WaitFor([&] { return s_->BesideTheApp() == QStringList{"zorvan-video-player"}; }));
    QVERIFY(WholeInstallation(kInstalled));
    QCOMPARE(CoreFiles(s_->user_dir()), QStringList());
    QCOMPARE(QFileInfo::exists("/core"), root_core_before);
    HelperSession next;
    QVERIFY(StartHelper(next));
    QCOMPARE(next.Request(image.Install("2.0"), image.bytes), std::optional<int>(0));
    QVERIFY(WholeInstallation("2.0"));
    next.Finish();
  }

  // Polled as fast as a thread can across five installations, the
  // installation's path always names a folder.
  void pathAlwaysNamesAWholeInstallation() {
    QList<Image> images;
    for (const char* version : {"2.0", "3.0", "4.0", "5.0", "6.0"}) {
      images << MakeImage(version);
      QVERIFY(!images.last().signature.isEmpty());
    }
    const QByteArray path = QFile::encodeName(s_->app());
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0}, missing{0};
    std::thread observer([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        struct stat info;
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) missing.fetch_add(1);
        polls.fetch_add(1);
      }
    });
    struct Join {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Join() {
        stop = true;
        thread.join();
      }
    } join{stop, observer};
    HelperSession helper;
    QVERIFY(StartHelper(helper));
    for (int i = 0; i < images.size(); ++i) {
      const QString version = QStringLiteral("%1.0").arg(i + 2);
      QCOMPARE(helper.Request(images[i].Install(version), images[i].bytes), std::optional<int>(0));
      QVERIFY(WholeInstallation(version));
    }
    helper.Finish();
    stop = true;
    QCOMPARE(missing.load(), 0);
    QVERIFY(polls.load() > 0);
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
  }

  // A second helper asked to install while the first receives a genuine
  // image waits until the first is done, and then installs its own: the
  // first one's staging folder is not taken for a left-over.
  void secondHelperWaitsItsTurn() {
    const Image first = MakeImage("2.0"), second = MakeImage("3.0");
    QVERIFY(!first.signature.isEmpty() && !second.signature.isEmpty());
    HelperSession a, b;
    QVERIFY(StartHelper(a));
    QVERIFY(a.Send(first.Install("2.0"), first.bytes.left(first.bytes.size() / 2)));
    QVERIFY(WaitFor([&] { return !s_->StagingFolders().isEmpty(); }));
    QVERIFY(StartHelper(b));
    QVERIFY(b.Send(second.Install("3.0")));
    const pid_t b_worker = b.WorkerPid();
    QVERIFY(b_worker > 0);
    QVERIFY(WaitFor([&] { return WaitsForALock(b_worker); }));
    QCOMPARE(s_->StagingFolders().size(), 1);
    QVERIFY(a.Write(first.bytes.mid(first.bytes.size() / 2)));
    QCOMPARE(a.Answer(), std::optional<int>(0));
    QVERIFY(WholeInstallation("2.0"));
    QVERIFY(b.Write(second.bytes));
    QCOMPARE(b.Answer(), std::optional<int>(0));
    QVERIFY(WholeInstallation("3.0"));
    a.Finish();
    b.Finish();
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
  }

  // On a small file system of its own (ext4, half of it root's reserve): an
  // announced size that would fit only with root's reserve is refused before
  // a byte of it is written, and an image that fits still installs.
  void imageBeyondTheFreeSpaceIsRefusedBeforeAByteIsWritten() {
    const QString file_system = s_->root() + "/small.ext4";
    const QString opt = s_->root() + "/opt";
    QVERIFY(MountExt4(file_system, 64 * kMiB, opt, {"-m", "50"}));
    QVERIFY(s_->InstallApp(kInstalled, key_.public_key));
    const QStringList beside{"lost+found", "zorvan-video-player"};
    QCOMPARE(s_->BesideTheApp(), beside);

    struct statvfs fs;
    QCOMPARE(::statvfs(QFile::encodeName(opt).constData(), &fs), 0);
    const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    const qint64 with_reserve = qint64(fs.f_bfree) * qint64(fs.f_frsize);
    const qint64 margin = qint64(kZRAuthorizedHelperSpaceMargin);
    // Twice this and the margin are more than ordinary users have, but less
    // than root has.
    const qint64 size = (available - margin) / 2 + kMiB;
    QVERIFY(size > kMiB);
    QVERIFY(2 * size + margin <= with_reserve);

    HelperSession helper;
    QVERIFY(StartHelper(helper));
    QVERIFY(helper.Send(HelperSession::Install("2.0", "00", size), QByteArray(kMiB, '\0')));
    // The pipe holds far less than what was sent: the helper has read most
    // of it, past where it decides.
    QCOMPARE(s_->StagingFolders(), QStringList());
    QVERIFY(helper.Write(QByteArray(size - kMiB, '\0')));
    QCOMPARE(helper.Answer(), std::optional<int>(1));
    QVERIFY(WholeInstallation(kInstalled));
    const Image image = MakeImage("2.0");
    QVERIFY(!image.signature.isEmpty());
    QCOMPARE(helper.Request(image.Install("2.0"), image.bytes), std::optional<int>(0));
    QVERIFY(WholeInstallation("2.0"));
    helper.Finish();
    QCOMPARE(s_->BesideTheApp(), beside);
  }

  // The disk of a file system of its own, copied the moment the helper
  // answers (what a power cut would leave), holds the new version whole: the
  // helper wrote the new folder before the swap and the folder holding it
  // after. The file system commits on its own only every ten minutes and
  // writes data late, so nothing else puts it there meanwhile.
  void newVersionIsOnDiskWhenTheHelperAnswers() {
    const QString disk = s_->root() + "/disk.ext4", opt = s_->root() + "/opt";
    QVERIFY(MountExt4(disk, 64 * kMiB, opt, {"-E", "lazy_itable_init=0,lazy_journal_init=0"}, "commit=600"));
    QVERIFY(s_->InstallApp(kInstalled, key_.public_key));
    QCOMPARE(QProcess::execute("sync", {"-f", opt}), 0);  // the old version is on the disk
    const Image image = MakeImage("2.0", 4 * kMiB);
    QVERIFY(!image.signature.isEmpty());
    HelperSession helper;
    QVERIFY(StartHelper(helper));
    QCOMPARE(helper.Request(image.Install("2.0"), image.bytes), std::optional<int>(0));
    const QString copy = s_->root() + "/disk-after-a-power-cut.ext4";
    QVERIFY(QFile::copy(disk, copy));
    helper.Finish();
    const QString after = s_->root() + "/after";
    QVERIFY(MountExt4(copy, 0, after));  // replays the journal, as the next boot would
    const QMap<QString, QByteArray> installed = Tree(after + "/zorvan-video-player");
    QCOMPARE(installed.keys(), Tree(content_ + "/zorvan-video-player").keys());
    QVERIFY(installed == Tree(content_ + "/zorvan-video-player"));
  }

  // A caller that stops sending in the middle of an image holds the
  // installation for the stall limit only (1 s here, from the
  // installation's own deployment file): its request ends as one whose
  // input ended early, with a message and nothing staged, and a second
  // helper, waiting for the lock meanwhile, installs its genuine image.
  void stalledRequestEndsAndTheNextHelperInstalls() {
    QVERIFY(WriteFile(s_->app() + "/share/zorvan-video-player/deployment.ini",
                      "[General]\nupdateStallSeconds=1\n"));
    const Image first = MakeImage("2.0"), second = MakeImage("3.0");
    QVERIFY(!first.signature.isEmpty() && !second.signature.isEmpty());
    const QByteArray errors = QFile::encodeName(s_->root() + "/stalled-errors");
    HelperSession stalled, next;
    QVERIFY(StartHelper(stalled, [errors] {
      const int fd = ::open(errors.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    }));
    QVERIFY(stalled.Send(first.Install("2.0"), first.bytes.left(first.bytes.size() / 2)));
    // It holds the lock (or has already given up).
    QVERIFY(WaitFor(
        [&] { return !s_->StagingFolders().isEmpty() || stalled.process().state() != QProcess::Running; }));
    QVERIFY(StartHelper(next));
    QVERIFY(next.Send(second.Install("3.0"), second.bytes));
    QVERIFY(stalled.process().waitForFinished(kWaitForMs));
    QCOMPARE(stalled.process().exitCode(), 2);
    QVERIFY2(ReadFile(s_->root() + "/stalled-errors")
                 .contains("zorvan-authorized-task-helper: no byte of the update image came for 1 s: "
                           "the request is given up\n"),
             ReadFile(s_->root() + "/stalled-errors").constData());
    QCOMPARE(next.Answer(), std::optional<int>(0));
    QVERIFY(WholeInstallation("3.0"));
    next.Finish();
    QCOMPARE(s_->BesideTheApp(), QStringList{"zorvan-video-player"});
  }

  // A helper killed outright in the middle of an image (a logout, the
  // out-of-memory killer) leaves its staging folder and its lock file
  // beside the installation; the uninstall removes them with it.
  void uninstallRemovesWhatAKilledHelperLeft() {
    const Image image = MakeImage("2.0", kMiB);
    QVERIFY(!image.signature.isEmpty());
    HelperSession killed;
    QVERIFY(StartHelper(killed));
    QVERIFY(killed.Send(image.Install("2.0"), image.bytes.left(image.bytes.size() / 2)));
    const pid_t worker = killed.WorkerPid();
    QVERIFY(worker > 0);
    QCOMPARE(::kill(worker, SIGKILL), 0);
    QVERIFY(killed.process().waitForFinished(kWaitForMs));
    const QStringList staging = s_->StagingFolders();
    QCOMPARE(staging.size(), 1);
    QCOMPARE(s_->BesideTheApp(),
             (QStringList{".zorvan-video-player.lock", staging[0], "zorvan-video-player"}));

    QProcess uninstall;
    uninstall.setProcessChannelMode(QProcess::ForwardedChannels);
    uninstall.start("setpriv", AsUser(s_->fake_bin() + "/pkexec", {s_->helper(), "uninstall"}));
    QVERIFY(uninstall.waitForFinished(kWaitForMs));
    QCOMPARE(uninstall.exitCode(), 0);
    QCOMPARE(s_->BesideTheApp(), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestRootHelperProcess)
#include "test_root_helper_process.moc"
