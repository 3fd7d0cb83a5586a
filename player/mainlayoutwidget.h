// The main window's central widget. It places its children by hand: the video
// area, the normal and the full-screen control bar, the navigation thumbnail
// panel and the seek preview pane, according to one of four layout kinds. In
// the full-screen video layout it hides the control bar and the pointer after
// 2200 ms without motion over the picture and brings them back on the next
// motion. GUI thread only.
#pragma once

#include <QWidget>

#include <functional>

class ControlPane;
class EventController;
class QTimer;
class SeekThumbPane;
class ThumbnailPanel;

class MainLayoutWidget : public QWidget {
  Q_OBJECT

 public:
  enum Layout { NONE = 0, DEFAULT = 1, DEFAULT_FULLSCREEN = 2, THUMBNAILS = 3, THUMBNAILS_FULLSCREEN = 4 };

  MainLayoutWidget(EventController* controller, QWidget* parent = nullptr,
                   Qt::WindowFlags flags = Qt::WindowFlags());

  // Makes the widget of the video area; one that also implements
  // VideoPlayingInterface is what the controller plays movies in. Layouts
  // built after the call use it; an empty function restores the default,
  // CreateVideoWidget().
  using VideoWidgetFactory = std::function<QWidget*()>;
  static void SetVideoWidgetFactory(VideoWidgetFactory factory);
  ~MainLayoutWidget() override;

  void SwitchLayout(int layout);
  // Brings back hidden full-screen controls and the pointer.
  void ShowFullScreenControls();
  void HideAllChildren();

  // While set (full screen, controls hidden), the video takes the whole
  // height and the full-screen bar lies just below the widget, out of sight.
  void SetControlsOffScreen(bool off);
  bool controls_off_screen() const { return controls_off_screen_; }

  QSize minimumSizeHint() const override;

  int layout() const { return layout_; }
  // The video area. A plain black widget stands in until the video widget
  // exists; everything here treats it as a QWidget.
  QWidget* video_widget() const { return video_widget_; }
  ControlPane* control_pane() const { return control_pane_; }
  ControlPane* full_screen_control_pane() const { return full_screen_control_pane_; }
  ThumbnailPanel* thumbnail_panel() const { return thumbnail_panel_; }
  SeekThumbPane* seek_thumb_pane() const { return seek_thumb_pane_; }
  int seek_pane_height() const { return seek_pane_height_; }
  bool controls_hidden() const { return controls_hidden_; }
  bool cursor_hidden() const { return cursor_pushed_; }
  QTimer* hide_timer() const { return hide_timer_; }
  // ms without motion before the full-screen controls hide; 2200.
  void set_hide_delay(int ms) { hide_delay_ms_ = ms; }

 public slots:
  virtual void LayoutChildren(bool changed);

 protected slots:
  void HideFullScreenControlsAndCursor();

 private slots:
  void HandleMouseMoved();
  void UpdateFullScreenControlsLocation();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RestoreCursor();
  void SizeSeekPane(int width);

  int layout_ = NONE;
  QWidget* video_widget_ = nullptr;  // owned
  ControlPane* control_pane_ = nullptr;
  ControlPane* full_screen_control_pane_ = nullptr;
  QTimer* hide_timer_ = nullptr;
  bool controls_hidden_ = false;
  SeekThumbPane* seek_thumb_pane_ = nullptr;  // owned; shared by both panes' seek sliders
  ThumbnailPanel* thumbnail_panel_ = nullptr;  // owned
  int seek_pane_height_ = 74;           // px
  // The blank pointer is on the application's override stack; it is pushed
  // only when the controls hide and popped exactly once.
  bool cursor_pushed_ = false;
  bool controls_off_screen_ = false;
  int hide_delay_ms_ = 2200;  // ms
};
