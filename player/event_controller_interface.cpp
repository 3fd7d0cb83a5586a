// The event controller's interface state: the window, the actions and the
// shortcuts follow the play state; the text over the picture; signing in and
// out; the links to the web site.
#include "player/event_controller.h"

#include <QShortcut>
#include <QUrl>

#include <cstdio>

#include "platform/deployment.h"
#include "player/keep_awake_timer.h"
#include "player/mainwindow.h"
#include "player/movie_metadata.h"
#include "player/moviemanager.h"
#include "player/url_launcher.h"
#include "player/video_playing_interface.h"
#include "quon/quon_dialogs.h"
#include "quon/sign_in_state.h"

namespace {

// Period of seek_bar_timer_; UpdateUIControls and WakeSeekBarTimer restart it at this value, so
// the panes refresh about five times a second.
constexpr int kSeekBarInterval = 200;  // ms

// Stands in while the window has no video area that plays: every command is
// refused and every getter answers "not known", as a video widget does
// before its first movie.
class NoVideo : public VideoPlayingInterface {
 public:
  void Initialize(MovieFile*, DecoderInterface*, DecoderInterface*,
                  VideoLoaderInterface* loader) override {
    // Answers at once with failure, so a loader such as the controller hears back through
    // NotifyInitialized(false) instead of waiting for a report that never comes.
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

// One shared instance with static lifetime; Video() hands out its address whenever no real video
// area exists.
NoVideo no_video;

// Plain concatenation onto the deployment's web host, so callers pass a path that starts with "/"
// and is already encoded; for example "/" gives the host's root page.
QString WebHostUrl(const QString& path_and_query) {
  return QStringLiteral("http://") + platform::GetDeployment().web_host + path_and_query;
}

}  // namespace

VideoPlayingInterface* EventController::Video() const {
  VideoPlayingInterface* video =
      main_window_ != nullptr ? main_window_->VideoInterface() : nullptr;
  return video != nullptr ? video : &no_video;
}

// Null while there is no movie manager or the manager holds no file.
MovieFile* EventController::LoadedMovieFile() const {
  return movie_manager_ != nullptr ? movie_manager_->GetMovieFile() : nullptr;
}

void EventController::SetShortcutsDisabled(bool disabled) {
  for (QShortcut* shortcut : shortcuts_) shortcut->setEnabled(!disabled);
}

// Pushes play_state_ and rate_ to the window and derives everything else from them: keep-awake,
// shortcuts, the checked view actions and the enabled movie actions. It is called after every
// state change.
void EventController::UpdateUIControls() {
  if (main_window_ != nullptr) main_window_->SetPlayState(play_state_, rate_);
  // Shortcuts are off while nothing is loaded or loading, and the display is kept awake in every
  // state but no video and paused.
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
  // For a state outside the switch, keep_awake_ keeps its previous value.
  SetKeepAwake(keep_awake_);

  VideoPlayingInterface* video =
      main_window_ != nullptr ? main_window_->VideoInterface() : nullptr;
  if (video != nullptr) {
    const QSize area = main_window_->CurrentView()->size();
    int width = 480;
    int height = 360;
    // 480x360 stands in when the video cannot report a size or reports a non-positive one.
    if (!video->GetVideoSize(&width, &height) || width <= 0 || height <= 0) {
      width = 480;
      height = 360;
    }
    // Either dimension matching is enough. For a 640x480 movie in a 320x200 view, 320 == 640/2, so
    // half size is checked although the heights differ.
    half_size_action_->setChecked(area.width() == width / 2 || area.height() == height / 2);
    original_size_action_->setChecked(area.width() == width || area.height() == height);
    double_size_action_->setChecked(area.width() == width * 2 || area.height() == height * 2);
    full_screen_action_->setChecked(main_window_->isFullScreen());
    show_thumbnails_action_->setChecked(main_window_->CurrentView() ==
                                        main_window_->thumbnail_panel());
  } else {
    // With no video interface, no view action shows as checked.
    for (QAction* action : {half_size_action_, original_size_action_, double_size_action_,
                            full_screen_action_, show_thumbnails_action_}) {
      action->setChecked(false);
    }
  }
  loop_action_->setChecked(loop_);

  // Compares by enum order: only states declared after kStateLoading enable these actions.
  get_info_action_->setEnabled(play_state_ > kStateLoading);
  show_thumbnails_action_->setEnabled(play_state_ > kStateLoading);
  const MovieMetadata* metadata = movie_manager_ != nullptr ? movie_manager_->GetMetadata() : nullptr;
  // GoToVideo needs a docid in the metadata to open the movie's own page.
  go_to_video_action_->setEnabled(play_state_ > kStateLoading && metadata != nullptr &&
                                  metadata->values.contains(QStringLiteral("docid")));
  // Restarting here wakes the seek bar after it has stopped itself while paused.
  if (play_state_ > kStateLoading) seek_bar_timer_.start(kSeekBarInterval);
  sign_in_action_->setText(IsSignedIn() ? tr("Sign Out from Zorvan") : tr("Sign In to Zorvan..."));
}

// Starts the timer only if it is stopped, so a running tick is not pushed back. It also waits
// while a slider is held, so the drag position is not overwritten.
void EventController::WakeSeekBarTimer() {
  if (play_state_ > kStateLoading && !seek_bar_timer_.isActive() && !AnySeekSliderDown()) {
    seek_bar_timer_.start(kSeekBarInterval);
  }
}

// Stopping the timer keeps an earlier timed message's expiry from clearing this untimed one.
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

// Each alert shows only if the state really changed: after sign-out only when no email remains,
// and after the dialog only when an email was obtained, so a cancelled sign-in shows nothing.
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
  // Refreshes the sign-in menu label to match the new state.
  UpdateUIControls();
}

// The docid is percent-encoded, so "a b" becomes "/videoplay?docid=a%20b". Without metadata or a
// docid, the site's root page opens instead.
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
