#include "player/event_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/moviefile.h"
#include "platform/deployment.h"
#include "player/controlpane.h"
#include "player/keep_awake_timer.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/maclinux/mactriangleslider.h"
#include "player/movie_metadata.h"
#include "player/moviemanager.h"
#include "player/seekslider.h"
#include "player/settings_keys.h"
#include "player/url_launcher.h"
#include "player/video_playing_interface.h"
#include "quon/quon_dialogs.h"
#include "quon/sign_in_state.h"

namespace {

constexpr int kSeekBarInterval = 200;       // ms
constexpr int kRepeatedSeekInterval = 200;  // ms
constexpr int kInfoMessageTimeout = 2000;   // ms
constexpr qint64 kBufferAheadMs = 2000;     // ms of movie that must lie downloaded ahead
constexpr quint32 kPlainBufferingMs = 5000;  // ms of "Buffering..." before the estimate shows
constexpr qint64 kForwardStepMs = 30000;    // ms
constexpr qint64 kBackStepMs = 7000;        // ms
constexpr double kMaxRate = 64.0;

// Stands in while the window has no video area that plays: every command is
// refused and every getter answers "not known", as a video widget does
// before its first movie.
class NoVideo : public VideoPlayingInterface {
 public:
  void Initialize(MovieFile*, DecoderInterface*, DecoderInterface*,
                  VideoLoaderInterface* loader) override {
    if (loader != nullptr) loader->NotifyInitialized(false);
  }
  bool Play(double) override { return false; }
  bool Pause() override { return false; }
  bool Stop() override { return false; }
  bool Reset() override { return false; }
  bool Seek(qint64) override { return false; }
  bool GetCurrentTime(qint64*) override { return false; }
  bool GetDuration(qint64*) override { return false; }
  bool GetVideoSize(int*, int*) override { return false; }
  bool SetVolume(int) override { return false; }
};

NoVideo no_video;

void RaiseWarning(int severity, const QString& message) {
  if (MainApp* app = GetMainApp()) {
    app->HandleWarning(severity, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
}

QString WebHostUrl(const QString& path_and_query) {
  return QStringLiteral("http://") + platform::GetDeployment().web_host + path_and_query;
}

}  // namespace

// ------------------------------------------------------------ construction

EventController::EventController() : QObject(nullptr), clock_(SteadyMillisecondClock()) {
  QSettings settings;
  last_volume_ = settings.value(kVolumeKey, 100).toInt();
  loop_ = settings.value(kLoopKey, false).toBool();
  download_estimator_.SetClock(clock_);
  CreateActions();
}

EventController::~EventController() {
  {
    QSettings settings;
    settings.setValue(kVolumeKey, last_volume_);
    settings.setValue(kLoopKey, loop_);
  }
  delete pending_movie_manager_;
  pending_movie_manager_ = nullptr;
  shortcuts_.clear();  // the window owns them
  {
    std::lock_guard<std::mutex> lock(video_directory_mutex_);
    delete video_directory_;
    video_directory_ = nullptr;
    qDeleteAll(old_video_directories_);
    old_video_directories_.clear();
  }
  delete movie_manager_;
  movie_manager_ = nullptr;
}

void EventController::SetClock(MillisecondClock clock) {
  clock_ = clock;
  download_estimator_.SetClock(std::move(clock));
  last_seek_clock_ = clock_();
}

void EventController::CreateActions() {
  // Each action: text, shortcut (none when null), checkable. "Ctrl" is the
  // Control key here. The context decides where the shortcut works: the whole
  // application, or the main window once the action is added to it.
  auto make = [this](const char* text, const char* shortcut, Qt::ShortcutContext context,
                     bool checkable) {
    auto* action = new QAction(tr(text), this);
    if (shortcut != nullptr) {
      action->setShortcut(QKeySequence(tr(shortcut)));
      action->setShortcutContext(context);
    }
    action->setCheckable(checkable);
    return action;
  };
  const auto app = Qt::ApplicationShortcut;
  const auto window = Qt::WindowShortcut;
  about_action_ = make("&About Zorvan Video Player", nullptr, window, false);
  get_info_action_ = make("Get Info", "Ctrl+I", window, false);
  preferences_action_ = make("&Preferences...", "Ctrl+,", window, false);
  uninstall_action_ = make("Uninstall Zorvan Video Player", nullptr, window, false);
  help_action_ = make("Zorvan Video Player Help", "Ctrl+?", window, false);
  open_action_ = make("&Open...", "Ctrl+O", app, false);
  quit_action_ = make("&Quit", "Ctrl+Q", app, false);
  half_size_action_ = make("&Half Size", "Ctrl+0", app, true);
  original_size_action_ = make("&Original Size", "Ctrl+1", app, true);
  double_size_action_ = make("&Double Size", "Ctrl+2", app, true);
  full_screen_action_ = make("&Full Screen", "Ctrl+F", app, true);
  show_thumbnails_action_ = make("Show &Thumbnails", "Ctrl+T", window, true);
  loop_action_ = make("&Loop Video", "Ctrl+L", app, true);
  go_to_video_action_ = make("Go to &this Video on Zorvan Video", nullptr, window, false);
  go_to_service_action_ = make("&Go to Zorvan Video", nullptr, window, false);
  sign_in_action_ = make("Sign In to Zorvan...", "Ctrl+G", app, false);
}

void EventController::SetMainWindow(MainWindow* window) {
  main_window_ = window;
  // The window goes first at exit; nothing may reach it or its shortcuts
  // after that.
  connect(window, &QObject::destroyed, this, [this] {
    main_window_ = nullptr;
    shortcuts_.clear();
  });
  for (ControlPane* pane : {window->control_pane(), window->full_screen_control_pane()}) {
    SeekSlider* slider = pane->seek_slider_;
    connect(slider, &QAbstractSlider::sliderPressed, this,
            &EventController::SeekSliderDraggingStarted);
    connect(slider, &QAbstractSlider::sliderReleased, this,
            &EventController::SeekSliderDraggingStopped);
    connect(slider, &QAbstractSlider::sliderPressed, &seek_bar_timer_, &QTimer::stop);
    connect(slider, &QAbstractSlider::sliderReleased, this, &EventController::UpdateUIControls);
  }
  rate_ = 1.0;
  connect(&seek_bar_timer_, &QTimer::timeout, this, &EventController::UpdateSeekBarTimeout);
  repeated_seek_timer_.setSingleShot(true);
  repeated_seek_active_ = false;
  connect(&repeated_seek_timer_, &QTimer::timeout, this, &EventController::RepeatedSeekTimeout);
  // The render thread's reports; a report of an earlier opening is dropped.
  connect(
      this, &EventController::InitializeVideoReady, this,
      [this](bool success, quint64 opening) {
        if (opening == opening_.load()) InitializeVideo(success);
      },
      Qt::QueuedConnection);
  connect(
      this, &EventController::PlaybackError, this,
      [this](int severity, const QString& message, quint64 opening) {
        if (opening == opening_.load()) DisplayErrorAndReset(severity, message);
      },
      Qt::QueuedConnection);
  info_message_timer_.setSingleShot(true);
  connect(&info_message_timer_, &QTimer::timeout, this, &EventController::ClearInfoMessage);
  ConnectActions();
  UpdateUIControls();
  main_window_->setFocus(Qt::OtherFocusReason);
}

void EventController::ConnectActions() {
  MainWindow* w = main_window_;
  connect(about_action_, &QAction::triggered, w, &MainWindow::DisplayAboutDialog);
  connect(get_info_action_, &QAction::triggered, w, &MainWindow::DisplayPropertiesDialog);
  connect(preferences_action_, &QAction::triggered, w, &MainWindow::DisplaySettingsDialog);
  connect(help_action_, &QAction::triggered, w, &MainWindow::DisplayHelpContents);
  connect(uninstall_action_, &QAction::triggered, w, &MainWindow::Uninstall);
  connect(open_action_, &QAction::triggered, this, &EventController::OpenFile);
  connect(quit_action_, &QAction::triggered, w, &QWidget::close);
  connect(half_size_action_, &QAction::triggered, w, &MainWindow::ShowHalfSize);
  connect(original_size_action_, &QAction::triggered, w, &MainWindow::ShowNormal);
  connect(double_size_action_, &QAction::triggered, w, &MainWindow::ShowDoubleSize);
  connect(full_screen_action_, &QAction::triggered, w, &MainWindow::ShowFullScreen);
  connect(show_thumbnails_action_, &QAction::triggered, w, &MainWindow::ShowNavThumbnailsAction);
  connect(loop_action_, &QAction::triggered, this, &EventController::Loop);
  connect(go_to_video_action_, &QAction::triggered, this, &EventController::GoToVideo);
  connect(go_to_service_action_, &QAction::triggered, this, &EventController::LaunchZorvanVideo);
  connect(sign_in_action_, &QAction::triggered, this, &EventController::HandleSignInOut);

  for (QAction* action : {about_action_, get_info_action_, preferences_action_, help_action_,
                          open_action_, quit_action_, half_size_action_, original_size_action_,
                          double_size_action_, full_screen_action_, show_thumbnails_action_,
                          loop_action_, sign_in_action_}) {
    w->addAction(action);
  }

  auto add = [this, w](const QKeySequence& keys, auto* receiver, auto slot) {
    auto* shortcut = new QShortcut(keys, w);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, receiver, slot);
    shortcut->setEnabled(false);
    shortcuts_.push_back(shortcut);
  };
  add(QKeySequence(Qt::Key_Space), this, &EventController::PauseOrPlayDelegator);
  add(QKeySequence(Qt::Key_Escape), w, &MainWindow::ExitFullScreen);
  add(QKeySequence(Qt::Key_Left), this, &EventController::BackDelegator);
  add(QKeySequence(Qt::Key_Right), this, &EventController::ForwardDelegator);
  add(QKeySequence(Qt::Key_Up), this, &EventController::IncrementVolume);
  add(QKeySequence(Qt::Key_Down), this, &EventController::DecrementVolume);
  add(QKeySequence(Qt::Key_M), this, &EventController::MuteVolume);
  add(QKeySequence(Qt::Key_Home), this, &EventController::GotoFirstFrame);
  add(QKeySequence(Qt::Key_End), this, &EventController::GotoLastFrame);
  add(QKeySequence(Qt::Key_F), full_screen_action_, &QAction::trigger);
  add(QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Enter), full_screen_action_,
      &QAction::trigger);
  add(QKeySequence(Qt::AltModifier | Qt::Key_Return), full_screen_action_, &QAction::trigger);
}

// ------------------------------------------------------------ opening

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
  if (movie_manager_ != nullptr) movie_manager_->DeleteDDModule();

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
  DecoderInterface* thumbnail_decoder = module->CreateDecoder(movie->GetVideoCodec(), &unsupported);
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

// ------------------------------------------------------------ interface state

VideoPlayingInterface* EventController::Video() const {
  VideoPlayingInterface* video =
      main_window_ != nullptr ? main_window_->VideoInterface() : nullptr;
  return video != nullptr ? video : &no_video;
}

MovieFile* EventController::LoadedMovieFile() const {
  return movie_manager_ != nullptr ? movie_manager_->GetMovieFile() : nullptr;
}

void EventController::SetShortcutsDisabled(bool disabled) {
  for (QShortcut* shortcut : shortcuts_) shortcut->setEnabled(!disabled);
}

void EventController::UpdateUIControls() {
  if (main_window_ != nullptr) main_window_->SetPlayState(play_state_, rate_);
  switch (play_state_) {
    case kStateNoVideo:
      keep_awake_ = false;
      SetShortcutsDisabled(true);
      break;
    case kStateLoading:
      keep_awake_ = true;
      SetShortcutsDisabled(true);
      break;
    case kStateBuffering:
      keep_awake_ = true;
      SetShortcutsDisabled(false);
      break;
    case kStatePlaying:
      keep_awake_ = true;
      SetShortcutsDisabled(false);
      if (main_window_ != nullptr) main_window_->HideNavThumbnails(false);
      break;
    case kStatePaused:
      keep_awake_ = false;
      SetShortcutsDisabled(false);
      break;
    default:
      break;
  }
  SetKeepAwake(keep_awake_);

  VideoPlayingInterface* video =
      main_window_ != nullptr ? main_window_->VideoInterface() : nullptr;
  if (video != nullptr) {
    const QSize area = main_window_->CurrentView()->size();
    int width = 480;
    int height = 360;
    if (!video->GetVideoSize(&width, &height) || width <= 0 || height <= 0) {
      width = 480;
      height = 360;
    }
    half_size_action_->setChecked(area.width() == width / 2 || area.height() == height / 2);
    original_size_action_->setChecked(area.width() == width || area.height() == height);
    double_size_action_->setChecked(area.width() == width * 2 || area.height() == height * 2);
    full_screen_action_->setChecked(main_window_->isFullScreen());
    show_thumbnails_action_->setChecked(main_window_->CurrentView() ==
                                        main_window_->thumbnail_panel());
  } else {
    for (QAction* action : {half_size_action_, original_size_action_, double_size_action_,
                            full_screen_action_, show_thumbnails_action_}) {
      action->setChecked(false);
    }
  }
  loop_action_->setChecked(loop_);

  get_info_action_->setEnabled(play_state_ > kStateLoading);
  show_thumbnails_action_->setEnabled(play_state_ > kStateLoading);
  const MovieMetadata* metadata = movie_manager_ != nullptr ? movie_manager_->GetMetadata() : nullptr;
  go_to_video_action_->setEnabled(play_state_ > kStateLoading && metadata != nullptr &&
                                  metadata->values.contains(QStringLiteral("docid")));
  if (play_state_ > kStateLoading) seek_bar_timer_.start(kSeekBarInterval);
  sign_in_action_->setText(IsSignedIn() ? tr("Sign Out from Zorvan") : tr("Sign In to Zorvan..."));
}

void EventController::ShowInfoMessage(const QString& text) {
  info_message_timer_.stop();
  if (main_window_ != nullptr) main_window_->SetInfoMessage(text);
}

void EventController::ShowInfoMessage(const QString& text, int timeout_ms) {
  ShowInfoMessage(text);
  info_message_timer_.start(timeout_ms);
}

void EventController::ClearInfoMessage() {
  info_message_timer_.stop();
  if (main_window_ != nullptr) main_window_->SetInfoMessage(QString());
}

void EventController::HandleSignInOut() {
  if (IsSignedIn()) {
    SignOut();
    if (GetSignInEmail().isEmpty()) {
      ShowStandardAlert(1, tr("Signed out!"), tr("You are now successfully signed out."));
    }
  } else {
    SignInInteractively(main_window_);
    const QString email = GetSignInEmail();
    if (!email.isEmpty()) {
      ShowStandardAlert(1, tr("Signed in!"), tr("%1 was successfully signed in.").arg(email));
    }
  }
  UpdateUIControls();
}

void EventController::GoToVideo() {
  const MovieMetadata* metadata = movie_manager_ != nullptr ? movie_manager_->GetMetadata() : nullptr;
  const QString docid =
      metadata != nullptr ? metadata->values.value(QStringLiteral("docid")) : QString();
  if (!docid.isEmpty()) {
    UrlLauncher::OpenUrl(
        WebHostUrl(QStringLiteral("/videoplay?docid=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(docid))));
  } else {
    std::fprintf(stderr, "No metadata available\n");
    UrlLauncher::OpenUrl(WebHostUrl(QStringLiteral("/")));
  }
}

void EventController::LaunchZorvanVideo() { UrlLauncher::OpenUrl(WebHostUrl(QStringLiteral("/"))); }

// ------------------------------------------------------------ playback commands

qint64 EventController::CurrentTime() const {
  qint64 t = 0;
  Video()->GetCurrentTime(&t);
  return t;
}

bool EventController::AnySeekSliderDown() const {
  if (main_window_ == nullptr) return false;
  return main_window_->control_pane()->seek_slider_->isSliderDown() ||
         main_window_->full_screen_control_pane()->seek_slider_->isSliderDown();
}

void EventController::Play(bool display_info_message) {
  if (play_state_ == kStatePlaying && rate_ > 1) {
    // Fast forward was emulated: go back by the last step's overshoot.
    Seek(static_cast<int>(CurrentTime() - static_cast<qint64>(200 * rate_)));
  } else if (play_state_ == kStatePaused) {
    if (CurrentTime() >= duration_) Seek(0);
  }
  if (display_info_message) {
    ShowInfoMessage(tr("Play"), kInfoMessageTimeout);
  } else {
    ClearInfoMessage();
  }
  play_state_ = kStatePlaying;
  SetPlaybackRate(1.0);
  UpdateUIControls();
}

void EventController::Pause(bool display_info_message) {
  if (!Video()->Pause()) return;
  if (display_info_message) {
    ShowInfoMessage(tr("Pause"), kInfoMessageTimeout);
  } else {
    ClearInfoMessage();
  }
  play_state_ = kStatePaused;
  SetPlaybackRate(1.0);
  UpdateUIControls();
}

void EventController::PauseOrPlayDelegator() {
  if (play_state_ == kStatePlaying && rate_ == 1.0) {
    Pause(true);
  } else {
    Play(true);
  }
}

void EventController::ForwardDelegator() {
  if (play_state_ == kStatePaused) {
    Forward();
  } else {
    FastForward();
  }
}

void EventController::BackDelegator() {
  if (play_state_ == kStatePaused) {
    Back();
  } else {
    Rewind();
  }
}

void EventController::Forward() {
  if (play_state_ == kStatePaused || play_state_ == kStateBuffering) {
    IncrementFrame();
  } else {
    Seek(static_cast<int>(CurrentTime() + kForwardStepMs));
  }
}

void EventController::Back() {
  if (play_state_ == kStatePaused || play_state_ == kStateBuffering) {
    DecrementFrame();
  } else {
    Seek(static_cast<int>(CurrentTime() - kBackStepMs));
  }
}

void EventController::IncrementFrame() { Video()->StepForward(); }

void EventController::DecrementFrame() { Video()->StepBackward(); }

void EventController::GotoFirstFrame() { Seek(0); }

void EventController::GotoLastFrame() { Seek(static_cast<int>(duration_ - 1)); }

void EventController::Seek(int time) {
  // The panes' sliders follow the new time without seeking once more.
  QList<SeekSlider*> reconnect;
  if (main_window_ != nullptr) {
    for (ControlPane* pane : {main_window_->control_pane(), main_window_->full_screen_control_pane()}) {
      if (disconnect(pane->seek_slider_, &QAbstractSlider::valueChanged, this,
                     &EventController::Seek)) {
        reconnect.append(pane->seek_slider_);
      }
    }
  }
  Video()->Seek(static_cast<qint64>(time));
  if (main_window_ != nullptr) {
    main_window_->control_pane()->SetCurrentTime(time);
    main_window_->full_screen_control_pane()->SetCurrentTime(time);
  }
  for (SeekSlider* slider : reconnect) {
    connect(slider, &QAbstractSlider::valueChanged, this, &EventController::Seek);
  }
  last_seek_time_ = time;
  last_seek_clock_ = clock_();
}

void EventController::SeekAndPlay(int time) {
  Seek(time);
  if (play_state_ == kStatePaused) Play(false);
}

void EventController::FastForward() {
  if (!(rate_ < kMaxRate && play_state_ == kStatePlaying)) return;
  if (!Video()->Pause()) return;
  SetPlaybackRate(rate_ > 0 ? 2 * rate_ : 2.0);
  UpdateRateMessage();
}

void EventController::Rewind() {
  if (!(rate_ > -kMaxRate && play_state_ == kStatePlaying)) return;
  if (!Video()->Pause()) return;
  SetPlaybackRate(rate_ < 0 ? 2 * rate_ : -2.0);
  UpdateRateMessage();
}

void EventController::UpdateRateMessage() {
  const int magnitude = static_cast<int>(rate_ < 0 ? -rate_ : rate_);
  ShowInfoMessage(rate_ > 0 ? tr("Fast Forward %1X").arg(magnitude)
                            : tr("Rewind %1X").arg(magnitude),
                  kInfoMessageTimeout);
}

void EventController::SetPlaybackRate(double rate) {
  rate_ = rate;
  if (play_state_ != kStatePlaying) return;
  VideoPlayingInterface* video = Video();
  const bool emulated =
      (rate > 1 && !video->SupportsFastForward()) || (rate < 0 && !video->SupportsReverse());
  if (emulated && !repeated_seek_active_) {
    video->Pause();
    last_seek_clock_ = clock_();
    last_seek_time_ = CurrentTime();
    repeated_seek_active_ = true;
    RepeatedSeekTimeout();
  } else if (rate == 1.0 || !repeated_seek_active_) {
    repeated_seek_timer_.stop();
    repeated_seek_active_ = false;
    video->Play(rate);
  }
  UpdateUIControls();
}

void EventController::RepeatedSeekTimeout() {
  if (!repeated_seek_active_ || play_state_ != kStatePlaying) return;
  const qint64 now = clock_();
  last_seek_time_ += static_cast<qint64>(static_cast<double>(now - last_seek_clock_) * rate_);
  if (last_seek_time_ < 0) {
    last_seek_time_ = 0;
    repeated_seek_active_ = false;
    Pause(false);
  }
  if (last_seek_time_ >= duration_) {
    last_seek_time_ = duration_;
    repeated_seek_active_ = false;
    Pause(false);
  }
  if (!AnySeekSliderDown()) Seek(static_cast<int>(last_seek_time_));
  last_seek_clock_ = clock_();
  repeated_seek_timer_.start(kRepeatedSeekInterval);
}

void EventController::SetVolume(int percent) {
  const int value = qBound(0, percent, 100);
  if (main_window_ != nullptr && main_window_->VideoInterface() != nullptr) {
    main_window_->VideoInterface()->SetVolume(value);
    last_volume_ = value;
  }
  if (main_window_ == nullptr) return;
  for (ControlPane* pane : {main_window_->control_pane(), main_window_->full_screen_control_pane()}) {
    const bool connected = disconnect(pane->volume_slider_, &QAbstractSlider::valueChanged, this,
                                      &EventController::SetVolume);
    pane->SetVolume(value);
    if (connected) {
      connect(pane->volume_slider_, &QAbstractSlider::valueChanged, this,
              &EventController::SetVolume);
    }
  }
}

void EventController::IncrementVolume() { SetVolume(last_volume_ + 2); }

void EventController::DecrementVolume() { SetVolume(last_volume_ - 2); }

void EventController::MuteVolume() {
  if (last_volume_ > 0) {
    muted_volume_ = last_volume_;
    SetVolume(0);
  } else {
    SetVolume(muted_volume_);
  }
}

void EventController::Loop() { loop_ = loop_action_->isChecked(); }

void EventController::SeekSliderDraggingStarted() {
  resume_after_drag_ = play_state_ == kStateBuffering || play_state_ == kStatePlaying;
  Video()->Pause();
}

void EventController::SeekSliderDraggingStopped() {
  if (resume_after_drag_) Play(false);
}

// ------------------------------------------------------------ seek-bar timer

void EventController::UpdateSeekBarTimeout() {
  const qint64 t = CurrentTime();
  MovieFile* movie = LoadedMovieFile();
  if (movie != nullptr && !download_failure_shown_) {
    // A download that ended for good while the movie plays says why, once;
    // what arrived stays playable.
    const QString failure = movie->GetDownloadFailure();
    if (!failure.isNull()) {
      download_failure_shown_ = true;
      // Nothing more arrives: waiting for it would show the buffering text
      // for ever. The picture stays as it is, paused.
      if (play_state_ == kStateBuffering) StopWaitingForDownload();
      RaiseWarning(kSeverityCaution, failure);
    }
  }
  const QList<quint32> bounds = movie != nullptr ? movie->GetSegmentBoundaries() : QList<quint32>();
  if (main_window_ != nullptr) {
    for (ControlPane* pane : {main_window_->control_pane(), main_window_->full_screen_control_pane()}) {
      const bool connected = disconnect(pane->seek_slider_, &QAbstractSlider::valueChanged, this,
                                        &EventController::Seek);
      pane->SetCurrentTime(t);
      if (connected) {
        connect(pane->seek_slider_, &QAbstractSlider::valueChanged, this, &EventController::Seek);
      }
      pane->seek_slider_->setProgress(bounds);
    }
  }

  if (play_state_ == kStatePlaying && movie != nullptr && !movie->IsComplete()) {
    qint64 limit = 0;  // end of the downloaded stretch that holds t
    for (qsizetype i = 0; i + 1 < bounds.size(); i += 2) {
      if (bounds[i] <= t && t < bounds[i + 1]) {
        limit = bounds[i + 1];
        break;
      }
    }
    // Nothing is missing when the stretch reaches the movie's end.
    const bool reaches_end = limit >= static_cast<qint64>(movie->GetMovieLength());
    if (!reaches_end && limit < t + kBufferAheadMs && t + kBufferAheadMs < duration_) {
      if (download_failure_shown_) {
        // The rest will never arrive: stop where the download ended.
        StopWaitingForDownload();
      } else {
        download_estimator_.Start(movie, static_cast<quint32>(t));
        Pause(false);
        play_state_ = kStateBuffering;
      }
    }
  }

  if (play_state_ == kStateBuffering) {
    const quint32 wait = download_estimator_.EstimateWaitMs();
    if (wait == 0) {
      Play(true);
    } else if (download_estimator_.GetElapsedMs() < kPlainBufferingMs) {
      ShowInfoMessage(tr("Buffering..."));
    } else {
      ShowInfoMessage(tr("Buffering... (Uninterrupted playback starting in %1)")
                          .arg(FormatWaitDuration(wait)));
    }
  }

  if (play_state_ == kStatePlaying) CheckEndOfMovie();
}

void EventController::StopWaitingForDownload() {
  Video()->Pause();
  play_state_ = kStatePaused;
  SetPlaybackRate(1.0);
  ClearInfoMessage();
  UpdateUIControls();
}

void EventController::CheckEndOfMovie() {
  const qint64 t = CurrentTime();
  bool at_end = t >= duration_;
  if (rate_ > 1 && loop_ && t >= duration_ - static_cast<qint64>(200 * rate_)) at_end = true;
  if (!at_end || AnySeekSliderDown()) return;
  Pause(false);
  if (loop_) Play(false);
}
