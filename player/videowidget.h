// The video area: plays the loaded movie through its render thread and shows
// the pictures on a display child. The event controller drives it through
// VideoPlayingInterface on the GUI thread; the render thread calls back
// through RenderThreadOwner on its own thread.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "player/render_thread_owner.h"
#include "player/video_playing_interface.h"

class RenderThread;
class VideoDisplayInterface;

class VideoWidget : public QWidget, public VideoPlayingInterface, public RenderThreadOwner {
  Q_OBJECT

 public:
  enum DisplayKind : int {
    kGLCanvasDisplay = 1,  // 0 means the same
    kQuickTimeDisplay = 2,
  };

  VideoWidget(int display_kind, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~VideoWidget() override;

  // Movies of later render threads play without sound (the player's
  // no-audio flag). GUI thread.
  void SetAudioOff(bool audio_off) { audio_off_ = audio_off; }
  bool audio_off() const { return audio_off_; }

  // VideoPlayingInterface; GUI thread. Every command answers false while no
  // Reset has made a render thread.
  void Initialize(MovieFile* movie_file, DecoderInterface* audio_decoder, DecoderInterface* video_decoder,
                  VideoLoaderInterface* loader) override;
  bool Play(double rate) override;
  bool Pause() override;
  bool Stop() override;
  bool Reset() override;
  bool Seek(qint64 time) override;
  bool StepForward() override;
  bool StepBackward() override;
  bool GetCurrentTime(qint64* time) override;
  bool GetDuration(qint64* duration) override;
  bool GetVideoSize(int* width, int* height) override;
  bool SetVolume(int percent) override;
  bool DisplayText(const QString& text) override;

  // RenderThreadOwner; render thread.
  void NotifyInitialized(bool success) override;
  void NotifyPlaybackError(int severity, const QString& message) override;
  void DisplayFrame(const unsigned char* picture) override;
  void GetPreferredPixelFormat(int* format) override;

  QWidget* display_widget() const { return display_widget_; }
  RenderThread* render_thread() const { return render_thread_.get(); }

  void setVisible(bool visible) override;

 signals:
  void MouseMoved();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Cuts the current render thread off and lets it end without a wait: its
  // teardown (the end of a seek that asks the network, the sound server's
  // answer) runs on a thread of its own, and the movie and decoders it plays
  // stay until it is done (ThreadReaper, under the movie file).
  void LetRenderThreadGo();

  std::unique_ptr<RenderThread> render_thread_;
  VideoLoaderInterface* loader_ = nullptr;
  const int display_kind_;
  VideoDisplayInterface* display_interface_ = nullptr;
  QWidget* display_widget_ = nullptr;  // child; deleted with this widget
  bool audio_off_ = false;
};

// The video area of the main layout: a QuickTime-display video widget
// without parent. The main layout applies the player's no-audio flag.
VideoWidget* CreateVideoWidget();
