#include "tests/support/video_display_suite.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "player/pixel_formats.h"
#include "player/video_display_interface.h"
#include "tests/support/display_checks.h"
#include "tests/support/i420_pattern.h"

using namespace display_checks;

VideoDisplayInterface& VideoDisplaySuite::Video(QWidget& widget) {
  return *dynamic_cast<VideoDisplayInterface*>(&widget);
}

std::unique_ptr<QWidget> VideoDisplaySuite::ShowNew(QSize area, QSize picture) {
  std::unique_ptr<QWidget> widget = MakeDisplay();
  ShowAt(*widget, area.width(), area.height());
  Video(*widget).SetVideoSize(picture.width(), picture.height());
  return widget;
}

void VideoDisplaySuite::FitsIntoLargestCentredRectangle_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QSize>("area");
  QTest::addColumn<QRectF>("exact");  // placed at fractions of a pixel
  QTest::addColumn<QRect>("whole");   // placed on whole pixels
  QTest::newRow("same aspect, doubled")
      << QSize(320, 240) << QSize(640, 480) << QRectF(0, 0, 640, 480) << QRect(0, 0, 640, 480);
  // 400 * 4 / 3 = 533.3, half the slack on each side; on whole pixels the
  // width is truncated, the slack of 267 split 133 / 134.
  QTest::newRow("wider area: pillarbox")
      << QSize(320, 240) << QSize(800, 400) << QRectF(400.0 / 3.0, 0, 1600.0 / 3.0, 400) << QRect(133, 0, 533, 400);
  QTest::newRow("taller area: letterbox")
      << QSize(320, 240) << QSize(300, 500) << QRectF(0, 137.5, 300, 225) << QRect(0, 137, 300, 225);
  QTest::newRow("16:9 in a square")
      << QSize(320, 180) << QSize(400, 400) << QRectF(0, 87.5, 400, 225) << QRect(0, 87, 400, 225);
  // Odd sizes: chroma planes of 81 x 61; the picture is scaled down.
  QTest::newRow("odd picture size") << QSize(161, 121) << QSize(120, 200)
                                    << QRectF(0, (200 - 120.0 * 121 / 161) / 2, 120, 120.0 * 121 / 161)
                                    << QRect(0, 55, 120, 90);
}

void VideoDisplaySuite::FitsIntoLargestCentredRectangle() {
  QFETCH(QSize, picture);
  QFETCH(QSize, area);
  QFETCH(QRectF, exact);
  QFETCH(QRect, whole);
  const std::unique_ptr<QWidget> widget = ShowNew(area, picture);
  VideoDisplayInterface& display = Video(*widget);
  DisplayOnWorker(display, i420_pattern::MakeBars(picture.width(), picture.height()));

  const QRectF expected = Expected(exact, whole);
  const QRectF quad = VideoRect(*widget);
  for (const auto& [got, want] : {std::pair{quad.left(), expected.left()}, {quad.top(), expected.top()},
                                  {quad.width(), expected.width()}, {quad.height(), expected.height()}}) {
    QVERIFY2(std::abs(got - want) < 1e-6, qPrintable(QStringLiteral("quad %1,%2 %3x%4")
                                                         .arg(quad.left())
                                                         .arg(quad.top())
                                                         .arg(quad.width())
                                                         .arg(quad.height())));
  }
  const QImage image = Shown(*widget);
  QCOMPARE(image.size(), area);
  const QString fault = CheckBars(image, Covered(expected));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void VideoDisplaySuite::RepaintsLastPictureOnResizeAndExposeWhilePaused() {
  const std::unique_ptr<QWidget> widget = ShowNew(QSize(400, 300), QSize(320, 240));
  VideoDisplayInterface& display = Video(*widget);
  DisplayOnWorker(display, i420_pattern::MakeBars(320, 240));
  QString fault = CheckBars(Shown(*widget), QRect(0, 0, 400, 300));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  // No new picture from here on: the display draws the one it has, fitted to
  // the new size.
  const QRect pillarbox = Covered(Expected(QRectF(400.0 / 3.0, 0, 1600.0 / 3.0, 400), QRect(133, 0, 533, 400)));
  widget->resize(800, 400);
  QCoreApplication::processEvents();
  fault = CheckBars(Shown(*widget), pillarbox);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));

  widget->hide();
  QCoreApplication::processEvents();
  widget->show();
  QVERIFY(QTest::qWaitForWindowExposed(widget.get(), 30000));
  fault = CheckBars(Shown(*widget), pillarbox);
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void VideoDisplaySuite::UnusableSizeBlanks_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("0 x 0") << QSize(0, 0);
  QTest::newRow("no width") << QSize(0, 240);
  QTest::newRow("no height") << QSize(320, 0);
  QTest::newRow("negative") << QSize(-320, 240);
  QTest::newRow("larger than any picture") << QSize(40000, 40000);
}

void VideoDisplaySuite::UnusableSizeBlanks() {
  QFETCH(QSize, size);
  const std::unique_ptr<QWidget> widget = ShowNew(QSize(400, 300), QSize(320, 240));
  VideoDisplayInterface& display = Video(*widget);
  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);
  // Before the first picture of a size: black, not whatever the display's
  // picture memory holds.
  QString fault = CheckBlack(Shown(*widget));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  DisplayOnWorker(display, bars);
  QVERIFY(CheckBars(Shown(*widget), QRect(0, 0, 400, 300)).isEmpty());

  display.SetVideoSize(size.width(), size.height());
  QVERIFY(VideoRect(*widget).isEmpty());
  fault = CheckBlack(Shown(*widget));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  // A picture arriving now is not read (the sanitizer would see it) nor shown.
  DisplayOnWorker(display, bars);
  fault = CheckBlack(Shown(*widget));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  int format = 0;
  QVERIFY(display.GetPreferredPixelFormat(&format));
  QCOMPARE(format, kPixelFormatI420);

  // The text shows over the blank display ("Loading File..." after a reset).
  display.SetText(QStringLiteral("Loading File..."));
  QVERIFY(TextPixels(Shown(*widget)) > 40);
  if (traits_.new_size_keeps_text) display.SetText(QString());

  // A new size shows black until its first picture, not the old one.
  display.SetVideoSize(320, 240);
  fault = CheckBlack(Shown(*widget));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
  DisplayOnWorker(display, bars);
  fault = CheckBars(Shown(*widget), QRect(0, 0, 400, 300));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void VideoDisplaySuite::RenderThreadNeverWaitsForGuiThread() {
  const std::unique_ptr<QWidget> widget = ShowNew(QSize(320, 240), QSize(320, 240));
  VideoDisplayInterface& display = Video(*widget);
  constexpr int kPictures = 100;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 0; i < kPictures - 1; ++i)
    pictures.push_back(i420_pattern::MakeUniform(320, 240, QColor(i, 255 - i, i)));
  pictures.push_back(i420_pattern::MakeBars(320, 240));
  // Nothing left to paint: from here on only the display's own repaint
  // request makes it paint again.
  widget->repaint();
  QCoreApplication::processEvents();
  const PaintCounter counter(widget.get(), traits_.show_event);

  // The GUI thread blocks on a semaphore, processing no events, while the
  // worker hands over every picture. A display that waited for the GUI
  // thread would hold the worker until the timeout.
  QSemaphore worker_done;
  int format = 0;
  bool answered = false;
  std::thread worker([&] {
    for (const auto& picture : pictures) display.DisplayFrame(picture.data());
    answered = display.GetPreferredPixelFormat(&format);
    worker_done.release();
  });
  const bool finished_while_gui_blocked = worker_done.tryAcquire(1, 20000);
  while (!finished_while_gui_blocked && !worker_done.tryAcquire(1, 10)) QCoreApplication::processEvents();
  worker.join();
  QVERIFY2(finished_while_gui_blocked, "DisplayFrame waited for the GUI thread");
  QVERIFY(answered);
  QCOMPARE(format, kPixelFormatI420);

  // It asked to be shown, with nobody asking, and shows the newest picture.
  QTRY_VERIFY(counter.paints() > 0);
  const QString fault = CheckBars(Shown(*widget), QRect(0, 0, 320, 240));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void VideoDisplaySuite::PicturesWhileGuiPaintsAndResizes() {
  const std::unique_ptr<QWidget> widget = ShowNew(QSize(320, 240), QSize(320, 240));
  VideoDisplayInterface& display = Video(*widget);
  const std::vector<std::uint8_t> red = i420_pattern::MakeUniform(320, 240, QColor(255, 0, 0));
  const std::vector<std::uint8_t> blue = i420_pattern::MakeUniform(320, 240, QColor(0, 0, 255));
  const std::vector<std::uint8_t> bars = i420_pattern::MakeBars(320, 240);

  // The GUI thread paints and resizes as fast as it can while the worker
  // hands over pictures: every paint swaps buffers with the worker's copies.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) display.DisplayFrame((i % 2 ? red : blue).data());
    display.DisplayFrame(bars.data());
    done.store(true);
  });
  int paints = 0;
  while (!done.load()) {
    widget->resize(320 + (paints % 3) * 40, 240 + (paints % 4) * 30);
    widget->repaint();
    QCoreApplication::processEvents();
    ++paints;
  }
  worker.join();
  widget->resize(320, 240);
  QCoreApplication::processEvents();
  const QString fault = CheckBars(Shown(*widget), QRect(0, 0, 320, 240));
  QVERIFY2(fault.isEmpty(), qPrintable(fault));
}
