// The uninstaller: moves the player's application folder and everything the
// player leaves in the user's account to the Trash, deletes what cannot be
// moved, and, when something is still left (a folder that needs administrator
// rights), runs itself again through pkexec to finish. It has a window with a
// headline, a message, OK and Cancel, and a silent mode without any window.
// One thread: the GUI thread in window mode, the main thread in silent mode.
#pragma once

#include <QDialog>
#include <QObject>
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
  // The privileged pass (run through pkexec, whose HOME is not the user's)
  // removes only the two application folders that need those rights.
  // *refusal receives the message when app_path is refused.
  static int uninstall(const QString& app_path, bool privileged_pass, QString* refusal);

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
  static QString AllUsersAppFolder();

  // True in the run that pkexec started (it sets PKEXEC_UID).
  static bool IsPrivilegedPass();

  ZRKqmUninstallerController();
  ~ZRKqmUninstallerController() override;

  // Sets up and shows the window: centred, in front, with the keyboard.
  void awakeFromNib();

  ZRKqmUninstallerWindow* window() const { return window_; }

 public slots:
  // OK: the first press removes everything and turns the window into the
  // completion notice; the next one quits.
  void uninstall();
  void quit();
  void windowWillClose();

 private:
  // Starts this program again through pkexec with "-silent" and the same
  // "-apppath"; not waited for.
  static void RunPrivilegedPass();

  ZRKqmUninstallerWindow* window_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  bool done_ = false;
};
