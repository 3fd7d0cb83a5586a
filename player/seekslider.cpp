/*
 * Draws the seek bar and turns mouse input into seeks. ValueToX and XToValue map between movie
 * time and pixel x over the groove, and paintEvent uses them to place the downloaded stretches and
 * the handle. A press emits valueChanged at once and starts a one-shot preview timer; if the timer
 * fires while the button is still held, TimerFired gives the preview pane the cache and shows it.
 * Moves while held update the slider position and pass the pointer on to the pane. A release reads
 * the hovered thumbnail's time, hides the pane and stops the timer.
 */
#include "player/seekslider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSettings>

#include "player/seekthumbpane.h"
#include "player/settings_keys.h"
#include "player/skin_colors.h"

SeekSlider::SeekSlider(QWidget* parent)
    : QAbstractSlider(parent),
      progress_({0, 100}),
      handle_image_(new QPixmap(":/images/seek_handle.png")),
      range_color_(kSeekBarDownloadedColor),
      groove_color_(kSeekBarBackgroundColor) {
  // A missing image leaves a width of 0: the groove then spans the widget.
  handle_width_ = handle_image_->isNull() ? 0 : handle_image_->width();
  // The groove starts half a handle in, so a handle centred on the minimum stays inside the
  // widget; the right end is only a placeholder one pixel further on until resizeEvent sets it
  // from the width.
  groove_left_ = handle_width_ / 2;
  groove_right_ = handle_width_ / 2 + 1;
  // Read once per slider (default 200 ms), so a later change to the setting does not reach a
  // slider that already exists.
  preview_delay_ = QSettings().value(kThumbnailSeekDelayKey, 200).toInt();
  connect(&preview_timer_, &QTimer::timeout, this, &SeekSlider::TimerFired);
  setFocusPolicy(Qt::NoFocus);  // the arrows belong to the window's shortcuts
}

SeekSlider::~SeekSlider() { delete handle_image_; }

QSize SeekSlider::minimumSizeHint() const { return QSize(30, groove_top_ + groove_height_ + 2); }

int SeekSlider::ValueToX(int v) const {
  // Rounds by adding 0.5 before truncating. Example: groove 5..105, range 0..1000, v = 250 gives
  // 5.5 + 0.1 x 250 = 30.5, so x = 30. An empty range maps to the left end, which avoids a
  // division by zero.
  if (maximum() == minimum() || v <= minimum()) return groove_left_;
  if (v >= maximum()) return groove_right_;
  return static_cast<int>(groove_left_ + 0.5 +
                          static_cast<double>(groove_right_ - groove_left_) /
                              (static_cast<double>(maximum()) - minimum()) *
                              (static_cast<double>(v) - minimum()));
}

int SeekSlider::XToValue(int x) const {
  // The inverse of ValueToX with the same rounding: groove 5..105, range 0..1000, x = 30 gives 0.5
  // + 10 x 25 = 250.5, so the value is 250.
  if (groove_right_ == groove_left_ || x <= groove_left_) return minimum();
  if (x >= groove_right_) return maximum();
  return static_cast<int>(minimum() + 0.5 +
                          (static_cast<double>(maximum()) - minimum()) /
                              (groove_right_ - groove_left_) * (x - groove_left_));
}

void SeekSlider::setProgress(QList<quint32> progress) {
  // The seek-bar timer hands the stretches over every 200 ms; redrawing the
  // same ones would keep a paused player busy with the X server.
  if (progress == progress_) return;
  progress_ = std::move(progress);
  update();
}

void SeekSlider::TimerFired() {
  // Runs once per press, since the timer is single-shot; with previews off or no pane it does
  // nothing.
  if (!previews_enabled_ || preview_pane_ == nullptr) return;
  preview_pane_->SetCache(cache_);
  // The y passed is the control pane's position inside its own parent, and the pane lifts itself
  // above that point.
  preview_pane_->ShowAt(parentWidget() != nullptr ? parentWidget()->y() : 0, minimum(), maximum());
}

void SeekSlider::mousePressEvent(QMouseEvent* event) {
  // Marks the drag as started; mouseMoveEvent ignores moves until this is set.
  setSliderDown(true);
  // A timer that is already running is left alone, so a second press does not restart the delay.
  if (!preview_timer_.isActive()) {
    preview_timer_.setSingleShot(true);
    preview_timer_.start(preview_delay_);
  }
  // Seek at once, without moving the handle: the position follows playback.
  emit valueChanged(XToValue(static_cast<int>(event->position().x())));
}

void SeekSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) return;
  const QPoint at = event->position().toPoint();
  // While the slider is down and tracking is on (QAbstractSlider's default), this also emits
  // valueChanged, so a drag seeks continuously.
  setSliderPosition(XToValue(at.x()));
  // The pane takes the pointer in the control pane's coordinates.
  if (previews_enabled_ && preview_pane_ != nullptr) preview_pane_->MovePreview(at.x() + x(), at.y() + y());
}

void SeekSlider::mouseReleaseEvent(QMouseEvent* event) {
  // The release point is handled as a last move first, so the pane's hover matches where the
  // button came up before its time is read.
  mouseMoveEvent(event);
  if (preview_pane_ != nullptr) {
    int time = 0;
    if (preview_pane_->GetHoveredThumbnailTime(&time)) emit thumbnailClicked(time);
    preview_pane_->HidePreview();
  }
  preview_timer_.stop();
  setSliderDown(false);
}

void SeekSlider::resizeEvent(QResizeEvent*) {
  // Leaves half the handle, rounded up, to the right of the groove. Example: width 200 and handle
  // 11 give left 5 and right 200 - 6 = 194.
  groove_right_ = width() - (handle_width_ + 1) / 2;
}

void SeekSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int left = groove_left_;
  const int right = groove_right_;
  const int top = groove_top_;
  const int bottom = top + groove_height_;
  // Inner rows of the groove: top + 1 to top + height - 1.
  painter.fillRect(QRect(QPoint(left, top + 1), QPoint(right - 1, bottom - 1)), groove_color_);
  // Walks [begin, end) pairs; an unpaired last entry is ignored. Values above INT_MAX are clamped
  // and so land at the right end.
  for (qsizetype i = 0; i + 1 < progress_.size(); i += 2) {
    const int a = ValueToX(static_cast<int>(std::min<quint32>(progress_[i], INT_MAX)));
    const int b = ValueToX(static_cast<int>(std::min<quint32>(progress_[i + 1], INT_MAX)));
    // Skips stretches that would cover no pixel, including reversed pairs.
    if (b - 1 >= a) {
      painter.fillRect(QRect(QPoint(a, top + 1), QPoint(b - 1, bottom - 1)), range_color_);
    }
  }
  // Dark inner lines along the top and left and a gray outline around the whole groove.
  painter.setPen(Qt::darkGray);
  painter.drawLine(left + 1, top + 1, right - 1, top + 1);
  painter.drawLine(left + 1, top + 1, left + 1, bottom - 1);
  painter.setPen(Qt::gray);
  painter.drawLine(left, top, right, top);
  painter.drawLine(left, top + 1, left, bottom - 1);
  painter.drawLine(left, bottom, right, bottom);
  painter.drawLine(right, top + 1, right, bottom - 1);
  // Drawn only when the image loaded; it is centred on the current value's x and placed at the
  // widget's top.
  if (handle_width_ > 0) painter.drawPixmap(ValueToX(value()) - handle_width_ / 2, 0, *handle_image_);
}
