/*
 * Lays out the main window's central area by hand, placing the video widget, two control bars, the
 * thumbnail panel and the seek preview pane for the layout chosen by SwitchLayout. SwitchLayout
 * updates the full-screen state (timer, cursor, off-screen flag) and then has LayoutChildren set
 * geometry and visibility, again on every resize. In full-screen video, mouse motion seen by the
 * event filter restarts a single-shot timer. When the timer fires, the controls and pointer hide
 * unless the pointer is over the bar or a popup or modal is up. The blank pointer sits on the
 * application's override-cursor stack and is popped only through RestoreCursor.
 */
#include "player/mainlayoutwidget.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QResizeEvent>
#include <QSettings>
#include <QTimer>

#include "player/command_line_flags.h"
#include "player/controlpane.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/seekslider.h"
#include "player/seekthumbpane.h"
#include "player/settings_keys.h"
#include "player/skin_colors.h"
#include "player/skinnedcontrols.h"
#include "player/thumbnailpanel.h"
#include "player/videowidget.h"

namespace {

// Sets the Window brush in all three palette groups so the colour does not change when the window
// loses focus or is disabled. autoFillBackground is needed for the widget to paint the brush
// itself.
void SetSolidBackground(QWidget* widget, const QColor& color) {
  QPalette pal = widget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setBrush(group, QPalette::Window, QBrush(color));
  }
  widget->setPalette(pal);
  widget->setAutoFillBackground(true);
}

// A function-local static, so the factory exists before any layout widget is built and is shared
// by all of them. A default-constructed std::function is empty, which makes the constructor take
// the CreateVideoWidget path.
MainLayoutWidget::VideoWidgetFactory& VideoFactory() {
  static MainLayoutWidget::VideoWidgetFactory factory;
  return factory;
}

}  // namespace

void MainLayoutWidget::SetVideoWidgetFactory(VideoWidgetFactory factory) {
  VideoFactory() = std::move(factory);
}

MainLayoutWidget::MainLayoutWidget(EventController* controller, QWidget* parent,
                                   Qt::WindowFlags flags)
    : QWidget(parent, flags) {
  SetSolidBackground(this, kWindowBackgroundColor);

  // A factory's widget skips the no-audio setup below, because only a VideoWidget has SetAudioOff.
  if (VideoFactory()) {
    video_widget_ = VideoFactory()();
  } else {
    VideoWidget* video = CreateVideoWidget();
    // The player's no-audio flag reaches the video widget from here, above it.
    MainApp* app = GetMainApp();
    // There may be no application object or no parsed flags, for example when no MainApp exists;
    // audio is then left as the widget made it.
    if (app != nullptr && app->GetCommandLineFlags() != nullptr) {
      video->SetAudioOff(app->GetCommandLineFlags()->no_audio());
    }
    video_widget_ = video;
  }
  video_widget_->setParent(this);
  video_widget_->hide();
  SetSolidBackground(video_widget_, Qt::black);
  // A minimum of 1x1 keeps the video area from collapsing to zero size, since its geometry is set
  // by hand.
  video_widget_->setMinimumSize(1, 1);
  video_widget_->setWindowTitle("video_widget");
  // Motion over the picture shows the full-screen controls; tracking is on
  // only in that layout.
  video_widget_->setMouseTracking(false);

  control_pane_ = new ControlPane(controller, this);
  control_pane_->Initialize();
  control_pane_->hide();

  seek_thumb_pane_ = new SeekThumbPane(this);
  seek_thumb_pane_->hide();
  // Both control bars share one preview pane, so only one preview can be up at a time.
  control_pane_->SetSeekThumbPane(seek_thumb_pane_);

  full_screen_control_pane_ = new ControlPane(controller, this);
  full_screen_control_pane_->Initialize();
  full_screen_control_pane_->SetSeekThumbPane(seek_thumb_pane_);
  full_screen_control_pane_->hide();

  thumbnail_panel_ = new ThumbnailPanel(this);
  thumbnail_panel_->hide();
  thumbnail_panel_->setWindowTitle("thumbnail_panel");

  full_screen_control_pane_->fullscreen_button_->setToolTip(tr("Exit Full Screen"));
  full_screen_control_pane_->fullscreen_button_->setIcon(QIcon(":/images/icon_min.png"));

  // These filters feed eventFilter. Motion over the video drives the auto-hide, and resizes of the
  // bars keep their bottom edge in place.
  video_widget_->installEventFilter(this);
  control_pane_->installEventFilter(this);
  full_screen_control_pane_->installEventFilter(this);

  hide_timer_ = new QTimer(this);
  hide_timer_->setSingleShot(true);
  connect(hide_timer_, &QTimer::timeout, this, &MainLayoutWidget::HideFullScreenControlsAndCursor);

  // The stored minimum thumbnail height plus 10 px. With no stored value this gives 64 + 10 = 74,
  // the same as the field's default.
  seek_pane_height_ = QSettings().value(kThumbnailMinHeightSeekKey, 64).toInt() + 10;

  // Starts in DEFAULT. Because layout_ is still NONE, LayoutChildren gets changed = true and shows
  // the video and the normal bar.
  SwitchLayout(DEFAULT);
}

MainLayoutWidget::~MainLayoutWidget() {
  // Pops a blank pointer that may still be pushed, so it does not outlive the widget.
  RestoreCursor();
  delete thumbnail_panel_;
  delete hide_timer_;
  delete seek_thumb_pane_;
  delete full_screen_control_pane_;
  delete control_pane_;
  delete video_widget_;
}

void MainLayoutWidget::SwitchLayout(int layout) {
  Q_ASSERT_X(layout >= NONE && layout <= THUMBNAILS_FULLSCREEN, "player/mainlayoutwidget", "false");
  // Clean-up for the old layout comes first, before layout_ changes. Leaving full-screen video
  // stops the pending hide and brings back the pointer and the bar.
  const int old = layout_;
  if (old == DEFAULT_FULLSCREEN) {
    hide_timer_->stop();
    if (layout != old) {
      RestoreCursor();
      // Leaving the picture view: the bar is shown again whatever comes next.
      SetControlsOffScreen(false);
    }
    // ShowFullScreenControls acts only if the controls were hidden, so the thumbnails' full-screen
    // bar starts out visible.
    if (layout == THUMBNAILS_FULLSCREEN) ShowFullScreenControls();
    video_widget_->setMouseTracking(false);
  }
  // In the thumbnail full-screen layout the bar never hides, so the flag is cleared on leaving it.
  if (old == THUMBNAILS_FULLSCREEN) controls_hidden_ = false;

  // Updates are suspended so the old and new layout are never painted half-applied.
  setUpdatesEnabled(false);
  layout_ = layout;
  LayoutChildren(layout != old);
  setUpdatesEnabled(true);

  switch (layout) {
    case DEFAULT:
      // Marked hidden so that the first ShowFullScreenControls after entering full screen is not
      // skipped.
      controls_hidden_ = true;
      // Seek previews are on in the two video layouts and off in the two thumbnail layouts.
      control_pane_->seek_slider_->previews_enabled_ = true;
      break;
    case DEFAULT_FULLSCREEN:
      hide_timer_->stop();
      // The hide countdown starts at once, so the bar and pointer go away after hide_delay_ms_
      // even with no motion at all.
      hide_timer_->start(hide_delay_ms_);
      full_screen_control_pane_->seek_slider_->previews_enabled_ = true;
      video_widget_->setMouseTracking(true);
      break;
    case THUMBNAILS:
      controls_hidden_ = true;
      control_pane_->seek_slider_->previews_enabled_ = false;
      break;
    case THUMBNAILS_FULLSCREEN:
      controls_hidden_ = false;
      full_screen_control_pane_->seek_slider_->previews_enabled_ = false;
      break;
    default:
      break;
  }
}

// Always sets geometry from the current size. Show, raise and hide run only when the layout kind
// changed, except in full-screen video, where visibility depends on controls_off_screen_ and is
// set on every call.
void MainLayoutWidget::LayoutChildren(bool changed) {
  const int w = width();
  const int h_total = height();
  switch (layout_) {
    case NONE:
      HideAllChildren();
      break;
    case DEFAULT: {
      // The bar takes its minimum height at the bottom and the video gets the rest. For example, a
      // 400 px tall widget with a 51 px bar gives 349 px of video.
      const int h = control_pane_->minimumSizeHint().height();
      video_widget_->setGeometry(0, 0, w, h_total - h);
      control_pane_->setGeometry(0, h_total - h, w, h);
      SizeSeekPane(w);
      if (changed) {
        video_widget_->show();
        // The preview pane is raised above the video and the bar above both.
        video_widget_->raise();
        seek_thumb_pane_->raise();
        control_pane_->show();
        control_pane_->raise();
        full_screen_control_pane_->hide();
        thumbnail_panel_->hide();
      }
      break;
    }
    case DEFAULT_FULLSCREEN: {
      const int h = full_screen_control_pane_->minimumSizeHint().height();
      // With the controls off screen the picture takes the whole height and
      // the bar waits just below the widget.
      const int video_h = controls_off_screen_ ? h_total : h_total - h;
      video_widget_->setGeometry(0, 0, w, video_h);
      full_screen_control_pane_->setGeometry(0, video_h, w, h);
      SizeSeekPane(w);
      video_widget_->show();
      video_widget_->raise();
      seek_thumb_pane_->raise();
      // The off-screen bar is hidden as well as moved, so it cannot take clicks or focus.
      full_screen_control_pane_->setVisible(!controls_off_screen_);
      full_screen_control_pane_->raise();
      control_pane_->hide();
      thumbnail_panel_->hide();
      break;
    }
    case THUMBNAILS: {
      const int h = control_pane_->minimumSizeHint().height();
      thumbnail_panel_->setGeometry(0, 0, w, h_total - h);
      control_pane_->setGeometry(0, h_total - h, w, h);
      SizeSeekPane(w);
      if (changed) {
        thumbnail_panel_->show();
        thumbnail_panel_->raise();
        control_pane_->show();
        control_pane_->raise();
        // The picture is not on screen in thumbnail layouts, so any seek preview is taken down.
        seek_thumb_pane_->HidePreview();
        video_widget_->hide();
        full_screen_control_pane_->hide();
      }
      break;
    }
    case THUMBNAILS_FULLSCREEN: {
      const int h = full_screen_control_pane_->minimumSizeHint().height();
      thumbnail_panel_->setGeometry(0, 0, w, h_total - h);
      // There is no SizeSeekPane call here: seek previews are off in this layout.
      full_screen_control_pane_->setGeometry(0, h_total - h, w, h);
      if (changed) {
        thumbnail_panel_->show();
        thumbnail_panel_->raise();
        full_screen_control_pane_->show();
        full_screen_control_pane_->raise();
        video_widget_->hide();
        control_pane_->hide();
      }
      break;
    }
    default:
      Q_ASSERT_X(false, "player/mainlayoutwidget", "false");
  }
}

void MainLayoutWidget::SizeSeekPane(int width) {
  // A floating window: only its size is set here; it is placed over the
  // control bar each time it shows (SeekThumbPane::ShowAt).
  seek_thumb_pane_->resize(width, seek_pane_height_);
}

void MainLayoutWidget::HideAllChildren() {
  video_widget_->hide();
  control_pane_->hide();
  seek_thumb_pane_->HidePreview();
  full_screen_control_pane_->hide();
  thumbnail_panel_->hide();
}

// Repeated calls with the same value do nothing. Geometry is redone only in full-screen video; in
// other layouts the flag just waits for that layout.
void MainLayoutWidget::SetControlsOffScreen(bool off) {
  if (controls_off_screen_ == off) return;
  controls_off_screen_ = off;
  if (layout_ == DEFAULT_FULLSCREEN) LayoutChildren(false);
}

QSize MainLayoutWidget::minimumSizeHint() const {
  // The constructor may ask for this before the pane exists, so it falls back to QWidget's hint.
  return control_pane_ != nullptr ? control_pane_->minimumSizeHint() : QWidget::minimumSizeHint();
}

// Both arguments are false: a plain resize re-places children without re-showing them, except in
// full-screen video, which always sets its visibility.
void MainLayoutWidget::resizeEvent(QResizeEvent*) { LayoutChildren(false); }

// Each motion pushes the hide deadline back by the full delay.
void MainLayoutWidget::HandleMouseMoved() {
  if (layout_ != DEFAULT_FULLSCREEN) return;
  ShowFullScreenControls();
  hide_timer_->stop();
  hide_timer_->start(hide_delay_ms_);
}

void MainLayoutWidget::HideFullScreenControlsAndCursor() {
  Q_ASSERT_X(layout_ == DEFAULT_FULLSCREEN, "player/mainlayoutwidget", "layout_ == DEFAULT_FULLSCREEN");
  const QPoint pointer = QCursor::pos();
  // Hit-tests in the bar's own coordinates and only while it is visible. An off-screen bar counts
  // as not under the pointer.
  auto under_pointer = [&pointer](const QWidget* w) {
    return w->isVisible() && w->rect().contains(w->mapFromGlobal(pointer));
  };
  // In these cases it returns without restarting the timer, so the controls stay up until the next
  // motion over the picture starts a new countdown.
  if (under_pointer(full_screen_control_pane_) || QApplication::activePopupWidget() != nullptr ||
      QApplication::activeModalWidget() != nullptr) {
    return;
  }
  controls_hidden_ = true;
  // The move goes through MainWindow when it is the top-level window; otherwise the widget moves
  // its own bar.
  if (auto* main_window = qobject_cast<MainWindow*>(window())) {
    main_window->MoveControlsOffScreen();
  } else {
    SetControlsOffScreen(true);
  }
  // The flag keeps one push per hide, so a single RestoreCursor balances the stack.
  if (!cursor_pushed_) {
    QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    cursor_pushed_ = true;
  }
}

void MainLayoutWidget::ShowFullScreenControls() {
  if (!controls_hidden_) return;
  controls_hidden_ = false;
  // Outside a real full-screen window only the flag is cleared; nothing is moved and the pointer
  // is not restored.
  if (window()->isFullScreen()) {
    full_screen_control_pane_->show();
    if (auto* main_window = qobject_cast<MainWindow*>(window())) {
      main_window->MoveControlsOnScreen();
    } else {
      SetControlsOffScreen(false);
    }
    RestoreCursor();
  }
}

void MainLayoutWidget::UpdateFullScreenControlsLocation() {}

void MainLayoutWidget::RestoreCursor() {
  if (!cursor_pushed_) return;
  QApplication::restoreOverrideCursor();
  cursor_pushed_ = false;
}

bool MainLayoutWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == video_widget_ && event->type() == QEvent::MouseMove) {
    HandleMouseMoved();
  } else if (event->type() == QEvent::Resize) {
    // Keep the bar's bottom edge where it was when its height changes.
    ControlPane* pane = layout_ == DEFAULT              ? control_pane_
                        : layout_ == DEFAULT_FULLSCREEN ? full_screen_control_pane_
                                                        : nullptr;
    if (pane != nullptr && watched == pane) {
      auto* resize = static_cast<QResizeEvent*>(event);
      // Moving down by the height shrinkage (or up by the growth) keeps the bottom edge fixed. For
      // example, y 300 with height 51 growing to 61 moves to y 290. The first resize has an
      // invalid old size and is skipped.
      if (resize->oldSize().isValid()) {
        pane->move(pane->x(), pane->y() + resize->oldSize().height() - resize->size().height());
      }
    }
  }
  // Always false, so every event still reaches the watched widget.
  return false;
}
