// The four file tools that replacing an installed application needs, shared
// by ZRAuthorizedTaskManager and the privileged helper that runs them with
// administrator rights. Plain C++: the helper links nothing else.
//
// Each command is a fixed program and fixed leading options, then "--" and
// the paths, so a path can never be read as an option. Moves and copies treat
// the destination as the target itself (-T): an existing folder there makes
// them fail, never nests the source inside it.
#pragma once

#include <string>
#include <vector>

enum class ZRAuthorizedTask { kMove, kCopy, kCreateDirectory, kRemove };

struct ZRAuthorizedTaskCommand {
  const char* program;
  std::vector<const char*> options;  // fixed, between the program and the paths
  int path_count;
};

inline const ZRAuthorizedTaskCommand& ZRAuthorizedTaskCommandFor(ZRAuthorizedTask task) {
  static const ZRAuthorizedTaskCommand kMove{"/bin/mv", {"-f", "-T", "--"}, 2};
  static const ZRAuthorizedTaskCommand kCopy{"/bin/cp", {"-a", "-T", "--"}, 2};
  static const ZRAuthorizedTaskCommand kCreateDirectory{"/bin/mkdir", {"-p", "--"}, 1};
  static const ZRAuthorizedTaskCommand kRemove{"/bin/rm", {"-d", "-R", "-f", "--"}, 1};
  switch (task) {
    case ZRAuthorizedTask::kMove: return kMove;
    case ZRAuthorizedTask::kCopy: return kCopy;
    case ZRAuthorizedTask::kCreateDirectory: return kCreateDirectory;
    case ZRAuthorizedTask::kRemove: return kRemove;
  }
  return kRemove;
}

// True when argv is exactly one of the four commands with absolute, non-empty
// paths. The privileged helper runs nothing else, and only on the paths of
// its own application folder.
inline bool ZRIsAuthorizedTaskCommand(const std::vector<std::string>& argv) {
  for (ZRAuthorizedTask task : {ZRAuthorizedTask::kMove, ZRAuthorizedTask::kCopy, ZRAuthorizedTask::kCreateDirectory,
                                ZRAuthorizedTask::kRemove}) {
    const ZRAuthorizedTaskCommand& command = ZRAuthorizedTaskCommandFor(task);
    if (argv.size() != 1 + command.options.size() + size_t(command.path_count) || argv[0] != command.program) continue;
    bool matches = true;
    for (size_t i = 0; i < command.options.size(); ++i) matches = matches && argv[1 + i] == command.options[i];
    for (size_t i = 1 + command.options.size(); i < argv.size(); ++i)
      matches = matches && argv[i].size() > 1 && argv[i][0] == '/';
    if (matches) return true;
  }
  return false;
}

// The helper's protocol on its standard input and output. It writes
// "ready\n" once it runs; each request is the argument count in decimal and
// then that many strings, every one ended by a NUL byte; each answer is the
// tool's exit status in decimal and "\n" (-1 for a refused request, or a tool
// that could not start or was killed). End of input ends the helper.
//
// The request "install", version, signature (hex), byte count is followed by
// that many raw bytes, an update image, which the helper installs over its
// application folder through a staging folder of its own; the answer is 0
// when the new version is in place. Started with the one argument
// "uninstall", the helper deletes its application folder and exits (status 0
// when it is gone).
inline constexpr char kZRAuthorizedHelperReady[] = "ready\n";
inline constexpr char kZRAuthorizedHelperInstall[] = "install";
inline constexpr char kZRAuthorizedHelperUninstall[] = "uninstall";
inline constexpr unsigned long long kZRAuthorizedHelperMaxImageSize = 1ull << 30;  // bytes
inline constexpr size_t kZRAuthorizedHelperMaxArgs = 8;
inline constexpr size_t kZRAuthorizedHelperMaxArgLength = 4096;  // bytes, PATH_MAX
