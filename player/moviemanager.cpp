#include "player/moviemanager.h"

#include <QCoreApplication>

#include "common/thread_reaper.h"
#include "player/moviemanagerthread.h"

// Made at program start; without a QCoreApplication yet, translate returns
// the source text.
const QString kErrorAborted = QCoreApplication::translate("MovieManager", "Aborted");
const QString kErrorFileOpen = QCoreApplication::translate("MovieManager", "The file could not be opened.");
const QString kErrorFileInvalid = QCoreApplication::translate("MovieManager", "The file is invalid.");
const QString kErrorFileTypeUnsupported =
    QCoreApplication::translate("MovieManager", "The file type is not supported.");
const QString kErrorUnknown = QCoreApplication::translate("MovieManager", "An unknown error occured.");
const QString kErrorPartialDownload = QCoreApplication::translate(
    "MovieManager", "Could not play this partially downloaded file.  Please redownload the file.");
const QString kErrorLoadDDModule = QCoreApplication::translate(
    "MovieManager",
    "Unable to load decoding module.  Your installation may be corrupt.  Please try reinstalling the "
    "Zorvan Video Player.");

MovieManager::MovieManager(const QString& path, const QString& type, const QString& video_directory)
    : QObject(nullptr), thread_(new MovieManagerThread(path, type, video_directory)) {
  // Queued: the results change hands on the GUI thread.
  connect(thread_, &MovieManagerThread::InitializationComplete, this, &MovieManager::ThreadDone,
          Qt::QueuedConnection);
  connect(thread_, &MovieManagerThread::ProgressNotification, this, &MovieManager::ProgressNotification,
          Qt::QueuedConnection);
}

MovieManager::~MovieManager() {
  ThreadReaper* reaper = ThreadReaper::Instance();
  // The opening may be inside a disk or network call: it is cancelled and
  // left to end on its own. Whatever it made and nobody took stays its own,
  // and goes with it (see MovieManagerThread::ReleaseResults).
  reaper->Retire(thread_);
  thread_->Cancel();
  thread_ = nullptr;
  // What the opening handed over may still be used by threads that were let
  // go without a wait (the render thread's and the thumbnails'): freed once
  // none does. Its downloads end now all the same, whoever still reads it;
  // the wait for their threads happens off this thread, before the file is
  // freed, and before a quit ends the process.
  DDModuleWrapper* ddmodule = ddmodule_;
  DDModuleWrapper* thumbnail_ddmodule = thumbnail_ddmodule_;
  MovieMetadata* metadata = metadata_;
  MovieFile* movie_file = movie_file_;
  if (movie_file != nullptr) {
    movie_file->StopDownloads();
    reaper->Dispose([movie_file] { movie_file->WaitForStoppedDownloads(); }, movie_file);
  }
  reaper->WhenUnused(movie_file, [reaper, ddmodule, thumbnail_ddmodule, metadata, movie_file] {
    delete thumbnail_ddmodule;
    delete ddmodule;
    delete metadata;
    if (movie_file != nullptr) reaper->Dispose([movie_file] { delete movie_file; });
  });
}

void MovieManager::SetDDModulePath(const QString& path) { thread_->SetDDModulePath(path); }

void MovieManager::Start() { thread_->start(QThread::LowPriority); }

DDModuleWrapper* MovieManager::GetThumbnailDDModule() {
  if (thumbnail_ddmodule_ == nullptr && ddmodule_ != nullptr) thumbnail_ddmodule_ = ddmodule_->NewInstance();
  return thumbnail_ddmodule_;
}

void MovieManager::DeleteDDModule() {
  DDModuleWrapper* ddmodule = ddmodule_;
  DDModuleWrapper* thumbnail_ddmodule = thumbnail_ddmodule_;
  ddmodule_ = nullptr;
  thumbnail_ddmodule_ = nullptr;
  ThreadReaper::Instance()->WhenUnused(movie_file_, [ddmodule, thumbnail_ddmodule] {
    delete thumbnail_ddmodule;
    delete ddmodule;
  });
}

void MovieManager::StopDownloads() {
  if (movie_file_ != nullptr) movie_file_->StopDownloads();
}

void MovieManager::ThreadDone(QString error_message, DDModuleWrapper* ddmodule, MovieFile* movie_file,
                              MovieMetadata* metadata) {
  if (error_message == kErrorAborted) return;
  if (error_message.isNull()) {
    thread_->ReleaseResults();
    if (ddmodule != ddmodule_) {
      delete ddmodule_;
      ddmodule_ = ddmodule;
    }
    if (movie_file != movie_file_) {
      delete movie_file_;
      movie_file_ = movie_file;
    }
    if (metadata != metadata_) {
      delete metadata_;
      metadata_ = metadata;
    }
  }
  emit InitializationComplete(error_message);
}
