// The player's one top-level window: the menus built from the controller's
// actions, the recent-files list, the half / original / double size commands,
// full screen, drag and drop of movie files, the help page and the About box.
// Its central widget is the MainLayoutWidget. GUI thread only.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QSize>

class ControlPane;
class DecoderInterface;
class EventController;
class MovieFile;
class VideoPlayingInterface;
class MainLayoutWidget;
class QAction;
class ThumbnailDict;
class ThumbnailPanel;
class QMenu;
class QMimeData;
class UrlThread;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The menus show the controller's actions, so it must exist first.
  explicit MainWindow(EventController* controller, QWidget* parent = nullptr,
                      Qt::WindowFlags flags = Qt::WindowFlags());
  ~MainWindow() override;

  // state: 0 no video, 1 loading, 2 buffering, 3 playing, 4 paused.
  virtual void SetPlayState(int state, double rate);
  // Resizes the window so that the video area gets width x height pixels.
  virtual void AnimateResize(int width, int height);

  void SetTitle(const QString& title);
  // Draws the text over the picture; the null string clears it.
  void SetInfoMessage(const QString& text);
  // The movie and decoder the thumbnails are made from; both null detach.
  void SetThumbnailSource(MovieFile* movie, DecoderInterface* decoder);
  void ShowNavThumbnails();
  void HideNavThumbnails(bool resume);
  void AddMRUFile(const QString& path);
  void RemoveMRUFile(const QString& path);

  // The widget that fills the video area: the thumbnails while they are
  // shown, else the video widget.
  QWidget* CurrentView() const;
  ControlPane* control_pane() const { return control_pane_; }
  ControlPane* full_screen_control_pane() const { return full_screen_control_pane_; }
  QWidget* video_widget() const { return video_widget_; }
  // The video area as the controller drives it; null while the area is a
  // plain widget.
  VideoPlayingInterface* VideoInterface() const;
  MovieFile* thumbnail_movie() const { return thumbnail_movie_; }
  QWidget* thumbnail_panel() const;
  // The thumbnail cache; null until the first SetThumbnailSource.
  ThumbnailDict* thumbnail_dict() const { return thumbnail_dict_; }
  MainLayoutWidget* layout_widget() const { return layout_widget_; }
  QMenu* file_menu() const { return file_menu_; }
  QMenu* view_menu() const { return view_menu_; }
  QMenu* help_menu() const { return help_menu_; }
  const QList<QAction*>& mru_actions() const { return mru_actions_; }
  // The help thread started last, while one runs; null when none does.
  UrlThread* help_thread() const { return help_threads_.isEmpty() ? nullptr : help_threads_.last(); }
  const QString& info_message() const { return info_message_; }

  // Screen geometry, global coordinates.
  QRect GetScreenBounds() const;
  // The frame rectangle moved (and, if it is too large, cut) into the usable
  // area of the window's screen.
  QRect ConstrainToScreen(const QRect& frame) const;
  // Called by the layout widget while it hides and shows the full-screen
  // controls.
  void MoveControlsOffScreen();
  void MoveControlsOnScreen();

  // Pure parts of the commands, for a video of the given size (480 x 360 when
  // it is not known).
  static QSize HalfSize(const QSize& video);
  static QSize DoubleSize(const QSize& video);
  static QSize NormalSize(const QSize& video, int minimum_width);
  static QRect ConstrainRect(QRect frame, const QRect& available);
  // Path of the first URL of a drop, percent-decoded; null when there is none.
  static QString DroppedFilePath(const QMimeData* data);

  // The rectangle of the content area saved when full screen begins.
  QRect normal_window_bounds() const;

 public slots:
  void DisplayAboutDialog();
  // Video Info of the loaded movie, modal.
  void DisplayPropertiesDialog();
  // Preferences, modal; when accepted, stores the video folder through the
  // controller and the proxies through ProxySettings.
  void DisplaySettingsDialog();
  void DisplayHelpContents();
  void ShowFullScreen();
  void ExitFullScreen();
  void ShowHalfSize();
  void ShowNormal();
  void ShowDoubleSize();
  void ShowNavThumbnailsAction();
  void UrlThreadFinished();
  // Asks, starts the uninstaller beside the player with this application
  // folder and ends the process at once; on Cancel, or when the uninstaller
  // cannot be started, the player goes on.
  void Uninstall();

 private slots:
  void OpenMRUFile();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  // The movie's picture size; invalid while no movie tells it.
  virtual QSize VideoSize() const;

 private:
  void CreateMenus();
  void CreateLayout();
  void WriteMRUList() const;
  // Sets the content rectangle (global coordinates) from a frame rectangle.
  void SetFrameRect(const QRect& frame);
  QMargins FrameMargins() const;

  EventController* controller_;  // not owned
  QMenu* file_menu_ = nullptr;
  QMenu* view_menu_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QList<QAction*> mru_actions_;  // most recent first; children of the window
  // Help threads still running, oldest first; each goes to the ThreadReaper
  // when it ends, and the destructor hands it those left.
  QList<UrlThread*> help_threads_;
  MainLayoutWidget* layout_widget_ = nullptr;
  QWidget* video_widget_ = nullptr;
  ThumbnailPanel* thumbnail_panel_ = nullptr;
  ControlPane* control_pane_ = nullptr;
  ControlPane* full_screen_control_pane_ = nullptr;
  QString info_message_;  // the text over the picture
  MovieFile* thumbnail_movie_ = nullptr;  // not owned
  // Owned; deleted before the layout widget, whose panels are its clients.
  ThumbnailDict* thumbnail_dict_ = nullptr;
};
