// The seek bar: a thin groove, the parts of the movie already downloaded and
// a handle at the current position. A click seeks at once, a drag seeks
// continuously. Values are movie times in ms. GUI thread only.
#pragma once

#include <QAbstractSlider>
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QTimer>

class SeekThumbPane;
class ThumbnailDict;

class SeekSlider : public QAbstractSlider {
  Q_OBJECT

 public:
  explicit SeekSlider(QWidget* parent = nullptr);
  ~SeekSlider() override;

  QSize minimumSizeHint() const override;

  // Slider value to x, and x to slider value, over the groove.
  int ValueToX(int value) const;
  int XToValue(int x) const;

  int handle_width() const { return handle_width_; }
  int groove_left() const { return groove_left_; }
  int groove_right() const { return groove_right_; }
  const QList<quint32>& progress() const { return progress_; }
  bool preview_timer_active() const { return preview_timer_.isActive(); }
  int preview_timer_remaining() const { return preview_timer_.remainingTime(); }
  int preview_delay() const { return preview_delay_; }

  // The preview pane shown while the button is held (not owned; may be null)
  // and the thumbnail cache it is given (not owned; may be null).
  void SetSeekThumbPane(SeekThumbPane* pane) { preview_pane_ = pane; }
  SeekThumbPane* seek_thumb_pane() const { return preview_pane_; }
  void SetCache(ThumbnailDict* cache) { cache_ = cache; }
  ThumbnailDict* cache() const { return cache_; }

  // Whether holding the button down shows the preview of thumbnails; set by
  // the main layout widget for each layout.
  bool previews_enabled_ = true;

 signals:
  // The user released the button over a preview thumbnail of this time (ms).
  void thumbnailClicked(int value);

 public slots:
  // Downloaded parts as [begin, end) pairs in ms; the count is even.
  void setProgress(QList<quint32> progress);
  // The preview delay has passed with the button still down.
  void TimerFired();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QList<quint32> progress_;
  SeekThumbPane* preview_pane_ = nullptr;  // not owned
  ThumbnailDict* cache_ = nullptr;         // not owned
  int handle_width_ = 0;   // px
  int groove_top_ = 9;     // px
  int groove_height_ = 6;  // px
  int groove_left_ = 0;    // px
  int groove_right_ = 0;   // px
  QPixmap* handle_image_;  // owned
  QColor range_color_;
  QColor groove_color_;
  QTimer preview_timer_;
  int preview_delay_ = 200;  // ms
};
