// The volume slider of the control bar: a wedge-shaped track, a round handle
// and a speaker whose waves follow the volume. Range 0 to 100. GUI thread only.
#pragma once

#include <QImage>

#include "player/skinnedcontrols.h"

class MacTriangleSlider : public TriangleSlider {
 public:
  explicit MacTriangleSlider(QWidget* parent = nullptr);
  ~MacTriangleSlider() override;

  QSize minimumSizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage* track_image_;        // 50 x 18
  QImage* handle_image_;       // 17 x 18
  QImage* handle_down_image_;  // 17 x 18, while pressed
  QImage* muted_image_;        // 18 x 17, volume 0
  QImage* low_image_;          // 1 to 32
  QImage* medium_image_;       // 33 to 65
  QImage* high_image_;         // 66 and above
};
