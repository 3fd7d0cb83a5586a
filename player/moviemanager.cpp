#include "player/moviemanager.h"

#include <QCoreApplication>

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
  // The thread first: it may still be making what the rest would free. Its
  // destructor also frees a result that never reached ThreadDone.
  delete thread_;
  delete ddmodule_;
  delete metadata_;
  delete movie_file_;
}

void MovieManager::SetDDModulePath(const QString& path) { thread_->SetDDModulePath(path); }

void MovieManager::Start() { thread_->start(QThread::LowPriority); }

void MovieManager::DeleteDDModule() {
  delete ddmodule_;
  ddmodule_ = nullptr;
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
