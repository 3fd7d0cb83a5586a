// Checks on what a video display shows, for the tests of the displays: the
// picture handed over on a worker thread as the render thread does, and the
// colour-bar, black and text checks on the image read back from the display.
// Needs Qt Widgets and tests/support/i420_pattern.h's pattern.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QSemaphore>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <vector>

#include "player/video_display_interface.h"
#include "tests/support/i420_pattern.h"

namespace display_checks {

constexpr int kColorTolerance = 8;  // per channel, 0-255

// Hands `picture` to the display on a thread of its own, as the render thread
// does, and waits for that thread. The GUI thread keeps serving events
// meanwhile, so that a display that wrongly waits for it fails
// RenderThreadNeverWaitsForGuiThread instead of hanging here.
inline void DisplayOnWorker(VideoDisplayInterface& display, const std::vector<std::uint8_t>& picture) {
  QSemaphore done;
  std::thread worker([&] {
    display.DisplayFrame(picture.data());
    done.release();
  });
  while (!done.tryAcquire(1, 5)) QCoreApplication::processEvents();
  worker.join();
}

// Counts the paint events a widget gets, and the events of `shows` (a
// display's own event that shows a picture without a paint), if given.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget, QEvent::Type shows = QEvent::None) : shows_(shows) {
    widget->installEventFilter(this);
  }
  int paints() const { return paints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint || (shows_ != QEvent::None && event->type() == shows_)) ++paints_;
    return QObject::eventFilter(watched, event);
  }

 private:
  QEvent::Type shows_;
  int paints_ = 0;
};

inline bool IsBlack(QColor c) { return std::max({c.red(), c.green(), c.blue()}) <= 8; }

inline QString Describe(QColor c) {
  return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The pixels a quad covers: those whose centres lie inside it. A quad on
// whole pixels covers just those.
inline QRect Covered(const QRectF& quad) {
  const int left = static_cast<int>(std::ceil(quad.left() - 0.5));
  const int top = static_cast<int>(std::ceil(quad.top() - 0.5));
  const int right = static_cast<int>(std::ceil(quad.right() - 0.5));
  const int bottom = static_cast<int>(std::ceil(quad.bottom() - 0.5));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Empty when every pixel of `image` outside `except` is black; else the
// first one that is not.
inline QString CheckBlack(const QImage& image, QRect except = QRect()) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!except.contains(x, y) && !IsBlack(image.pixelColor(x, y)))
        return QStringLiteral("pixel (%1,%2) is %3, want black").arg(x).arg(y).arg(Describe(image.pixelColor(x, y)));
    }
  }
  return QString();
}

// Empty when `image` shows the colour bars (i420_pattern::MakeBars) in
// `where` on black; else what is wrong. One pixel of slack around `where`
// for the scaling's edges. The bars are read in the middle of each bar on
// the rows `eighths` eighths of the way down `where`: by default rows from
// near the top to the lower part of the bars (rows read at a wrong stride
// would shift one against another).
inline QString CheckBars(const QImage& image, QRect where, std::initializer_list<int> eighths = {1, 3, 5}) {
  const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
  const int bars = static_cast<int>(i420_pattern::Bars().size());
  for (const int eighth : eighths) {
    const int y = where.top() + where.height() * eighth / 8;
    for (int k = 0; k < bars; ++k) {
      const int x = where.left() + (2 * k + 1) * where.width() / (2 * bars);
      const QColor want = i420_pattern::Bars()[static_cast<std::size_t>(k)];
      if (i420_pattern::ColorDistance(at(x, y), want) > kColorTolerance)
        return QStringLiteral("bar %1 at (%2,%3) is %4, want %5")
            .arg(k)
            .arg(x)
            .arg(y)
            .arg(Describe(at(x, y)), Describe(want));
    }
  }
  const int strip_y = where.top() + where.height() * 7 / 8;
  if (i420_pattern::ColorDistance(at(where.center().x(), strip_y), i420_pattern::Strip()) > kColorTolerance)
    return QStringLiteral("grey strip at y %1 is %2").arg(strip_y).arg(Describe(at(where.center().x(), strip_y)));
  // The picture reaches its rectangle's edges: the pixels just inside are lit.
  const int cy = where.top() + where.height() * 3 / 8;
  for (const QPoint& p : {QPoint(where.left() + 1, cy), QPoint(where.right() - 1, cy),
                          QPoint(where.center().x(), where.top() + 1), QPoint(where.center().x(), where.bottom() - 1)}) {
    if (IsBlack(at(p.x(), p.y()))) return QStringLiteral("picture edge at (%1,%2) is black").arg(p.x()).arg(p.y());
  }
  return CheckBlack(image, where.adjusted(-1, -1, 1, 1));
}

inline int CountPixels(const QImage& image, QRect area, bool (*test)(QColor)) {
  int count = 0;
  area &= image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) count += test(image.pixelColor(x, y)) ? 1 : 0;
  return count;
}

inline void ShowAt(QWidget& widget, int width, int height) {
  widget.resize(width, height);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
}

}  // namespace display_checks
