// The player's logic: opens movies through a MovieManager, drives the video
// area through its VideoPlayingInterface, owns the menu actions and the key
// shortcuts, and keeps the window, both control panes and the keep-awake timer
// in step with the play state. Everything runs on the GUI thread except the
// two VideoLoaderInterface notifications, which the render thread calls.
#pragma once

#include <QAction>
#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "player/download_time_estimator.h"
#include "player/video_loader_interface.h"

class MainWindow;
class MovieFile;
class MovieManager;
class QShortcut;
class VideoPlayingInterface;

// The controller's play state, also handed to the window and both panes.
using PlayState = int;
constexpr int kStateNoVideo = 0;
constexpr int kStateLoading = 1;
constexpr int kStateBuffering = 2;
constexpr int kStatePlaying = 3;
constexpr int kStatePaused = 4;

class EventController : public QObject, public VideoLoaderInterface {
  Q_OBJECT

 public:
  // Reads "volume" and "loop" from the settings and creates the actions.
  EventController();
  // Writes "volume" and "loop" and deletes the movie managers.
  ~EventController() override;

  // Called once, right after the window exists: connects the sliders, the
  // timers, the actions and the shortcuts to the window.
  void SetMainWindow(MainWindow* window);

  // Opens a movie file (".avi", ".kqn") or pointer file (".kqm"); type "kqm"
  // forces a pointer file (the fetch-on-install download, which has no
  // extension). A refused path leaves the current movie alone.
  void LoadFile(const QString& path, const QString& type);
  void LoadFile(const QString& path);

  // The path of the movie being opened, else of the loaded one; null if none.
  QString GetCurrentMoviePath() const;

  // The folder that downloaded movies go to. Any thread may read the path;
  // the returned object stays valid until the next SetVideoDirectory.
  QDir* GetVideoDirectory();
  // Stores the folder in the settings and recomputes it. GUI thread.
  void SetVideoDirectory(const QString& path);

  // Back to the state without a video; the managers are left alone.
  void Reset();

  void SetShortcutsDisabled(bool disabled);
  void ShowInfoMessage(const QString& text);
  void ShowInfoMessage(const QString& text, int timeout_ms);

  void SetPlaybackRate(double rate);
  void UpdateRateMessage();

  // VideoLoaderInterface; any thread. They only emit the queued signals.
  void NotifyInitialized(bool success) override;
  void NotifyPlaybackError(int severity, const QString& message) override;

  // Replaces the clock of the buffering estimate and of the fast-forward and
  // rewind emulation (tests).
  void SetClock(MillisecondClock clock);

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
  const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

  // Volume in percent (0 to 100) the control panes start with.
  int last_volume() const { return last_volume_; }
  int GetLastSetVolume() const { return last_volume_; }
  PlayState play_state() const { return play_state_; }
  double rate() const { return rate_; }
  qint64 duration() const { return duration_; }
  bool loop() const { return loop_; }
  bool keep_awake() const { return keep_awake_; }
  bool repeated_seek_active() const { return repeated_seek_active_; }
  MovieManager* pending_movie_manager() const { return pending_movie_manager_; }
  MovieManager* movie_manager() const { return movie_manager_; }
  QTimer* seek_bar_timer() { return &seek_bar_timer_; }
  QTimer* repeated_seek_timer() { return &repeated_seek_timer_; }
  QTimer* info_message_timer() { return &info_message_timer_; }

 signals:
  // Queued to the GUI thread. opening is the opening the report belongs to;
  // reports of an earlier opening are dropped.
  void InitializeVideoReady(bool success, quint64 opening);
  void PlaybackError(int severity, QString message, quint64 opening);

 public slots:
  void OpenFile();
  void UpdateUIControls();
  void GoToVideo();
  void LaunchZorvanVideo();

  void Play(bool display_info_message);
  void Pause(bool display_info_message);
  void PauseOrPlayDelegator();
  void ForwardDelegator();
  void BackDelegator();
  void Forward();
  void Back();
  void FastForward();
  void Rewind();
  void IncrementFrame();
  void DecrementFrame();
  void GotoFirstFrame();
  void GotoLastFrame();
  void Seek(int time);
  void SeekAndPlay(int time);
  void SetVolume(int percent);
  void IncrementVolume();
  void DecrementVolume();
  void MuteVolume();
  void Loop();

 private slots:
  void UpdateInitProgress(int initialization_step);
  void DoneInitializingMovieManager(QString error_message);
  void InitializeVideo(bool success);
  void DisplayErrorAndReset(int severity, QString message);
  void ClearInfoMessage();
  void HandleSignInOut();
  void UpdateSeekBarTimeout();
  void RepeatedSeekTimeout();
  void SeekSliderDraggingStarted();
  void SeekSliderDraggingStopped();

 protected:
  // The movie file of the loaded movie; null when none.
  virtual MovieFile* LoadedMovieFile() const;

 private:
  friend class EventControllerTestPeer;

  void CreateActions();
  void ConnectActions();
  VideoPlayingInterface* Video() const;
  qint64 CurrentTime() const;
  bool AnySeekSliderDown() const;
  // Starts the seek-bar timer again after a command that moves the position,
  // unless it runs already, no movie is loaded or a seek slider is held.
  void WakeSeekBarTimer();
  void CheckEndOfMovie();
  // The loaded movie's download ended for good: pause where playback stands,
  // without the buffering text (nothing more will arrive to wait for).
  void StopWaitingForDownload();
  // Leaves full screen, alerts and resets: a codec the decoder module does not
  // decode gets the unsupported-file caution, any other refusal the fatal
  // decoder error.
  void FailWithDecoderError(bool codec_unsupported);

  MainWindow* main_window_ = nullptr;  // not owned
  PlayState play_state_ = kStateNoVideo;
  QTimer seek_bar_timer_;       // 200 ms while a movie is loaded
  QTimer repeated_seek_timer_;  // single-shot 200 ms: one emulation step
  qint64 last_seek_clock_ = 0;  // clock ms at the last seek
  qint64 last_seek_time_ = 0;   // ms: last seek's position, the emulation's position
  bool repeated_seek_active_ = false;
  double rate_ = 1.0;
  int last_volume_ = 100;                          // percent
  MovieManager* pending_movie_manager_ = nullptr;  // owned; still opening
  MovieManager* movie_manager_ = nullptr;          // owned; the loaded movie
  qint64 duration_ = 1;                            // ms
  QDir* video_directory_ = nullptr;                // owned; guarded by video_directory_mutex_
  mutable std::mutex video_directory_mutex_;
  QList<QDir*> old_video_directories_;  // owned; kept for readers on the opening thread
  bool loop_ = false;
  DownloadTimeEstimator download_estimator_;
  QTimer info_message_timer_;  // single-shot; clears the text over the picture
  bool keep_awake_ = false;
  int connection_retry_count_ = 0;
  bool download_failure_shown_ = false;  // the loaded movie's download failure was shown
  bool resume_after_drag_ = false;
  int muted_volume_ = 0;  // percent remembered by MuteVolume
  MillisecondClock clock_;
  // Counts openings: every report carries the value of the opening it
  // belongs to, so one queued for an earlier opening is recognised as stale.
  // Read by the render thread, written on the GUI thread.
  std::atomic<quint64> opening_{0};

  QAction* open_action_ = nullptr;
  QAction* sign_in_action_ = nullptr;
  QAction* preferences_action_ = nullptr;
  QAction* get_info_action_ = nullptr;
  QAction* go_to_video_action_ = nullptr;
  QAction* quit_action_ = nullptr;
  QAction* half_size_action_ = nullptr;
  QAction* original_size_action_ = nullptr;
  QAction* double_size_action_ = nullptr;
  QAction* full_screen_action_ = nullptr;
  QAction* show_thumbnails_action_ = nullptr;
  QAction* loop_action_ = nullptr;
  QAction* about_action_ = nullptr;
  QAction* help_action_ = nullptr;
  QAction* uninstall_action_ = nullptr;
  QAction* go_to_service_action_ = nullptr;
  std::vector<QShortcut*> shortcuts_;  // children of the window
};
