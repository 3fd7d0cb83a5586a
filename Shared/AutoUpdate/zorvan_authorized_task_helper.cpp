// The privileged helper of ZRAuthorizedTaskManager and of the uninstaller,
// started through pkexec, so it runs as root on behalf of a user it must not
// trust.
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
//       write permission, checks product and version, and moves it into
//       place. The old folder is deleted.
//   zorvan-authorized-task-helper uninstall  deletes the application folder,
//       opened once from "/" without following a link on any component and
//       removed through that handle.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "Shared/AutoUpdate/ZRAuthorizedHelper.h"
#include "Shared/AutoUpdate/ZRAuthorizedTasks.h"

int main(int argc, char** argv) {
  ZRHelperPrepareProcess();
  ZRHelperAppFolder app;
  if (!ZRHelperFindOwnAppFolder(&app)) return 3;
  if (argc == 2 && std::strcmp(argv[1], kZRAuthorizedHelperUninstall) == 0) return ZRHelperUninstall(app);
  if (argc != 1) {
    std::fprintf(stderr, "zorvan-authorized-task-helper: unknown arguments\n");
    return 2;
  }
  const int status = ZRHelperServe(app);
  // Its staging folder removed, the helper ends as the signal asked.
  if (const int signal_number = ZRHelperStopSignal(); signal_number != 0) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  return status;
}
