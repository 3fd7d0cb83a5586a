#include "player/event_controller.h"

#include <QKeySequence>
#include <QSettings>

#include "player/settings_keys.h"

EventController::EventController() : QObject(nullptr) {
  last_volume_ = QSettings().value(kVolumeKey, 100).toInt();
  CreateActions();
}

EventController::~EventController() = default;

void EventController::CreateActions() {
  // Each action: text, shortcut (empty for none), checkable. "Ctrl" is the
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

// The commands below come with the controller's playback logic; until then
// they accept the call and do nothing.
void EventController::LoadFile(const QString&) {}
void EventController::UpdateUIControls() {}
void EventController::Play(bool) {}
void EventController::Pause(bool) {}
void EventController::ForwardDelegator() {}
void EventController::BackDelegator() {}
void EventController::PauseOrPlayDelegator() {}
void EventController::Seek(int) {}
void EventController::SeekAndPlay(int) {}
void EventController::SetVolume(int) {}
