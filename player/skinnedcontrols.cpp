/*
 * Paints the control bar's widgets by hand. SkinnedButton picks one of four slice sets from its
 * state at each paint, so its enter and leave handlers only request a repaint. TimeLabel rebuilds
 * its text through FormatDuration when its times or mode change. TriangleSlider maps the pointer
 * to a value over a track inset 4 px at each end and paints with the same inset.
 */
#include "player/skinnedcontrols.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "player/shared_helpers.h"
#include "player/skin_colors.h"

// ---------------------------------------------------------------- SkinnedButton

SkinnedButton::SkinnedButton(QWidget* parent)
    : QToolButton(parent),
      left_(":/images/btn_left.png"),
      left_click_(":/images/btn_left_click.png"),
      left_disabled_(":/images/btn_left_disabled.png"),
      left_mouse_(":/images/btn_left_mouse.png"),
      mid_(":/images/btn_mid.png"),
      mid_click_(":/images/btn_mid_click.png"),
      mid_disabled_(":/images/btn_mid_disabled.png"),
      mid_mouse_(":/images/btn_mid_mouse.png"),
      right_(":/images/btn_right.png"),
      right_click_(":/images/btn_right_click.png"),
      right_disabled_(":/images/btn_right_disabled.png"),
      right_mouse_(":/images/btn_right_mouse.png") {
  // Sized from the plain slices only: their three widths side by side and the left slice's height.
  setMinimumSize(left_.width() + mid_.width() + right_.width(), left_.height());
  // The bar's controls never take the keyboard: Space, the arrows and the
  // other keys belong to the window's shortcuts.
  setFocusPolicy(Qt::NoFocus);
}

SkinnedButton::~SkinnedButton() = default;

void SkinnedButton::SetIconSize(const QSize& size) {
  setIconSize(size);
  setMinimumSize(size);
}

QSize SkinnedButton::sizeHint() const { return minimumSize(); }

void SkinnedButton::enterEvent(QEnterEvent* event) {
  QToolButton::enterEvent(event);
  // The hover state decides which slices paintEvent draws, so the button must repaint when the
  // pointer enters or leaves.
  update();
}

void SkinnedButton::leaveEvent(QEvent* event) {
  QToolButton::leaveEvent(event);
  update();
}

void SkinnedButton::paintEvent(QPaintEvent*) {
  const QPixmap* left = &left_;
  const QPixmap* mid = &mid_;
  const QPixmap* right = &right_;
  // Disabled wins over pressed, and pressed over hover.
  if (!isEnabled()) {
    left = &left_disabled_;
    mid = &mid_disabled_;
    right = &right_disabled_;
  } else if (isDown()) {
    left = &left_click_;
    mid = &mid_click_;
    right = &right_click_;
  } else if (underMouse()) {
    left = &left_mouse_;
    mid = &mid_mouse_;
    right = &right_mouse_;
  }
  const int w = width();
  const int h = height();
  const int lw = left->width();
  const int rw = right->width();

  QPainter painter(this);
  painter.drawPixmap(0, 0, *left);
  // The middle slice starts after the left end and reaches under the right.
  painter.drawPixmap(QRect(lw, 0, w - rw, h), *mid);
  // Drawn last, so it covers the part of the middle slice that lies under it.
  painter.drawPixmap(w - rw, 0, *right);

  const QSize icon_size = iconSize();
  const int iw = icon_size.width();
  const int ih = icon_size.height();
  // Example: a 40 px wide button with a 16 px icon gives x = 12; an icon wider than the button
  // starts at 0.
  const int x = w >= iw ? (w - iw) / 2 : 0;
  const int y = h >= ih ? (h - ih) / 2 : 0;
  icon().paint(&painter, QRect(x, y, iw, ih), Qt::AlignCenter,
               isEnabled() ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
}

// -------------------------------------------------------------------- TimeLabel

TimeLabel::TimeLabel() : QLabel(nullptr) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette pal = palette();
  // Black in every colour group, so the text stays black when the window is inactive or the label
  // disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Text, Qt::black);
    pal.setColor(group, QPalette::ButtonText, Qt::black);
    pal.setColor(group, QPalette::WindowText, Qt::black);
  }
  setPalette(pal);
  // The text stays empty until a SetTime with new values, or CopyFrom, is called.
  UpdateToolTip();
}

void TimeLabel::SetTime(qint64 current_ms, qint64 duration_ms) {
  if (current_ms == current_ms_ && duration_ms == duration_ms_) return;
  current_ms_ = current_ms;
  duration_ms_ = duration_ms;
  UpdateText();
}

void TimeLabel::CopyFrom(const TimeLabel& other) {
  show_remaining_ = other.show_remaining_;
  current_ms_ = other.current_ms_;
  duration_ms_ = other.duration_ms_;
  UpdateToolTip();
  UpdateText();
}

void TimeLabel::UpdateText() {
  if (show_remaining_) {
    // Example: duration 750,000 ms and current 65,000 ms give 685,000 ms, shown as "11:25".
    setText(FormatDuration(duration_ms_ - current_ms_));
  } else {
    setText(FormatDuration(current_ms_) + "/" + FormatDuration(duration_ms_));
  }
}

void TimeLabel::UpdateToolTip() {
  setToolTip(show_remaining_ ? QLabel::tr("Time remaining") : QLabel::tr("Time elapsed"));
}

void TimeLabel::mousePressEvent(QMouseEvent* event) {
  // Taken here, not passed on to the pane.
  event->accept();
  // While no text is shown yet, a click does not switch the mode.
  if (text().isEmpty()) return;
  show_remaining_ = !show_remaining_;
  UpdateToolTip();
  UpdateText();
}

// --------------------------------------------------------------- TriangleSlider

TriangleSlider::TriangleSlider(QWidget* parent)
    : TriangleSlider(Qt::Horizontal, parent) {}

TriangleSlider::TriangleSlider(Qt::Orientation orientation, QWidget* parent)
    : QAbstractSlider(parent), fill_color_(kVolumeSliderColor) {
  setOrientation(orientation);
  setFocusPolicy(Qt::NoFocus);  // the arrows belong to the window's shortcuts
}

TriangleSlider::~TriangleSlider() { delete handle_; }

QSize TriangleSlider::minimumSizeHint() const { return QSize(30, 30); }

void TriangleSlider::mousePressEvent(QMouseEvent* event) {
  // Marks the drag begun first, because mouseMoveEvent ignores moves otherwise; reusing it jumps
  // the value to the pressed point.
  setSliderDown(true);
  mouseMoveEvent(event);
}

void TriangleSlider::mouseReleaseEvent(QMouseEvent*) { setSliderDown(false); }

void TriangleSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) return;
  const bool horizontal = orientation() == Qt::Horizontal;
  const int extent = (horizontal ? width() : height()) - 1;
  const QPoint pos = event->position().toPoint();
  int p = horizontal ? pos.x() : pos.y();
  // Example: width 109 gives extent 108 and span 100; a press at x = 54 over a 0 to 100 range
  // gives fraction 0.5 and value 50.
  p = std::max(4, std::min(p, extent - 4));
  const double span = extent - 8;
  // span is 0 or less for a widget 9 px wide or narrower; the value then goes to the minimum.
  const double fraction = span > 0 ? (p - 4) / span : 0.0;
  setSliderPosition(static_cast<int>(minimum() + fraction * (maximum() - minimum()) + 0.5));
}

void TriangleSlider::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  const double range = maximum() - minimum();
  const double f = range != 0 ? (value() - minimum()) / range : 0.0;
  // Same inset as the mouse mapping: width 109 at f = 0.5 puts the tip at x = 54.
  const int x_tip = static_cast<int>((w - 9) * f + 4.5);

  QPainter painter(this);
  painter.setPen(QColor("#999999"));
  painter.setBrush(QColor("#DADADA"));
  painter.drawRoundedRect(QRect(4, h - 9, w - 8, 3), 15, 15);

  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_color_);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Example: h = 30 gives base 19; f = 0.5 puts the tip's top at y = 12, and f = 1 at y = 4.
  const int base = h - 11;
  QPolygon triangle;
  triangle << QPoint(4, base) << QPoint(x_tip, base)
           << QPoint(x_tip, static_cast<int>(base + 0.5 + (4 - base) * f));
  painter.drawPolygon(triangle);
  painter.setRenderHint(QPainter::Antialiasing, false);

  LoadHandle();
  // A handle image that failed to load has width 0 and is skipped; otherwise it is centred on the
  // tip.
  if (handle_->width() > 0) painter.drawPixmap(x_tip - handle_->width() / 2, h - 9, *handle_);
}

// The empty override replaces the base class's repaint on value changes.
void TriangleSlider::sliderChange(SliderChange) {}

void TriangleSlider::LoadHandle() {
  if (handle_ == nullptr) handle_ = new QPixmap(":/images/slider_handle.png");
}
