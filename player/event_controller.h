// The player's controller: owns the menu actions that the main window shows
// and receives the commands of the control bar. GUI thread only.
//
// For now this holds the actions and the slots the window and the control
// panes connect to; opening, playback and the interface state come with the
// controller's own logic.
#pragma once

#include <QAction>
#include <QObject>
#include <QString>

class EventController : public QObject {
  Q_OBJECT

 public:
  // Reads the "volume" setting and creates the actions (texts and shortcuts).
  EventController();
  ~EventController() override;

  QAction* about_action() const { return about_action_; }
  QAction* get_info_action() const { return get_info_action_; }
  QAction* preferences_action() const { return preferences_action_; }
  QAction* uninstall_action() const { return uninstall_action_; }
  QAction* help_action() const { return help_action_; }
  QAction* open_action() const { return open_action_; }
  QAction* quit_action() const { return quit_action_; }
  QAction* half_size_action() const { return half_size_action_; }
  QAction* original_size_action() const { return original_size_action_; }
  QAction* double_size_action() const { return double_size_action_; }
  QAction* full_screen_action() const { return full_screen_action_; }
  QAction* show_thumbnails_action() const { return show_thumbnails_action_; }
  QAction* loop_action() const { return loop_action_; }
  QAction* go_to_video_action() const { return go_to_video_action_; }
  QAction* go_to_service_action() const { return go_to_service_action_; }
  QAction* sign_in_action() const { return sign_in_action_; }

  // Volume in percent (0 to 100) the control panes start with.
  int last_volume() const { return last_volume_; }

  void LoadFile(const QString& path);

 public slots:
  void UpdateUIControls();
  void Play(bool show_message);
  void Pause(bool show_message);
  void ForwardDelegator();
  void BackDelegator();
  void PauseOrPlayDelegator();
  void Seek(int ms);
  void SeekAndPlay(int ms);
  void SetVolume(int percent);

 private:
  void CreateActions();

  QAction* about_action_ = nullptr;
  QAction* get_info_action_ = nullptr;
  QAction* preferences_action_ = nullptr;
  QAction* uninstall_action_ = nullptr;
  QAction* help_action_ = nullptr;
  QAction* open_action_ = nullptr;
  QAction* quit_action_ = nullptr;
  QAction* half_size_action_ = nullptr;
  QAction* original_size_action_ = nullptr;
  QAction* double_size_action_ = nullptr;
  QAction* full_screen_action_ = nullptr;
  QAction* show_thumbnails_action_ = nullptr;
  QAction* loop_action_ = nullptr;
  QAction* go_to_video_action_ = nullptr;
  QAction* go_to_service_action_ = nullptr;
  QAction* sign_in_action_ = nullptr;

  int last_volume_ = 100;  // percent
};
