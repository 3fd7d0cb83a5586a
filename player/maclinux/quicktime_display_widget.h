// The player's video display: a widget that shows the decoded pictures the
// render thread hands it, scaled to the largest rectangle of the picture's
// aspect that fits the widget and centred on black, with a line of text over
// the top-left corner ("Loading File..." and the like).
#pragma once

#include <QEvent>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/maclinux/plane_shrinker.h"
#include "player/video_display_interface.h"

class QPainter;
class XShmPresenter;
struct SwsContext;

class QuickTimeDisplayWidget : public QWidget, public VideoDisplayInterface {
 public:
  explicit QuickTimeDisplayWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~QuickTimeDisplayWidget() override;

  QuickTimeDisplayWidget(const QuickTimeDisplayWidget&) = delete;
  QuickTimeDisplayWidget& operator=(const QuickTimeDisplayWidget&) = delete;

  // VideoDisplayInterface.
  void SetVideoSize(int width, int height) override;               // GUI thread
  void SetText(const QString& text) override;                       // GUI thread
  void DisplayFrame(const unsigned char* picture) override;         // render thread
  bool GetPreferredPixelFormat(int* format) override;               // any thread

  // Where the picture is drawn, in widget coordinates (empty while there is
  // no picture size). GUI thread.
  QRect video_rect() const { return video_rect_; }

  // Largest rectangle of `aspect_ratio` (width / height) that fits a
  // width x height area, centred; the slack is split in integer halves.
  static QRect FitRect(double aspect_ratio, int width, int height);

  // The width a picture `picture_width` pixels wide is scaled to when it is
  // shown `target_width` pixels wide: the target's width, or a little more
  // when that is much cheaper to enlarge to (the extra columns, split
  // between both sides, are not shown).
  static int EnlargedWidth(int picture_width, int target_width);

  // The event the display posts to itself when the render thread has handed
  // over a picture: it shows the newest one.
  static QEvent::Type PresentEventType();

  // How many pictures have been taken for showing so far. GUI thread.
  std::uint64_t pictures_taken() const { return front_serial_; }

  // The text box over the picture: its size in pixels and the text's
  // baseline in it.
  static constexpr int kTextBoxWidth = 600;
  static constexpr int kTextBoxHeight = 40;
  static constexpr int kTextX = 10;
  static constexpr int kTextBaseline = 29;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  // Posts one present event to the GUI thread unless one is already pending.
  void RequestRepaint();
  // Puts the newest picture straight into the window through shared memory.
  // False when it cannot go that way now (a text over it, hidden or updates
  // off, nothing to show, not an X window of 32-bit pixels, no shared
  // memory): then it is painted. GUI thread.
  bool PresentDirectly();
  // Takes the newest picture from `back_` into `front_`, if there is one.
  // Returns the picture's size, or an empty size when nothing is to be shown.
  // GUI thread.
  QSize TakeNewestPicture();
  // Converts `front_` (picture_size) into 32-bit RGB pixels at `target`
  // size, writing no pixel outside them. False when the scaler cannot be set
  // up. GUI thread.
  bool ConvertFront(QSize picture_size, QSize target, std::uint8_t* bits, int bytes_per_line);
  // Scales `front_` into `scaled_` at `target` unless that is done already.
  // False when the scaler cannot be set up. GUI thread.
  bool ScaleFront(QSize picture_size, QSize target);
  // Converts `front_` straight into the pixels `painter` paints on, at
  // `video_rect_`, when they are an image this paint may cover there: 32-bit,
  // untransformed but for a whole-pixel offset, and the paint's clip holding
  // the whole rectangle. Saves the conversion's copy and its copy into the
  // back buffer. False when it did nothing. GUI thread.
  bool ConvertIntoDevice(QPainter& painter, QSize picture_size);
  // Converts `front_` to `converted_` at the size of `video_rect_` when that
  // is not done yet. GUI thread.
  void UpdateConvertedImage(QSize picture_size);
  void RenderTextImage();

  // Guards the fields below it up to `front_`. Held only for a copy into the
  // back buffer (render thread) or a swap of the buffers (GUI thread).
  QMutex frame_mutex_;
  int frame_width_ = 0;   // pixels; 0 while blank by size
  int frame_height_ = 0;  // pixels
  // No picture to show: the video area is black.
  bool blank_ = true;
  // The render thread's newest picture (I420, frame_width_ x frame_height_,
  // then a few bytes of padding).
  std::vector<std::uint8_t> back_;
  bool back_is_new_ = false;

  // GUI thread only from here on.
  // The picture being shown, swapped in from `back_` at paint time.
  std::vector<std::uint8_t> front_;
  bool front_valid_ = false;
  std::uint64_t front_serial_ = 0;  // counts pictures taken from `back_`
  // `front_` converted to RGB at the size of `video_rect_`, for paints that
  // cannot convert into the painted pixels directly (a part of the widget,
  // a scaled device).
  QImage converted_;
  std::uint64_t converted_serial_ = 0;
  // A picture shown at another size is first scaled in planar YUV 4:2:0 and
  // then converted to RGB at the shown size: together a fraction of what
  // swscale's scaling conversion to RGB costs, whose speed moreover depends
  // on the target width. `scaled_` holds `front_` scaled to `scaled_size_`,
  // each plane starting on a 64-byte boundary, with rows padded to it.
  std::vector<std::uint8_t> scaled_;
  QSize scaled_size_;
  std::uint64_t scaled_serial_ = 0;  // the `front_serial_` scaled
  std::uint8_t* scaled_planes_[3] = {nullptr, nullptr, nullptr};
  int scaled_strides_[3] = {0, 0, 0};  // bytes
  // Luma columns of `scaled_` left of the part shown (even); the planes may
  // be wider than `scaled_size_` (EnlargedWidth).
  int scaled_cut_left_ = 0;
  SwsContext* scale_context_ = nullptr;    // YUV 4:2:0 enlarged to the shown size
  PlaneShrinker luma_shrinker_;            // shrinking: the Y plane
  PlaneShrinker chroma_shrinker_;          // shrinking: the U and V planes
  double aspect_ratio_ = 1.0;  // picture width / height
  QRect video_rect_;

  // Puts pictures into this widget's own X window; null until the first
  // picture that can go that way.
  std::unique_ptr<XShmPresenter> presenter_;
  // No picture goes through `presenter_`: not an X display, or it failed.
  bool paint_only_ = true;

  QString text_;
  QImage text_image_;  // the text with its shadow, kTextBoxWidth x kTextBoxHeight

  // Set by the render thread when it posts a repaint, cleared by the GUI
  // thread when the repaint is scheduled: many pictures, one queued call.
  std::atomic<bool> repaint_pending_{false};
};
