#include "player/moviemanagerthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "common/thread_reaper.h"
#include "platform/deployment.h"
#include "player/moviemanager.h"

namespace {

constexpr qsizetype kMaxBaseNameLength = 80;  // characters

// The decoder module host keeps process-wide loader state without a lock of
// its own and expects one opening thread at a time; loads are serialised
// here so that two managers alive at once cannot race on it.
std::mutex ddmodule_load_mutex;

}  // namespace

MovieManagerThread::MovieManagerThread(const QString& path, const QString& type,
                                       const QString& video_directory)
    : QThread(nullptr), path_(path), type_(type), video_directory_(video_directory) {}

MovieManagerThread::~MovieManagerThread() {
  Cancel();
  wait();
  std::lock_guard lock(results_mutex_);
  // A movie file that is downloading waits for its download thread as it
  // goes, which may take as long as the network does: that happens on a
  // thread of the reaper's, whatever thread deletes this one.
  if (MovieFile* movie_file = held_movie_file_) {
    held_movie_file_ = nullptr;
    ThreadReaper::Instance()->Dispose([movie_file] { delete movie_file; });
  }
  FreeResults(&held_metadata_, &held_movie_file_, &held_ddmodule_);
}

void MovieManagerThread::Cancel() {
  cancelled_ = true;
  std::lock_guard lock(results_mutex_);
  if (held_movie_file_ != nullptr) held_movie_file_->StopDownloads();
}

void MovieManagerThread::ReleaseResults() {
  std::lock_guard lock(results_mutex_);
  held_ddmodule_ = nullptr;
  held_movie_file_ = nullptr;
  held_metadata_ = nullptr;
}

void MovieManagerThread::run() {
  // The last step of every run, after the result is emitted: the destructor
  // takes the same lock after the thread has ended, so what the run did is
  // ordered before the teardown for the race detector too.
  struct EndMark {
    std::mutex* mutex;
    ~EndMark() { std::lock_guard lock(*mutex); }
  } end_mark{&results_mutex_};
  MovieFile* movie_file = nullptr;
  MovieMetadata* metadata = nullptr;
  DDModuleWrapper* ddmodule = nullptr;

  bool pointer_file;
  if (type_.toLower() == QLatin1String("kqm")) {
    pointer_file = true;
  } else if (!type_.isEmpty()) {
    pointer_file = false;
  } else {
    pointer_file = path_.endsWith(QLatin1String(".kqm"), Qt::CaseInsensitive);
  }

  QString error = pointer_file ? OpenPointerFile(&movie_file, &metadata)
                               : OpenMovieFile(path_, type_, &movie_file, &metadata);
  if (error.isNull()) {
    ddmodule = LoadDDModule();
    if (ddmodule == nullptr) error = kErrorLoadDDModule;
  }
  if (!error.isNull()) {
    FreeResults(&metadata, &movie_file, &ddmodule);
    emit InitializationComplete(error, nullptr, nullptr, nullptr);
    return;
  }
  {
    std::lock_guard lock(results_mutex_);
    held_ddmodule_ = ddmodule;
    held_movie_file_ = movie_file;
    held_metadata_ = metadata;
  }
  emit InitializationComplete(QString(), ddmodule, movie_file, metadata);
}

DDModuleWrapper* MovieManagerThread::LoadDDModule() {
  std::lock_guard lock(ddmodule_load_mutex);
  return ddmodule_path_.isEmpty() ? DDModuleWrapper::LoadDefault() : DDModuleWrapper::Load(ddmodule_path_);
}

QString MovieManagerThread::WaitForMovieFile(MovieFile* movie_file, bool is_local, const QString& sid) {
  for (;;) {
    if (cancelled_) return kErrorAborted;
    const int status = movie_file->InitializeWithTimeout(kWaitStepMs, sid);
    switch (status) {
      case MovieFile::OK:
        return QString();
      case MovieFile::DATA_NOT_READY:
        if (is_local) return kErrorPartialDownload;
        continue;  // still downloading: as many rounds as it takes
      case MovieFile::END_OF_STREAM:
        // Initialisation never answers this; reported, not trusted.
        qWarning("MovieManagerThread: movie file initialisation ended with END_OF_STREAM");
        return kErrorUnknown;
      default:
        return FailureText(movie_file);
    }
  }
}

QString MovieManagerThread::WaitForMovieStart(MovieFile* movie_file) {
  for (;;) {
    if (cancelled_) return kErrorAborted;
    if (movie_file->IsTimeDownloaded(0) || movie_file->IsComplete()) return QString();
    const QString failure = movie_file->GetDownloadFailure();
    if (!failure.isNull()) return failure;
    QThread::msleep(kStartPollMs);
  }
}

QString MovieManagerThread::OpenMovieFile(const QString& path, const QString& type, MovieFile** movie_file,
                                          MovieMetadata** metadata) {
  *movie_file = type.isEmpty() ? MovieFile::CreateMovieFileByExtension(path)
                               : MovieFile::CreateMovieFile(path, type);
  if (*movie_file == nullptr) return kErrorFileTypeUnsupported;
  // A partly downloaded file resumes its download from the URL it holds.
  (*movie_file)->SetServiceDomain(platform::GetDeployment().service_domain);

  // The factories above make local files only.
  QString error = WaitForMovieFile(*movie_file, /*is_local=*/true, QString());
  if (!error.isNull()) {
    FreeResults(metadata, movie_file, nullptr);
    return error;
  }

  *metadata = new MovieMetadata;
  const int status = (*movie_file)->ReadMetadata(*metadata);
  if (status == MovieFile::OK || status == MovieFile::NOT_PRESENT) return QString();
  error = FailureText(*movie_file);
  FreeResults(metadata, movie_file, nullptr);
  return error;
}

bool MovieManagerThread::IsServiceUrl(const QString& text, const QString& service_domain) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  const QString domain = service_domain.toLower();
  const QString host = url.host().toLower();  // QUrl lowers it already; be explicit
  if (domain.isEmpty() || host.isEmpty()) return false;
  // The host must be the domain or a name inside it: "evilvideo.example" does
  // not lie inside "video.example".
  return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

QString MovieManagerThread::TargetBaseName(const QString& title, const QString& pointer_path) {
  static const QRegularExpression kNotAllowed(QStringLiteral("[^a-zA-Z0-9_!@#$%^&\\- .,;+']"));
  // A name that starts with "." would be a hidden file in the video folder.
  static const QRegularExpression kLeadingDots(QStringLiteral("^\\.+"));
  QString base = title;
  base.remove(kNotAllowed);
  base.remove(kLeadingDots);
  base.truncate(kMaxBaseNameLength);
  if (base.isEmpty()) {
    const QString name = QFileInfo(pointer_path).fileName().remove(kLeadingDots);
    base = name.left(name.indexOf(QLatin1Char('.')));  // whole name when it has no "."
  }
  return base;
}

QString MovieManagerThread::CandidatePath(const QString& folder, const QString& base_name, int counter) {
  const QString number = counter == 1 ? QString() : QString::number(counter);  // no "1"
  // Not QDir::filePath: it takes a name that starts with ":" for a resource
  // path and returns it alone.
  QString path = QDir(folder).path();  // cleaned; "." for an empty folder
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path + base_name + number + QStringLiteral(".kqn");
}

QString MovieManagerThread::OpenPointerFile(MovieFile** movie_file, MovieMetadata** metadata) {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return kErrorFileOpen;
  *metadata = new MovieMetadata;
  (*metadata)->Parse(&file);  // takes every text; bad lines are skipped
  file.close();

  const QString url = (*metadata)->values.value(QStringLiteral("url"));
  if (!IsServiceUrl(url, platform::GetDeployment().service_domain)) {
    FreeResults(metadata, nullptr, nullptr);
    return kErrorFileInvalid;
  }

  const QString base = TargetBaseName((*metadata)->values.value(QStringLiteral("title")), path_);
  const QString docid = (*metadata)->values.value(QStringLiteral("docid"));
  MovieMetadata* existing_metadata = nullptr;
  const QString target = FindTargetFile(base, docid, movie_file, &existing_metadata);
  if (*movie_file != nullptr) {
    // The movie is in the folder already: no download.
    delete *metadata;
    *metadata = existing_metadata;
    return QString();
  }
  return StartMovieDownload(url, target, movie_file, metadata);
}

QString MovieManagerThread::FindTargetFile(const QString& base_name, const QString& docid,
                                           MovieFile** existing_file, MovieMetadata** existing_metadata) {
  // Ends: every round either returns or steps past a file that exists.
  for (int counter = 1;; ++counter) {
    const QString candidate = CandidatePath(video_directory_, base_name, counter);
    if (!QFileInfo::exists(candidate)) return candidate;

    MovieFile* file = nullptr;
    MovieMetadata* metadata = nullptr;
    // A file that cannot be opened (or a cancelled wait) is skipped, never
    // overwritten.
    if (OpenMovieFile(candidate, QString(), &file, &metadata).isNull() &&
        metadata->values.value(QStringLiteral("docid")) == docid) {
      *existing_file = file;
      *existing_metadata = metadata;
      return candidate;
    }
    FreeResults(&metadata, &file, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Streaming: the download of a pointer file's movie into `target`. The file
// downloads on threads of its own; this thread only waits for its headers.
// ---------------------------------------------------------------------------
QString MovieManagerThread::StartMovieDownload(const QString& url, const QString& target,
                                               MovieFile** movie_file, MovieMetadata** metadata) {
  *movie_file = MovieFile::CreateStreamingMovieFile(url, target);
  if (*movie_file == nullptr) {
    FreeResults(metadata, movie_file, nullptr);
    return kErrorFileTypeUnsupported;
  }
  (*movie_file)->SetServiceDomain(platform::GetDeployment().service_domain);
  // Direct: the file's download thread reports its errors while this thread
  // is blocked in the wait below.
  const QMetaObject::Connection retries =
      connect(*movie_file, &MovieFile::DownloadErrorOccurred, this, &MovieManagerThread::HandleDownloadError,
              Qt::DirectConnection);
  emit ProgressNotification(kStepCreatingVideoFile);
  QString error = WaitForMovieFile(*movie_file, /*is_local=*/false, QString());
  if (error.isNull()) error = WaitForMovieStart(*movie_file);
  if (!error.isNull()) {
    FreeResults(metadata, movie_file, nullptr);  // deleting the file ends its download
    return error;
  }
  disconnect(retries);

  // The downloaded file carries the pointer file's metadata.
  if ((*movie_file)->SaveMetadata(**metadata) != MovieFile::OK) {
    error = FailureText(*movie_file);
    FreeResults(metadata, movie_file, nullptr);
    return error;
  }
  return QString();
}

void MovieManagerThread::HandleDownloadError() { emit ProgressNotification(kStepConnectionRetry); }

QString MovieManagerThread::FailureText(MovieFile* movie_file) {
  const QString text = movie_file->GetErrorMessage();
  if (text.isEmpty()) {
    qWarning("MovieManagerThread: a movie file failed without a message");
    return kErrorUnknown;
  }
  return text;
}

void MovieManagerThread::FreeResults(MovieMetadata** metadata, MovieFile** movie_file,
                                     DDModuleWrapper** ddmodule) {
  if (metadata != nullptr) {
    delete *metadata;
    *metadata = nullptr;
  }
  if (movie_file != nullptr) {
    delete *movie_file;
    *movie_file = nullptr;
  }
  if (ddmodule != nullptr) {
    delete *ddmodule;
    *ddmodule = nullptr;
  }
}
