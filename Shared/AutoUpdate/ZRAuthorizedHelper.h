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

// Makes the process state its own before anything else, so that nothing
// the caller set before pkexec started it (resource limits, interval
// timers, blocked or ignored signals, open files, the working folder)
// can stop, kill or starve it: every signal blocked meanwhile; interval
// timers cleared; resource limits set to root's normal values, with core
// dumps off (core size 0, not dumpable); signals that are pending or
// ignored dropped and put back to their default action; every file
// descriptor above 2 closed (0 to 2 opened on /dev/null when missing);
// "/" as working folder, umask 022, an environment of a fixed PATH of the
// system folders and the C locale only; SIGPIPE ignored and SIGHUP,
// SIGINT, SIGTERM and SIGQUIT noted (ZRHelperStopSignal), so that a
// request under way gives up before its swap and removes its staging
// folder. False, with a message on the standard error stream, when a
// limit that the work needs was lowered and cannot be raised again (root
// without the capability to raise limits, as in some containers).
bool ZRHelperPrepareProcess();
// The termination signal that arrived; 0 while none did.
int ZRHelperStopSignal();

// Runs work in a child of its own in a new session and process group, so
// that no terminal of the caller's reaches it (a stop, an interrupt or a
// quit through the terminal), and waits for it. The child alone holds the
// standard input and output. A termination signal that reaches this
// process (HUP, INT, TERM, QUIT) is passed on to the child, which ends its
// request cleanly. Ends as the child ended: its exit status is returned,
// and a child ended by a signal ends this process by the same signal.
int ZRHelperRunInOwnSession(int (*work)(const ZRHelperAppFolder&), const ZRHelperAppFolder& app);

// Checks the running program (it and every folder above it root's and
// writable by nobody else) and finds its application folder, the folder
// above its bin/, which must be named "zorvan-video-player". False, with a
// message on the standard error stream, when root must not act for it.
bool ZRHelperFindOwnAppFolder(ZRHelperAppFolder* app);

// The application folder at path (absolute, plain), for tests.
ZRHelperAppFolder ZRHelperAppFolderAt(const std::string& path);

// Serves requests on the standard input until it ends (ZRAuthorizedTasks.h):
// it installs update images and refuses every other request. Each
// installation holds the installation's lock (a second helper waits for
// its turn), writes the new folder to disk before the swap and the folder
// holding it after, and nothing it staged outlives it. Image bytes that
// stop coming for kZRAuthorizedHelperStallSeconds (or the shorter
// "updateStallSeconds" of the installation's deployment file) end the
// request as an input that ends early does. The process's exit status;
// after a termination signal, the caller ends by that signal.
int ZRHelperServe(const ZRHelperAppFolder& app);

// Deletes the application folder, and the staging folders that helpers
// killed outright left beside it, holding the installation's lock: opened
// once from "/" one component at a time without following a link, each
// root's and writable by nobody else,
// checked to hold the player, and removed through that handle without ever
// following a link. 0 when it is gone; 1, with a message, when it is missing,
// refused or not all of it could be removed.
int ZRHelperUninstall(const ZRHelperAppFolder& app);
