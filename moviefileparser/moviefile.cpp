/*
 * Implements the base class's shared behaviour: constructors that mark a file local or streaming,
 * a polling loop around Initialize, a downloaded-time check over boundary pairs, and factories
 * that pick the AVI implementation by type or extension.
 */
#include "moviefileparser/moviefile.h"

#include <QThread>

#include "moviefileparser/avi/avifile.h"

MovieFile::MovieFile(const QString& path) : QObject(nullptr), path_(path), is_local_(true) {}

MovieFile::MovieFile(const QString& url, const QString& path)
    : QObject(nullptr), url_(url), path_(path), is_local_(false) {}

MovieFile::~MovieFile() = default;

int MovieFile::Initialize() { return Initialize(QString()); }

int MovieFile::InitializeWithTimeout(unsigned timeout_ms) {
  return InitializeWithTimeout(timeout_ms, QString());
}

int MovieFile::InitializeWithTimeout(unsigned timeout_ms, const QString& sid) {
  const qint64 start = timeout_clock_();  // ms
  for (;;) {
    const int result = Initialize(sid);
    if (result != DATA_NOT_READY) return result;
    // The limit is checked only after an attempt, so a timeout of 0 still makes exactly one
    // Initialize call before returning DATA_NOT_READY.
    if (timeout_clock_() - start >= static_cast<qint64>(timeout_ms)) return DATA_NOT_READY;
    QThread::msleep(100);
  }
}

int MovieFile::ReadMetadata(MovieMetadata*) { return NOT_PRESENT; }

int MovieFile::SaveMetadata(const MovieMetadata&) { return NOT_PRESENT; }

bool MovieFile::IsTimeDownloaded(unsigned ms) {
  const QList<quint32> boundaries = GetSegmentBoundaries();
  // A trailing unpaired boundary is ignored: with {0, 5000, 8000} and ms 9000 only [0, 5000) is
  // tested, giving false.
  for (qsizetype i = 0; i + 1 < boundaries.size(); i += 2) {
    if (boundaries.at(i) <= ms && ms < boundaries.at(i + 1)) return true;
  }
  return false;
}

MovieFile* MovieFile::CreateMovieFile(const QString& path, const QString& type) {
  if (type.isEmpty()) return CreateMovieFileByExtension(path);
  const QString lower = type.toLower();
  if (lower == QLatin1String("avi") || lower == QLatin1String("kqn")) {
    return new AVIFile(path);
  }
  return nullptr;
}

MovieFile* MovieFile::CreateMovieFileByExtension(const QString& path) {
  if (path.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive) ||
      path.endsWith(QLatin1String(".kqn"), Qt::CaseInsensitive)) {
    // A non-empty type sends both extensions into CreateMovieFile's AVI branch without calling
    // back here.
    return CreateMovieFile(path, QStringLiteral("kqn"));
  }
  return nullptr;
}

MovieFile* MovieFile::CreateStreamingMovieFile(const QString& url, const QString& path) {
  return new AVIFile(url, path);
}
