// The control bar's own widgets: a button painted from image slices, the
// clickable time display and the triangle volume slider. GUI thread only.
#pragma once

#include <QAbstractSlider>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>

// A tool button drawn from three slices (left end, stretched middle, right
// end) per state (plain, pressed, under the pointer, disabled) with its icon
// centred on top.
class SkinnedButton : public QToolButton {
  Q_OBJECT

 public:
  explicit SkinnedButton(QWidget* parent = nullptr);
  ~SkinnedButton() override;

  // The icon's pixel size becomes the button's icon size and minimum size.
  void SetIconSize(const QSize& size);
  QSize sizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap left_, left_click_, left_disabled_, left_mouse_;
  QPixmap mid_, mid_click_, mid_disabled_, mid_mouse_;
  QPixmap right_, right_click_, right_disabled_, right_mouse_;
};

// Elapsed time and duration ("1:05/12:30"), or the remaining time after a
// click; a second click goes back.
class TimeLabel : public QLabel {
  Q_OBJECT

 public:
  TimeLabel();

  void SetTime(qint64 current_ms, qint64 duration_ms);
  // Copies the display mode and the times of another label (the other control
  // pane's, when full screen begins or ends).
  void CopyFrom(const TimeLabel& other);

  bool show_remaining() const { return show_remaining_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void UpdateText();
  void UpdateToolTip();

  bool show_remaining_ = false;
  qint64 current_ms_ = 0;   // ms
  qint64 duration_ms_ = 0;  // ms
};

// A volume slider drawn as a triangle that grows with the value. Value changes
// do not repaint it by themselves: whoever sets the value repaints it.
class TriangleSlider : public QAbstractSlider {
  Q_OBJECT

 public:
  explicit TriangleSlider(QWidget* parent = nullptr);
  TriangleSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
  ~TriangleSlider() override;

  QSize minimumSizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void sliderChange(SliderChange change) override;

  void LoadHandle();

  QColor fill_color_;
  QPixmap* handle_ = nullptr;  // owned; loaded on the first paint
};
