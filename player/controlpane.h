// The skinned control bar under the picture: the seek bar across its top and
// one row of controls below it (rewind, play/pause, forward, volume, time,
// search, thumbnails, full screen, the product logo). 51 pixels high. The
// layout widget makes two: one for the normal window, one for full screen.
// GUI thread only.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

class EventController;
class MacSearchBox;
class MacTriangleSlider;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class SeekSlider;
class SeekThumbPane;
class SkinnedButton;
class TimeLabel;

class ControlPane : public QWidget {
  Q_OBJECT

 public:
  // The controls forward to controller's slots and actions; with a null
  // controller they are left unconnected.
  ControlPane(EventController* controller, QWidget* parent = nullptr,
              Qt::WindowFlags flags = Qt::WindowFlags());
  ~ControlPane() override;

  // Creates the children and lays them out; call once after construction.
  virtual void Initialize();
  // Hands the seek preview pane (not owned) to the seek slider.
  void SetSeekThumbPane(SeekThumbPane* pane);

  // The position the time label and the seek bar show, ms.
  void SetCurrentTime(qint64 ms);
  qint64 current_time() const { return current_ms_; }
  void SetDuration(qint64 ms);
  void SetVolume(int percent);
  void SetPlayButtonShowsPlay(bool show_play);
  // state: 0 no video, 1 loading, 2 buffering, 3 playing, 4 paused.
  void SetPlayState(int state, double rate);

  SkinnedButton* forward_button_ = nullptr;
  SkinnedButton* play_button_ = nullptr;
  SkinnedButton* back_button_ = nullptr;
  SkinnedButton* thumbs_button_ = nullptr;
  SkinnedButton* fullscreen_button_ = nullptr;
  MacSearchBox* search_box_ = nullptr;
  SeekSlider* seek_slider_ = nullptr;
  MacTriangleSlider* volume_slider_ = nullptr;
  QStackedWidget* time_stack_ = nullptr;
  TimeLabel* time_label_ = nullptr;
  QLabel* time_width_label_ = nullptr;

  bool shows_play() const { return shows_play_; }

 protected:
  virtual void CreateControls();
  virtual void LayoutControls();
  void paintEvent(QPaintEvent* event) override;

 private:
  EventController* controller_;  // not owned; may be null
  QPixmap* logo_ = nullptr;
  QVBoxLayout* outer_layout_ = nullptr;
  QIcon* pause_icon_ = nullptr;
  QIcon* play_icon_ = nullptr;
  QIcon* forward_icon_ = nullptr;
  QIcon* frame_forward_icon_ = nullptr;
  QIcon* rewind_icon_ = nullptr;
  QIcon* frame_back_icon_ = nullptr;
  bool shows_play_ = true;
  QPixmap* top_background_;
  QPixmap* mid_background_;
  QPixmap* bottom_background_;
  qint64 current_ms_ = 0;   // ms
  qint64 duration_ms_ = 0;  // ms
};
