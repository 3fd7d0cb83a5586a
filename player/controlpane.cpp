/*
 * Builds and drives the control bar. Initialize creates the buttons, sliders, search box and time
 * display, then lays them out as the seek slider above one horizontal row. The Set methods push
 * the controller's state into those widgets. SetPlayState enables the controls and switches the
 * side buttons between speed stepping and frame stepping. The pane frees its icons, logo and three
 * background pixmaps itself in the destructor. paintEvent stretches the backgrounds over the pane
 * and draws the logo in the space the row leaves for it.
 */
#include "player/controlpane.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <algorithm>

#include "player/event_controller.h"
#include "player/maclinux/macsearchbox.h"
#include "player/maclinux/mactriangleslider.h"
#include "player/seekslider.h"
#include "player/skinnedcontrols.h"

// Only the background pixmaps are loaded here; the icons, the logo and every child widget are made
// by Initialize.
ControlPane::ControlPane(EventController* controller, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      controller_(controller),
      top_background_(new QPixmap(":/images/controlbar_top_bg.png")),
      mid_background_(new QPixmap(":/images/controlbar_mid_bg.png")),
      bottom_background_(new QPixmap(":/images/controlbar_bottom_bg.png")) {}

// The icon and logo pointers stay null if Initialize never ran, and deleting a null pointer does
// nothing.
ControlPane::~ControlPane() {
  delete pause_icon_;
  delete play_icon_;
  delete forward_icon_;
  delete frame_forward_icon_;
  delete rewind_icon_;
  delete frame_back_icon_;
  delete logo_;
  delete top_background_;
  delete mid_background_;
  delete bottom_background_;
}

// Needs Initialize first, since seek_slider_ is null until CreateControls runs.
void ControlPane::SetSeekThumbPane(SeekThumbPane* pane) { seek_slider_->SetSeekThumbPane(pane); }

void ControlPane::Initialize() {
  CreateControls();
  LayoutControls();
}

void ControlPane::CreateControls() {
  // Every button starts disabled until SetPlayState reports buffering or later. A null tooltip is
  // left unset, so the play button gets its tooltip from SetPlayButtonShowsPlay instead.
  auto make_button = [this](QIcon* icon, const QSize& size, const QString& tooltip) {
    auto* button = new SkinnedButton(this);
    button->setIcon(*icon);
    button->SetIconSize(size);
    button->setEnabled(false);
    if (!tooltip.isNull()) button->setToolTip(tooltip);
    return button;
  };
  const QSize narrow(32, 23);  // px, the skip and view buttons' images
  const QSize wide(60, 23);    // px, the play and pause images

  forward_icon_ = new QIcon(":/images/icon_ff.png");
  forward_button_ = make_button(forward_icon_, narrow, tr("Play at 2X"));
  frame_forward_icon_ = new QIcon(":/images/icon_frameadvance.png");
  pause_icon_ = new QIcon(":/images/icon_pause.png");
  play_icon_ = new QIcon(":/images/icon_play.png");
  play_button_ = make_button(play_icon_, wide, QString());
  SetPlayButtonShowsPlay(true);
  rewind_icon_ = new QIcon(":/images/icon_rew.png");
  back_button_ = make_button(rewind_icon_, narrow, tr("Rewind at 2X"));
  frame_back_icon_ = new QIcon(":/images/icon_frameback.png");
  // The thumbnail and full-screen icons can be locals because setIcon keeps its own copy. Only
  // icons that are swapped in later are kept as members.
  QIcon thumbs_icon(":/images/icon_thumbs.png");
  thumbs_button_ = make_button(&thumbs_icon, narrow, tr("Thumbnail Index"));
  QIcon max_icon(":/images/icon_max.png");
  fullscreen_button_ = make_button(&max_icon, narrow, tr("Full Screen"));
  logo_ = new QPixmap(":/images/icon_zorvan_video_mac.png");

  search_box_ = new MacSearchBox(this);

  // Created without a parent; setting the layout in LayoutControls makes it a child of the pane.
  seek_slider_ = new SeekSlider(nullptr);
  seek_slider_->setRange(0, 100);
  seek_slider_->setValue(0);
  seek_slider_->setEnabled(false);

  volume_slider_ = new MacTriangleSlider(nullptr);
  volume_slider_->setToolTip(tr("Volume"));
  volume_slider_->setRange(0, 100);
  // Without a controller the volume starts at full, 100.
  volume_slider_->setValue(controller_ != nullptr ? controller_->last_volume() : 100);

  // A null controller leaves every control unconnected, so presses and slider moves reach nothing.
  if (controller_ != nullptr) {
    connect(forward_button_, &QToolButton::clicked, controller_, &EventController::ForwardDelegator);
    connect(play_button_, &QToolButton::clicked, controller_, &EventController::PauseOrPlayDelegator);
    connect(back_button_, &QToolButton::clicked, controller_, &EventController::BackDelegator);
    connect(thumbs_button_, &QToolButton::clicked, controller_->show_thumbnails_action(),
            &QAction::trigger);
    connect(fullscreen_button_, &QToolButton::clicked, controller_->full_screen_action(),
            &QAction::trigger);
    connect(seek_slider_, &QAbstractSlider::valueChanged, controller_, &EventController::Seek);
    connect(seek_slider_, &SeekSlider::thumbnailClicked, controller_, &EventController::SeekAndPlay);
    connect(volume_slider_, &QAbstractSlider::valueChanged, controller_, &EventController::SetVolume);
  }

  QFont pane_font("System");
  pane_font.setPixelSize(11);  // the 11-point face of a 72 dpi design
  pane_font.setStyleHint(QFont::SansSerif);
  setFont(pane_font);
  // Holds a sample of the widest time text. In the same stack as time_label_, it gives the time
  // area the width of the longest string.
  time_width_label_ = new QLabel("0:00:00/0:00:00");
  time_width_label_->setFont(pane_font);
  time_label_ = new TimeLabel();
  time_label_->setFont(pane_font);
  time_stack_ = new QStackedWidget();

  forward_button_->setWindowTitle("forward_button");
  play_button_->setWindowTitle("play_button");
  back_button_->setWindowTitle("back_button");
  thumbs_button_->setWindowTitle("thumbs_button");
  fullscreen_button_->setWindowTitle("fullscreen_button");
  seek_slider_->setWindowTitle("seek_slider");
  volume_slider_->setWindowTitle("volume_slider");
  time_label_->setWindowTitle("position_label");
  search_box_->setWindowTitle("search_box");
}

void ControlPane::LayoutControls() {
  // Lines the row's first button up with the start of the seek groove.
  const int e = seek_slider_->handle_width() / 2 - 2;  // px

  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  row->setContentsMargins(1, 1, 1, 1);
  row->addSpacing(e);
  row->addWidget(back_button_);
  play_button_->setMinimumWidth(60);
  row->addWidget(play_button_);
  row->addWidget(forward_button_);
  row->addSpacing(1);
  volume_slider_->setMinimumSize(80, 16);
  volume_slider_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  row->addWidget(volume_slider_);
  row->addStretch(1);
  row->addSpacing(2);
  time_stack_->addWidget(time_label_);
  time_stack_->addWidget(time_width_label_);
  time_stack_->setCurrentWidget(time_label_);
  row->addWidget(time_stack_);
  row->addSpacing(2);
  row->addWidget(search_box_);
  row->addSpacing(5);
  row->addWidget(thumbs_button_);
  row->addSpacing(4);
  row->addWidget(fullscreen_button_);
  row->addSpacing(5);
  // Leaves empty room the width of the logo, which paintEvent draws near the pane's right edge.
  row->addSpacing(logo_->width());
  row->addSpacing(e);
  row->addSpacing(12);

  outer_layout_ = new QVBoxLayout();
  outer_layout_->setSpacing(0);
  outer_layout_->setContentsMargins(0, 0, 0, 0);
  outer_layout_->addSpacing(1);
  // Lets the seek slider take the full width above the row.
  seek_slider_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
  outer_layout_->addWidget(seek_slider_);
  outer_layout_->addSpacing(1);
  outer_layout_->addLayout(row);
  outer_layout_->addSpacing(2);
  setLayout(outer_layout_);
}

void ControlPane::SetCurrentTime(qint64 ms) {
  // Stores the position so a later SetDuration can redraw the label with it.
  current_ms_ = ms;
  time_label_->SetTime(current_ms_, duration_ms_);
  time_stack_->setCurrentWidget(time_label_);
  seek_slider_->setValue(static_cast<int>(ms));
}

void ControlPane::SetDuration(qint64 ms) {
  duration_ms_ = ms;
  time_label_->SetTime(current_ms_, duration_ms_);
  time_stack_->setCurrentWidget(time_label_);
  seek_slider_->setRange(0, static_cast<int>(ms));
  // The page step is 1/25 of the length and the single step 1/625. A 62,500 ms movie gives 2,500
  // ms and 100 ms; anything under 625 ms gives a single step of 0.
  seek_slider_->setPageStep(static_cast<int>(ms / 25));
  seek_slider_->setSingleStep(static_cast<int>(ms / 625));
}

void ControlPane::SetVolume(int percent) {
  volume_slider_->setValue(percent);
  // repaint draws the slider at once instead of scheduling an update.
  volume_slider_->repaint();
}

void ControlPane::SetPlayButtonShowsPlay(bool show_play) {
  // Recorded so shows_play() can report which face is showing.
  shows_play_ = show_play;
  if (show_play) {
    play_button_->setIcon(*play_icon_);
    play_button_->setToolTip(tr("Play"));
  } else {
    play_button_->setIcon(*pause_icon_);
    play_button_->setToolTip(tr("Pause"));
  }
}

void ControlPane::SetPlayState(int state, double rate) {
  // Only the five states 0 to 4 pass; the check runs in debug builds only.
  Q_ASSERT_X(state >= 0 && state <= 4, "ControlPane::SetPlayState", "false");
  // The controls work from buffering (2) on; with no video or while loading they stay disabled.
  const bool enabled = state >= 2;
  for (QWidget* w : std::initializer_list<QWidget*>{forward_button_, play_button_, back_button_,
                                                    thumbs_button_, fullscreen_button_,
                                                    seek_slider_}) {
    w->setEnabled(enabled);
  }
  // Pause shows only while playing at rate 1.0. When paused, buffering or running at any other
  // rate, such as 2.0, the button offers play.
  SetPlayButtonShowsPlay(!(state == 3 && rate == 1.0));

  // When paused, the side buttons step single frames, so the speed tooltips below are skipped.
  if (state == 4) {
    forward_button_->setToolTip(tr("Next frame"));
    forward_button_->setIcon(*frame_forward_icon_);
    back_button_->setToolTip(tr("Previous frame"));
    back_button_->setIcon(*frame_back_icon_);
    return;
  }
  forward_button_->setIcon(*forward_icon_);
  back_button_->setIcon(*rewind_icon_);
  // The tooltips name the speed the next press selects.
  const int a = static_cast<int>(rate * 2);
  if (a > 0) {
    forward_button_->setToolTip(tr("Play at %1X").arg(std::min(a, 64)));
    back_button_->setToolTip(tr("Rewind at 2X"));
  } else {
    forward_button_->setToolTip(tr("Play at 2X"));
    back_button_->setToolTip(tr("Rewind at %1X").arg(std::min(-a, 64)));
  }
}

void ControlPane::paintEvent(QPaintEvent* event) {
  const int w = width();
  const int h = height();
  const int t = top_background_->height();
  const int m = mid_background_->height();
  const int b = bottom_background_->height();
  QPainter painter(this);
  // The backgrounds are drawn only when the pane is taller than the three images together, and the
  // middle image stretches to fill the gap. With heights 10, 1 and 10 the pane must be over 21 px.
  if (h > t + m + b) {
    painter.drawPixmap(QRect(0, 0, w, t), *top_background_);
    painter.drawPixmap(QRect(0, t, w, h - t - b), *mid_background_);
    painter.drawPixmap(QRect(0, h - b, w, b), *bottom_background_);
  }
  // The logo sits 20 px in from the right edge and 6 px up from the bottom.
  painter.drawPixmap(w - logo_->width() - 20, h - logo_->height() - 6, *logo_);
  // The painter is ended before the base class paints.
  painter.end();
  QWidget::paintEvent(event);
}
