// The event controller's construction and wiring: the settings it starts
// from and leaves behind, the menu actions, and the connections to the window,
// its sliders, the timers and the key shortcuts. The rest of the class lives
// in event_controller_*.cpp, one file for each concern.
#include "player/event_controller.h"

#include <QKeySequence>
#include <QSettings>
#include <QShortcut>

#include "player/controlpane.h"
#include "player/mainwindow.h"
#include "player/moviemanager.h"
#include "player/seekslider.h"
#include "player/settings_keys.h"

// Restores the volume (default 100) and loop (default off) from the settings and gives the
// buffering estimate the same clock. It then makes the actions, which SetMainWindow wires up
// later.
EventController::EventController() : QObject(nullptr), clock_(SteadyMillisecondClock()) {
  QSettings settings;
  last_volume_ = settings.value(kVolumeKey, 100).toInt();
  loop_ = settings.value(kLoopKey, false).toBool();
  download_estimator_.SetClock(clock_);
  CreateActions();
}

// The inner scope ends the QSettings object, which writes the values out, before anything is
// deleted.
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
    // Uses the directory lock because GetVideoDirectory may be read from another thread. The old
    // directories kept for readers are freed too.
    std::lock_guard<std::mutex> lock(video_directory_mutex_);
    delete video_directory_;
    video_directory_ = nullptr;
    qDeleteAll(old_video_directories_);
    old_video_directories_.clear();
  }
  // The loaded movie's manager goes last, after the pending one.
  delete movie_manager_;
  movie_manager_ = nullptr;
}

void EventController::SetClock(MillisecondClock clock) {
  // Both the controller and the estimator switch to the new clock. The last seek is stamped again
  // on it so that elapsed times never mix two clocks.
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
      // The shortcut text is translated as well, so a translation can change the keys.
      action->setShortcut(QKeySequence(tr(shortcut)));
      action->setShortcutContext(context);
    }
    action->setCheckable(checkable);
    return action;
  };
  const auto app = Qt::ApplicationShortcut;
  const auto window = Qt::WindowShortcut;
  // Actions with a null shortcut never get a context. Thumbnails is window-scoped; open, quit, the
  // sizes, full screen, loop and sign-in work across the whole application.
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
  // Both panes' seek sliders are wired alike. Pressing one starts the drag handling and stops the
  // seek-bar timer; releasing it ends the drag and refreshes the controls.
  for (ControlPane* pane : {window->control_pane(), window->full_screen_control_pane()}) {
    SeekSlider* slider = pane->seek_slider_;
    connect(slider, &QAbstractSlider::sliderPressed, this,
            &EventController::SeekSliderDraggingStarted);
    connect(slider, &QAbstractSlider::sliderReleased, this,
            &EventController::SeekSliderDraggingStopped);
    connect(slider, &QAbstractSlider::sliderPressed, &seek_bar_timer_, &QTimer::stop);
    connect(slider, &QAbstractSlider::sliderReleased, this, &EventController::UpdateUIControls);
  }
  // Playback starts at normal speed. The repeated-seek timer fires once per emulation step and
  // must be started again for the next one.
  rate_ = 1.0;
  connect(&seek_bar_timer_, &QTimer::timeout, this, &EventController::UpdateSeekBarTimeout);
  repeated_seek_timer_.setSingleShot(true);
  repeated_seek_active_ = false;
  connect(&repeated_seek_timer_, &QTimer::timeout, this, &EventController::RepeatedSeekTimeout);
  // The render thread's reports; a report of an earlier opening is dropped.
  connect(
      this, &EventController::InitializeVideoReady, this,
      [this](bool success, quint64 opening) {
        // The opening is compared when the queued call runs, not when it was emitted. A report
        // that waited in the queue while a new opening began is therefore dropped.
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
  // The actions and shortcuts need main_window_, so they are connected only now. UpdateUIControls
  // then brings every control in line with the current state.
  ConnectActions();
  UpdateUIControls();
  main_window_->setFocus(Qt::OtherFocusReason);
}

// Sends each action to the window or to the controller, and needs main_window_ to be set.
void EventController::ConnectActions() {
  MainWindow* w = main_window_;
  connect(about_action_, &QAction::triggered, w, &MainWindow::DisplayAboutDialog);
  connect(get_info_action_, &QAction::triggered, w, &MainWindow::DisplayPropertiesDialog);
  connect(preferences_action_, &QAction::triggered, w, &MainWindow::DisplaySettingsDialog);
  connect(help_action_, &QAction::triggered, w, &MainWindow::DisplayHelpContents);
  connect(uninstall_action_, &QAction::triggered, w, &MainWindow::Uninstall);
  connect(open_action_, &QAction::triggered, this, &EventController::OpenFile);
  // Quit closes the window rather than ending the application directly.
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

  // Each action that has a shortcut is added to the window, where window-scoped shortcuts take
  // effect. Uninstall and the two go-to actions have none and are left out.
  for (QAction* action : {about_action_, get_info_action_, preferences_action_, help_action_,
                          open_action_, quit_action_, half_size_action_, original_size_action_,
                          double_size_action_, full_screen_action_, show_thumbnails_action_,
                          loop_action_, sign_in_action_}) {
    w->addAction(action);
  }

  // Each shortcut is a child of the window and is window-scoped. It starts disabled and is kept in
  // shortcuts_ for later enabling.
  auto add = [this, w](const QKeySequence& keys, auto* receiver, auto slot) {
    auto* shortcut = new QShortcut(keys, w);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, receiver, slot);
    shortcut->setEnabled(false);
    shortcuts_.push_back(shortcut);
  };
  add(QKeySequence(Qt::Key_Space), this, &EventController::PauseOrPlayDelegator);
  // Escape leaves full screen through the window itself.
  add(QKeySequence(Qt::Key_Escape), w, &MainWindow::ExitFullScreen);
  add(QKeySequence(Qt::Key_Left), this, &EventController::BackDelegator);
  add(QKeySequence(Qt::Key_Right), this, &EventController::ForwardDelegator);
  add(QKeySequence(Qt::Key_Up), this, &EventController::IncrementVolume);
  add(QKeySequence(Qt::Key_Down), this, &EventController::DecrementVolume);
  add(QKeySequence(Qt::Key_M), this, &EventController::MuteVolume);
  add(QKeySequence(Qt::Key_Home), this, &EventController::GotoFirstFrame);
  add(QKeySequence(Qt::Key_End), this, &EventController::GotoLastFrame);
  // F, Alt with the keypad Enter and Alt with Return all trigger the checkable full-screen action,
  // so its checked state follows just as it does from the menu.
  add(QKeySequence(Qt::Key_F), full_screen_action_, &QAction::trigger);
  add(QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Enter), full_screen_action_,
      &QAction::trigger);
  add(QKeySequence(Qt::AltModifier | Qt::Key_Return), full_screen_action_, &QAction::trigger);
}
