// Shared by the interface tests: a private settings store and small helpers.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <QTest>

#include "tests/support/loopback_deployment.h"
#include "tests/support/posted_events.h"

// Shows a window and makes it the active one (there may be no window manager).
// Waits up to 30 s, as long as the other waits: a busy machine may take
// seconds to map and activate a window.
inline bool ShowActive(QWidget* window) {
  window->show();
  if (!QTest::qWaitForWindowExposed(window, 30000)) return false;
  window->activateWindow();
  return QTest::qWaitForWindowActive(window, 30000);
}

// Points the settings store at a fresh folder; call before the first QSettings.
inline QTemporaryDir* UsePrivateSettings() {
  auto* dir = new QTemporaryDir();
  qputenv("XDG_CONFIG_HOME", dir->path().toLocal8Bit());
  QCoreApplication::setOrganizationName("Zorvan");
  QCoreApplication::setApplicationName("Zorvan Video Player");
  return dir;
}

// What the widget paints, at one device pixel per pixel.
inline QImage Render(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32);
  image.fill(Qt::magenta);
  widget->render(&image);
  return image;
}

// True when the image holds `part` at (x, y), pixel for pixel (opaque parts).
inline bool Contains(const QImage& image, const QImage& part, int x, int y) {
  const QImage a = image.convertToFormat(QImage::Format_ARGB32);
  const QImage b = part.convertToFormat(QImage::Format_ARGB32);
  for (int j = 0; j < b.height(); ++j) {
    for (int i = 0; i < b.width(); ++i) {
      const QRgb p = b.pixel(i, j);
      if (qAlpha(p) != 255) continue;
      if (a.pixel(x + i, y + j) != p) return false;
    }
  }
  return true;
}

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Stands in for the desktop's "xdg-open" for the rest of the process: a script
// first in PATH that appends its one argument, as a line, to a log file.
// Also points the deployment values at a fixed web host. Hold() keeps every
// run that starts afterwards waiting, as a browser that has not returned yet,
// until ReleaseHeld().
class FakeBrowser {
 public:
  FakeBrowser() {
    const QString script = dir_.filePath("xdg-open");
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    // While the gate (a FIFO) exists, each run first waits for a line of it.
    file.write("#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "if [ -p \"$d/gate\" ]; then read -r _ <> \"$d/gate\"; fi\n"
               "printf '%s\\n' \"$1\" >> \"$d/opened.log\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (dir_.path() + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
    loopback_deployment::Use(dir_.filePath("deployment.ini"),
                             {{QStringLiteral("webHost"), loopback_deployment::Loopback(8931)}});
  }
  // The URLs opened so far, in order.
  QStringList Opened() const {
    QFile log(dir_.filePath("opened.log"));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // Forgets them: Opened() starts again from the next one.
  void Forget() { QFile::remove(dir_.filePath("opened.log")); }

  ~FakeBrowser() {
    ReleaseHeld();
    if (gate_ >= 0) ::close(gate_);
  }
  // Runs that start from now on wait until ReleaseHeld.
  bool Hold() {
    const QByteArray gate = QFile::encodeName(dir_.filePath("gate"));
    if (::mkfifo(gate.constData(), 0600) != 0) return false;
    // Kept open for the browser's whole life: the lines written stay in the
    // FIFO for runs that open it late, and no run's open waits for a writer.
    gate_ = ::open(gate.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return gate_ >= 0;
  }
  // Lets the held runs go, and those that come after.
  void ReleaseHeld() {
    if (gate_ < 0) return;
    QFile::remove(dir_.filePath("gate"));
    const QByteArray lines(64, '\n');
    [[maybe_unused]] const ssize_t written = ::write(gate_, lines.constData(), static_cast<size_t>(lines.size()));
  }

 private:
  QTemporaryDir dir_;
  int gate_ = -1;  // our end of the gate FIFO; -1 until Hold
};
