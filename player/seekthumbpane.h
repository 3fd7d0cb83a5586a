// The preview strip over the seek bar, shown while the user holds the mouse
// button down on it: a floating strip as wide as the window with a row of
// thumbnails spread evenly over the seek bar's range. It fades in,
// highlights the thumbnail under the pointer while the user drags upwards
// over it, and tells the seek slider that thumbnail's time on release.
// A client of the thumbnail cache under context 2. GUI thread only.
#pragma once

#include <QDockWidget>

#include "player/thumbnail_client_interface.h"

class QTimer;
class ThumbnailCell;
class ThumbnailDict;
class ThumbnailRibbon;
class VideoPlayingInterface;

class SeekThumbPane : public QDockWidget, public ThumbnailClientInterface {
  Q_OBJECT

 public:
  explicit SeekThumbPane(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~SeekThumbPane() override;

  // Builds the row for minimum..maximum (ms) and shows the pane with its top
  // 76 px above the point (0, y) of its parent.
  void ShowAt(int y, int minimum, int maximum);
  // The pointer moved while the seek bar is held; x and y in the control
  // pane's coordinates (its top edge is y = 0).
  void MovePreview(int x, int y);
  void HidePreview();
  // True, with the time, while the pointer is on a thumbnail's picture.
  bool GetHoveredThumbnailTime(int* time) const;
  // The cache the row is made from; written by the seek slider.
  void SetCache(ThumbnailDict* cache) { cache_ = cache; }

  void DropThumbnails() override;
  void ThumbnailAvailable(int context) override;
  void setVisible(bool visible) override;

  // For tests.
  ThumbnailRibbon* ribbon() const { return ribbon_; }
  ThumbnailCell* hovered_cell() const { return hovered_cell_; }
  QTimer* animation_timer() const { return animation_timer_; }
  // The video the sizes come from; found through the main window when unset.
  void set_video(VideoPlayingInterface* video) { video_ = video; }

 public slots:
  void StepAnimation();

 protected:
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildRow(int minimum, int maximum);
  void ClearHover();
  VideoPlayingInterface* Video();

  ThumbnailRibbon* ribbon_ = nullptr;  // owned
  ThumbnailDict* cache_ = nullptr;     // not owned
  ThumbnailCell* hovered_cell_ = nullptr;
  int hovered_area_ = 0;
  VideoPlayingInterface* video_ = nullptr;  // not owned
  QTimer* animation_timer_;                 // child
  // Where the control pane's top-left corner was on the screen at the last
  // ShowAt: pointer positions are mapped through it onto the pane as it
  // actually lies.
  QPoint control_origin_;
};
