#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

constexpr int kMaxDatedNames = 1000;

bool MakeFolder(const QByteArray& path) {
  return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

bool Exists(const QByteArray& path) {
  struct stat info;
  return ::lstat(path.constData(), &info) == 0;
}

bool WriteAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// The file's name in files/ for each attempt: its own, then dated ones.
QString CandidateName(const QString& name, const QDateTime& now, int attempt) {
  if (attempt == 0) return name;
  QString dated = name + QLatin1Char(' ') + now.toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
  if (attempt > 1) dated += QLatin1Char(' ') + QString::number(attempt);
  return dated;
}

// Moves without replacing anything already at `to`.
bool RenameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: files/<name> was seen free and the info
  // file reserves the name.
  return !Exists(to) && ::rename(from.constData(), to.constData()) == 0;
}

}  // namespace

QString MoveToTrash(const QString& path, const QString& trash_dir, const QDateTime& now) {
  if (path.isEmpty() || trash_dir.isEmpty()) return QString();
  const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
  const QString name = QFileInfo(absolute).fileName();
  const QByteArray source = QFile::encodeName(absolute);
  if (name.isEmpty() || !Exists(source)) return QString();  // "/" or nothing there

  const QByteArray trash = QFile::encodeName(QDir::cleanPath(trash_dir));
  const QByteArray files = trash + "/files";
  const QByteArray info = trash + "/info";
  if (!MakeFolder(trash) || !MakeFolder(files) || !MakeFolder(info)) return QString();

  const QByteArray record = "[Trash Info]\nPath=" + source.toPercentEncoding("/") +
                            "\nDeletionDate=" +
                            now.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
  for (int attempt = 0; attempt <= kMaxDatedNames; ++attempt) {
    const QString candidate = CandidateName(name, now, attempt);
    const QByteArray encoded = QFile::encodeName(candidate);
    const QByteArray info_path = info + '/' + encoded + ".trashinfo";
    const QByteArray target = files + '/' + encoded;
    // Creating the info file first reserves the name against other programs
    // that trash at the same time.
    const int fd = ::open(info_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return QString();
    }
    const bool written = WriteAll(fd, record);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(info_path.constData());
      return QString();
    }
    if (Exists(target)) {  // a stray file without its info file
      ::unlink(info_path.constData());
      continue;
    }
    if (RenameNoReplace(source, target)) return candidate;
    const int error = errno;
    ::unlink(info_path.constData());
    if (error != EEXIST) return QString();
  }
  return QString();
}

}  // namespace platform
