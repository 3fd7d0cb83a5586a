// The uninstaller: moves the player's application folder and everything the
// player leaves in the user's account to the Trash, deletes what cannot be
// moved, and, when the application folder installed for all users is still
// there, asks pkexec to run that installation's own privileged helper
// (zorvan-authorized-task-helper uninstall), which deletes that folder. It
// never runs itself, or anything a user could change, as root. It has a
// window with a headline, a message, OK and Cancel, and a silent mode without
// any window, which never asks for administrator rights. The window waits
// for the privileged pass and then says whether everything is gone, or what
// is left and why.
// One thread: the GUI thread in window mode, the main thread in silent mode.
#pragma once

#include <QDialog>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;

// The player's application folder from "-apppath"; empty when none was given.
extern QString app_path;

// The window; closing it or Escape (while Cancel has it as key equivalent)
// tells the controller.
class ZRKqmUninstallerWindow : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;

 signals:
  void windowWillClose();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape reaches the window only when no button has it: then it does
  // nothing.
  void reject() override {}

 public:
  // While the window waits for the administrator's password it stays open.
  bool closable = true;
};

class ZRKqmUninstallerController : public QObject {
  Q_OBJECT

 public:
  // Answers of uninstall (class method).
  enum UninstallResult {
    kAllRemoved = 0,  // none of the items is left
    kItemsLeft = 1,   // an item of the list is still there
    kRefused = 2,     // the application path is refused: nothing was touched
  };

  // Moves the item (a file, folder or link) into the Trash folder, or deletes
  // it when it cannot be moved; trash may be empty (then it is deleted).
  // Answers 0 when the item no longer exists afterwards, 1 when it does.
  static int uninstall_one(const QString& item, const QString& trash);

  // Removes every item of the list, item 1 only when app_path is not empty.
  // *refusal receives the message when app_path is refused.
  static int uninstall(const QString& app_path, QString* refusal);

  // Why app_path may not be removed; the null string when it may: it must
  // be the player's application folder (bin/zorvan-video-player and
  // share/zorvan-video-player/), never the root folder, the home folder or a
  // folder that holds it. A missing path is accepted: nothing is there.
  static QString CheckAppPath(const QString& app_path);

  // Items 1 to 7 in their order: the application folder (when app_path is
  // not empty), the player's folder under Application Support, the update
  // folder, the player's settings file, the update library's settings file,
  // the application folder installed for this user and for all users.
  static QStringList Items(const QString& app_path);

  // The application folder installed for all users:
  // $ZORVAN_ALL_USERS_APP_DIR when set (tests), else /opt/zorvan-video-player.
  // The variable only chooses which installation's helper pkexec is asked
  // to run: root acts on the folder that helper lies in, whatever the
  // variable says.
  static QString AllUsersAppFolder();

  // True when this program was started through pkexec (it sets PKEXEC_UID):
  // it then refuses to do anything.
  static bool IsPrivilegedPass();

  // The privileged pass: pkexec and its arguments, the all-users folder's
  // own helper with "uninstall"; empty when that folder is gone, or when the
  // helper or any folder above it (the path as it stands, links refused)
  // could be changed by someone other than root, or when there is no
  // pkexec. *why_not receives why when the folder is there but no pass is
  // possible.
  static QStringList PrivilegedPassCommand(QString* why_not = nullptr);

  // Why the all-users folder is still there after the privileged pass
  // ended so (pkexec's status, or its helper's).
  static QString WhyPassLeftFolder(QProcess::ExitStatus status, int exit_code);

  // The deployment file beside this program (the copy in Application Support
  // has one, as it has no resources folder), used when no other is named.
  static void UseDeploymentFileBesideProgram();

  ZRKqmUninstallerController();
  ~ZRKqmUninstallerController() override;

  // Sets up and shows the window: centred, in front, with the keyboard.
  void awakeFromNib();

  ZRKqmUninstallerWindow* window() const { return window_; }

 public slots:
  // OK: the first press removes everything and turns the window into the
  // completion notice (after the privileged pass, when one is needed); the
  // next one quits.
  void uninstall();
  void quit();
  void windowWillClose();

 private:
  // Starts PrivilegedPassCommand as a child; false, with *why_not set,
  // when there is none to start.
  bool StartPrivilegedPass(QString* why_not);
  void privilegedPassFinished(int exit_code, QProcess::ExitStatus status);
  // The completion notice: everything is gone, or what is left and why;
  // all_users_why says why the all-users folder is left, when it is.
  void ShowOutcome(const QString& all_users_why);
  // Turns the window into a notice with OK alone, Return pressing OK.
  void ShowNotice(const QString& headline, const QString& message);
  // Shows the window in front, with the keyboard.
  void ShowInFront();

  ZRKqmUninstallerWindow* window_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  bool done_ = false;
  QProcess* pass_ = nullptr;  // the privileged pass while it runs
};
