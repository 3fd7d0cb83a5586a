/*
 * The navigation panel's grid of thumbnails, built on the ThumbnailDict cache. ThumbnailPanel lays
 * out rows (ThumbnailRibbon) of cells (ThumbnailCell), each cell standing for a movie time spread
 * evenly over the duration, and draws behind them a shaded frame of the current time. Cells fetch
 * their images from the cache while painting and hold them until they release them or are deleted.
 * After a resize the cache is cleared and the cells stay deferred until a 250 ms tick queues their
 * requests under context 1 and flushes them. Each ThumbnailAvailable call repaints, and that paint
 * fetches what has arrived. Pointer tracking highlights a picture, and a release on one seeks
 * there.
 */
#include "player/thumbnailpanel.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "player/event_controller.h"
#include "player/main_app.h"
#include "player/mainwindow.h"
#include "player/settings_keys.h"
#include "player/skin_colors.h"
#include "player/shared_helpers.h"
#include "player/thumbnaildict.h"
#include "player/video_playing_interface.h"

namespace {

// Only the first tick after the timer starts does any work (TimerFired); later ticks only count.
constexpr int kRefreshTickMs = 250;  // ms before a resized grid asks for pictures

// Nearest integer, halves away from zero.
int RoundHalfAway(double v) { return static_cast<int>(std::round(v)); }

// Read anew on each call; a stored value that is no number gives 0 through toInt.
int IntSetting(const QString& key, int fallback) { return QSettings().value(key, fallback).toInt(); }
QString StringSetting(const QString& key, const QString& fallback) {
  return QSettings().value(key, fallback).toString();
}

}  // namespace

// ------------------------------------------------------------------ cell

ThumbnailCell::ThumbnailCell(const QRectF& rectangle, int width, int height, qint64 time,
                             bool restrict_to_key_frame, ThumbnailDict* cache)
    : rectangle_(rectangle),
      width_(width),
      height_(height),
      restrict_to_key_frame_(restrict_to_key_frame),
      time_(time),
      cache_(cache) {}

// Gives back the held image so the cache stops counting this cell as its holder.
ThumbnailCell::~ThumbnailCell() {
  if (image_ != nullptr && cache_ != nullptr) cache_->Release(this, image_);
}

// Returns true when the image is missing, as AddClient does. On a hit, the new image replaces the
// held one. On a miss, the held one is released and the cell shows nothing. An image of width 0
// counts as missing.
bool ThumbnailCell::FetchImage() {
  if (cache_ == nullptr) {
    image_ = nullptr;
    return true;
  }
  qint64 time = time_;
  QImage* image = nullptr;
  if (!cache_->AddClient(this, time_, width_, height_, restrict_to_key_frame_, &time, &image) &&
      image != nullptr && image->width() != 0) {
    // AddClient has already added this cell as holder of the new image; releasing it when it is
    // the same image would undo that.
    if (image_ != nullptr && image_ != image) cache_->Release(this, image_);
    image_ = image;
    // The time the frame was made for, which can differ from the time asked; the caption shows it.
    time_ = time;
    return false;
  }
  cache_->Release(this, image_);
  image_ = nullptr;
  return true;
}

// Returns 0 outside the cell, 2 inside the picture area centred in it, and 1 in the margin around
// it. Example: a cell at left 0 that is 100 wide, with a picture 80 wide, has its picture area
// from 10 to 90.
int ThumbnailCell::HitTest(int x, int y) const {
  const QPointF point(x, y);
  if (!rectangle_.contains(point)) return 0;
  const double left = rectangle_.left() + rectangle_.width() / 2 - width_ / 2.0;
  const double top = rectangle_.top() + rectangle_.height() / 2 - height_ / 2.0;
  return QRectF(left, top, width_, height_).contains(point) ? 2 : 1;
}

void ThumbnailCell::Paint(QWidget* widget, bool fetch) {
  const bool has_picture = image_ != nullptr && image_->width() >= 1;
  // A fetch happens only when the caller asks for one, the cell is not deferred and no picture is
  // held yet, so painting a full grid does not query the cache again.
  if (fetch && !deferred_ && !has_picture) FetchImage();
  const bool shows = image_ != nullptr && image_->width() >= 1;

  QPainter painter(widget);
  const int w = shows ? image_->width() : width_;
  const int h = shows ? image_->height() : height_;
  const int cx = RoundHalfAway(rectangle_.left() + rectangle_.width() / 2);
  const int cy = RoundHalfAway(rectangle_.top() + rectangle_.height() / 2);
  // (w - 1) / 2 puts an odd-sized picture exactly on the centre: cx 50 and w 81 give left 10 and
  // right 90.
  const QRect picture(cx - (w - 1) / 2, cy - (h - 1) / 2, w, h);

  // The highlight needs both a picture and the pointer inside its area; a placeholder is never
  // highlighted.
  const bool highlighted = shows && hover_ == 2;
  const QPen frame_pen(highlighted ? kThumbnailHighlightColor : kThumbnailFrameColor, highlighted ? 3 : 1);
  painter.setPen(frame_pen);
  painter.setBrush(Qt::NoBrush);
  // Grows the frame by half the pen width on each side, so the 3 px highlight stroke stays off the
  // picture.
  const int s = frame_pen.width() / 2;
  painter.drawRect(QRect(QPoint(picture.left() - s - 1, picture.top() - s - 1),
                         QPoint(picture.right() + s, picture.bottom() + s)));
  painter.setPen(Qt::black);

  // A deferred cell draws only its frame, even when it still holds an image.
  if (!deferred_ && shows) painter.drawImage(picture.topLeft(), *image_);

  if (shows) {
    if (!show_caption_) return;
    const QString text = FormatDuration(time_);
    QFont font(StringSetting(kThumbnailFontFamilyKey, QStringLiteral("Arial")));
    font.setPointSize(std::max(1, IntSetting(kThumbnailFontSizeKey, 10)));
    painter.setFont(font);
    painter.setPen(QColor(StringSetting(kThumbnailFontColorKey, QStringLiteral("#AFAFAF"))));
    QRect box = QFontMetrics(font).boundingRect(text);
    // Centred under the picture, 5 px below it, and moved up when it would pass the widget's
    // bottom.
    box.moveCenter(QPoint(static_cast<int>(rectangle_.left() + rectangle_.width() * 0.5 + 0.5),
                          picture.bottom() + box.height() / 2 + 5));
    if (box.bottom() > widget->height()) box.moveBottom(widget->height());
    painter.drawText(QPoint(box.left(), box.bottom()), text);
    return;
  }

  // No picture yet: the text fitted into the picture's place.
  if (w < 3 || h < 1) return;
  const QString text = QObject::tr("not yet available");
  const QString family = StringSetting(kThumbnailUnavailFontFamilyKey, QStringLiteral("Arial"));
  // Sized for two lines in a box 2 px narrower than the picture; -1 (nothing fits) leaves the font
  // at its default size.
  const int size = FitFontSize(text, family, 2, w - 2, h, &painter);
  QFont font(family);
  if (size > 0) font.setPointSize(size);
  const QFontMetrics metrics(font);
  // The lines the text needs, rounded up: an advance of 150 in a picture 80 wide gives 2 lines.
  const int lines = (metrics.horizontalAdvance(text) + picture.width() - 1) / picture.width();
  const int line_height = metrics.height();
  // Spreads the free height evenly above, between and below the lines: h 45, line height 15 and 2
  // lines give a gap of 5.
  const double gap = (h - line_height * lines) / static_cast<double>(lines + 1);
  QTextLayout layout(text, font);
  layout.beginLayout();
  double y = gap + 2;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(w - 2);
    line.setPosition(QPointF((w - line.naturalTextWidth()) / 2, y));
    y += line.height() + gap;
  }
  layout.endLayout();
  painter.setPen(color_);
  layout.draw(&painter, picture.topLeft());
}

// Walks the family's point sizes as the font database lists them and keeps the last one before the
// first that fails. A size fits when h holds `lines` lines of 1.5 times the font height and the
// text wraps into at most `lines` lines of width w. Example: h 45 and a font height of 12 give
// lines of 18, and 45 / 18 = 2 lines fit. The cache is keyed on w alone, so another h, text,
// family or line count with the same w returns the cached size. The painter's font is restored
// afterwards.
int FitFontSize(const QString& text, const QString& family, int lines, int w, int h, QPainter* painter) {
  // One cache for every cell: the last box width and the size found for it.
  static int cached_width = -1;
  static int cached_size = -1;
  if (cached_width >= 0 && w == cached_width) return cached_size;
  const QFont saved = painter->font();
  int result = -1;
  if (w > 0) {
    for (const int size : QFontDatabase::pointSizes(family)) {
      QFont font(family);
      font.setPointSize(size);
      painter->setFont(font);
      const QFontMetrics metrics = painter->fontMetrics();
      const int line_height = metrics.height() * 3 / 2;
      if (line_height <= 0 || h / line_height < lines ||
          lines < (metrics.horizontalAdvance(text) + w - 1) / w) {
        break;
      }
      result = size;
    }
  }
  painter->setFont(saved);
  cached_width = w;
  cached_size = result;
  return result;
}

// ------------------------------------------------------------------ ribbon

ThumbnailRibbon::ThumbnailRibbon(int count, float top, float bottom)
    : count_(std::max(0, count)), top_(top), bottom_(bottom), cells_(count_, nullptr) {}

// The ribbon owns its cells; deleting them releases their images.
ThumbnailRibbon::~ThumbnailRibbon() { qDeleteAll(cells_); }

// Takes ownership in every case: a cell at an index outside the ribbon is deleted at once, and a
// different cell it replaces is deleted too.
void ThumbnailRibbon::SetCell(int index, ThumbnailCell* cell) {
  if (index < 0 || index >= count_) {
    delete cell;
    return;
  }
  if (cells_[index] != cell) delete cells_[index];
  cells_[index] = cell;
}

int ThumbnailRibbon::HitTest(int x, int y, ThumbnailCell** cell_out) const {
  *cell_out = nullptr;
  // Only a y within the ribbon's band is tested; the first cell with a non-zero area wins.
  if (top_ <= y && y <= bottom_) {
    for (ThumbnailCell* cell : cells_) {
      if (cell == nullptr) continue;
      const int area = cell->HitTest(x, y);
      if (area != 0) {
        *cell_out = cell;
        return area;
      }
    }
  }
  return 0;
}

void ThumbnailRibbon::Paint(QWidget* widget, bool fetch) {
  for (ThumbnailCell* cell : cells_) {
    if (cell != nullptr) cell->Paint(widget, fetch);
  }
}

// Tries the hovered cell first. Staying on it reports a change only when the area switches between
// margin and picture. Leaving it clears its hover, reports a change and goes on to search every
// row. A newly found cell reports a change only in its picture area (2), the one case that draws a
// highlight.
void UpdateThumbnailHover(ThumbnailCell* current, int current_area, ThumbnailRibbon* const* rows, int count,
                          int x, int y, ThumbnailCell** cell_out, int* area_out, bool* changed_out) {
  *changed_out = false;
  *cell_out = nullptr;
  *area_out = 0;
  if (current != nullptr) {
    const int d = current->HitTest(x, y);
    *area_out = d;
    if (d == 1 || d == 2) {
      *cell_out = current;
      *changed_out = d != current_area;
    } else {
      *changed_out = true;
    }
    // Keeps the new area while the pointer stays on the cell, else clears its hover.
    current->set_hover(*cell_out == current ? d : 0);
    if (*cell_out != nullptr) return;
  }
  for (int i = 0; i < count; ++i) {
    ThumbnailCell* cell = nullptr;
    const int d = rows[i]->HitTest(x, y, &cell);
    if (cell == nullptr) continue;
    *cell_out = cell;
    *area_out = d;
    cell->set_hover(d);
    if (d == 2) *changed_out = true;
    return;
  }
}

// ------------------------------------------------------------------ panel

ThumbnailPanel::ThumbnailPanel(QWidget* parent) : QWidget(parent) {
  // A QTimer repeats by default; TimerFired stops it after the first tick.
  connect(&refresh_timer_, &QTimer::timeout, this, &ThumbnailPanel::TimerFired);
}

ThumbnailPanel::~ThumbnailPanel() {
  DeleteRows();
  ReleaseBackground();
}

// The hovered cell lived in the deleted rows, so the pointer to it is cleared as well.
void ThumbnailPanel::DeleteRows() {
  qDeleteAll(rows_);
  rows_.clear();
  row_count_ = 0;
  hovered_cell_ = nullptr;
  hovered_area_ = 0;
}

void ThumbnailPanel::ReleaseBackground() {
  if (background_source_ != nullptr && cache_ != nullptr) cache_->Release(this, background_source_);
  background_source_ = nullptr;
  background_ = QImage();
}

// Does nothing when the video reports no size or duration. The video is kept so that each paint
// can call this again. The background is fetched anew when none is held or the current time has
// changed. The grid is built only while there are no rows.
void ThumbnailPanel::LayoutThumbnails(VideoPlayingInterface* video, bool with_background) {
  if (video == nullptr) return;
  setMouseTracking(true);
  int vw = 0;
  int vh = 0;
  qint64 duration = 0;
  if (!video->GetVideoSize(&vw, &vh) || !video->GetDuration(&duration) || vw <= 0 || vh <= 0) return;
  video_ = video;
  background_color_ = QColor(StringSetting(kThumbnailPanelBackgroundColorKey, QStringLiteral("#4D4D4D")));
  qint64 now = 0;
  video->GetCurrentTime(&now);
  const int W = width();
  const int H = height();

  if (with_background && cache_ != nullptr && (background_source_ == nullptr || now != background_time_)) {
    ReleaseBackground();
    // Fits the video into the panel: an 800 x 300 panel and a 640 x 480 video give s = 0.625 and
    // 400 x 300.
    const float s = std::min(static_cast<float>(W) / vw, static_cast<float>(H) / vh);
    const int bw = static_cast<int>(vw * s);
    const int bh = static_cast<int>(vh * s);
    qint64 time = now;
    QImage* image = nullptr;
    if (bw > 0 && bh > 0 && !cache_->AddClient(this, now, bw, bh, false, &time, &image) && image != nullptr &&
        image->width() > 0) {
      background_source_ = image;
      background_time_ = time;
      // Shaded on a copy: the cache's image is shared and stays as decoded.
      background_ = image->convertToFormat(QImage::Format_ARGB32);
      // From the settings file: a value that is no fraction is held to 0..1.
      double setting = QSettings().value(kThumbnailPanelTransparencyKey, 0.8).toDouble();
      if (!std::isfinite(setting)) setting = 0.8;
      const auto alpha = static_cast<float>(std::clamp(setting, 0.0, 1.0));
      const int br = background_color_.red();
      const int bg = background_color_.green();
      const int bb = background_color_.blue();
      // Moves a channel toward the background colour by alpha and rounds it: c 200, b 77 and alpha
      // 0.8 give 200.5 - 98.4 = 102.
      auto mix = [alpha](int c, int b) { return static_cast<int>(c + 0.5f + (b - c) * alpha) & 0xFF; };
      for (int y = 0; y < background_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(background_.scanLine(y));
        for (int x = 0; x < background_.width(); ++x) {
          const QRgb p = line[x];
          line[x] = qRgba(mix(qRed(p), br), mix(qGreen(p), bg), mix(qBlue(p), bb), 255);
        }
      }
    } else if (bw > 0 && bh > 0) {
      // A miss queues a context-3 request. When it arrives, the repaint calls this function again,
      // and with no image held it tries AddClient once more.
      cache_->QueueRequest(now, bw, bh, false, 3);
      cache_->RegisterClient(3, this);
      cache_->FlushRequests();
    }
  }

  // The grid stays as it is until DeleteRows sets row_count_ back to 0.
  if (row_count_ > 0) return;

  const int min_height = IntSetting(kThumbnailMinHeightPanelKey, 90);
  if (min_height <= 0) return;
  // Thumbnails are min_height tall at the video's aspect ratio: 640 x 480 with 90 gives scale 5.33
  // and 120 x 90.
  const float scale = static_cast<float>(vh) / min_height;
  const int tw = static_cast<int>(vw / scale + 0.5f);
  const int th = static_cast<int>(vh / scale + 0.5f);
  const int bx = IntSetting(kThumbnailBorderWidthKey, 10);
  const int by = IntSetting(kThumbnailBorderHeightKey, 4);
  const int column_pitch = tw + 2 * bx;
  // Caption, 7 px, picture and both borders: caption 16 with by 4 gives 16 + 7 + 90 + 8 = 121.
  const int row_pitch = caption_height_ + 7 + th + 2 * by;
  if (tw <= 0 || th <= 0 || column_pitch <= 0 || row_pitch <= 0) return;
  const int columns = W / column_pitch;
  const int rows = (H - 7) / row_pitch;
  if (columns <= 0 || rows <= 0) return;  // too small: laid out again at the next paint

  // Dividing by cells + 1 keeps the first cell after the start and the last before the end. A
  // duration of 100000 with 12 cells gives step 7692 and times 7692 to 92304.
  const qint64 step = duration / (static_cast<qint64>(columns) * rows + 1);
  const float p = static_cast<float>(H - 7) / rows;
  // A grid is deferred while ticks_ is 0 or 1; DropThumbnails sets it to 2, so a grid built after
  // that asks at once.
  const bool deferred = ticks_ <= 1;
  const float cw = static_cast<float>(W) / columns;
  qint64 k = 0;
  float top = 0;
  for (int r = 0; r < rows; ++r) {
    auto* ribbon = new ThumbnailRibbon(columns, top, top + p);
    float left = 0;
    for (int c = 0; c < columns; ++c) {
      // Grid cells ask for key frames only, which need a single decode each.
      auto* cell = new ThumbnailCell(QRectF(left, top, cw, p), tw, th, step * (k + 1), true, cache_);
      cell->set_deferred(deferred);
      cell->set_color(kThumbnailCellColor);
      ribbon->SetCell(c, cell);
      // The next cell starts at this one's right edge, so rounding never opens a gap.
      left = static_cast<float>(cell->rectangle().right());
      ++k;
    }
    rows_.append(ribbon);
    top += p;
  }
  row_count_ = rows;
  if (!deferred) {
    RequestThumbnails();
  } else if (!refresh_timer_.isActive()) {
    // The tick this grid waits for was stopped (the panel hid within 250 ms
    // of a resize): a deferred grid always gets its tick.
    ticks_ = 0;
    refresh_timer_.start(kRefreshTickMs);
  }
}

// Undefers every cell and queues one context-1 request per cell. The cache drops requests whose
// image is there or whose time is already pending. Registering for contexts 1 and 3 lets arrivals
// of either kind repaint the panel.
void ThumbnailPanel::RequestThumbnails() {
  for (ThumbnailRibbon* ribbon : std::as_const(rows_)) {
    for (int c = 0; c < ribbon->count(); ++c) {
      ThumbnailCell* cell = ribbon->cell(c);
      if (cell == nullptr) continue;
      cell->set_deferred(false);
      if (cache_ != nullptr) {
        cache_->QueueRequest(cell->time(), cell->thumbnail_width(), cell->thumbnail_height(), true, 1);
      }
    }
  }
  if (cache_ != nullptr) {
    cache_->RegisterClient(1, this);
    cache_->RegisterClient(3, this);
    cache_->FlushRequests();
  }
}

void ThumbnailPanel::MeasureCaption(QPainter* painter) {
  const QFont saved = painter->font();
  QFont font(StringSetting(kThumbnailFontFamilyKey, QStringLiteral("Arial")));
  font.setPointSize(std::max(1, IntSetting(kThumbnailFontSizeKey, 10)));
  painter->setFont(font);
  // A string of digits and a colon at the caption font gives the height reserved for captions in
  // each row.
  caption_height_ = painter->fontMetrics().boundingRect(QStringLiteral("0:123456789")).height();
  painter->setFont(saved);
}

void ThumbnailPanel::paintEvent(QPaintEvent*) {
  {
    QPainter painter(this);
    if (caption_height_ == 0) MeasureCaption(&painter);
    // Called on every paint, so a grid that could not be built yet, or a background of a changed
    // time, gets another try.
    LayoutThumbnails(video_, true);
    if (!background_.isNull()) {
      painter.fillRect(rect(), background_color_);
      painter.drawImage((width() - background_.width()) / 2, (height() - background_.height()) / 2, background_);
    } else {
      QLinearGradient gradient(0, 0, 0, height());
      gradient.setColorAt(0, Qt::gray);
      gradient.setColorAt(1, background_color_.isValid() ? background_color_ : QColor("#4D4D4D"));
      painter.fillRect(rect(), gradient);
    }
  }
  // Runs after the block above has closed its painter, since each cell opens its own QPainter on
  // this widget.
  for (ThumbnailRibbon* ribbon : std::as_const(rows_)) ribbon->Paint(this, true);
}

void ThumbnailPanel::TimerFired() {
  const int before = ticks_;
  ticks_ += 1;
  // Only the first tick after a restart queues the requests.
  if (before != 0) return;
  refresh_timer_.stop();
  RequestThumbnails();
  update();
}

void ThumbnailPanel::resizeEvent(QResizeEvent*) {
  if (cache_ != nullptr) cache_->Clear();  // every client, this one too, drops its thumbnails
  // Starting the timer only when it is idle keeps a burst of resizes from pushing the tick back:
  // it fires 250 ms after the first one.
  ticks_ = 0;
  if (!refresh_timer_.isActive()) refresh_timer_.start(kRefreshTickMs);
}

void ThumbnailPanel::hideEvent(QHideEvent*) {
  refresh_timer_.stop();
  // The pointer may be anywhere when the panel shows again: the highlight
  // belongs to where it was, so it goes with the panel.
  ForgetHover();
}

void ThumbnailPanel::ForgetHover() {
  if (hovered_cell_ != nullptr) hovered_cell_->set_hover(0);
  hovered_cell_ = nullptr;
  hovered_area_ = 0;
}

// Repaints only when the highlight may have changed.
void ThumbnailPanel::TrackPointer(const QPoint& at) {
  ThumbnailCell* cell = nullptr;
  int area = 0;
  bool changed = false;
  UpdateThumbnailHover(hovered_cell_, hovered_area_, rows_.constData(), row_count_, at.x(), at.y(), &cell,
                       &area, &changed);
  hovered_cell_ = cell;
  hovered_area_ = area;
  if (changed) update();
}

void ThumbnailPanel::mouseMoveEvent(QMouseEvent* event) { TrackPointer(event->position().toPoint()); }

void ThumbnailPanel::mouseReleaseEvent(QMouseEvent* event) {
  // The cell under the pointer now: no move may have come since the panel
  // showed (or since the last one), and a highlight is only what was seen.
  TrackPointer(event->position().toPoint());
  // Only a release on a picture's area seeks; the margin does nothing.
  if (hovered_cell_ == nullptr || hovered_area_ != 2) return;
  const int time = static_cast<int>(hovered_cell_->time());  // low 32 bits
  MainApp* app = GetMainApp();
  if (app != nullptr && app->GetEventController() != nullptr) app->GetEventController()->Seek(time);
  // Hides the navigation thumbnails once the seek has been asked for.
  if (auto* window = qobject_cast<MainWindow*>(this->window())) window->HideNavThumbnails(true);
}

// Setting ticks_ to 2 lets the next grid request its pictures at once instead of waiting for a
// tick. Requests still pending for the old grid are cancelled.
void ThumbnailPanel::DropThumbnails() {
  DeleteRows();
  ticks_ = 2;
  ReleaseBackground();
  if (cache_ != nullptr) cache_->CancelRequests();
}

// Only repaints; the paint then fetches whatever the cache now holds.
void ThumbnailPanel::ThumbnailAvailable(int) { update(); }
