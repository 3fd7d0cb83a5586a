// The navigation thumbnail view and the pieces it shares with the seek
// preview pane (SeekThumbPane):
//  - ThumbnailCell: one thumbnail slot that fetches, holds and paints its
//    image from the thumbnail cache, with the time under it or "not yet
//    available" while the image is missing;
//  - ThumbnailRibbon: a row of cells;
//  - UpdateThumbnailHover: which cell the pointer is over;
//  - ThumbnailPanel: a grid of thumbnails spread evenly over the whole movie,
//    drawn over a washed-out copy of the current frame; a click on a picture
//    seeks there and returns to playback. A client of the cache under
//    contexts 1 (the grid) and 3 (the background frame).
// GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "player/thumbnail_client_interface.h"

class QPainter;
class ThumbnailDict;
class VideoPlayingInterface;

class ThumbnailCell {
 public:
  // rectangle: the cell's area in the painting widget's coordinates; width x
  // height: the picture it asks the cache for; time in ms. The cache is not
  // owned and may be null.
  ThumbnailCell(const QRectF& rectangle, int width, int height, qint64 time, bool restrict_to_key_frame,
                ThumbnailDict* cache);
  // Releases the held image.
  virtual ~ThumbnailCell();
  ThumbnailCell(const ThumbnailCell&) = delete;
  ThumbnailCell& operator=(const ThumbnailCell&) = delete;

  // Looks the image up in the cache; true when it is missing.
  bool FetchImage();
  // 0 outside the cell, 1 on the cell, 2 on its picture.
  int HitTest(int x, int y) const;
  // Paints the frame, the picture and the caption on the widget; with fetch,
  // a missing picture is looked up first.
  void Paint(QWidget* widget, bool fetch);

  const QRectF& rectangle() const { return rectangle_; }
  qint64 time() const { return time_; }
  int hover() const { return hover_; }
  void set_hover(int hover) { hover_ = hover; }
  const QImage* image() const { return image_; }
  bool deferred() const { return deferred_; }
  void set_deferred(bool deferred) { deferred_ = deferred; }
  void set_show_caption(bool show) { show_caption_ = show; }
  void set_color(const QColor& color) { color_ = color; }
  int thumbnail_width() const { return width_; }
  int thumbnail_height() const { return height_; }

 private:
  QRectF rectangle_;
  int width_;   // px of the picture asked for
  int height_;  // px
  bool show_caption_ = true;
  bool restrict_to_key_frame_;
  qint64 time_;  // ms
  ThumbnailDict* cache_;  // not owned
  int hover_ = 0;
  QImage* image_ = nullptr;  // the cache's, held
  bool deferred_ = false;    // neither fetch nor draw the picture yet
  QColor color_{236, 236, 236};  // of the "not yet available" text
};

class ThumbnailRibbon {
 public:
  // A row of count cells over the band top..bottom (widget coordinates).
  ThumbnailRibbon(int count, float top, float bottom);
  ~ThumbnailRibbon();  // deletes its cells
  ThumbnailRibbon(const ThumbnailRibbon&) = delete;
  ThumbnailRibbon& operator=(const ThumbnailRibbon&) = delete;

  // Takes the cell; ignored (and deleted) when index is not below the count.
  void SetCell(int index, ThumbnailCell* cell);
  ThumbnailCell* cell(int index) const { return cells_.value(index); }
  int count() const { return count_; }
  // Within the band: the first cell the point hits, with the area (1 or 2);
  // else 0 and null.
  int HitTest(int x, int y, ThumbnailCell** cell_out) const;
  void Paint(QWidget* widget, bool fetch);

 private:
  int count_;
  float top_;
  float bottom_;
  QVector<ThumbnailCell*> cells_;  // owned
};

// Hover tracking over rows of cells: given the cell under the pointer so far
// and its area, finds the cell and area at (x, y), sets the cells' hover, and
// says whether the highlight changed (a repaint is due).
void UpdateThumbnailHover(ThumbnailCell* current, int current_area, ThumbnailRibbon* const* rows, int count,
                          int x, int y, ThumbnailCell** cell_out, int* area_out, bool* changed_out);

// The largest point size of the family at which the text fits `lines` lines
// of the box (w x h), measured with the painter; -1 for the family's default
// size. The last box width and its result are kept for every caller.
int FitFontSize(const QString& text, const QString& family, int lines, int w, int h, QPainter* painter);

class ThumbnailPanel : public QWidget, public ThumbnailClientInterface {
  Q_OBJECT

 public:
  explicit ThumbnailPanel(QWidget* parent = nullptr);
  ~ThumbnailPanel() override;

  // Lays the grid out for the video's duration (once per drop) and, with
  // with_background, fetches the current frame as the background.
  void LayoutThumbnails(VideoPlayingInterface* video, bool with_background);
  // The thumbnail cache (not owned); set by the main window.
  void SetCache(ThumbnailDict* cache) { cache_ = cache; }

  void DropThumbnails() override;
  void ThumbnailAvailable(int context) override;

  // For tests.
  int row_count() const { return row_count_; }
  ThumbnailRibbon* row(int index) const { return rows_.value(index); }
  const QImage& background() const { return background_; }
  qint64 background_time() const { return background_time_; }
  ThumbnailCell* hovered_cell() const { return hovered_cell_; }
  int hovered_area() const { return hovered_area_; }
  bool refresh_timer_active() const { return refresh_timer_.isActive(); }

 private slots:
  void TimerFired();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void RequestThumbnails();
  void ReleaseBackground();
  void MeasureCaption(QPainter* painter);
  void DeleteRows();
  // Updates the highlight for the pointer at `at` (panel coordinates).
  void TrackPointer(const QPoint& at);
  // No cell highlighted.
  void ForgetHover();

  VideoPlayingInterface* video_ = nullptr;  // not owned
  QColor background_color_;
  // The current frame from the cache, held for the cache, and the shaded copy
  // that is drawn: the cache's image stays as decoded for its other users.
  QImage* background_source_ = nullptr;
  QImage background_;
  qint64 background_time_ = 0;  // ms
  int caption_height_ = 0;      // px; 0 until measured
  ThumbnailDict* cache_ = nullptr;  // not owned
  QVector<ThumbnailRibbon*> rows_;  // owned; empty without a grid
  int row_count_ = 0;
  ThumbnailCell* hovered_cell_ = nullptr;
  int hovered_area_ = 0;
  QTimer refresh_timer_;  // 250 ms ticks after a resize
  int ticks_ = 2;         // refresh ticks since the last resize
};
