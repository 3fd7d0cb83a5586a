// The checks every video display must pass, whatever draws it: a test of one
// display derives from VideoDisplaySuite, says how to make that display and
// read back what it shows, and adds the checks of its own as further slots.
// Qt Test runs the inherited slots first. Compile video_display_suite.cpp
// into the test; it needs Qt Widgets.
#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QWidget>

#include <memory>

class VideoDisplayInterface;

class VideoDisplaySuite : public QObject {
  Q_OBJECT

 protected:
  // A new display, not yet shown.
  virtual std::unique_ptr<QWidget> MakeDisplay() = 0;
  // What `display` shows now, at its size in pixels.
  virtual QImage Shown(QWidget& display) = 0;
  // Where `display` puts the picture, in its own coordinates; empty when it
  // shows none.
  virtual QRectF VideoRect(QWidget& display) = 0;
  // True where the display scales the picture to whole pixels (the width or
  // height it fits truncated, the slack split with the odd pixel after the
  // picture); false where it places the picture at fractions of a pixel.
  virtual bool PlacesOnWholePixels() const = 0;
  // How many pixels of `image` belong to a text shown over the picture: the
  // near-white ones where the display writes its text.
  virtual int TextPixels(const QImage& image) const = 0;
  // True where a text stays when the picture size changes.
  virtual bool NewSizeKeepsText() const = 0;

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
  // Where the picture is placed when it fits `exact` at fractions of a pixel
  // and `whole` on whole pixels.
  QRectF Expected(const QRectF& exact, const QRect& whole) const {
    return PlacesOnWholePixels() ? QRectF(whole) : exact;
  }
};
