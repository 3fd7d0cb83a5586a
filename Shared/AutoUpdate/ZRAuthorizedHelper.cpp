// The privileged helper's work; see ZRAuthorizedHelper.h.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Shared/AutoUpdate/ZRAuthorizedHelper.h"
#include "Shared/AutoUpdate/ZRAuthorizedTasks.h"
#include "Shared/AutoUpdate/ZRRootOwned.h"

namespace {

constexpr char kAppFolderName[] = "zorvan-video-player";
constexpr char kResources[] = "share/zorvan-video-player";
constexpr char kInfoFile[] = "share/zorvan-video-player/Info.ini";
constexpr char kDeploymentFile[] = "share/zorvan-video-player/deployment.ini";
constexpr char kDefaultUpdateKey[] = "update_key.pem";
constexpr char kStagingPrefix[] = ".zorvan-video-player.staging-";
constexpr char kLockSuffix[] = ".lock";  // after "." and the application folder's name
constexpr size_t kMaxSmallFile = 64 * 1024;  // bytes: Info.ini, deployment.ini, the key

// The only environment of the tools the helper starts: whatever the user's
// launcher passed on (TAR_OPTIONS, a PATH of theirs) must not reach a tool
// that runs as root.
const char* const kToolEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

// The termination signal that arrived, 0 while none did. Reads of the
// request and waits for a tool give up when one arrives, so that the staging
// folder is removed on the way out.
volatile sig_atomic_t stop_signal = 0;

// "/dev/null", opened at start. A termination signal puts it in place of
// the standard input, so that a read that was about to block on the
// caller's pipe when the signal came ends at once instead of waiting for
// bytes that may never come.
int null_input = -1;

void NoteStopSignal(int signal_number) {
  const int saved_errno = errno;
  stop_signal = signal_number;
  if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
  errno = saved_errno;
}

void Complain(const std::string& text) { std::fprintf(stderr, "zorvan-authorized-task-helper: %s\n", text.c_str()); }

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens a folder below dir_fd without following a link.
Fd OpenFolderAt(int dir_fd, const std::string& name) {
  return Fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsRootOnly(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Checks the running program and finds its application folder; false with
// a complaint when root must not act for it.
}  // namespace

bool ZRHelperFindOwnAppFolder(ZRHelperAppFolder* app) {
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) {
    Complain("cannot find its own program");
    return false;
  }
  const std::string self(buffer.data(), size_t(length));
  const std::string problem = ZRRootOwnershipProblem(self);
  if (!problem.empty()) {
    Complain("refusing to run: " + problem);
    return false;
  }
  // The file at that path is the one running, not one put there since.
  struct stat running, named;
  if (::stat("/proc/self/exe", &running) != 0 || ::lstat(self.c_str(), &named) != 0 ||
      running.st_dev != named.st_dev || running.st_ino != named.st_ino) {
    Complain("refusing to run: its program has been replaced");
    return false;
  }
  const std::string bin = Dirname(self);
  app->path = Dirname(bin);
  app->parent = Dirname(app->path);
  app->name = Basename(app->path);
  if (Basename(bin) != "bin" || app->name != kAppFolderName || app->path == "/") {
    Complain("refusing to run: \"" + self + "\" is not in the bin folder of a \"" + kAppFolderName + "\" folder");
    return false;
  }
  return true;
}

namespace {

constexpr rlim_t kUnlimited = RLIM_INFINITY;
constexpr rlim_t kMiB = rlim_t(1) << 20;

// A resource limit as root normally has it (the kernel's own defaults),
// and the least soft limit that the helper's work cannot do without.
struct RootLimit {
  int resource;
  const char* name;
  rlim_t soft, hard;
  rlim_t least;       // soft limit the work needs
  rlim_t least_hard;  // hard limit the work needs: the CPU limit's kills
};

const RootLimit kRootLimits[] = {
    {RLIMIT_CPU, "CPU time", kUnlimited, kUnlimited, kUnlimited, kUnlimited},
    {RLIMIT_FSIZE, "file size", kUnlimited, kUnlimited, kUnlimited, 0},
    {RLIMIT_DATA, "data size", kUnlimited, kUnlimited, kUnlimited, 0},
    {RLIMIT_AS, "address space", kUnlimited, kUnlimited, kUnlimited, 0},
    {RLIMIT_STACK, "stack size", 8 * kMiB, kUnlimited, 8 * kMiB, 0},
    {RLIMIT_NOFILE, "open files", 1024, 4096, 1024, 0},
    {RLIMIT_CORE, "core file size", 0, 0, 0, 0},
    {RLIMIT_RSS, "resident size", kUnlimited, kUnlimited, 0, 0},
    {RLIMIT_MEMLOCK, "locked memory", 8 * kMiB, 8 * kMiB, 0, 0},
    {RLIMIT_LOCKS, "file locks", kUnlimited, kUnlimited, 0, 0},
    {RLIMIT_MSGQUEUE, "message queue size", 819200, 819200, 0, 0},
    {RLIMIT_NICE, "nice ceiling", 0, 0, 0, 0},
    {RLIMIT_RTPRIO, "real-time priority", 0, 0, 0, 0},
    {RLIMIT_RTTIME, "real-time CPU time", kUnlimited, kUnlimited, 0, 0},
};

// Sets the limits of kRootLimits; the process count and the pending
// signals, whose normal values depend on the machine's memory, get their
// hard limit as soft limit. Where a hard limit was lowered and cannot be
// raised (no capability to), the soft limit goes as high as that hard limit
// allows. False, with a complaint, when a limit the work needs stays below
// it then.
bool SetRootLimits() {
  bool ok = true;
  for (const RootLimit& limit : kRootLimits) {
    rlimit wanted{limit.soft, limit.hard};
    if (::setrlimit(limit.resource, &wanted) != 0) {
      rlimit current{};
      if (::getrlimit(limit.resource, &current) == 0) {
        wanted.rlim_max = std::min(limit.hard, current.rlim_max);
        wanted.rlim_cur = std::min(limit.soft, wanted.rlim_max);
        ::setrlimit(limit.resource, &wanted);
      }
    }
    rlimit now{};
    if (::getrlimit(limit.resource, &now) != 0 || now.rlim_cur < limit.least || now.rlim_max < limit.least_hard) {
      Complain(std::string("refusing to run: its ") + limit.name +
               " limit was lowered below what an installation needs and cannot be raised again");
      ok = false;
    }
  }
  for (int resource : {RLIMIT_NPROC, RLIMIT_SIGPENDING}) {
    rlimit current{};
    if (::getrlimit(resource, &current) == 0) {
      current.rlim_cur = current.rlim_max;
      ::setrlimit(resource, &current);
    }
  }
  return ok;
}

// Puts every signal that is pending, or ignored as the caller left it,
// back to its default action; a signal set to be ignored drops a pending
// one. Handlers this process installed itself (the sanitizers') stay.
// Called with every signal blocked.
void ResetSignalDispositions() {
  sigset_t pending;
  ::sigemptyset(&pending);
  ::sigpending(&pending);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;  // reserved by the C library
    const bool own_handler = (current.sa_flags & SA_SIGINFO) != 0 ||
                             (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (own_handler && ::sigismember(&pending, signal_number) != 1) continue;
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    ::sigaction(signal_number, &action, nullptr);
    action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// The signals that end a request: a terminal's hang-up, interrupt and quit,
// and a plain termination.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

void SetStopSignalsTo(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns and sees the signal
  for (int signal_number : kStopSignals) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool ZRHelperPrepareProcess() {
  sigset_t all;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  // Timers first, then limits, so that neither raises a signal after the
  // pending ones are dropped below.
  const itimerval off{};
  for (int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) ::setitimer(timer, &off, nullptr);
  const bool limits_ok = SetRootLimits();
  // No core file anywhere, whatever ends the process.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The standard streams open, so that no file opened later takes their
  // numbers; nothing else of the caller's stays open.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) return false;
  }
  ::close_range(3, ~0U, 0);
  if (::chdir("/") != 0) return false;
  ::umask(022);
  ::clearenv();
  for (const char* const* variable = kToolEnvironment; *variable != nullptr; ++variable) {
    ::putenv(const_cast<char*>(*variable));
  }
  ResetSignalDispositions();
  // A reader that went away (the caller's standard error, a closed answer
  // pipe) must not end the helper halfway through an installation.
  ::signal(SIGPIPE, SIG_IGN);
  null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  SetStopSignalsTo(NoteStopSignal);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  return limits_ok;
}

namespace {

// The child that does the work, while this process waits for it; 0 in the
// child itself.
volatile sig_atomic_t worker_pid = 0;

void PassStopSignalOn(int signal_number) {
  const int saved_errno = errno;
  if (worker_pid > 0) ::kill(pid_t(worker_pid), signal_number);
  errno = saved_errno;
}

// Ends the process by signal_number, its default action restored.
void EndBySignal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t just;
  ::sigemptyset(&just);
  ::sigaddset(&just, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal_number);
}

}  // namespace

int ZRHelperRunInOwnSession(int (*work)(const ZRHelperAppFolder&), const ZRHelperAppFolder& app) {
  sigset_t stops, before;
  ::sigemptyset(&stops);
  for (int signal_number : kStopSignals) ::sigaddset(&stops, signal_number);
  ::sigprocmask(SIG_BLOCK, &stops, &before);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    Complain("cannot start its worker");
    return 1;
  }
  if (pid == 0) {
    // A session and process group of its own: no terminal leads here.
    ::setsid();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    const int status = work(app);
    std::fflush(nullptr);
    if (stop_signal != 0) EndBySignal(stop_signal);
    _exit(status);
  }
  // This process only waits: the protocol is the worker's alone, so the
  // caller's pipes end when the worker does, whatever happens here.
  if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
  const int null_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_output >= 0) {
    ::dup2(null_output, STDOUT_FILENO);
    ::close(null_output);
  }
  worker_pid = pid;
  SetStopSignalsTo(PassStopSignalOn);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFSIGNALED(status)) {
    EndBySignal(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int ZRHelperStopSignal() { return stop_signal; }

ZRHelperAppFolder ZRHelperAppFolderAt(const std::string& path) {
  return ZRHelperAppFolder{path, Dirname(path), Basename(path)};
}

namespace {

// Opens the folder name below dir_fd without following a link, owned by
// root and writable by nobody else. Complains when it cannot, naming the
// application folder (app_path) when the folder is missing or a link, and
// `shown`, the path up to the folder, when others could change it.
Fd OpenRootOnlyFolderAt(int dir_fd, const std::string& name, const std::string& shown, const std::string& app_path) {
  Fd folder = OpenFolderAt(dir_fd, name);
  struct stat info;
  if (!folder.valid()) {
    Complain("\"" + app_path + "\" " +
             (errno == ENOENT ? "does not exist" : "cannot be opened without following a link"));
    return Fd();
  }
  if (::fstat(folder.get(), &info) != 0 || !IsRootOnly(info)) {
    Complain("\"" + shown + "\" can be changed by a user other than root");
    return Fd();
  }
  return folder;
}

// Opens the folder above the application folder from "/", one component at
// a time without following a link, each owned by root and writable by
// nobody else. Complains when it cannot.
Fd OpenParentFolder(const ZRHelperAppFolder& app) {
  Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info;
  if (!current.valid() || ::fstat(current.get(), &info) != 0 || !IsRootOnly(info)) {
    Complain("cannot open \"/\"");
    return Fd();
  }
  size_t start = 1;
  while (start < app.parent.size()) {
    size_t end = app.parent.find('/', start);
    if (end == std::string::npos) end = app.parent.size();
    current = OpenRootOnlyFolderAt(current.get(), app.parent.substr(start, end - start), app.parent.substr(0, end),
                                   app.path);
    if (!current.valid()) return Fd();
    start = end + 1;
  }
  return current;
}

// Opens the application folder in its parent without following a link,
// owned by root and writable by nobody else, and checks that it holds the
// player. Complains when it cannot.
Fd OpenAppFolderIn(int parent_fd, const ZRHelperAppFolder& app) {
  Fd folder = OpenRootOnlyFolderAt(parent_fd, app.name, app.path, app.path);
  if (!folder.valid()) return Fd();
  // The player's program and resources, as an installation has them.
  struct stat program, resources;
  if (::fstatat(folder.get(), "bin/zorvan-video-player", &program, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(program.st_mode) || ::fstatat(folder.get(), kResources, &resources, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(resources.st_mode)) {
    Complain("\"" + app.path + "\" does not hold the Zorvan Video Player");
    return Fd();
  }
  return folder;
}

// The lock that lets one helper at a time act on an installation: a file
// of root's that nobody else may open, beside the application folder,
// locked with flock(2). The helper that holds it removes it when done, so
// it is there only while a helper works; a helper that finds, once it holds
// the lock, that the file is gone or replaced, locks again.
class InstallationLock {
 public:
  InstallationLock(int parent_fd, const std::string& app_name)
      : parent_fd_(parent_fd), name_("." + app_name + kLockSuffix) {}
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;
  ~InstallationLock() {
    if (!fd_.valid()) return;
    ::unlinkat(parent_fd_, name_.c_str(), 0);
    fd_.reset();
  }

  // Waits until no other helper holds the lock and takes it; false, with a
  // complaint, when the lock file is not root's alone. A termination signal
  // while it waits ends the process at once: nothing is staged yet.
  bool Take() {
    if (stop_signal != 0) return false;
    for (;;) {
      Fd fd(::openat(parent_fd_, name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
      struct stat info;
      if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
          (info.st_mode & 077) != 0) {
        Complain("cannot take the installation's lock \"" + name_ + "\"");
        return false;
      }
      if (!WaitForLock(fd.get())) {
        if (stop_signal == 0) Complain("cannot take the installation's lock \"" + name_ + "\"");
        return false;
      }
      struct stat named;
      if (::fstatat(parent_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == info.st_dev &&
          named.st_ino == info.st_ino) {
        fd_ = std::move(fd);
        return true;
      }
      // Its holder removed it meanwhile: take the one that is there now.
    }
  }

 private:
  static bool WaitForLock(int fd) {
    struct sigaction saved[std::size(kStopSignals)];
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &fallback, &saved[i]);
    // One noted just before the default action came back ends it too.
    int result = -1;
    while (stop_signal == 0) {
      result = ::flock(fd, LOCK_EX);
      if (result == 0 || errno != EINTR) break;
    }
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &saved[i], nullptr);
    return result == 0 && stop_signal == 0;
  }

  int parent_fd_;
  std::string name_;
  Fd fd_;
};

// Opens the folder name below dir_fd without following a link and lists
// its entries, "." and ".." left out; an invalid handle when it cannot.
Fd ListFolderAt(int dir_fd, const std::string& name, std::vector<std::string>* entries) {
  entries->clear();
  Fd folder = OpenFolderAt(dir_fd, name);
  if (!folder.valid()) return folder;
  DIR* dir = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) return Fd();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entry_name(entry->d_name);
    if (entry_name != "." && entry_name != "..") entries->push_back(entry_name);
  }
  ::closedir(dir);
  return folder;
}

// Removes name in the folder dir_fd and, for a folder, everything below it:
// links are removed, never followed, and every folder is opened through the
// handle of the one above it without following a link, so nothing outside
// the item is reached whatever changes meanwhile.
bool RemoveTreeAt(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  std::vector<std::string> entries;
  const Fd folder = ListFolderAt(dir_fd, name, &entries);
  if (!folder.valid()) return false;
  bool ok = true;
  for (const std::string& entry : entries) ok = RemoveTreeAt(folder.get(), entry) && ok;
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// Gives name in dir_fd and everything below it to root and takes group and
// other write permission and the set-user-ID and set-group-ID bits away;
// links are changed themselves, never followed.
bool GiveTreeToRoot(int dir_fd, const std::string& name) {
  struct stat info;
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (::fchownat(dir_fd, name.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(info.st_mode)) return true;
  const mode_t mode = info.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH | S_ISUID | S_ISGID);
  if (::fchmodat(dir_fd, name.c_str(), mode, 0) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return true;
  std::vector<std::string> entries;
  const Fd folder = ListFolderAt(dir_fd, name, &entries);
  if (!folder.valid()) return false;
  bool ok = true;
  for (const std::string& entry : entries) ok = GiveTreeToRoot(folder.get(), entry) && ok;
  return ok;
}

// Whether a link's target, read from a folder `depth` folders below the
// application folder, stays inside that folder. The target must be
// relative, and ".." may stand only at its front: after a name, ".." would
// climb from wherever that name leads if it is a link itself.
bool LinkStaysInside(const std::string& target, int depth) {
  if (target.empty() || target[0] == '/') return false;
  bool descended = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    const std::string name = target.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (descended || --depth < 0) return false;
    } else {
      descended = true;
    }
  }
  return true;
}

// Why an unpacked image may not be installed: the first entry in the
// folder `name` below dir_fd that is not a regular file, a folder, or a
// relative link that stays inside the application folder holding it. Hard
// links, device nodes, FIFOs and sockets are refused, and so are links at
// the image's top, which lie in no application folder. `shown` is the
// folder's path in the image; `depth` how many folders below its
// application folder it is (-1 for the image's top). Empty when every entry
// is one of those.
std::string ImageEntryProblem(int dir_fd, const std::string& name, const std::string& shown, int depth) {
  std::vector<std::string> entries;
  const Fd folder = ListFolderAt(dir_fd, name, &entries);
  if (!folder.valid()) return "\"" + shown + "\" cannot be read";
  for (const std::string& entry : entries) {
    const std::string path = shown.empty() ? entry : shown + "/" + entry;
    struct stat info;
    if (::fstatat(folder.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return "\"" + path + "\" cannot be read";
    }
    std::string kind;
    if (S_ISDIR(info.st_mode)) {
      const std::string problem = ImageEntryProblem(folder.get(), entry, path, depth + 1);
      if (!problem.empty()) return problem;
      continue;
    }
    if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && info.st_nlink != 1) {
      kind = "a hard link";
    } else if (S_ISREG(info.st_mode)) {
      continue;
    } else if (S_ISLNK(info.st_mode)) {
      std::array<char, 4096> target{};
      const ssize_t length = ::readlinkat(folder.get(), entry.c_str(), target.data(), target.size());
      if (length > 0 && size_t(length) < target.size() && depth >= 0 &&
          LinkStaysInside(std::string(target.data(), size_t(length)), depth)) {
        continue;
      }
      kind = depth < 0                          ? "a link at the top of the image"
             : length > 0 && target[0] == '/' ? "an absolute link"
                                              : "a link that leads out of its folder";
    } else if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) {
      kind = "a device node";
    } else if (S_ISFIFO(info.st_mode)) {
      kind = "a FIFO";
    } else if (S_ISSOCK(info.st_mode)) {
      kind = "a socket";
    } else {
      kind = "an entry of unknown kind";
    }
    return "\"" + path + "\" is " + kind;
  }
  return std::string();
}

// Removes the staging folders that earlier helpers left behind when they
// were killed outright: each may hold an image of up to a gigabyte, and
// only the next install or uninstall removes them. Only root can make
// entries in the folder, and this runs only under the installation's lock,
// so none of them is a live one.
void RemoveLeftoverStaging(int parent_fd) {
  std::vector<std::string> entries;
  const Fd parent = ListFolderAt(parent_fd, ".", &entries);
  const size_t prefix = sizeof(kStagingPrefix) - 1;
  for (const std::string& entry : entries) {
    struct stat info;
    if (entry.size() == prefix + 6 && entry.compare(0, prefix, kStagingPrefix) == 0 &&
        ::fstatat(parent.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == 0) {
      RemoveTreeAt(parent.get(), entry);
    }
  }
}

// Reads a small regular file below dir_fd (a relative path, opened one
// component at a time without following a link); false when it cannot, or
// when the file or a folder on the way could be changed by anyone but root:
// what root reads decides what it installs.
bool ReadSmallFileAt(int dir_fd, const std::string& relative, std::string* out) {
  Fd current(::dup(dir_fd));
  struct stat info;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    if (slash == std::string::npos) break;
    current = OpenFolderAt(current.get(), relative.substr(start, slash - start));
    if (!current.valid() || ::fstat(current.get(), &info) != 0 || !IsRootOnly(info)) return false;
    start = slash + 1;
  }
  Fd file(::openat(current.get(), relative.substr(start).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !IsRootOnly(info) ||
      size_t(info.st_size) > kMaxSmallFile) {
    return false;
  }
  out->assign(size_t(info.st_size), '\0');
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = ::read(file.get(), out->data() + done, out->size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The value of key in the [General] section (or before any section) of the
// INI text that the settings store writes; empty when absent.
std::string IniValue(const std::string& text, const std::string& key) {
  bool general = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      general = line == "[General]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!general || equals == std::string::npos || Trim(line.substr(0, equals)) != key) continue;
    std::string value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::string();
}

std::string InfoValue(int app_fd, const std::string& key) {
  std::string text;
  return ReadSmallFileAt(app_fd, kInfoFile, &text) ? IniValue(text, key) : std::string();
}

// The four numbers of a version, as the update engine compares them.
std::array<int64_t, 4> VersionParts(const std::string& version) {
  std::array<int64_t, 4> parts{0, 0, 0, 0};
  size_t pos = 0;
  for (int64_t& part : parts) {
    if (pos >= version.size() || version[pos] < '0' || version[pos] > '9') break;
    while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9' && part < (int64_t(1) << 40)) {
      part = part * 10 + (version[pos++] - '0');
    }
    if (pos < version.size() && version[pos] == '.') ++pos;
  }
  return parts;
}

bool DecodeHex(const std::string& hex, std::vector<unsigned char>* out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return true;
}

// The installation's own update key (PEM), named by its deployment file as
// the player reads it; null when it cannot be read or root alone cannot
// change it.
EVP_PKEY* LoadUpdateKey(const ZRHelperAppFolder& app, int app_fd) {
  std::string deployment, name;
  if (ReadSmallFileAt(app_fd, kDeploymentFile, &deployment)) name = IniValue(deployment, "updatePublicKey");
  if (name.empty()) name = kDefaultUpdateKey;
  std::string pem;
  if (name[0] == '/') {
    const std::string problem = ZRRootOwnershipProblem(name);
    if (!problem.empty()) {
      Complain("the update key " + problem);
      return nullptr;
    }
    Fd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ReadSmallFileAt(root.get(), name.substr(1), &pem)) return nullptr;
  } else if (name.find("..") != std::string::npos ||
             !ReadSmallFileAt(app_fd, std::string(kResources) + "/" + name, &pem)) {
    Complain("cannot read the update key of \"" + app.path + "\"");
    return nullptr;
  }
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// RSA with SHA-1 over the image's bytes, as the update engine checks it; the
// service may store the signature's bytes least significant first.
bool SignatureMatches(EVP_PKEY* key, int image_fd, std::vector<unsigned char> signature) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha1(), nullptr) == 1;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const ssize_t n = ::read(image_fd, buffer.data(), buffer.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(md, buffer.data(), size_t(n)) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(md, digest.data(), &digest_length) == 1;
  EVP_MD_CTX_free(md);
  if (!ok || EVP_PKEY_base_id(key) != EVP_PKEY_RSA) return false;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  bool verified = false;
  if (context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(context, EVP_sha1()) == 1) {
    for (int attempt = 0; attempt < 2 && !verified; ++attempt) {
      if (attempt == 1) std::reverse(signature.begin(), signature.end());
      verified = EVP_PKEY_verify(context, signature.data(), signature.size(), digest.data(), digest_length) == 1;
    }
  }
  EVP_PKEY_CTX_free(context);
  return verified;
}

// Runs a program with an argument list and the fixed tool environment, and
// waits for exactly that child; its exit status, or -1 when it could not
// start, was killed, or a termination signal ended the wait (the child is
// killed then). Its output goes to the standard error stream: the standard
// output is the protocol.
int RunTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The standard input and output are the protocol's, not the tool's.
    if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args[0], args.data(), const_cast<char* const*>(kToolEnvironment));
    _exit(127);
  }
  int status = 0;
  pid_t waited;
  for (;;) {
    waited = ::waitpid(pid, &status, 0);
    if (waited >= 0 || errno != EINTR) break;
    if (stop_signal != 0) ::kill(pid, SIGKILL);
  }
  if (waited != pid || !WIFEXITED(status) || stop_signal != 0) return -1;
  return WEXITSTATUS(status);
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads at most `size` bytes of the standard input into buffer, waiting at
// most stall_seconds for the first of them. The count read, 0 at the end of
// the input; -1 when a termination signal arrived, or when nothing came in
// time (*stalled is set then).
ssize_t ReadInput(char* buffer, size_t size, int stall_seconds, bool* stalled) {
  // The termination signals are let through only while it waits, so that
  // one that comes just before the wait still ends it.
  sigset_t stops, before;
  ::sigemptyset(&stops);
  for (int signal_number : kStopSignals) ::sigaddset(&stops, signal_number);
  ::sigprocmask(SIG_BLOCK, &stops, &before);
  const int64_t deadline = MonotonicNanoseconds() + int64_t(stall_seconds) * 1000000000;
  bool ready = false;
  while (stop_signal == 0) {
    const int64_t left = deadline - MonotonicNanoseconds();
    if (left <= 0) break;
    const timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int polled = ::ppoll(&input, 1, &timeout, &before);
    if (polled > 0 || (polled < 0 && errno != EINTR)) {
      ready = true;  // bytes, the end or an error: the read tells which
      break;
    }
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (stop_signal != 0) return -1;
  if (!ready) {
    *stalled = true;
    return -1;
  }
  ssize_t got;
  do {
    got = ::read(STDIN_FILENO, buffer, size);
  } while (got < 0 && errno == EINTR && stop_signal == 0);
  return stop_signal != 0 ? -1 : std::max<ssize_t>(got, 0);
}

// Takes exactly `size` bytes of the standard input: into fd, or thrown away
// when fd is -1 (so that the next request is read where it begins). False,
// with a complaint, when the input ends first, when no byte comes for
// stall_seconds, or when fd cannot take them; false without one after a
// termination signal.
bool CopyInput(int fd, uint64_t size, int stall_seconds) {
  std::vector<char> buffer(1 << 16);
  const uint64_t announced = size;
  while (size > 0) {
    bool stalled = false;
    const ssize_t got =
        ReadInput(buffer.data(), size_t(std::min<uint64_t>(size, buffer.size())), stall_seconds, &stalled);
    if (got <= 0) {
      if (stalled) {
        Complain("no byte of the update image came for " + std::to_string(stall_seconds) +
                 " s: the request is given up");
      } else if (got == 0) {
        Complain("the update image ended after " + std::to_string(announced - size) + " of its " +
                 std::to_string(announced) + " bytes");
      }
      return false;
    }
    for (ssize_t done = 0; fd >= 0 && done < got;) {
      const ssize_t n = ::write(fd, buffer.data() + done, size_t(got - done));
      if (n <= 0) {
        Complain("cannot write the update image into the staging folder");
        return false;
      }
      done += n;
    }
    size -= uint64_t(got);
  }
  return true;
}

bool SkipInput(uint64_t size, int stall_seconds) { return CopyInput(-1, size, stall_seconds); }

// How long a request waits for the next bytes of its image: at most
// kZRAuthorizedHelperStallSeconds, less where the installation's own
// deployment file, which root alone can change, says so
// ("updateStallSeconds", whole seconds from 1).
int StallSeconds(int app_fd) {
  std::string deployment;
  if (!ReadSmallFileAt(app_fd, kDeploymentFile, &deployment)) return kZRAuthorizedHelperStallSeconds;
  const std::string value = IniValue(deployment, "updateStallSeconds");
  char* end = nullptr;
  const long seconds = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || seconds < 1 || seconds > kZRAuthorizedHelperStallSeconds) {
    return kZRAuthorizedHelperStallSeconds;
  }
  return int(seconds);
}

// Writes the item name in dir_fd, and for a folder everything below it, to
// disk: every file's data and every folder's entries, each folder after
// what it holds. ext4 and xfs write data late, so without this a crash soon
// after the swap could leave the installation's path naming files the disk
// never got. False when something could not be written.
bool FlushTreeAt(int dir_fd, const std::string& name) {
  struct stat info;
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(info.st_mode)) return true;  // a link is written with its folder
  bool ok = true;
  Fd item;
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::string> entries;
    item = ListFolderAt(dir_fd, name, &entries);
    if (!item.valid()) return false;
    for (const std::string& entry : entries) ok = FlushTreeAt(item.get(), entry) && ok;
  } else {
    item.reset(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!item.valid()) return false;
  }
  return ::fsync(item.get()) == 0 && ok;
}

// Why the file system holding dir_fd has no room for an image of `size`
// bytes, its unpacked copy and kZRAuthorizedHelperSpaceMargin: counted is
// only the space it leaves to ordinary users, so root's own reserve is never
// used up. Empty when there is room.
std::string SpaceProblem(int dir_fd, const std::string& shown, uint64_t size) {
  struct statvfs fs;
  if (::fstatvfs(dir_fd, &fs) != 0) return "cannot tell the free space in \"" + shown + "\"";
  const uint64_t available = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
  const uint64_t needed = 2 * size + kZRAuthorizedHelperSpaceMargin;  // size is at most 1 GiB
  if (needed <= available) return std::string();
  return "not enough free space in \"" + shown + "\" for the update image: " + std::to_string(needed) +
         " bytes needed, " + std::to_string(available) + " bytes free";
}

// Puts the new application folder (`name` in new_parent_fd) in place of the
// installed one (app_name in parent_fd) in one step: the two change places,
// so the installation's path always names a whole installation, old or new,
// and the old one ends where the new one was. Where the file system cannot
// exchange two names, two renames do it (the installed one aside to ".old",
// the new one in, the old one back on failure) with every signal that can be
// blocked blocked. A termination signal that came before either begins
// leaves everything as it was. True when the new folder is in place.
bool SwapIntoPlace(int new_parent_fd, const std::string& name, int parent_fd, const std::string& app_name) {
  const std::string aside = app_name + ".old";
  if (!RemoveTreeAt(parent_fd, aside)) return false;
  sigset_t all, before;
  ::sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  bool swapped = false;
  if (stop_signal == 0) {
    if (::renameat2(new_parent_fd, name.c_str(), parent_fd, app_name.c_str(), RENAME_EXCHANGE) == 0) {
      swapped = true;
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      if (::renameat(parent_fd, app_name.c_str(), parent_fd, aside.c_str()) == 0) {
        if (::renameat(new_parent_fd, name.c_str(), parent_fd, app_name.c_str()) == 0) {
          swapped = true;
          // The old folder where the new one was, like an exchange leaves it.
          ::renameat(parent_fd, aside.c_str(), new_parent_fd, name.c_str());
        } else {
          ::renameat(parent_fd, aside.c_str(), parent_fd, app_name.c_str());
        }
      }
    }
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  // The new name on disk before the caller hears that it is in place.
  if (swapped && ::fsync(parent_fd) != 0) Complain("cannot write the folder that holds the installation to disk");
  return swapped;
}

// The staged installation of an update image whose `size` bytes follow on
// the standard input. Answers 0 when the new version is in place.
int Install(const ZRHelperAppFolder& app, const std::string& version, const std::string& signature_hex, uint64_t size,
            bool* input_ok) {
  *input_ok = true;
  int stall_seconds = kZRAuthorizedHelperStallSeconds;
  const Fd parent_fd = OpenParentFolder(app);
  if (!parent_fd.valid()) {
    *input_ok = SkipInput(size, stall_seconds);
    return 1;
  }
  // Before anything else: one helper at a time on this installation.
  InstallationLock lock(parent_fd.get(), app.name);
  if (!lock.Take()) {
    *input_ok = SkipInput(size, stall_seconds);
    return 1;
  }
  Fd app_fd = OpenAppFolderIn(parent_fd.get(), app);
  if (app_fd.valid()) stall_seconds = StallSeconds(app_fd.get());
  std::vector<unsigned char> signature;
  if (!app_fd.valid() || !DecodeHex(signature_hex, &signature) || version.empty()) {
    *input_ok = SkipInput(size, stall_seconds);
    return 1;
  }
  // Only a newer version: every image ever signed would otherwise bring its
  // old faults back. The installed version is the folder's own, which root
  // alone can change.
  const std::string installed = InfoValue(app_fd.get(), "CFBundleShortVersionString");
  if (installed.empty() || VersionParts(version) <= VersionParts(installed)) {
    Complain(installed.empty() ? "cannot read the version installed in \"" + app.path + "\""
                               : "version \"" + version + "\" is not newer than the installed version \"" +
                                     installed + "\"");
    *input_ok = SkipInput(size, stall_seconds);
    return 1;
  }
  RemoveLeftoverStaging(parent_fd.get());
  const std::string space_problem = SpaceProblem(parent_fd.get(), app.parent, size);
  if (!space_problem.empty()) {
    Complain(space_problem);
    *input_ok = SkipInput(size, stall_seconds);
    return 1;
  }
  // The staging folder: root's alone (0700), beside the application folder
  // so that the new folder changes places with it on the same file system.
  std::string staging_path = app.parent + (app.parent == "/" ? "" : "/") + kStagingPrefix + "XXXXXX";
  if (::mkdtemp(staging_path.data()) == nullptr) {
    Complain("cannot make a staging folder in \"" + app.parent + "\"");
    *input_ok = SkipInput(size, stall_seconds);
    return 1;
  }
  const std::string staging_name = Basename(staging_path);
  Fd staging = OpenFolderAt(parent_fd.get(), staging_name);
  // Nothing staged outlives the request, whichever way it ends: unchecked
  // bytes, the unpacked copy, or the old installation after the swap.
  struct Cleanup {
    int parent;
    std::string name;
    ~Cleanup() { RemoveTreeAt(parent, name); }
  } cleanup{parent_fd.get(), staging_name};
  if (!staging.valid()) {
    *input_ok = SkipInput(size, stall_seconds);
    return 1;
  }
  {
    Fd image(::openat(staging.get(), "image", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!image.valid()) {
      *input_ok = SkipInput(size, stall_seconds);
      return 1;
    }
    if (!CopyInput(image.get(), size, stall_seconds)) {
      *input_ok = false;
      return 1;
    }
  }
  // The signature is checked on the staged bytes, the ones unpacked.
  EVP_PKEY* key = LoadUpdateKey(app, app_fd.get());
  Fd image(::openat(staging.get(), "image", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const bool signed_ok = key != nullptr && image.valid() && SignatureMatches(key, image.get(), signature);
  EVP_PKEY_free(key);
  if (!signed_ok) {
    Complain("the update image's signature is not accepted");
    return 1;
  }
  if (::mkdirat(staging.get(), "unpacked", 0700) != 0) return 1;
  const int tar = RunTool({"/bin/tar", "-x", "--no-same-owner", "--no-same-permissions", "-f",
                           staging_path + "/image", "-C", staging_path + "/unpacked"});
  Fd unpacked = OpenFolderAt(staging.get(), "unpacked");
  if (tar != 0 || !unpacked.valid()) {
    Complain("cannot unpack the update image");
    return 1;
  }
  const std::string entry_problem = ImageEntryProblem(staging.get(), "unpacked", std::string(), -1);
  if (!entry_problem.empty()) {
    Complain("the update image is refused: " + entry_problem);
    return 1;
  }
  if (!GiveTreeToRoot(staging.get(), "unpacked")) {
    Complain("cannot unpack the update image");
    return 1;
  }

  // This product's application folder of the offered version: the folder
  // of the same name, else the first folder (by name) of this product.
  const std::string product = InfoValue(app_fd.get(), "CFBundleIdentifier");
  std::vector<std::string> entries, candidates;
  ListFolderAt(unpacked.get(), ".", &entries);
  for (const std::string& name : entries) {
    struct stat info;
    if (::fstatat(unpacked.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      candidates.push_back(name);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](const std::string& name) { return name == app.name; });
  std::string chosen, chosen_version;
  for (const std::string& name : candidates) {
    Fd folder = OpenFolderAt(unpacked.get(), name);
    if (folder.valid() && !product.empty() && InfoValue(folder.get(), "CFBundleIdentifier") == product) {
      chosen = name;
      chosen_version = InfoValue(folder.get(), "CFBundleShortVersionString");
      break;
    }
  }
  if (chosen.empty()) {
    Complain("the update image holds no application of this product");
    return 1;
  }
  if (chosen_version.empty() || VersionParts(chosen_version) != VersionParts(version)) {
    Complain("the update image holds version \"" + chosen_version + "\", not \"" + version + "\"");
    return 1;
  }
  // On disk before it goes in, so that after a crash the path names a
  // whole installation, the old one or the new one.
  if (!FlushTreeAt(unpacked.get(), chosen)) {
    Complain("cannot write the new version of \"" + app.path + "\" to disk");
    return 1;
  }
  app_fd.reset();
  // The old folder, now in the staging folder, goes with it.
  return SwapIntoPlace(unpacked.get(), chosen, parent_fd.get(), app.name) ? 0 : 1;
}

// Reads one NUL-terminated string of at most `limit` bytes. False at end of
// input or on an overlong string.
bool ReadString(std::string* out, size_t limit) {
  out->clear();
  for (;;) {
    const int c = std::getchar();
    if (c == EOF) return false;
    if (c == '\0') return true;
    if (out->size() >= limit) return false;
    out->push_back(char(c));
  }
}

}  // namespace

int ZRHelperServe(const ZRHelperAppFolder& app) {
  // Unbuffered, so that reading a request takes none of the image's bytes
  // that follow it: those are read straight from the descriptor.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::fputs(kZRAuthorizedHelperReady, stdout);
  std::fflush(stdout);
  std::string text;
  while (ReadString(&text, 4)) {
    char* end = nullptr;
    const unsigned long count = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || count == 0 || count > kZRAuthorizedHelperMaxArgs) return 2;
    std::vector<std::string> argv(count);
    for (std::string& a : argv)
      if (!ReadString(&a, kZRAuthorizedHelperMaxArgLength)) return 2;
    int status = -1;
    if (argv[0] == kZRAuthorizedHelperInstall && argv.size() == 4) {
      const unsigned long long size = std::strtoull(argv[3].c_str(), &end, 10);
      if (argv[3].empty() || *end != '\0' || size > kZRAuthorizedHelperMaxImageSize) return 2;
      bool input_ok = true;
      status = Install(app, argv[1], argv[2], size, &input_ok);
      if (!input_ok) return 2;
    } else {
      // No file tool runs as root: a move or copy inside the application
      // folder is enough to put another program where pkexec runs this one.
      Complain("refusing a request other than \"install\"");
    }
    std::printf("%d\n", status);
    std::fflush(stdout);
  }
  return 0;
}


int ZRHelperUninstall(const ZRHelperAppFolder& app) {
  const Fd parent_fd = OpenParentFolder(app);
  if (!parent_fd.valid()) return 1;
  InstallationLock lock(parent_fd.get(), app.name);
  if (!lock.Take() || !OpenAppFolderIn(parent_fd.get(), app).valid()) return 1;
  // What helpers that were killed outright staged goes with the folder.
  RemoveLeftoverStaging(parent_fd.get());
  if (!RemoveTreeAt(parent_fd.get(), app.name)) {
    Complain("could not remove all of \"" + app.path + "\"");
    return 1;
  }
  return 0;
}
