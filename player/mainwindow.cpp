/*
 * Builds the player's main window: menus wired to the controller's actions, a recent-files list
 * kept in QSettings, and a MainLayoutWidget as central widget, whose child pointers are cached
 * here. Window sizing works on the content rectangle: it adds the menu rows, the 51 px bar and the
 * frame margins, then keeps the result on the usable screen area. Full screen saves the content
 * rectangle in a per-process variable and switches the layout kind. It copies the search box and
 * time label between the two bars in each direction. Help pages open on threads that are handed to
 * the thread reaper rather than waited for.
 */
#include "player/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "common/thread_reaper.h"
#include "platform/alerts.h"
#include "platform/deployment.h"
#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/maclinux/macsearchbox.h"
#include "player/maclinux/mac_uninstaller/install_uninstaller.h"
#include "player/mainlayoutwidget.h"
#include "player/proxy_settings.h"
#include "player/settingsdialog.h"
#include "player/settings_keys.h"
#include "player/skin_colors.h"
#include "player/seekslider.h"
#include "player/skinnedcontrols.h"
#include "player/thumbnaildict.h"
#include "player/thumbnailpanel.h"
#include "player/url_launcher.h"
#include "player/video_playing_interface.h"
#include "player/videopropertiesdialog.h"

namespace {

// Added to the requested video height in AnimateResize so the video area itself gets the requested
// height.
constexpr int kControlBarHeight = 51;  // px
// Length cap of the recent-files list in the File menu and in the settings.
constexpr int kMaxRecentFiles = 4;

// The content rectangle saved when full screen begins (global coordinates);
// one per process.
QRect normal_window_bounds;

}  // namespace

MainWindow::MainWindow(EventController* controller, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), controller_(controller) {
  setAcceptDrops(true);
  // Menus first: loading the recent files appends to file_menu_, which must exist by then.
  CreateMenus();
  // The layout widget is made with this window as parent and then set as the central widget.
  CreateLayout();
  setCentralWidget(layout_widget_);
  SetTitle(QString());
  setMinimumHeight(180);
  resize(480, 360);
  // The window holds the keyboard focus (its shortcuts act on it), not the
  // search field, which would otherwise lose its placeholder at start.
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() {
  // A help page still opening (xdg-open may wait for the browser) is not
  // waited for: the reaper deletes its thread once it has ended.
  for (UrlThread* thread : std::as_const(help_threads_)) {
    // Disconnecting first keeps a thread that finishes later from calling UrlThreadFinished on a
    // window being destroyed.
    disconnect(thread, nullptr, this, nullptr);
    ThreadReaper::Instance()->Retire(thread);
  }
  help_threads_.clear();
  // The cache first: clearing it makes the panels let go of its images, and
  // they never call it again.
  delete thumbnail_dict_;
  thumbnail_dict_ = nullptr;
  // The recent files are saved here on a normal close; Uninstall leaves through _exit and skips
  // this.
  WriteMRUList();
  delete layout_widget_;
  layout_widget_ = nullptr;
}

void MainWindow::CreateMenus() {
  QPalette pal = menuBar()->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setBrush(group, QPalette::Button, QBrush(kWindowBackgroundColor));
  }
  menuBar()->setPalette(pal);

  file_menu_ = menuBar()->addMenu(tr("&File"));
  auto* new_action = file_menu_->addAction(tr("New"));
  new_action->setShortcut(QKeySequence(tr("Ctrl+N")));
  // The New item is only shown and stays disabled.
  new_action->setEnabled(false);
  view_menu_ = menuBar()->addMenu(tr("&View"));
  help_menu_ = menuBar()->addMenu(tr("&Help"));

  // Without a controller the menus keep only the New item and the recent files.
  if (controller_ != nullptr) {
    EventController* c = controller_;
    file_menu_->addAction(c->open_action());
    file_menu_->addAction(c->sign_in_action());
    file_menu_->addSeparator();
    file_menu_->addAction(c->get_info_action());
    file_menu_->addAction(c->preferences_action());
    file_menu_->addSeparator();
    file_menu_->addAction(c->go_to_video_action());
    file_menu_->addAction(c->go_to_service_action());
    file_menu_->addAction(c->quit_action());

    view_menu_->addAction(c->half_size_action());
    view_menu_->addAction(c->original_size_action());
    view_menu_->addAction(c->double_size_action());
    view_menu_->addAction(c->full_screen_action());
    view_menu_->addSeparator();
    view_menu_->addAction(c->show_thumbnails_action());
    view_menu_->addAction(c->loop_action());

    help_menu_->addAction(c->help_action());
    help_menu_->addAction(c->about_action());
    help_menu_->addSeparator();
    help_menu_->addAction(c->uninstall_action());

    // Texts, check marks and enabled states are brought up to date whenever
    // a menu opens.
    for (QMenu* menu : {file_menu_, view_menu_, help_menu_}) {
      connect(menu, &QMenu::aboutToShow, c, &EventController::UpdateUIControls);
    }
  }

  // Oldest first, so that the most recent ends on top; missing files are
  // skipped, and of more than four the four most recent remain.
  QSettings settings;
  // Index 0 holds the most recent entry (see WriteMRUList). It is read in reverse and each
  // AddMRUFile puts its entry on top, so the stored order comes back.
  const int n = settings.beginReadArray(kMRUListKey);
  QStringList paths;
  for (int i = n - 1; i >= 0; --i) {
    settings.setArrayIndex(i);
    paths << settings.value(kMRUFilenameKey).toString();
  }
  settings.endArray();
  for (const QString& path : paths) AddMRUFile(path);
}

void MainWindow::CreateLayout() {
  // Deleting an earlier layout widget before making a new one keeps a single central layout. The
  // cached child pointers below are taken again from the new one.
  delete layout_widget_;
  layout_widget_ = new MainLayoutWidget(controller_, this);
  control_pane_ = layout_widget_->control_pane();
  full_screen_control_pane_ = layout_widget_->full_screen_control_pane();
  thumbnail_panel_ = layout_widget_->thumbnail_panel();
  video_widget_ = layout_widget_->video_widget();
}

void MainWindow::SetPlayState(int state, double rate) {
  // Both bars get the state so that switching in or out of full screen shows the current play
  // state.
  control_pane_->SetPlayState(state, rate);
  full_screen_control_pane_->SetPlayState(state, rate);
}

void MainWindow::SetTitle(const QString& title) {
  // An empty title falls back to the player's name.
  setWindowTitle(title.isEmpty() ? tr("Zorvan Video Player") : title);
}

void MainWindow::SetInfoMessage(const QString& text) {
  // The text is kept even when there is no video interface to display it.
  info_message_ = text;
  if (VideoPlayingInterface* video = VideoInterface()) video->DisplayText(text);
}

VideoPlayingInterface* MainWindow::VideoInterface() const {
  // Null while the video area is a widget that does not implement VideoPlayingInterface; every
  // caller checks for that.
  return dynamic_cast<VideoPlayingInterface*>(video_widget_);
}

void MainWindow::SetThumbnailSource(MovieFile* movie, DecoderInterface* decoder) {
  thumbnail_movie_ = movie;
  // The cache is made on first use and reused after that. It is cleared before the new movie is
  // set, so no image of the previous one remains.
  if (thumbnail_dict_ == nullptr) thumbnail_dict_ = new ThumbnailDict();
  thumbnail_dict_->Clear();
  thumbnail_dict_->SetMovie(movie, decoder);
  // The thumbnail panel and both seek sliders share the one cache, which the destructor deletes
  // before the layout.
  thumbnail_panel_->SetCache(thumbnail_dict_);
  control_pane_->seek_slider_->SetCache(thumbnail_dict_);
  full_screen_control_pane_->seek_slider_->SetCache(thumbnail_dict_);
}

QWidget* MainWindow::thumbnail_panel() const { return thumbnail_panel_; }

QWidget* MainWindow::CurrentView() const {
  const int kind = layout_widget_->layout();
  if (kind == MainLayoutWidget::THUMBNAILS || kind == MainLayoutWidget::THUMBNAILS_FULLSCREEN) {
    return thumbnail_panel_;
  }
  return video_widget_;
}

// ------------------------------------------------------------------ recent files

void MainWindow::AddMRUFile(const QString& path) {
  // Missing files are skipped, and the path is made absolute so the same file reached by different
  // paths gives one entry.
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  const QString abs = QFileInfo(path).absoluteFilePath();
  for (int i = 0; i < mru_actions_.size(); ++i) {
    if (mru_actions_[i]->data().toString() == abs) {
      // A file already on top leaves the list unchanged; one lower down is removed and added again
      // on top.
      if (i == 0) return;
      RemoveMRUFile(abs);
      break;
    }
  }
  auto* action = new QAction(QFileInfo(abs).fileName(), this);
  action->setData(abs);
  connect(action, &QAction::triggered, this, &MainWindow::OpenMRUFile);
  if (mru_actions_.isEmpty()) {
    file_menu_->addSeparator();
    file_menu_->addAction(action);
  } else {
    // The old entries are taken out and appended again after the new one, so the menu order
    // matches mru_actions_ with the newest right after the separator.
    for (QAction* old : mru_actions_) file_menu_->removeAction(old);
    file_menu_->addAction(action);
    for (QAction* old : mru_actions_) file_menu_->addAction(old);
  }
  mru_actions_.prepend(action);
  // A fifth entry pushes out the oldest, the last in the list.
  if (mru_actions_.size() > kMaxRecentFiles) RemoveMRUFile(mru_actions_.last()->data().toString());
}

void MainWindow::RemoveMRUFile(const QString& path) {
  for (int i = 0; i < mru_actions_.size(); ++i) {
    if (mru_actions_[i]->data().toString() == path) {
      // The action stays a child of the window; only the entry goes.
      file_menu_->removeAction(mru_actions_[i]);
      mru_actions_.removeAt(i);
      return;
    }
  }
}

void MainWindow::OpenMRUFile() {
  auto* action = qobject_cast<QAction*>(sender());
  if (action == nullptr) return;
  const QString path = action->data().toString();
  if (controller_ != nullptr) controller_->LoadFile(path);
  // The load is asked for first; an entry whose file no longer exists is then dropped from the
  // menu.
  if (!QFileInfo::exists(path)) RemoveMRUFile(path);
}

void MainWindow::WriteMRUList() const {
  QSettings settings;
  // The array is removed before writing so a shorter list leaves no old indices behind.
  settings.remove(kMRUListKey);
  settings.beginWriteArray(kMRUListKey);
  for (int i = 0; i < mru_actions_.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(kMRUFilenameKey, mru_actions_[i]->data().toString());
  }
  settings.endArray();
}

// ------------------------------------------------------------------ window sizes

QSize MainWindow::VideoSize() const {
  int width = 0;
  int height = 0;
  VideoPlayingInterface* video = VideoInterface();
  // An invalid size means no interface or no known video size; the size helpers below then use
  // 480x360.
  if (video == nullptr || !video->GetVideoSize(&width, &height)) return QSize();
  return QSize(width, height);
}

QSize MainWindow::HalfSize(const QSize& video) {
  // Invalid or empty sizes fall back to 480x360, giving 240x180.
  const QSize v = video.isValid() && !video.isEmpty() ? video : QSize(480, 360);
  return QSize(v.width() / 2, v.height() / 2);
}

QSize MainWindow::DoubleSize(const QSize& video) {
  const QSize v = video.isValid() && !video.isEmpty() ? video : QSize(480, 360);
  return QSize(v.width() * 2, v.height() * 2);
}

QSize MainWindow::NormalSize(const QSize& video, int minimum_width) {
  QSize v = video.isValid() && !video.isEmpty() ? video : QSize(480, 360);
  int w = v.width();
  int h = v.height();
  // Only narrower videos are scaled, keeping the aspect ratio. For example, 320x240 with a 400 px
  // minimum gives 240 + 80/320*240 = 300, so 400x300. A zero or negative width is returned as is.
  if (0 < w && w < minimum_width) {
    // Grow in proportion up to the minimum width.
    h = h + static_cast<int>(static_cast<double>(minimum_width - w) / w * h);
    w = minimum_width;
  }
  return QSize(w, h);
}

void MainWindow::ShowHalfSize() {
  ExitFullScreen();
  const QSize s = HalfSize(VideoSize());
  AnimateResize(s.width(), s.height());
}

void MainWindow::ShowDoubleSize() {
  ExitFullScreen();
  const QSize s = DoubleSize(VideoSize());
  AnimateResize(s.width(), s.height());
}

void MainWindow::ShowNormal() {
  ExitFullScreen();
  // The minimum width comes from the control bar's layout.
  const int m = std::max(minimumWidth(), minimumSizeHint().width());
  const QSize s = NormalSize(VideoSize(), m);
  AnimateResize(s.width(), s.height());
}

QMargins MainWindow::FrameMargins() const {
  const QRect frame = frameGeometry();
  const QRect content = geometry();
  // The frame's extent beyond the client area on each side; all four use the same inclusive right
  // and bottom edges, so the differences are exact.
  return QMargins(content.left() - frame.left(), content.top() - frame.top(),
                  frame.right() - content.right(), frame.bottom() - content.bottom());
}

void MainWindow::AnimateResize(int width, int height) {
  // The window's own rows above the central widget (the menu bar here) are
  // added, so that the video area gets exactly width x height and the bar
  // its 51 pixels.
  const int chrome = this->height() - layout_widget_->height();
  const QRect content = geometry();
  const QRect wanted(content.left(), content.top(), width, height + kControlBarHeight + chrome);
  // The screen constraint is applied to the whole frame, so the title bar also stays in the usable
  // area.
  SetFrameRect(ConstrainToScreen(wanted.marginsAdded(FrameMargins())));
}

void MainWindow::SetFrameRect(const QRect& frame) {
  setGeometry(frame.marginsRemoved(FrameMargins()));
}

QRect MainWindow::GetScreenBounds() const {
  const QScreen* s = screen();
  if (s == nullptr) s = QGuiApplication::primaryScreen();
  // The full screen geometry, panels included, is used for full screen; an empty rectangle comes
  // back when no screen exists.
  return s != nullptr ? s->geometry() : QRect();
}

// Each axis is moved in first and shrunk only when it is still too big. For example, a rect with
// top -20 and height 1100 in an area 0..999 moves to top 0, then to bottom 999 (top -100), then
// its top is cut to 0, leaving height 1000.
QRect MainWindow::ConstrainRect(QRect r, const QRect& a) {
  if (r.top() < a.top()) r.moveTop(a.top());
  if (r.bottom() > a.bottom()) r.moveBottom(a.bottom());
  if (r.top() < a.top()) r.setTop(a.top());
  if (r.left() < a.left()) r.moveLeft(a.left());
  if (r.right() > a.right()) r.moveRight(a.right());
  if (r.left() < a.left()) r.setLeft(a.left());
  return r;
}

QRect MainWindow::ConstrainToScreen(const QRect& frame) const {
  // Uses the screen under the rectangle's centre, then the window's own screen; with neither, the
  // rectangle is returned unchanged.
  const QScreen* s = QGuiApplication::screenAt(frame.center());
  if (s == nullptr) s = screen();
  if (s == nullptr) return frame;
  return ConstrainRect(frame, s->availableGeometry());
}

// ------------------------------------------------------------------- full screen

QRect MainWindow::normal_window_bounds() const { return ::normal_window_bounds; }

void MainWindow::ShowFullScreen() {
  // Acts as a toggle: a call while full screen leaves full screen.
  if (isFullScreen()) {
    ExitFullScreen();
    return;
  }
  // Focus leaves the search field so the shortcuts keep acting on the window while in full screen.
  control_pane_->search_box_->line_edit()->clearFocus();
  layout_widget_->setFocus(Qt::OtherFocusReason);
  const QRect screen_bounds = GetScreenBounds();
  // The menu bar is hidden before the geometry is saved, so that geometry() gives the content
  // rectangle later restored with the menu bar shown again.
  menuBar()->hide();
  ::normal_window_bounds = geometry();
  // Without a window manager the geometry covers the screen; with one, the
  // full-screen state makes it take the frame away and lay the window over
  // the panels too. (Setting a geometry clears that state, so it goes first.)
  setGeometry(screen_bounds);
  setWindowState(windowState() | Qt::WindowFullScreen);
  layout_widget_->SwitchLayout(layout_widget_->layout() == MainLayoutWidget::THUMBNAILS
                                   ? MainLayoutWidget::THUMBNAILS_FULLSCREEN
                                   : MainLayoutWidget::DEFAULT_FULLSCREEN);
  // The full-screen bar takes over the search text and the time display so nothing visibly
  // changes; ExitFullScreen copies them back.
  full_screen_control_pane_->search_box_->CopyFrom(*control_pane_->search_box_);
  full_screen_control_pane_->time_label_->CopyFrom(*control_pane_->time_label_);
}

void MainWindow::ExitFullScreen() {
  if (!isFullScreen()) return;
  // The layout is switched back before the window state, while isFullScreen() still holds.
  layout_widget_->SwitchLayout(layout_widget_->layout() == MainLayoutWidget::THUMBNAILS_FULLSCREEN
                                   ? MainLayoutWidget::THUMBNAILS
                                   : MainLayoutWidget::DEFAULT);
  control_pane_->search_box_->CopyFrom(*full_screen_control_pane_->search_box_);
  control_pane_->time_label_->CopyFrom(*full_screen_control_pane_->time_label_);
  setWindowState(windowState() & ~Qt::WindowFullScreen);
  menuBar()->show();
  // Back where it was, moved into the usable area if that has changed.
  const QRect content = ::normal_window_bounds;
  // The saved content rectangle is turned into a frame, kept on the usable area of the screen
  // under it, and turned back into content.
  const QRect frame = ConstrainToScreen(content.marginsAdded(FrameMargins()));
  setGeometry(frame.marginsRemoved(FrameMargins()));
  menuBar()->show();
}

void MainWindow::MoveControlsOffScreen() {
  // A window manager keeps a full-screen window on the screen, so the bar is
  // moved out of the window instead: the picture then covers the screen, as
  // when the window reaches 51 pixels below it.
  layout_widget_->SetControlsOffScreen(true);
}

// Counterpart of MoveControlsOffScreen, called when motion shows the controls again.
void MainWindow::MoveControlsOnScreen() { layout_widget_->SetControlsOffScreen(false); }

// --------------------------------------------------------- navigation thumbnails

void MainWindow::ShowNavThumbnailsAction() {
  const int kind = layout_widget_->layout();
  if (kind == MainLayoutWidget::THUMBNAILS || kind == MainLayoutWidget::THUMBNAILS_FULLSCREEN) {
    // The argument is false: leaving thumbnails from the menu does not resume playback.
    HideNavThumbnails(false);
  } else {
    ShowNavThumbnails();
  }
}

void MainWindow::ShowNavThumbnails() {
  // Playback is paused while the thumbnails are shown; HideNavThumbnails resumes it only when
  // asked to.
  if (controller_ != nullptr) controller_->Pause(true);
  // The thumbnails are laid out from the current video interface before the panel becomes visible;
  // it may be null.
  thumbnail_panel_->LayoutThumbnails(VideoInterface(), false);
  layout_widget_->SwitchLayout(isFullScreen() ? MainLayoutWidget::THUMBNAILS_FULLSCREEN
                                              : MainLayoutWidget::THUMBNAILS);
}

void MainWindow::HideNavThumbnails(bool resume) {
  layout_widget_->SwitchLayout(isFullScreen() ? MainLayoutWidget::DEFAULT_FULLSCREEN
                                              : MainLayoutWidget::DEFAULT);
  if (resume && controller_ != nullptr) controller_->Play(true);
}

// ------------------------------------------------------------------ help, about

void MainWindow::DisplayAboutDialog() {
  QMessageBox box(this);
  box.setWindowTitle(tr("About Zorvan Video Player"));
  box.setIconPixmap(QPixmap(":/images/about_logo.png"));
  box.setText(tr("<b>Zorvan Video Player</b>"));
  // The compiled-in version is used when the application has none set.
  box.setInformativeText(tr("Version %1").arg(QCoreApplication::applicationVersion().isEmpty()
                                                   ? QStringLiteral(ZORVAN_VERSION)
                                                   : QCoreApplication::applicationVersion()));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void MainWindow::DisplayPropertiesDialog() {
  VideoPropertiesDialog dialog;
  dialog.exec();
}

void MainWindow::DisplaySettingsDialog() {
  // The canonical path is compared below, so only a real change of directory reaches the
  // controller.
  const QString directory = QFileInfo(controller_->GetVideoDirectory()->path()).canonicalFilePath();
  SettingsDialog dialog(directory);
  const bool stored_open_gl = QSettings().value(kOpenGLKey, false).toBool();
  // The dialog's box shows the negation of the stored kOpenGLKey value; on accept it is written
  // back, negated, only when the box changed.
  dialog.SetUseOpenGL(!stored_open_gl);
  if (dialog.exec() != QDialog::Accepted) return;
  if (dialog.GetDirectory() != directory) controller_->SetVideoDirectory(dialog.GetDirectory());
  // The proxy settings are saved on every accept, changed or not.
  ProxySettings::Save(dialog.IsDetectProxyAutomatically(), dialog.GetHttpProxyHost(),
                      dialog.GetHttpProxyPort(), dialog.GetSslProxyHost(),
                      dialog.GetSslProxyPort(), dialog.UseProxyAuthentication(),
                      dialog.GetProxyUserName(), dialog.GetProxyPassword());
  if (dialog.UseOpenGL() != !stored_open_gl) QSettings().setValue(kOpenGLKey, !dialog.UseOpenGL());
}

void MainWindow::DisplayHelpContents() {
  const QString url = QStringLiteral("http://") + platform::GetDeployment().web_host +
                      QStringLiteral("/support");
  // The thread is given the URL as a Latin-1 byte string.
  auto* thread = new UrlThread(url.toLatin1().toStdString());
  // When there is no command to open a browser, the address is shown to the user instead and no
  // thread starts.
  if (thread->IsCommandEmpty()) {
    delete thread;
    QMessageBox box(QMessageBox::Information, tr("Help Center"),
                    tr("For help, please visit %1 with your browser.").arg(url), QMessageBox::Ok);
    box.exec();
    return;
  }
  // Kept in the list so the destructor can hand over threads still running.
  help_threads_.append(thread);
  connect(thread, &QThread::finished, this, &MainWindow::UrlThreadFinished);
  thread->start(QThread::InheritPriority);
}

void MainWindow::UrlThreadFinished() {
  auto* thread = qobject_cast<UrlThread*>(sender());
  if (thread == nullptr) return;
  // Only threads still in the list are retired, so none is handed to the reaper twice.
  if (!help_threads_.removeOne(thread)) return;
  // finished() comes a moment before the thread has ended: the reaper
  // deletes it then, without a wait here.
  ThreadReaper::Instance()->Retire(thread);
}

// ------------------------------------------------------------- mouse, drag, drop

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget* child = childAt(event->position().toPoint());
  const bool on_picture =
      child != nullptr && (child == video_widget_ || video_widget_->isAncestorOf(child));
  if (on_picture && controller_ != nullptr && controller_->full_screen_action()->isEnabled()) {
    // Goes through the controller's action rather than ShowFullScreen, so an action disabled by
    // the controller also blocks the double-click.
    controller_->full_screen_action()->trigger();
  }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted here; the path is read only on drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

QString MainWindow::DroppedFilePath(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return QString();
  const QList<QUrl> urls = data->urls();
  if (urls.isEmpty()) return QString();
  // Only the first URL is taken, as a fully decoded path; the URL's scheme is not checked.
  return urls.first().path(QUrl::FullyDecoded);
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QString path = DroppedFilePath(event->mimeData());
  // A null path (no URLs) leaves the drop unaccepted.
  if (path.isNull()) return;
  event->acceptProposedAction();
  if (controller_ != nullptr) controller_->LoadFile(path);
}

void MainWindow::Uninstall() {
  if (!platform::ShowConfirmAlert(platform::AlertKind::kCaution, QStringLiteral("Uninstall Zorvan Video Player"),
                                  QStringLiteral("This will quit the Zorvan Video Player and launch the Uninstall "
                                                 "Zorvan Video Player application."))) {
    return;
  }
  const QString uninstaller = UninstallerExecutablePath();
  // Without the uninstaller file nothing happens and the player keeps running.
  if (!QFileInfo(uninstaller).isFile()) return;
  // An argument list, no shell: the folder reaches the uninstaller as one
  // argument whatever it holds. The uninstaller runs on after the player.
  if (!QProcess::startDetached(uninstaller, {QStringLiteral("-apppath"), ApplicationFolderPath()})) return;
  // At once: nothing is written back (recent files, volume, loop).
  std::fflush(nullptr);
  ::_exit(0);
}
