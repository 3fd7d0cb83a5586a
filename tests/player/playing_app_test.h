// For tests of the whole application with the real video widget: the
// widget, the seek bar, the movie's clock and the render thread's state as a
// test waits on them.
#pragma once

#include <QtTest>

#include "player/controlpane.h"
#include "player/event_controller.h"
#include "player/mainwindow.h"
#include "player/renderthread.h"
#include "player/seekslider.h"
#include "player/videowidget.h"
#include "tests/player/render_thread_access.h"
#include "tests/support/main_app_test_main.h"
#include "tests/support/wait.h"

class PlayingAppTest : public MainAppTestBase {
 protected:
  static VideoWidget* video() { return dynamic_cast<VideoWidget*>(w()->video_widget()); }
  static SeekSlider* slider() { return w()->control_pane()->seek_slider_; }

  // The movie's clock as the video widget tells it, ms.
  static qint64 Now() {
    qint64 t = -1;
    video()->GetCurrentTime(&t);
    return t;
  }
  // The render thread has carried out every command (no seek pending).
  static bool Idle(RenderThread::State state) {
    RenderThread* thread = video()->render_thread();
    return thread != nullptr && RenderThreadTestAccess::Idle(*thread, state);
  }
  // Opens path and waits until it plays, the render thread too.
  static bool LoadAndPlay(const QString& path) {
    c()->LoadFile(path);
    return QTest::qWaitFor([] { return c()->play_state() == kStatePlaying && Idle(RenderThread::PLAYING); },
                           kWaitForMs);
  }
};
