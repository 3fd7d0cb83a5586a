// Shared by the interface tests: a private settings store and small helpers.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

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
