// The four file tools that replacing an installed application needs, which
// ZRAuthorizedTaskManager runs as the user, and the protocol of the
// privileged helper, which runs none of them. Plain C++: the helper links
// nothing else.
//
// Each command is a fixed program and fixed leading options, then "--" and
// the paths, so a path can never be read as an option. Moves and copies treat
// the destination as the target itself (-T): an existing folder there makes
// them fail, never nests the source inside it.
#pragma once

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

// The helper's protocol on its standard input and output. It writes
// "ready\n" once it runs; each request is the argument count in decimal and
// then that many strings, every one ended by a NUL byte; each answer is a
// status in decimal and "\n". End of input ends the helper.
//
// The one request it serves is "install", version, signature (hex), byte
// count, followed by that many raw bytes, an update image, which the helper
// installs over its application folder through a staging folder of its own;
// the answer is 0 when the new version is in place, 1 when the image was
// refused. Any other request is answered -1 and changes nothing. Started
// with the one argument "uninstall", the helper deletes its application
// folder and exits (status 0 when it is gone).
//
// One helper at a time acts on an installation: an installation, and an
// uninstallation, first waits until no other helper works on the same
// folder. An image is refused before a byte of it is written unless the file
// system holding the application folder leaves ordinary users room for it
// twice (the image and its unpacked copy) and kZRAuthorizedHelperSpaceMargin
// more; root's own reserve is never counted. A request whose image bytes
// stop coming for kZRAuthorizedHelperStallSeconds ends as one whose input
// ended early: the helper exits with status 2 and its lock goes.
inline constexpr char kZRAuthorizedHelperReady[] = "ready\n";
inline constexpr char kZRAuthorizedHelperInstall[] = "install";
inline constexpr char kZRAuthorizedHelperUninstall[] = "uninstall";
inline constexpr unsigned long long kZRAuthorizedHelperMaxImageSize = 1ull << 30;  // bytes
inline constexpr unsigned long long kZRAuthorizedHelperSpaceMargin = 16ull << 20;  // bytes
inline constexpr int kZRAuthorizedHelperStallSeconds = 60;
inline constexpr size_t kZRAuthorizedHelperMaxArgs = 8;
inline constexpr size_t kZRAuthorizedHelperMaxArgLength = 4096;  // bytes, PATH_MAX
