// The checks every video display must pass, whatever draws it: the test of a
// display class D derives from VideoDisplaySuiteFor<D>, says what sets D
// apart and how to read back what it shows, and adds the checks of its own
// as further slots. Qt Test runs the inherited slots first. Compile
// video_display_suite.cpp into the test; it needs Qt Widgets.
#pragma once

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QWidget>

#include <memory>

class VideoDisplayInterface;

// What sets one display apart from another in the shared checks.
struct DisplayTraits {
  // True where the display scales the picture to whole pixels (the width or
  // height it fits truncated, the slack split with the odd pixel after the
  // picture); false where it places the picture at fractions of a pixel.
  bool places_on_whole_pixels = false;
  // True where a text stays when the picture size changes.
  bool new_size_keeps_text = false;
  // The display's own event that shows a new picture without a paint, if
  // it has one.
  QEvent::Type show_event = QEvent::None;
};

class VideoDisplaySuite : public QObject {
  Q_OBJECT

 protected:
  explicit VideoDisplaySuite(DisplayTraits traits) : traits_(traits) {}

  // A new display, not yet shown.
  virtual std::unique_ptr<QWidget> MakeDisplay() = 0;
  // Where `display` puts the picture, in its own coordinates; empty when it
  // shows none.
  virtual QRectF VideoRect(QWidget& display) = 0;
  // What `display` shows now, at its size in pixels.
  virtual QImage Shown(QWidget& display) = 0;
  // How many pixels of `image` belong to a text shown over the picture: the
  // near-white ones where the display writes its text.
  virtual int TextPixels(const QImage& image) const = 0;

 private slots:
  void FitsIntoLargestCentredRectangle_data();
  void FitsIntoLargestCentredRectangle();
  void RepaintsLastPictureOnResizeAndExposeWhilePaused();
  void UnusableSizeBlanks_data();
  void UnusableSizeBlanks();
  void RenderThreadNeverWaitsForGuiThread();
  void PicturesWhileGuiPaintsAndResizes();

 private:
  // The display `widget` is (every display is both).
  static VideoDisplayInterface& Video(QWidget& widget);
  // A new display shown at `area`, set for pictures of `picture`.
  std::unique_ptr<QWidget> ShowNew(QSize area, QSize picture);
  // Where the picture is placed when it fits `exact` at fractions of a pixel
  // and `whole` on whole pixels.
  QRectF Expected(const QRectF& exact, const QRect& whole) const {
    return traits_.places_on_whole_pixels ? QRectF(whole) : exact;
  }

  const DisplayTraits traits_;
};

// The suite for the display class `Display` (a QWidget and a
// VideoDisplayInterface with a video_rect()).
template <typename Display>
class VideoDisplaySuiteFor : public VideoDisplaySuite {
 protected:
  using VideoDisplaySuite::VideoDisplaySuite;
  std::unique_ptr<QWidget> MakeDisplay() override { return std::make_unique<Display>(); }
  QRectF VideoRect(QWidget& display) override { return static_cast<Display&>(display).video_rect(); }
};
