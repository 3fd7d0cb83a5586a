// The event controller's opening of a movie: checking the path, the movie
// manager's opening on its own thread, the decoders and the render thread's
// start, errors and the reset, and the folder downloads go to.
#include "player/event_controller.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

#include "common/ddmodule_wrapper.h"
#include "common/warning_severity.h"
#include "moviefileparser/moviefile.h"
#include "player/controlpane.h"
#include "player/event_controller_internal.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/movie_metadata.h"
#include "player/moviemanager.h"
#include "player/settings_keys.h"
#include "player/video_playing_interface.h"

using event_controller_internal::RaiseWarning;

void event_controller_internal::RaiseWarning(int severity, const QString& message) {
  if (MainApp* app = GetMainApp()) {
    app->HandleWarning(severity, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
}

void EventController::LoadFile(const QString& path) { LoadFile(path, QString()); }

void EventController::LoadFile(const QString& path, const QString& type) {
  const QFileInfo info(path);
  if (!info.exists()) {
    RaiseWarning(kSeverityCaution, tr("File not found"));
    return;
  }
  const Qt::CaseSensitivity nocase = Qt::CaseInsensitive;
  const bool movie_name = path.endsWith(QLatin1String(".avi"), nocase) ||
                          path.endsWith(QLatin1String(".kqn"), nocase) ||
                          path.endsWith(QLatin1String(".kqm"), nocase);
  // The fetch-on-install download lands in the temporary folder without an
  // extension and is opened with the type "kqm".
  const QString temp_prefix = QDir::tempPath() + QLatin1Char('/');
  const bool fetched_pointer = type == QLatin1String("kqm") &&
                               (path.startsWith(QLatin1String("/tmp/"), nocase) ||
                                path.startsWith(temp_prefix, nocase));
  // A folder (given on the command line or dropped) is no movie whatever
  // its name.
  if (!info.isFile() || (!movie_name && !fetched_pointer)) {
    RaiseWarning(kSeverityCaution, tr("The file is invalid or this file type is unsupported."));
    return;
  }

  Reset();
  // The previous movie's render thread has ended with the reset: whatever it
  // or the previous opening queued is stale from here on.
  opening_.fetch_add(1);
  play_state_ = kStateLoading;
  UpdateUIControls();
  if (main_window_ != nullptr) main_window_->raise();
  ShowInfoMessage(tr("Loading File..."));

  delete pending_movie_manager_;
  pending_movie_manager_ = nullptr;
  if (movie_manager_ != nullptr) {
    // The loaded movie is let go. It stays the last one loaded until the new
    // opening succeeds, but nothing plays it any more: its decoders go, and
    // its downloads end now rather than when an opening succeeds, which may
    // never happen.
    movie_manager_->DeleteDDModule();
    movie_manager_->StopDownloads();
  }

  // The manager takes a copy of the folder: its thread never reads ours.
  pending_movie_manager_ = new MovieManager(path, type, GetVideoDirectory()->path());
  const quint64 opening = opening_.load();
  connect(
      pending_movie_manager_, &MovieManager::InitializationComplete, this,
      [this, opening](const QString& error) {
        if (opening == opening_.load()) DoneInitializingMovieManager(error);
      },
      Qt::QueuedConnection);
  connect(
      pending_movie_manager_, &MovieManager::ProgressNotification, this,
      [this, opening](int step) {
        if (opening == opening_.load()) UpdateInitProgress(step);
      },
      Qt::QueuedConnection);
  pending_movie_manager_->Start();
  // The window's proxy icon has no counterpart on this desktop.
}

void EventController::OpenFile() {
  QString folder;
  const QString current = GetCurrentMoviePath();
  if (!current.isEmpty() && QFileInfo::exists(current)) {
    folder = QFileInfo(current).absolutePath();
  } else {
    folder = GetVideoDirectory()->path();
  }
  const QString path = QFileDialog::getOpenFileName(main_window_, tr("Open File"), folder,
                                                    tr("Movie files (*.kqn *.kqm *.avi)"));
  if (!path.isEmpty()) LoadFile(path, QString());
}

QString EventController::GetCurrentMoviePath() const {
  if (pending_movie_manager_ != nullptr && pending_movie_manager_->GetMovieFile() != nullptr) {
    return pending_movie_manager_->GetMovieFile()->GetPath();
  }
  if (movie_manager_ != nullptr && movie_manager_->GetMovieFile() != nullptr) {
    return movie_manager_->GetMovieFile()->GetPath();
  }
  return QString();
}

void EventController::UpdateInitProgress(int initialization_step) {
  QString text;
  switch (initialization_step) {
    case 0:
      text = tr("Connecting and creating video file (may take several minutes)...");
      break;
    case 1:
      ++connection_retry_count_;
      text = connection_retry_count_ > 1
                 ? tr("Connection error, retrying... (%1 attempts)").arg(connection_retry_count_)
                 : tr("Connection error, retrying...");
      break;
    default:
      Q_ASSERT_X(false, "player/event_controller", "false");
      return;
  }
  ShowInfoMessage(text);
}

void EventController::DoneInitializingMovieManager(QString error_message) {
  if (pending_movie_manager_ == nullptr) return;
  if (!error_message.isNull()) {
    delete pending_movie_manager_;
    pending_movie_manager_ = nullptr;
    Reset();
    RaiseWarning(kSeverityCaution, error_message);
    return;
  }
  if (movie_manager_ != pending_movie_manager_) delete movie_manager_;
  movie_manager_ = pending_movie_manager_;
  pending_movie_manager_ = nullptr;

  DDModuleWrapper* module = movie_manager_->GetDDModule();
  MovieFile* movie = movie_manager_->GetMovieFile();
  DecoderInterface* video_decoder = nullptr;
  DecoderInterface* audio_decoder = nullptr;
  bool video_unsupported = false;
  bool audio_unsupported = false;
  if (module != nullptr && movie != nullptr) {
    video_decoder = module->CreateDecoder(movie->GetVideoCodec(), &video_unsupported);
    audio_decoder = module->CreateDecoder(movie->GetAudioCodec(), &audio_unsupported);
  }
  if (video_decoder == nullptr || audio_decoder == nullptr) {
    FailWithDecoderError(video_unsupported || audio_unsupported);
    return;
  }
  // The play state stays "loading" until the render thread reports.
  Video()->Initialize(movie, audio_decoder, video_decoder, this);
}

void EventController::InitializeVideo(bool success) {
  DDModuleWrapper* module = movie_manager_ != nullptr ? movie_manager_->GetDDModule() : nullptr;
  MovieFile* movie = LoadedMovieFile();
  if (play_state_ != kStateLoading || module == nullptr || movie == nullptr) return;
  if (!success) {
    Reset();  // the reason arrives through PlaybackError
    UpdateUIControls();
    return;
  }
  VideoPlayingInterface* video = Video();
  qint64 duration = 0;
  video->GetDuration(&duration);
  duration_ = duration;
  if (main_window_ != nullptr) {
    main_window_->control_pane()->SetDuration(duration_);
    main_window_->full_screen_control_pane()->SetDuration(duration_);
  }
  Seek(0);
  if (main_window_ != nullptr && !main_window_->isFullScreen()) main_window_->ShowNormal();
  SetVolume(last_volume_);
  video->Seek(0);
  rate_ = 1.0;
  // A file that has arrived completely has nothing to wait for.
  if (movie->IsLocal() || movie->IsComplete()) {
    play_state_ = kStatePaused;
    Play(true);
  } else {
    download_estimator_.Start(movie, 0);
    play_state_ = kStateBuffering;
  }

  bool unsupported = false;
  // From an instance of the module of its own: the thumbnails decode at the
  // lowest priority, and playback must never wait for the instance's lock
  // while they hold it.
  DDModuleWrapper* thumbnail_module = movie_manager_->GetThumbnailDDModule();
  DecoderInterface* thumbnail_decoder =
      thumbnail_module != nullptr ? thumbnail_module->CreateDecoder(movie->GetVideoCodec(), &unsupported) : nullptr;
  if (thumbnail_decoder == nullptr) {
    FailWithDecoderError(unsupported);
    return;
  }
  if (main_window_ != nullptr) {
    main_window_->SetThumbnailSource(movie, thumbnail_decoder);
    const QString path = GetCurrentMoviePath();
    main_window_->AddMRUFile(path);
    const MovieMetadata* metadata = movie_manager_->GetMetadata();
    const bool has_title =
        metadata != nullptr && metadata->values.contains(QStringLiteral("title"));
    main_window_->SetTitle(has_title ? metadata->values.value(QStringLiteral("title"))
                                     : QFileInfo(path).fileName());
  }
  UpdateUIControls();
}

void EventController::FailWithDecoderError(bool codec_unsupported) {
  if (main_window_ != nullptr) main_window_->ExitFullScreen();
  // A codec the module does not decode is the movie's matter; only a module
  // that fails otherwise points at the installation.
  if (codec_unsupported) {
    RaiseWarning(kSeverityCaution, tr("The file is invalid or this file type is unsupported."));
  } else {
    RaiseWarning(kSeverityStop, tr("Fatal decoder error. Your installation may be corrupt."));
  }
  Reset();
}

void EventController::DisplayErrorAndReset(int severity, QString message) {
  if (main_window_ != nullptr) main_window_->ExitFullScreen();
  RaiseWarning(severity, message);
  Reset();
}

void EventController::Reset() {
  play_state_ = kStateNoVideo;
  rate_ = 1.0;
  repeated_seek_timer_.stop();
  repeated_seek_active_ = false;
  seek_bar_timer_.stop();
  duration_ = 1;
  connection_retry_count_ = 0;
  download_failure_shown_ = false;
  Video()->Reset();
  if (main_window_ != nullptr) {
    main_window_->SetThumbnailSource(nullptr, nullptr);
    main_window_->control_pane()->SetCurrentTime(0);
    main_window_->full_screen_control_pane()->SetCurrentTime(0);
  }
  ClearInfoMessage();
  UpdateUIControls();
}

QDir* EventController::GetVideoDirectory() {
  std::lock_guard<std::mutex> lock(video_directory_mutex_);
  if (video_directory_ != nullptr) return video_directory_;
  QString path;
  const QSettings settings;
  if (settings.contains(kVideoDirectoryKey)) {
    const QString stored = settings.value(kVideoDirectoryKey).toString();
    // Only a folder the user chose: an absolute path (an empty or relative
    // one would name the working folder), existing, and writable.
    const QFileInfo info(stored);
    if (!stored.isEmpty() && info.isAbsolute() && info.isDir() && info.isWritable()) path = stored;
  }
  if (path.isEmpty()) {
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!movies.isEmpty() && (QFileInfo(movies).isDir() || QDir().mkpath(movies))) path = movies;
  }
  if (path.isEmpty()) path = QDir::homePath();
  video_directory_ = new QDir(path);
  return video_directory_;
}

void EventController::SetVideoDirectory(const QString& path) {
  QSettings().setValue(kVideoDirectoryKey, path);
  {
    // An opening thread may still read the old object: it is kept until the
    // controller goes.
    std::lock_guard<std::mutex> lock(video_directory_mutex_);
    if (video_directory_ != nullptr) old_video_directories_.append(video_directory_);
    video_directory_ = nullptr;
  }
  GetVideoDirectory();
}

void EventController::NotifyInitialized(bool success) {
  emit InitializeVideoReady(success, opening_.load());
}

void EventController::NotifyPlaybackError(int severity, const QString& message) {
  emit PlaybackError(severity, message, opening_.load());
}
