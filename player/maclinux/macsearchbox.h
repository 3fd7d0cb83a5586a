// The search field as the control bar shows it: a frameless SearchBox inside a
// rounded frame drawn from end images and lines; a click on the frame's
// clear mark resets the field. 142 x 28 pixels. GUI thread only.
#pragma once

#include <QWidget>

#include "player/searchbox.h"

class MacSearchBox : public QWidget {
 public:
  explicit MacSearchBox(QWidget* parent = nullptr);
  ~MacSearchBox() override;

  QSize sizeHint() const override;
  void CopyFrom(const MacSearchBox& other);

  SearchBox* line_edit() const { return line_edit_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SearchBox* line_edit_;  // child
};
