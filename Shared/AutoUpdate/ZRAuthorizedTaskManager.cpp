#include "Shared/AutoUpdate/ZRAuthorizedTaskManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include "Shared/AutoUpdate/ZRRootOwned.h"

namespace {

// Non-zero while a task runs: keeps a second task from starting inside the
// first one's call chain. Main thread only, so not locked.
int task_guard = 0;

// Reads from the helper up to the next "\n"; the line without it, or a null
// string when the helper ended first.
QByteArray ReadHelperLine(QProcess* helper) {
  while (!helper->canReadLine()) {
    if (helper->state() != QProcess::Running) return {};
    // No time limit: an administrator prompt or a long copy takes what it
    // takes, and the helper's end wakes this up.
    helper->waitForReadyRead(-1);
  }
  QByteArray line = helper->readLine();
  line.chop(1);
  return line;
}

}  // namespace

ZRAuthorizedTaskManager* ZRAuthorizedTaskManager::sharedAuthorizedTaskManager() {
  static ZRAuthorizedTaskManager* const instance = new ZRAuthorizedTaskManager;
  return instance;
}

ZRAuthorizedTaskManager::~ZRAuthorizedTaskManager() { deauthorize(); }

QString ZRAuthorizedTaskManager::helperPath() const {
  if (!helper_path_.isEmpty()) return helper_path_;
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zorvan-authorized-task-helper"));
}

bool ZRAuthorizedTaskManager::isAuthorized() const {
  return commonAuthorizationRef_ && commonAuthorizationRef_->state() == QProcess::Running;
}

bool ZRAuthorizedTaskManager::authorize() {
  if (isAuthorized()) return true;
  deauthorize();
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  const QString helper = helperPath();
  if (pkexec.isEmpty() || !QDir::isAbsolutePath(helper)) return false;
  // Never a program that a user could have changed.
  const std::string problem = ZRRootOwnershipProblem(QFile::encodeName(helper).toStdString());
  if (!problem.empty()) {
    qWarning("ZRAuthorizedTaskManager: not asking for administrator rights: %s", problem.c_str());
    return false;
  }
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(pkexec, {helper});
  if (!process->waitForStarted(-1)) return false;
  commonAuthorizationRef_ = std::move(process);
  // pkexec prompts, then runs the helper, which says it is ready; a refused
  // prompt ends pkexec without a word.
  if (ReadHelperLine(commonAuthorizationRef_.get()) + '\n' != kZRAuthorizedHelperReady) {
    deauthorize();
    return false;
  }
  return true;
}

void ZRAuthorizedTaskManager::deauthorize() {
  if (!commonAuthorizationRef_) return;
  // End of input ends the helper after its current task.
  commonAuthorizationRef_->closeWriteChannel();
  if (!commonAuthorizationRef_->waitForFinished(5000)) {
    commonAuthorizationRef_->kill();
    commonAuthorizationRef_->waitForFinished(-1);
  }
  commonAuthorizationRef_.reset();
}

int ZRAuthorizedTaskManager::runTaskForPath(const QString& program, const QStringList& arguments) {
  if (task_guard != 0) return -1;
  task_guard = 1;
  // Always as the user, authorized or not: the helper runs no file tool.
  int answer = -1;
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(program, arguments);
  if (process.waitForStarted(-1) && process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit)
    answer = process.exitCode();
  if (task_guard > 0) --task_guard;
  return answer;
}

bool ZRAuthorizedTaskManager::runTask(ZRAuthorizedTask task, const QStringList& paths) {
  const ZRAuthorizedTaskCommand& command = ZRAuthorizedTaskCommandFor(task);
  QStringList arguments;
  for (const char* option : command.options) arguments << QString::fromLatin1(option);
  arguments += paths;
  return runTaskForPath(QString::fromLatin1(command.program), arguments) == 0;
}

bool ZRAuthorizedTaskManager::movePath(const QString& source, const QString& destination) {
  return runTask(ZRAuthorizedTask::kMove, {source, destination});
}

bool ZRAuthorizedTaskManager::copyPath(const QString& source, const QString& destination) {
  return runTask(ZRAuthorizedTask::kCopy, {source, destination});
}

bool ZRAuthorizedTaskManager::createDirectoryAtPath(const QString& path) {
  return runTask(ZRAuthorizedTask::kCreateDirectory, {path});
}

bool ZRAuthorizedTaskManager::removeFileAtPath(const QString& path) {
  return runTask(ZRAuthorizedTask::kRemove, {path});
}

int ZRAuthorizedTaskManager::installImage(const QString& image, const QString& version,
                                          const QString& signature_hex) {
  if (task_guard != 0 || !isAuthorized()) return -1;
  QFile file(image);
  if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 ||
      quint64(file.size()) > kZRAuthorizedHelperMaxImageSize) {
    return -1;
  }
  task_guard = 1;
  QProcess* helper = commonAuthorizationRef_.get();
  const QStringList argv{QLatin1String(kZRAuthorizedHelperInstall), version, signature_hex,
                         QString::number(file.size())};
  QByteArray request = QByteArray::number(argv.size()) + '\0';
  for (const QString& a : argv) request += a.toUtf8() + '\0';
  bool sent = helper->write(request) == request.size();
  // The image in pieces, each written out before the next is read: an
  // image may be large.
  qint64 left = file.size();
  while (sent && left > 0) {
    const QByteArray piece = file.read(qMin<qint64>(left, 1 << 20));
    sent = !piece.isEmpty() && helper->write(piece) == piece.size();
    while (sent && helper->bytesToWrite() > 0) sent = helper->waitForBytesWritten(-1);
    left -= piece.size();
  }
  bool ok = false;
  const int status = sent ? ReadHelperLine(helper).toInt(&ok) : -1;
  if (!ok) deauthorize();  // the helper is gone: the rights went with it
  if (task_guard > 0) --task_guard;
  return ok ? status : -1;
}
