// Shows a video display in a window with colour bars handed over from a
// worker thread and "Loading File..." over them, then quits: the QuickTime
// display, or with --gl the OpenGL canvas.
// Usage: display_demo [SECONDS] [--gl] (default 5 seconds).
#include <QApplication>
#include <QTimer>

#include <memory>
#include <thread>

#include "player/maclinux/glcanvas.h"
#include "player/maclinux/quicktime_display_widget.h"
#include "tests/support/i420_pattern.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int seconds = 5;
  bool gl = false;
  for (int i = 1; i < argc; ++i) {
    if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--gl")) {
      gl = true;
    } else {
      seconds = QString::fromLocal8Bit(argv[i]).toInt();
    }
  }

  std::unique_ptr<QWidget> widget;
  VideoDisplayInterface* display = nullptr;
  if (gl) {
    auto* canvas = new GLCanvas;
    widget.reset(canvas);
    display = canvas;
  } else {
    auto* quicktime = new QuickTimeDisplayWidget;
    widget.reset(quicktime);
    display = quicktime;
  }
  widget->setWindowTitle(QStringLiteral("display_demo"));
  widget->resize(800, 450);  // wider than 4:3: bars left and right
  widget->move(0, 0);
  widget->show();
  display->SetVideoSize(320, 240);
  display->SetText(QStringLiteral("Loading File..."));

  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);
  std::thread render([&] { display->DisplayFrame(bars.data()); });
  render.join();

  QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  return app.exec();
}
