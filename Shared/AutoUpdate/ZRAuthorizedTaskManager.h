// Runs the file tools that replacing an installed application needs (move,
// copy, make folder, remove) as ordinary child processes of the user, and
// asks our privileged helper to install an update over a folder of root's.
//
// authorize() starts the helper through pkexec, which asks for an
// administrator's password; the helper then stays up until deauthorize()
// ends it, so one prompt serves one installation. The helper does one thing
// for the manager: the staged installation of a signed update image, newer
// than the installed version, over the application folder it belongs to.
// It runs no file tool: a root that moves or copies what a user names can be
// made to put any program where pkexec runs the helper. pkexec is asked to
// run it only when it and every folder above it can be changed by root
// alone.
//
// Main thread only; every call waits for the tool it starts.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "Shared/AutoUpdate/ZRAuthorizedTasks.h"

class QProcess;

class ZRAuthorizedTaskManager : public QObject {
  Q_OBJECT

 public:
  // The one instance of the process, made on first use and never freed.
  static ZRAuthorizedTaskManager* sharedAuthorizedTaskManager();

  // Makes sure the helper runs with administrator rights, asking the user
  // when it does not run yet. False when the user refused or the helper
  // could not start; the manager is then not authorized.
  bool authorize();
  // Ends the helper, if any.
  void deauthorize();
  bool isAuthorized() const;

  // Runs program with arguments as the user, authorized or not, and
  // answers its exit status, or -1 when a task runs already or the tool
  // could not start or was killed.
  int runTaskForPath(const QString& program, const QStringList& arguments);

  // The four tools, as the user: true when the command exited with status 0.
  bool movePath(const QString& source, const QString& destination);
  bool copyPath(const QString& source, const QString& destination);
  bool createDirectoryAtPath(const QString& path);
  bool removeFileAtPath(const QString& path);

  // Hands the update image at `image` to the authorized helper, which checks
  // that `version` is newer than the installed one and the signature
  // (`signature_hex`) again in a staging folder of root's, unpacks it there
  // and puts its application of `version` in place of the helper's own
  // application folder, owned by root. The helper's answer (0 when
  // installed, 1 when refused); -1 when not authorized or the helper is gone.
  int installImage(const QString& image, const QString& version, const QString& signature_hex);

  // The helper program; by default "zorvan-authorized-task-helper" beside
  // the running program.
  QString helperPath() const;
  void setHelperPath(const QString& path) { helper_path_ = path; }

 private:
  ZRAuthorizedTaskManager() = default;
  ~ZRAuthorizedTaskManager() override;
  bool runTask(ZRAuthorizedTask task, const QStringList& paths);

  // The helper running with administrator rights; null while not authorized.
  std::unique_ptr<QProcess> commonAuthorizationRef_;
  QString helper_path_;
};
