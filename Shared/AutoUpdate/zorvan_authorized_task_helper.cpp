// The privileged helper of ZRAuthorizedTaskManager and of the uninstaller,
// started through pkexec, so it runs as root on behalf of a user it must not
// trust.
//
// Whatever its caller set up before pkexec started it (a terminal, resource
// limits, timers, signals, open files, a working folder), the helper first
// makes its process state its own and then works in a child of its own in a
// new session, which no terminal of the caller's reaches; one helper at a
// time acts on an installation.
//
// It does two things only, and only for the application folder it belongs
// to: the folder above its own bin/, which must be named
// "zorvan-video-player" and hold the player. It refuses to run at all unless
// it and every folder above it are owned by root and writable by nobody
// else: then neither its program nor the folder it acts on can be changed
// by a user, and the place of its own program decides what root acts on (an
// installation elsewhere, for example a test's scratch tree, is acted on
// only by its own helper). It reads nothing of the user's environment.
//
//   zorvan-authorized-task-helper            serves requests on its standard
//       input (see ZRAuthorizedTasks.h); the one it accepts is "install": it
//       takes an update image's bytes into a root-owned staging folder
//       beside the application folder, checks that the version offered is
//       newer than the installed one and the signature with the
//       installation's own update key, unpacks the image there, refuses it
//       unless it holds only files, folders and links that stay inside their
//       application folder, gives every file to root without group or other
//       write permission, checks product and version, writes it to disk,
//       and changes places with the installed folder in one step, so the
//       installation's path always names a whole installation, also after
//       a crash. The old folder is deleted, and nothing staged outlives the
//       request; a caller that stops sending for a minute ends it.
//   zorvan-authorized-task-helper uninstall  deletes the application folder,
//       opened once from "/" without following a link on any component and
//       removed through that handle, and what killed helpers staged beside
//       it.
#include <cstdio>
#include <cstring>

#include "Shared/AutoUpdate/ZRAuthorizedHelper.h"
#include "Shared/AutoUpdate/ZRAuthorizedTasks.h"

int main(int argc, char** argv) {
  // Before anything else: nothing of the caller's process state may reach
  // the work, and the work runs where no terminal of theirs reaches it.
  if (!ZRHelperPrepareProcess()) return 3;
  ZRHelperAppFolder app;
  if (!ZRHelperFindOwnAppFolder(&app)) return 3;
  if (argc == 2 && std::strcmp(argv[1], kZRAuthorizedHelperUninstall) == 0) {
    return ZRHelperRunInOwnSession(ZRHelperUninstall, app);
  }
  if (argc != 1) {
    std::fprintf(stderr, "zorvan-authorized-task-helper: unknown arguments\n");
    return 2;
  }
  return ZRHelperRunInOwnSession(ZRHelperServe, app);
}
