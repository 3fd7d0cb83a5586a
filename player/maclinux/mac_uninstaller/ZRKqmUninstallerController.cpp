/*
 * Works out which of the player's items to remove, checks the application folder given on the
 * command line, and moves each item to the Trash or deletes it by walking the tree relative to
 * open folder descriptors. It also removes the player's folder inside each Flash shared-object
 * folder. In window mode, the first OK press runs the static uninstall with app_path; if items are
 * left, it may start pkexec as a child and wait for it. ShowOutcome then checks every item on disk
 * again to build the notice. done_, pass_ and window_->closable carry that progress between the
 * button, the child's finish and the close event.
 */
#include "player/maclinux/mac_uninstaller/ZRKqmUninstallerController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "Shared/AutoUpdate/ZRAuthorizedTasks.h"
#include "Shared/AutoUpdate/ZRRootOwned.h"
#include "Shared/AutoUpdate/ZRUpdateLocations.h"
#include "Shared/String/ZRStringPathAdditions.h"
#include "platform/app_paths.h"
#include "platform/deployment.h"
#include "platform/flash_store.h"
#include "platform/trash.h"

QString app_path;

namespace {

// Names both the data folder under the generic data location and the application part of the
// QSettings name, so the two must stay the same.
constexpr char kApplicationName[] = "Zorvan Video Player";
constexpr char kAppFolderName[] = "zorvan-video-player";  // in /opt and ~/.local/opt

// Something is at the path; a link counts as itself, not as its target.
bool ItemExists(const QString& path) {
  struct stat info;
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Removes name in the folder parent_fd and, for a folder, everything below
// it, like "rm -rf": links are removed, never followed, and each folder is
// opened without following a link, so nothing outside the item is reached
// even when its contents change meanwhile.
bool RemoveTree(int parent_fd, const char* name) {
  // A plain file or link goes at the first try. For a folder, unlinkat fails with EISDIR on Linux,
  // or with EPERM where the system answers so, and only those two errors lead on to removing the
  // folder's contents.
  if (::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  // O_NOFOLLOW makes the open fail if the name has become a link since the unlinkat, so a
  // swapped-in link never leads into another folder.
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // Names are collected before any are removed, so readdir never walks a folder whose entries are
  // being deleted under it.
  std::vector<QByteArray> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray entry_name(entry->d_name);
    if (entry_name != "." && entry_name != "..") entries.push_back(entry_name);
  }
  bool ok = true;
  // RemoveTree is called first, before ok is tested, so a failed entry does not stop its siblings
  // from being tried; ok only records that something failed.
  for (const QByteArray& entry : entries) ok = RemoveTree(::dirfd(dir), entry.constData()) && ok;
  ::closedir(dir);
  // The folder itself can only go once its entries are gone; a failed child leaves it non-empty,
  // and this rmdir then fails too.
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 && ok;
}

void RemoveItem(const QString& path) {
  // The parent is opened once and the last name is removed relative to it, so a relative path is
  // resolved against the current folder just once.
  const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
  const QFileInfo info(absolute);
  const QByteArray parent = QFile::encodeName(info.path());
  const int parent_fd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return;
  RemoveTree(parent_fd, QFile::encodeName(info.fileName()).constData());
  ::close(parent_fd);
}

// The host of the video service's web site, which names the player's folder
// in each Flash shared-object folder; null when it cannot name a folder.
QString ServiceHost() {
  // Prefixing a scheme makes QUrl read web_host as an authority. A bare name then yields just its
  // host, and any port or path is dropped from the result.
  const QString host = QUrl(QStringLiteral("http://") + platform::GetDeployment().web_host).host();
  // The host becomes one path component below each per-user folder, so ".", ".." and anything
  // holding a slash are refused to keep the target inside that folder.
  if (host.isEmpty() || host == QLatin1String(".") || host == QLatin1String("..") ||
      host.contains(QLatin1Char('/'))) {
    return QString();
  }
  return host;
}

// A Flash Player per-user folder name: exactly eight ASCII letters or digits.
bool IsFlashUserFolderName(const QString& name) {
  if (name.size() != 8) return false;
  for (const QChar c : name) {
    // QChar::isDigit also accepts non-ASCII digits, and the code-point test after it rejects them,
    // so only the 62 ASCII characters pass.
    if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
          (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) || c.unicode() > 127) {
      return false;
    }
  }
  return true;
}

// The player's Flash folders (item 8), for every per-user folder.
void RemoveFlashFolders(const QString& trash) {
  const QString host = ServiceHost();
  const QDir store(platform::FlashSharedObjectsDir());
  // With no usable host, or with no shared-object store, there is nothing of the player's to find,
  // and nothing is touched.
  if (host.isEmpty() || !store.exists()) return;
  const QStringList entries =
      store.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& entry : entries) {
    if (IsFlashUserFolderName(entry)) {
      ZRKqmUninstallerController::uninstall_one(store.filePath(entry) + QLatin1Char('/') + host, trash);
    }
  }
}

QString Canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace

void ZRKqmUninstallerWindow::closeEvent(QCloseEvent* event) {
  if (!closable) {
    event->ignore();
    return;
  }
  event->accept();
  emit windowWillClose();
}

int ZRKqmUninstallerController::uninstall_one(const QString& item, const QString& trash) {
  // The item is checked again after the Trash attempt, so a moved item counts as removed. Only
  // what is still there is then deleted in place.
  if (!ItemExists(item)) return 0;
  if (!trash.isEmpty()) platform::MoveToTrash(item, trash);
  if (!ItemExists(item)) return 0;
  RemoveItem(item);
  // 1 means the item survived both attempts; the caller ORs these values, so one survivor is
  // enough.
  return ItemExists(item) ? 1 : 0;
}

QString ZRKqmUninstallerController::CheckAppPath(const QString& path) {
  // A relative path is resolved against the current folder. The message still quotes the path
  // exactly as given.
  const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
  if (!ItemExists(absolute)) return QString();
  // Comparing canonical paths means a link to the home folder, or to "/", is caught like the
  // folder itself.
  const QString canonical = Canonical(absolute);
  const QString home = Canonical(QDir::homePath());
  QString why;
  if (canonical == QLatin1String("/")) {
    why = QStringLiteral("is the root folder");
  } else if (!home.isEmpty() && canonical == home) {
    why = QStringLiteral("is your home folder");
  } else if (!home.isEmpty() && home.startsWith(canonical + QLatin1Char('/'))) {
    why = QStringLiteral("holds your home folder");
  } else if (!ZRStringPathAdditions::filePathExists(canonical + QStringLiteral("/bin/zorvan-video-player")) ||
             !ZRStringPathAdditions::directoryPathExists(canonical + QStringLiteral("/share/zorvan-video-player"))) {
    why = QStringLiteral("does not hold the Zorvan Video Player");
  } else {
    return QString();
  }
  return QStringLiteral("\"%1\" %2, so it is not the Zorvan Video Player's application folder. "
                        "Nothing has been removed.")
      .arg(path, why);
}

QStringList ZRKqmUninstallerController::Items(const QString& path) {
  QStringList items;
  // The application folder comes first only when it was given, so the other items move up one
  // place when it is missing.
  if (!path.isEmpty()) items << path;
  const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // An empty entry stands for an item whose base folder is unknown.
  items << (data_home.isEmpty() ? QString() : data_home + QLatin1Char('/') + QLatin1String(kApplicationName));
  // Kept even when empty, like the data folder; uninstall and ShowOutcome skip empty entries.
  items << ZRAppUpdateDirectoryPath();
  // The player's settings store, as QSettings names it for the organisation
  // and application names the player sets.
  items << QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zorvan"),
                     QLatin1String(kApplicationName))
               .fileName();
  items << ZRUserDefaultsFilePath();
  items << QDir::homePath() + QStringLiteral("/.local/opt/") + QLatin1String(kAppFolderName);
  items << AllUsersAppFolder();
  return items;
}

QString ZRKqmUninstallerController::AllUsersAppFolder() {
  // Any non-empty value replaces /opt/zorvan-video-player, and an empty one counts as unset.
  const QString overridden = qEnvironmentVariable("ZORVAN_ALL_USERS_APP_DIR");
  if (!overridden.isEmpty()) return overridden;
  return QStringLiteral("/opt/") + QLatin1String(kAppFolderName);
}

bool ZRKqmUninstallerController::IsPrivilegedPass() { return qEnvironmentVariableIsSet("PKEXEC_UID"); }

int ZRKqmUninstallerController::uninstall(const QString& path, QString* refusal) {
  if (!path.isEmpty()) {
    const QString why = CheckAppPath(path);
    // Only a non-null string is a refusal; the null string from CheckAppPath means the path may
    // go.
    if (!why.isNull()) {
      if (refusal != nullptr) *refusal = why;
      return kRefused;
    }
  }
  const QString trash =
      ZRStringPathAdditions::stringWithPathForFolder(kTrashFolderType, kUserDomain, /*do_create=*/true);
  const QStringList items = Items(path);
  int left = 0;
  for (const QString& item : items) {
    if (item.isEmpty()) continue;
    // The OR keeps 1 once any item is left. The Flash folders below do not count towards the
    // result.
    left |= uninstall_one(item, trash);
  }
  RemoveFlashFolders(trash);
  return left != 0 ? kItemsLeft : kAllRemoved;
}

ZRKqmUninstallerController::ZRKqmUninstallerController() {
  // What the Mac program's interface file holds: the window, its first
  // texts and the buttons' actions.
  window_ = new ZRKqmUninstallerWindow;
  window_->setWindowTitle(QStringLiteral("Uninstall Zorvan Video Player"));
  title_ = new QLabel(QStringLiteral("Uninstall Zorvan Video Player?"));
  QFont headline = title_->font();
  headline.setBold(true);
  headline.setPointSizeF(headline.pointSizeF() * 1.25);
  title_->setFont(headline);
  message_ = new QLabel(QStringLiteral(
      "Zorvan Video Player and its components will be moved to the Trash."));
  message_->setWordWrap(true);
  okButton_ = new QPushButton(QStringLiteral("Uninstall"));
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
  okButton_->setDefault(true);
  cancelButton_->setShortcut(QKeySequence(Qt::Key_Escape));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(okButton_);
  auto* layout = new QVBoxLayout(window_);
  layout->addWidget(title_);
  layout->addWidget(message_);
  layout->addSpacing(12);
  layout->addLayout(buttons);
  window_->setMinimumWidth(420);
  // qOverload<> picks the slot with no arguments, not the static uninstall(path, refusal).
  connect(okButton_, &QPushButton::clicked, this, qOverload<>(&ZRKqmUninstallerController::uninstall));
  connect(cancelButton_, &QPushButton::clicked, this, &ZRKqmUninstallerController::quit);
}

ZRKqmUninstallerController::~ZRKqmUninstallerController() { delete window_; }

void ZRKqmUninstallerController::awakeFromNib() {
  done_ = false;
  // UniqueConnection keeps repeated calls from connecting the close signal to quit more than once.
  connect(window_, &ZRKqmUninstallerWindow::windowWillClose, this,
          &ZRKqmUninstallerController::windowWillClose, Qt::UniqueConnection);
  window_->adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The window is moved by the gap between the screen's centre and its own centre, which needs
    // the size from adjustSize first.
    window_->move(screen->availableGeometry().center() - window_->rect().center());
  }
  ShowInFront();
}

void ZRKqmUninstallerController::uninstall() {
  // After the notice, OK (now reading "OK") quits instead of starting over.
  if (done_) {
    quit();
    return;
  }
  if (pass_ != nullptr) return;  // the privileged pass runs: OK is hidden meanwhile
  window_->hide();
  QString refusal;
  const int result = uninstall(app_path, &refusal);
  if (result == kRefused) {
    done_ = true;
    ShowNotice(QStringLiteral("Nothing Was Removed"), refusal);
    return;
  }
  QString why_not;
  // PrivilegedPassCommand returns nothing when the all-users folder is already gone, and why_not
  // then stays empty. ShowOutcome then gives every leftover item the general reason.
  if (result == kItemsLeft && StartPrivilegedPass(&why_not)) {
    // The notice waits for the pass: until it ends, the folder may go or
    // stay.
    title_->setText(QStringLiteral("Waiting for Administrator Rights"));
    message_->setText(QStringLiteral("Removing \"%1\" needs administrator rights. Enter an administrator's "
                                     "password when asked for it.")
                          .arg(AllUsersAppFolder()));
    okButton_->hide();
    cancelButton_->hide();
    // Clearing the shortcut lets Escape reach the window, where reject does nothing. With closable
    // false, the close button is ignored too, so the window stays while pkexec runs.
    cancelButton_->setShortcut(QKeySequence());
    window_->closable = false;
    ShowInFront();
    return;
  }
  ShowOutcome(why_not);
}

bool ZRKqmUninstallerController::StartPrivilegedPass(QString* why_not) {
  const QStringList command = PrivilegedPassCommand(why_not);
  if (command.isEmpty()) return false;
  pass_ = new QProcess(this);
  pass_->setProcessChannelMode(QProcess::ForwardedChannels);
  // The child gets the null device as its standard input, so it reads nothing typed at the
  // terminal. Its output still goes to this program's channels.
  pass_->setStandardInputFile(QProcess::nullDevice());
  pass_->start(command[0], command.mid(1));
  // Waits with no time limit until the child has started or failed to. finished is connected only
  // after a successful start, so a failed start never reaches privilegedPassFinished.
  if (!pass_->waitForStarted(-1)) {
    *why_not = QStringLiteral("%1 could not be started").arg(command[0]);
    delete pass_;
    pass_ = nullptr;
    return false;
  }
  connect(pass_, &QProcess::finished, this, &ZRKqmUninstallerController::privilegedPassFinished);
  return true;
}

void ZRKqmUninstallerController::privilegedPassFinished(int exit_code, QProcess::ExitStatus status) {
  // deleteLater, because this runs from the process's own finished signal.
  pass_->deleteLater();
  pass_ = nullptr;
  window_->closable = true;
  // The exit status only supplies the reason. Whether the folder is gone is read from the disk by
  // ShowOutcome.
  ShowOutcome(WhyPassLeftFolder(status, exit_code));
}

QString ZRKqmUninstallerController::WhyPassLeftFolder(QProcess::ExitStatus status, int exit_code) {
  // Only a normal exit with 126 or 127 gets its own reason; a crash or any other code gets the
  // general one.
  if (status == QProcess::NormalExit && exit_code == 126) return QStringLiteral("administrator rights were refused");
  if (status == QProcess::NormalExit && exit_code == 127) {
    return QStringLiteral("administrator rights were not granted");
  }
  return QStringLiteral("its removal with administrator rights failed");
}

void ZRKqmUninstallerController::ShowOutcome(const QString& all_users_why) {
  const QString all_users = AllUsersAppFolder();
  QStringList items = Items(app_path);
  // Duplicates are dropped because the path given and the all-users folder can be the same folder,
  // which would otherwise be listed twice.
  items.removeDuplicates();
  QStringList left;
  for (const QString& item : items) {
    if (item.isEmpty() || !ItemExists(item)) continue;
    // The pass's reason is used only for the all-users folder, and only when one was given.
    const QString why = item == all_users && !all_users_why.isEmpty()
                            ? all_users_why
                            : QStringLiteral("it could not be moved to the Trash or deleted");
    left << QStringLiteral("\"%1\": %2.").arg(item, why);
  }
  done_ = true;
  if (left.isEmpty()) {
    ShowNotice(QStringLiteral("Uninstall Complete"),
               QStringLiteral("Zorvan Video Player and its components have been removed."));
  } else {
    ShowNotice(QStringLiteral("Uninstall Incomplete"),
               QStringLiteral("Zorvan Video Player could not be removed completely. Still there:\n") +
                   left.join(QLatin1Char('\n')));
  }
}

void ZRKqmUninstallerController::ShowNotice(const QString& headline, const QString& message) {
  title_->setText(headline);
  message_->setText(message);
  cancelButton_->hide();
  // The button may have been hidden while waiting, so it is shown again with its new text.
  okButton_->setText(QStringLiteral("OK"));
  okButton_->show();
  cancelButton_->setShortcut(QKeySequence());
  okButton_->setDefault(true);
  window_->adjustSize();
  ShowInFront();
  okButton_->setFocus();
}

void ZRKqmUninstallerController::ShowInFront() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void ZRKqmUninstallerController::quit() { QCoreApplication::quit(); }

void ZRKqmUninstallerController::windowWillClose() { quit(); }

QStringList ZRKqmUninstallerController::PrivilegedPassCommand(QString* why_not) {
  const QString folder = AllUsersAppFolder();
  if (!ItemExists(folder)) return {};
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    if (why_not != nullptr) *why_not = QStringLiteral("pkexec, which asks for administrator rights, is not installed");
    return {};
  }
  // The installation's own helper, named through no link and changeable by
  // root alone; it removes the folder it lies in and nothing else.
  const QString helper = folder + QStringLiteral("/bin/zorvan-authorized-task-helper");
  // A non-empty answer names what makes the helper changeable by someone other than root, and no
  // pass is asked for then.
  const std::string problem = ZRRootOwnershipProblem(QFile::encodeName(helper).toStdString());
  if (!problem.empty()) {
    std::fprintf(stderr, "Not asking for administrator rights: %s\n", problem.c_str());
    if (why_not != nullptr) {
      *why_not = QStringLiteral("no administrator rights were asked for, as %1")
                     .arg(QFile::decodeName(QByteArray::fromStdString(problem)));
    }
    return {};
  }
  // pkexec is given the helper's full path and one fixed argument.
  return {pkexec, helper, QLatin1String(kZRAuthorizedHelperUninstall)};
}

void ZRKqmUninstallerController::UseDeploymentFileBesideProgram() {
  // A deployment file named by ZORVAN_DEPLOYMENT_FILE, or one at the usual place, always wins.
  // Only when neither is there does a regular file beside the program get named in that variable.
  if (qEnvironmentVariableIsSet("ZORVAN_DEPLOYMENT_FILE") || QFileInfo::exists(platform::DeploymentFilePath())) return;
  const QString beside = platform::ExecutableDir() + QStringLiteral("/deployment.ini");
  if (QFileInfo(beside).isFile()) qputenv("ZORVAN_DEPLOYMENT_FILE", QFile::encodeName(beside));
}
