/*
 * Volume slider drawn from images: a track, a handle placed by the value, and a speaker whose
 * image goes by volume bands. A press starts a drag only left of x = 66, and each move maps the
 * mouse x onto 0 to 100.
 */
#include "player/maclinux/mactriangleslider.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kActiveWidth = 66;  // px: track and handle; the speaker is inert
constexpr int kTrackLeft = 8;     // px
constexpr int kTrackWidth = 50;   // px
}  // namespace

MacTriangleSlider::MacTriangleSlider(QWidget* parent)
    : TriangleSlider(Qt::Horizontal, parent),
      track_image_(new QImage(":/images/volume_track.png")),
      handle_image_(new QImage(":/images/volume_handle.png")),
      handle_down_image_(new QImage(":/images/volume_handle_down.png")),
      muted_image_(new QImage(":/images/volume_muted.png")),
      low_image_(new QImage(":/images/volume_low.png")),
      medium_image_(new QImage(":/images/volume_medium.png")),
      high_image_(new QImage(":/images/volume_high.png")) {}

// The slider owns the seven images allocated in its constructor.
MacTriangleSlider::~MacTriangleSlider() {
  delete track_image_;
  delete handle_image_;
  delete handle_down_image_;
  delete muted_image_;
  delete low_image_;
  delete medium_image_;
  delete high_image_;
}

QSize MacTriangleSlider::minimumSizeHint() const { return QSize(100, 16); }

void MacTriangleSlider::mousePressEvent(QMouseEvent* event) {
  // Presses over the speaker, at x 66 and beyond, do nothing.
  if (event->position().x() >= kActiveWidth) return;
  setSliderDown(true);
  mouseMoveEvent(event);
}

void MacTriangleSlider::mouseReleaseEvent(QMouseEvent*) {
  setSliderDown(false);
  repaint();
}

void MacTriangleSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) return;
  const int x = static_cast<int>(event->position().x()) - kTrackLeft;
  // Two values per track pixel: a mouse x of 33 gives x = 25 and position 50; x below 8 gives 0,
  // beyond 58 gives 100.
  int position = x * 2;
  if (x < 0) position = 0;
  if (x > kTrackWidth) position = 100;
  setSliderPosition(position);
  // Value changes do not repaint by themselves; a drag should follow the hand.
  update();
}

void MacTriangleSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(kTrackLeft, 1, *track_image_);
  // The handle's left edge moves from 0 to 50 px as the value goes from 0 to 100.
  painter.drawImage(value() / 2, 1, isSliderDown() ? *handle_down_image_ : *handle_image_);
  const int v = value();
  const QImage* speaker = v <= 0 ? muted_image_ : v <= 32 ? low_image_ : v <= 65 ? medium_image_ : high_image_;
  painter.drawImage(63, 0, *speaker);
}
