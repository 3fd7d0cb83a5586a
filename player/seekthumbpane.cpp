/*
 * Builds and shows the floating strip of preview thumbnails over the seek bar. ShowAt rebuilds the
 * row every time: it splits the pane's width into equal cells, gives each cell a time spread over
 * the seek range, queues one cache request per cell under context 2, then starts the fade-in timer
 * and shows the pane. MovePreview maps pointer positions through the screen origin saved by ShowAt
 * and updates which cell is hovered. GetHoveredThumbnailTime reports a time only for hover area 2
 * while the pane is visible. The hovered cell belongs to the ribbon, so every place that deletes
 * the ribbon also clears the hover.
 */
#include "player/seekthumbpane.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/skin_colors.h"
#include "player/thumbnaildict.h"
#include "player/thumbnailpanel.h"
#include "player/video_playing_interface.h"

namespace {

constexpr int kLift = 76;               // px between the pane's top and the control pane's top
constexpr int kAnimationStepMs = 33;    // ms per fade step
constexpr int kAnimationSteps = 9;
constexpr double kShownOpacity = 0.75;  // at the end of the fade
// The cache context under which this pane queues requests and registers as a client.
constexpr int kPreviewContext = 2;

}  // namespace

SeekThumbPane::SeekThumbPane(QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(parent, flags), animation_timer_(new QTimer(this)) {
  connect(animation_timer_, &QTimer::timeout, this, &SeekThumbPane::StepAnimation);
  setAutoFillBackground(false);
  setFeatures(QDockWidget::NoDockWidgetFeatures);
  // No title bar: the strip is only its row of thumbnails.
  setTitleBarWidget(new QWidget(this));
  setFloating(true);
  // Hidden and fully transparent until ShowAt.
  hide();
  setWindowOpacity(0);
}

SeekThumbPane::~SeekThumbPane() {
  delete animation_timer_;
  delete ribbon_;
}

VideoPlayingInterface* SeekThumbPane::Video() {
  // Found once and then cached. The main app's window is tried first, then the top-level window of
  // the parent; if both fail, null is returned and the lookup runs again on the next call.
  if (video_ != nullptr) return video_;
  MainWindow* window = GetMainApp() != nullptr ? GetMainApp()->GetMainWindow() : nullptr;
  if (window == nullptr && parentWidget() != nullptr) window = qobject_cast<MainWindow*>(parentWidget()->window());
  if (window != nullptr) video_ = window->VideoInterface();
  return video_;
}

void SeekThumbPane::setVisible(bool visible) {
  // Showing without a row is ignored, so the pane never appears empty; hiding always goes through.
  if (visible && ribbon_ == nullptr) return;
  QDockWidget::setVisible(visible);
}

void SeekThumbPane::ShowAt(int y, int minimum, int maximum) {
  BuildRow(minimum, maximum);
  // A timer that is already running keeps its step count, so a ShowAt during a fade continues that
  // fade rather than restarting it.
  if (!animation_timer_->isActive()) animation_timer_->start(kAnimationStepMs);
  setWindowOpacity(0);
  // The parent's coordinates, not the window's: the window's menu bar lies
  // above the layout here.
  const QWidget* base = parentWidget() != nullptr ? parentWidget() : this;
  // Saved for MovePreview, which maps pointer positions through this point.
  control_origin_ = base->mapToGlobal(QPoint(0, y));
  move(control_origin_ - QPoint(0, kLift));
  show();
}

void SeekThumbPane::BuildRow(int minimum, int maximum) {
  // The old row goes first and the hover with it, since the hovered cell lived in that row; on any
  // early return below the pane has no row, and show() will not display it.
  delete ribbon_;
  ribbon_ = nullptr;
  hovered_cell_ = nullptr;
  hovered_area_ = 0;
  VideoPlayingInterface* video = Video();
  int vw = 0;
  int vh = 0;
  // Without a known video size (before the first buffering ends) no row.
  if (video == nullptr || !video->GetVideoSize(&vw, &vh) || vw <= 0 || vh <= 0) return;
  const int W = width();
  const int H = height();
  // Eight pixels of height are kept free around the picture, so a pane of 8 px or less has no
  // room.
  if (H <= 8) return;
  // Thumbnails fill H - 8 px of height at the video's aspect ratio. Example: a 640x360 video and H
  // = 72 give scale 5.625, th = round(64.5) = 65 and tw = round(114.28) = 114; with W = 1000 that
  // makes 1000 / 122 = 8 cells.
  const double scale = static_cast<double>(vh) / (H - 8);
  const int th = static_cast<int>(std::round(vh / scale + 0.5));
  const int tw = static_cast<int>(std::round(vw / scale + 0.5));
  if (tw <= 0 || th <= 0) return;
  const int count = W / (tw + 8);
  if (count <= 0) return;
  ribbon_ = new ThumbnailRibbon(count, 0, static_cast<float>(H));
  // Each cell's time comes from its rounded centre. Example: W = 1000 and 8 cells give cw = 125;
  // cell 0 has centre 63, fraction 0.063, and over 0..600000 ms a time of about 37800.
  const float cw = static_cast<float>(W) / count;
  float left = 0;
  for (int i = 0; i < count; ++i) {
    const float right = left + cw;
    const int centre = static_cast<int>((left + right) * 0.5f + 0.5f);
    const auto fraction = static_cast<float>(static_cast<double>(centre) / W);
    const auto time = static_cast<qint64>(minimum + 0.5f + fraction * static_cast<float>(maximum - minimum));
    auto* cell = new ThumbnailCell(QRectF(left, 0, cw, H), tw, th, time, true, cache_);
    cell->set_color(kThumbPaneColor);
    cell->set_show_caption(false);
    ribbon_->SetCell(i, cell);
    if (cache_ != nullptr) cache_->QueueRequest(time, tw, th, true, kPreviewContext);
    left = right;
  }
  if (cache_ != nullptr) {
    // Registration and flushing happen after every request is queued, so the cache gets the whole
    // row at once.
    cache_->RegisterClient(kPreviewContext, this);
    cache_->FlushRequests();
  }
}

void SeekThumbPane::StepAnimation() {
  // The step count lives in a static, so it carries across calls and returns to 0 when a fade
  // ends.
  static int counter = 0;  // 0 between fades
  counter += 1;
  // Nine steps of 33 ms raise the opacity by k/9 x 0.75 (step 3 gives 0.25); the tenth tick stops
  // the timer and repaints.
  if (counter > kAnimationSteps) {
    animation_timer_->stop();
    counter = 0;
    update();
    return;
  }
  setWindowOpacity(static_cast<double>(counter) / kAnimationSteps * kShownOpacity);
}

void SeekThumbPane::MovePreview(int x, int y) {
  if (ribbon_ == nullptr) return;
  // The pointer as it lies over the pane, wherever the pane was placed.
  const QPoint at = mapFromGlobal(control_origin_ + QPoint(x, y));
  // A pointer above or below the strip clears the hover rather than picking a cell.
  if (at.y() < 0 || at.y() > height()) {
    ClearHover();
    return;
  }
  ThumbnailRibbon* rows[] = {ribbon_};
  ThumbnailCell* cell = nullptr;
  int area = 0;
  bool changed = false;
  // The previous cell and area go in, and the new ones come back along with whether anything
  // changed.
  UpdateThumbnailHover(hovered_cell_, hovered_area_, rows, 1, at.x(), at.y(), &cell, &area, &changed);
  hovered_cell_ = cell;
  hovered_area_ = area;
  // Repaints only when the hover changed.
  if (changed) update();
}

void SeekThumbPane::ClearHover() {
  if (hovered_cell_ != nullptr) hovered_cell_->set_hover(0);
  hovered_cell_ = nullptr;
  hovered_area_ = 0;
  update();
}

void SeekThumbPane::HidePreview() {
  // A release after this reports nothing picked in this preview.
  if (hovered_cell_ != nullptr) hovered_cell_->set_hover(0);
  hovered_cell_ = nullptr;
  hovered_area_ = 0;
  hide();
  setWindowOpacity(0);
}

bool SeekThumbPane::GetHoveredThumbnailTime(int* time) const {
  // Needs a hovered cell with area 2 and a visible pane.
  if (hovered_cell_ == nullptr || hovered_area_ != 2 || !isVisible()) return false;
  *time = static_cast<int>(hovered_cell_->time());  // low 32 bits
  return true;
}

void SeekThumbPane::DropThumbnails() {
  // Called by the cache through the client interface; the row is gone and the pane hides until the
  // next ShowAt.
  delete ribbon_;
  ribbon_ = nullptr;
  hovered_cell_ = nullptr;
  hovered_area_ = 0;
  hide();
  setWindowOpacity(0);
}

// Any thumbnail that arrives repaints the whole pane; the context is not checked.
void SeekThumbPane::ThumbnailAvailable(int) { update(); }

void SeekThumbPane::leaveEvent(QEvent*) { ClearHover(); }

void SeekThumbPane::paintEvent(QPaintEvent*) {
  // A paint with no row hides the pane instead of drawing an empty strip.
  if (ribbon_ == nullptr) {
    hide();
    return;
  }
  ribbon_->Paint(this, true);
}
