/*
 * Gives the player one video area: the constructor builds a display child for the chosen display
 * kind, and the widget then stands between the GUI-thread controller and a RenderThread. Reset
 * makes a new render thread, and Initialize calls Reset before handing that thread the movie and
 * decoders, so every movie gets a thread of its own. The render thread's callbacks are passed on
 * to the loader or to the display. An old render thread is detached and its deletion is left to
 * ThreadReaper, so nothing here waits for it to end. Mouse moves over the display child come back
 * out as the MouseMoved signal.
 */
#include "player/videowidget.h"

#include <QEvent>
#include <QResizeEvent>

#include <limits>

#include "common/thread_reaper.h"
#include "moviefileparser/moviefile.h"
#include "player/maclinux/glcanvas.h"
#include "player/maclinux/quicktime_display_widget.h"
#include "player/renderthread.h"
#include "player/video_loader_interface.h"

VideoWidget::VideoWidget(int display_kind, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), display_kind_(display_kind) {
  // Kind 0 and kGLCanvasDisplay both build the GL canvas, and any other kind ends the program, so
  // every constructed widget has display_interface_ and display_widget_ set.
  switch (display_kind_) {
    case 0:
    case kGLCanvasDisplay: {
      auto* display = new GLCanvas(this);
      display_interface_ = display;
      display_widget_ = display;
      break;
    }
    case kQuickTimeDisplay: {
      auto* display = new QuickTimeDisplayWidget(this);
      display_interface_ = display;
      display_widget_ = display;
      break;
    }
    default:
      qFatal("ASSERT: \"false\" in VideoWidget::VideoWidget (display kind %d)", display_kind_);
  }
  setWindowTitle(QStringLiteral("video_widget"));
  // Mouse tracking delivers move events even when no button is held, and the filter installed on
  // the child turns them into MouseMoved.
  display_widget_->setMouseTracking(true);
  display_widget_->installEventFilter(this);
}

VideoWidget::~VideoWidget() {
  // Cut off before the display it draws on goes.
  LetRenderThreadGo();
}

void VideoWidget::LetRenderThreadGo() {
  if (!render_thread_) return;
  // release() empties render_thread_ first, so every command answers false until the next Reset,
  // whichever branch follows.
  RenderThread* thread = render_thread_.release();
  if (!thread->WasStarted()) {
    delete thread;  // nothing runs: nothing to wait for
    return;
  }
  // From here on it calls this widget no more.
  thread->Detach();
  // The delete runs through ThreadReaper, so this returns without waiting for the thread's
  // teardown.
  ThreadReaper::Instance()->Dispose([thread] { delete thread; }, thread->movie_file());
}

void VideoWidget::Initialize(MovieFile* movie_file, DecoderInterface* audio_decoder,
                             DecoderInterface* video_decoder, VideoLoaderInterface* loader) {
  Reset();
  loader_ = loader;
  // The display gets the new movie's size before the render thread starts decoding frames for it.
  display_interface_->SetVideoSize(movie_file->GetWidth(), movie_file->GetHeight());
  if (render_thread_) {
    render_thread_->Initialize(movie_file, audio_decoder, video_decoder);
  } else if (loader_ != nullptr) {
    loader_->NotifyInitialized(false);
  }
}

bool VideoWidget::Reset() {
  // No notification of the old thread comes after this.
  LetRenderThreadGo();
  // Until Initialize supplies a movie, the display is told its size is 0 by 0.
  display_interface_->SetVideoSize(0, 0);
  loader_ = nullptr;
  // audio_off_ is read only here, so SetAudioOff affects threads made by later Resets, not the one
  // that is running.
  render_thread_ = std::make_unique<RenderThread>(this, audio_off_);
  return true;
}

bool VideoWidget::Play(double rate) {
  // The rate is not passed to the render thread.
  Q_UNUSED(rate);
  return render_thread_ && render_thread_->Play();
}

bool VideoWidget::Pause() { return render_thread_ && render_thread_->Pause(); }
bool VideoWidget::Stop() { return render_thread_ && render_thread_->Stop(); }
bool VideoWidget::StepForward() { return render_thread_ && render_thread_->StepForward(); }
bool VideoWidget::StepBackward() { return render_thread_ && render_thread_->StepBackward(); }
bool VideoWidget::SetVolume(int percent) { return render_thread_ && render_thread_->SetVolume(percent); }

bool VideoWidget::GetVideoSize(int* width, int* height) {
  return render_thread_ && render_thread_->GetVideoSize(width, height);
}

bool VideoWidget::Seek(qint64 time) {
  if (!render_thread_) return false;
  // kLast is 4294967295. For example, -5 becomes 0, 5000000000 becomes 4294967295, and 12000 stays
  // 12000 before the cast to unsigned.
  constexpr qint64 kLast = std::numeric_limits<quint32>::max();
  // Beyond 32 bits: the render thread lowers it to the movie's end.
  const qint64 clamped = time < 0 ? 0 : (time > kLast ? kLast : time);
  return render_thread_->Seek(static_cast<unsigned>(clamped), true);
}

bool VideoWidget::GetCurrentTime(qint64* time) {
  unsigned ms = 0;
  // On failure *time is left unchanged.
  if (!render_thread_ || !render_thread_->GetCurrentTime(&ms)) return false;
  *time = static_cast<qint64>(ms);
  return true;
}

bool VideoWidget::GetDuration(qint64* duration) {
  unsigned ms = 0;
  if (!render_thread_ || !render_thread_->GetDuration(&ms)) return false;
  *duration = static_cast<qint64>(ms);
  return true;
}

bool VideoWidget::DisplayText(const QString& text) {
  display_interface_->SetText(text);
  return true;
}

void VideoWidget::NotifyInitialized(bool success) {
  // These callbacks run on the render thread and need loader_, which Initialize sets before the
  // thread is given the movie. Any notification while loader_ is null ends the program.
  if (loader_ == nullptr) qFatal("ASSERT: \"loader_ != NULL\" in VideoWidget::NotifyInitialized");
  loader_->NotifyInitialized(success);
}

void VideoWidget::NotifyPlaybackError(int severity, const QString& message) {
  if (loader_ == nullptr) qFatal("ASSERT: \"loader_ != NULL\" in VideoWidget::NotifyPlaybackError");
  loader_->NotifyPlaybackError(severity, QString(message));
}

void VideoWidget::DisplayFrame(const unsigned char* picture) {
  if (display_interface_ == nullptr) qFatal("ASSERT: \"display_interface_ != NULL\" in VideoWidget::DisplayFrame");
  display_interface_->DisplayFrame(picture);
}

void VideoWidget::GetPreferredPixelFormat(int* format) {
  if (display_interface_ == nullptr) {
    qFatal("ASSERT: \"display_interface_ != NULL\" in VideoWidget::GetPreferredPixelFormat");
  }
  display_interface_->GetPreferredPixelFormat(format);
}

bool VideoWidget::eventFilter(QObject* watched, QEvent* event) {
  // Only mouse moves on the display child are reported. The event still goes on through the base
  // filter and is not consumed.
  if (watched == display_widget_ && event->type() == QEvent::MouseMove) emit MouseMoved();
  return QWidget::eventFilter(watched, event);
}

void VideoWidget::setVisible(bool visible) {
  // The child is shown and hidden together with this widget.
  display_widget_->setVisible(visible);
  QWidget::setVisible(visible);
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
  // The child always fills the whole widget.
  display_widget_->setGeometry(0, 0, width(), height());
  QWidget::resizeEvent(event);
}

VideoWidget* CreateVideoWidget() { return new VideoWidget(VideoWidget::kQuickTimeDisplay, nullptr, {}); }
