// Shows QuickTimeDisplayWidget in a window with colour bars handed over from a
// worker thread and "Loading File..." over them, then quits.
// Usage: display_demo [SECONDS] (default 5).
#include <QApplication>
#include <QTimer>

#include <thread>

#include "player/maclinux/quicktime_display_widget.h"
#include "tests/player/i420_pattern.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;

  QuickTimeDisplayWidget display;
  display.setWindowTitle(QStringLiteral("display_demo"));
  display.resize(800, 450);  // wider than 4:3: bars left and right
  display.move(0, 0);
  display.show();
  display.SetVideoSize(320, 240);
  display.SetText(QStringLiteral("Loading File..."));

  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);
  std::thread render([&] { display.DisplayFrame(bars.data()); });
  render.join();

  QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
  return app.exec();
}
