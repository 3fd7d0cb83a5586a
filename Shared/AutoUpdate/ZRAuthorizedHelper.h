// The work of the privileged helper (zorvan-authorized-task-helper), which
// runs as root on behalf of a user it must not trust; plain C++ and
// libcrypto. The helper program is its main(); tests call the same code.
#pragma once

#include <string>

// The application folder the helper belongs to.
struct ZRHelperAppFolder {
  std::string path;    // "/opt/zorvan-video-player"
  std::string parent;  // "/opt"
  std::string name;    // "zorvan-video-player"
};

// Sets the process up before anything else: umask 022, an environment of
// a fixed PATH of the system folders and the C locale only, SIGPIPE
// ignored, and SIGHUP, SIGINT and SIGTERM noted (ZRHelperStopSignal) so
// that an installation under way gives up and removes its staging folder.
void ZRHelperPrepareProcess();
// The termination signal that arrived; 0 while none did.
int ZRHelperStopSignal();

// Checks the running program (it and every folder above it root's and
// writable by nobody else) and finds its application folder, the folder
// above its bin/, which must be named "zorvan-video-player". False, with a
// message on the standard error stream, when root must not act for it.
bool ZRHelperFindOwnAppFolder(ZRHelperAppFolder* app);

// The application folder at path (absolute, plain), for tests.
ZRHelperAppFolder ZRHelperAppFolderAt(const std::string& path);

// Serves requests on the standard input until it ends (ZRAuthorizedTasks.h):
// it installs update images and refuses every other request. The process's
// exit status.
int ZRHelperServe(const ZRHelperAppFolder& app);

// Deletes the application folder: opened once from "/" one component at a
// time without following a link, each root's and writable by nobody else,
// checked to hold the player, and removed through that handle without ever
// following a link. 0 when it is gone; 1, with a message, when it is missing,
// refused or not all of it could be removed.
int ZRHelperUninstall(const ZRHelperAppFolder& app);
