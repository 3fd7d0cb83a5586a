/*
 * Opens a movie on the GUI thread itself, with no thread of its own. Start queues Open, which
 * makes the movie file, initialises it, reads its metadata and loads the default decoder module,
 * then emits InitializationComplete once. The manager keeps the results only when every step
 * succeeds; on a failure, what was made is deleted before the signal.
 */
#include <QTimer>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/moviefile.h"
#include "player/movie_metadata.h"
#include "player/moviemanager.h"

MovieManager::MovieManager(const QString& path, const QString& type)
    : QObject(nullptr), path_(path), type_(type) {}

MovieManager::MovieManager(const QString& path) : MovieManager(path, QString()) {}

MovieManager::~MovieManager() {
  delete ddmodule_;
  delete metadata_;
  delete movie_file_;
}

// The zero-delay timer runs Open from the event loop after Start has returned, never inside Start.
void MovieManager::Start() { QTimer::singleShot(0, this, &MovieManager::Open); }

void MovieManager::DeleteDDModule() {
  delete ddmodule_;
  ddmodule_ = nullptr;
}

void MovieManager::Open() {
  MovieFile* file = MovieFile::CreateMovieFile(path_, type_);
  if (file == nullptr) {
    emit InitializationComplete(tr("The file type is not supported."));
    return;
  }
  if (file->Initialize() != MovieFile::OK) {
    const QString error = file->GetErrorMessage();
    delete file;
    // A failure without a message becomes an empty but non-null text, because the receiver takes
    // the null string for success.
    emit InitializationComplete(error.isNull() ? QString(QLatin1String("")) : error);
    return;
  }
  auto* metadata = new MovieMetadata;
  file->ReadMetadata(metadata);
  DDModuleWrapper* module = DDModuleWrapper::LoadDefault();
  if (module == nullptr) {
    delete metadata;
    delete file;
    emit InitializationComplete(
        tr("Unable to load decoding module.  Your installation may be corrupt.  Please try "
           "reinstalling the Zorvan Video Player."));
    return;
  }
  movie_file_ = file;
  metadata_ = metadata;
  ddmodule_ = module;
  emit InitializationComplete(QString());
}
