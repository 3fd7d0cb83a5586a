#include "player/maclinux/quicktime_display_widget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <QPaintEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "player/maclinux/x_shm_presenter.h"
#include "player/maclinux/yuv_converter.h"
#include "player/pixel_formats.h"

namespace {

// Pictures larger than this on either side are not shown: the size comes from
// the movie file, and the display allocates two buffers of it.
constexpr int kMaxPictureSide = 16384;  // pixels

// Bytes after a picture in the display's buffers, for swscale's enlarger,
// whose vector code reads past the last row.
constexpr std::size_t kSourcePadding = 256;

// Blur of the text's shadow, as a radius in pixels at device pixel ratio 1.
constexpr int kShadowBlur = 4;

QFont TextFont() {
  QFont font(QStringLiteral("Helvetica"));
  font.setStyleHint(QFont::SansSerif);
  // 18 points of the original 72-dpi layout: 18 pixels, so the text keeps its
  // place in the 40-pixel text box whatever the screen's dpi.
  font.setPixelSize(18);
  return font;
}

// One pass of a horizontal and a vertical box blur of `radius` over an alpha
// map of w x h values; outside the map counts as transparent.
void BoxBlur(std::vector<int>& alpha, int w, int h, int radius) {
  std::vector<int> tmp(alpha.size());
  const int window = 2 * radius + 1;
  for (int y = 0; y < h; ++y) {
    const int* row = &alpha[static_cast<std::size_t>(y) * w];
    int* out = &tmp[static_cast<std::size_t>(y) * w];
    int sum = 0;
    for (int x = 0; x < std::min(radius, w); ++x) sum += row[x];
    for (int x = 0; x < w; ++x) {
      if (x + radius < w) sum += row[x + radius];
      if (x - radius - 1 >= 0) sum -= row[x - radius - 1];
      out[x] = sum / window;
    }
  }
  for (int x = 0; x < w; ++x) {
    int sum = 0;
    for (int y = 0; y < std::min(radius, h); ++y) sum += tmp[static_cast<std::size_t>(y) * w + x];
    for (int y = 0; y < h; ++y) {
      if (y + radius < h) sum += tmp[static_cast<std::size_t>(y + radius) * w + x];
      if (y - radius - 1 >= 0) sum -= tmp[static_cast<std::size_t>(y - radius - 1) * w + x];
      alpha[static_cast<std::size_t>(y) * w + x] = sum / window;
    }
  }
}

}  // namespace

QuickTimeDisplayWidget::QuickTimeDisplayWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
  // paintEvent covers every pixel, so the toolkit need not clear first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // On X the display has a window of its own, into which new pictures go
  // straight from shared memory (PresentDirectly). The toolkit still paints
  // it when it is exposed, resized or carries text.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    paint_only_ = false;
    // Only the display: a native window for each widget around it (and their
    // siblings, the control bars) would take the X server's reports of
    // their places, which come late, over the places the layout has given
    // them since.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
  }
  Layout();
}

QuickTimeDisplayWidget::~QuickTimeDisplayWidget() {
  sws_freeContext(scale_context_);
}

QEvent::Type QuickTimeDisplayWidget::PresentEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QRect QuickTimeDisplayWidget::FitRect(double aspect_ratio, int width, int height) {
  if (width <= 0 || height <= 0 || !(aspect_ratio > 0.0)) return QRect();
  int drawn_width = width;
  int drawn_height = height;
  int slack_x = 0;
  int slack_y = 0;
  if (aspect_ratio > static_cast<double>(width) / height) {
    drawn_height = static_cast<int>(width / aspect_ratio);
    slack_y = height - drawn_height;
  } else {
    drawn_width = static_cast<int>(height * aspect_ratio);
    slack_x = width - drawn_width;
  }
  return QRect(slack_x / 2, slack_y / 2, drawn_width, drawn_height);
}

void QuickTimeDisplayWidget::SetVideoSize(int width, int height) {
  const bool valid = width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
  {
    QMutexLocker lock(&frame_mutex_);
    back_is_new_ = false;
    blank_ = true;  // until the first picture of this size arrives
    if (valid) {
      frame_width_ = width;
      frame_height_ = height;
      // The scaler's vector code may read a little past the last row.
      const std::size_t bytes = I420FrameBytes(width, height) + kSourcePadding;
      back_.assign(bytes, 0);
      front_.assign(bytes, 0);
    } else {
      frame_width_ = 0;
      frame_height_ = 0;
      std::vector<std::uint8_t>().swap(back_);
      std::vector<std::uint8_t>().swap(front_);
    }
  }
  front_valid_ = false;
  converted_ = QImage();
  scaled_size_ = QSize();
  std::vector<std::uint8_t>().swap(scaled_);
  if (valid) aspect_ratio_ = static_cast<double>(width) / height;
  Layout();
  update();
}

void QuickTimeDisplayWidget::SetText(const QString& text) {
  text_ = text;
  RenderTextImage();
  update(0, 0, kTextBoxWidth, kTextBoxHeight);
}

void QuickTimeDisplayWidget::DisplayFrame(const unsigned char* picture) {
  if (picture == nullptr) return;
  {
    QMutexLocker lock(&frame_mutex_);
    if (back_.empty()) {
      blank_ = true;
    } else {
      std::memcpy(back_.data(), picture, I420FrameBytes(frame_width_, frame_height_));
      back_is_new_ = true;
      blank_ = false;
    }
  }
  RequestRepaint();
}

bool QuickTimeDisplayWidget::GetPreferredPixelFormat(int* format) {
  *format = kPixelFormatI420;
  return true;
}

void QuickTimeDisplayWidget::RequestRepaint() {
  if (repaint_pending_.exchange(true)) return;
  // Posted: the render thread never waits for the GUI thread, which may
  // itself be waiting for the render thread to stop.
  QCoreApplication::postEvent(this, new QEvent(PresentEventType()));
}

bool QuickTimeDisplayWidget::event(QEvent* event) {
  if (event->type() != PresentEventType()) return QWidget::event(event);
  repaint_pending_.store(false);
  if (!PresentDirectly()) update();
  return true;
}

bool QuickTimeDisplayWidget::PresentDirectly() {
  if (paint_only_ || !isVisible() || !updatesEnabled() || !text_image_.isNull() || video_rect_.isEmpty() ||
      devicePixelRatioF() != 1.0) {
    return false;
  }
  const auto window = static_cast<std::uint32_t>(winId());
  if (presenter_ == nullptr || presenter_->window() != window) {
    presenter_.reset();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    presenter_ = XShmPresenter::Create(x11 != nullptr ? x11->connection() : nullptr, window);
    if (presenter_ == nullptr) {
      paint_only_ = true;
      return false;
    }
  }
  const QSize picture_size = TakeNewestPicture();
  if (picture_size.isEmpty()) return false;  // painted black
  int bytes_per_line = 0;
  std::uint8_t* pixels = presenter_->NextImage(video_rect_.size(), &bytes_per_line);
  if (pixels == nullptr) {
    // No shared memory with this X server: painted from now on.
    presenter_.reset();
    paint_only_ = true;
    return false;
  }
  if (!ConvertFront(picture_size, video_rect_.size(), pixels, bytes_per_line)) return false;
  presenter_->Put(video_rect_.topLeft());
  return true;
}

void QuickTimeDisplayWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void QuickTimeDisplayWidget::Layout() {
  // frame_width_ is written only on this thread, so no lock for reading it.
  video_rect_ = frame_width_ > 0 ? FitRect(aspect_ratio_, width(), height()) : QRect();
}

QSize QuickTimeDisplayWidget::TakeNewestPicture() {
  int width = 0;
  int height = 0;
  {
    QMutexLocker lock(&frame_mutex_);
    if (blank_) {
      front_valid_ = false;
    } else if (back_is_new_) {
      back_.swap(front_);
      back_is_new_ = false;
      front_valid_ = true;
      ++front_serial_;
    }
    width = frame_width_;
    height = frame_height_;
  }
  if (!front_valid_ || width <= 0) return QSize();
  return QSize(width, height);
}

bool QuickTimeDisplayWidget::ConvertFront(QSize picture_size, QSize target, std::uint8_t* bits,
                                          int bytes_per_line) {
  if (target == picture_size) {
    const int width = picture_size.width();
    const int height = picture_size.height();
    const int chroma_width = I420ChromaWidth(width);
    const std::size_t luma_bytes = static_cast<std::size_t>(width) * height;
    const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width) * I420ChromaHeight(height);
    const std::uint8_t* const planes[3] = {front_.data(), front_.data() + luma_bytes,
                                           front_.data() + luma_bytes + chroma_bytes};
    const int strides[3] = {width, chroma_width, chroma_width};
    ConvertI420ToRgb32(planes, strides, width, height, bits, bytes_per_line);
    return true;
  }
  if (!ScaleFront(picture_size, target)) return false;
  // The part shown: the scaled picture but for the columns cut at its sides.
  const std::uint8_t* const shown[3] = {scaled_planes_[0] + scaled_cut_left_, scaled_planes_[1] + scaled_cut_left_ / 2,
                                        scaled_planes_[2] + scaled_cut_left_ / 2};
  ConvertI420ToRgb32(shown, scaled_strides_, target.width(), target.height(), bits, bytes_per_line);
  return true;
}

int QuickTimeDisplayWidget::EnlargedWidth(int picture_width, int target_width) {
  // swscale's fast bilinear enlarger has a fast path (generated vector
  // code) only for sources that are a multiple of 16 wide scaled to a
  // multiple of 32; elsewhere it takes about 1.7 times as long. A target a
  // little short of such a width is enlarged to it and the few extra columns
  // are cut: at most 1/256 of the width, so the picture loses no more than
  // a pixel or so at each side.
  if (picture_width % 16 != 0 || target_width < picture_width) return target_width;
  const int padded = (target_width + 31) / 32 * 32;
  return (padded - target_width) * 256 <= target_width ? padded : target_width;
}

bool QuickTimeDisplayWidget::ScaleFront(QSize picture_size, QSize target) {
  if (scaled_size_ == target && scaled_serial_ == front_serial_ && !scaled_.empty()) return true;
  const int width = picture_size.width();
  const int height = picture_size.height();
  // Enlarging, swscale's fast bilinear scaler costs little and looks the
  // same as a finer one. Shrinking with it aliases; the display's own
  // shrinker, whose filter widens with the reduction, does not, at well
  // under half the cost of swscale's bilinear scaler.
  const bool enlarging = target.width() >= width && target.height() >= height;
  // Scaled to this width, of which target.width() columns are shown.
  const int scaled_width = enlarging ? EnlargedWidth(width, target.width()) : target.width();
  if (enlarging) {
    scale_context_ = sws_getCachedContext(scale_context_, width, height, AV_PIX_FMT_YUV420P, scaled_width,
                                          target.height(), AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr,
                                          nullptr);
    if (scale_context_ == nullptr) {
      scaled_size_ = QSize();
      return false;
    }
  }
  constexpr std::size_t kAlign = 64;  // bytes; the widest vector loads and stores
  const auto align = [](std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; };
  if (scaled_size_ != target || scaled_.empty()) {
    const std::size_t luma_stride = align(static_cast<std::size_t>(scaled_width));
    const std::size_t chroma_stride = align(static_cast<std::size_t>(I420ChromaWidth(scaled_width)));
    const std::size_t luma_bytes = luma_stride * static_cast<std::size_t>(target.height());
    const std::size_t chroma_bytes = chroma_stride * static_cast<std::size_t>(I420ChromaHeight(target.height()));
    scaled_.assign(luma_bytes + 2 * chroma_bytes + kAlign, 0);
    auto* base = reinterpret_cast<std::uint8_t*>(align(reinterpret_cast<std::uintptr_t>(scaled_.data())));
    scaled_planes_[0] = base;
    scaled_planes_[1] = base + luma_bytes;
    scaled_planes_[2] = base + luma_bytes + chroma_bytes;
    scaled_strides_[0] = static_cast<int>(luma_stride);
    scaled_strides_[1] = static_cast<int>(chroma_stride);
    scaled_strides_[2] = static_cast<int>(chroma_stride);
    scaled_size_ = target;
    // About half the cut at each side: the left part even, so that the
    // chroma columns start with the luma ones.
    scaled_cut_left_ = (scaled_width - target.width()) / 4 * 2;
  }
  const int chroma_width = I420ChromaWidth(width);
  const std::size_t luma_bytes = static_cast<std::size_t>(width) * height;
  const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width) * I420ChromaHeight(height);
  const std::uint8_t* const source[4] = {front_.data(), front_.data() + luma_bytes,
                                         front_.data() + luma_bytes + chroma_bytes, nullptr};
  const int source_stride[4] = {width, chroma_width, chroma_width, 0};
  std::uint8_t* const destination[4] = {scaled_planes_[0], scaled_planes_[1], scaled_planes_[2], nullptr};
  const int destination_stride[4] = {scaled_strides_[0], scaled_strides_[1], scaled_strides_[2], 0};
  if (enlarging) {
    sws_scale(scale_context_, source, source_stride, 0, height, destination, destination_stride);
  } else {
    luma_shrinker_.Prepare(width, height, target.width(), target.height());
    luma_shrinker_.Scale(source[0], source_stride[0], destination[0], destination_stride[0]);
    chroma_shrinker_.Prepare(chroma_width, I420ChromaHeight(height), I420ChromaWidth(target.width()),
                             I420ChromaHeight(target.height()));
    for (int plane = 1; plane <= 2; ++plane) {
      chroma_shrinker_.Scale(source[plane], source_stride[plane], destination[plane], destination_stride[plane]);
    }
  }
  scaled_serial_ = front_serial_;
  return true;
}

bool QuickTimeDisplayWidget::ConvertIntoDevice(QPainter& painter, QSize picture_size) {
  if (video_rect_.isEmpty() || devicePixelRatioF() != 1.0) return false;
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return false;
  auto* image = static_cast<QImage*>(device);
  // The converter writes what these hold: 0xffRRGGBB words.
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied) {
    return false;
  }
  if (image->devicePixelRatio() != 1.0) return false;
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate) return false;
  const qreal dx = transform.dx();
  const qreal dy = transform.dy();
  if (dx != std::floor(dx) || dy != std::floor(dy)) return false;
  const QRect target = video_rect_.translated(static_cast<int>(dx), static_cast<int>(dy));
  if (!image->rect().contains(target)) return false;
  // Only pixels this paint owns: what lies outside its clip belongs to other
  // widgets or keeps what was painted before.
  const QRegion clip = engine->systemClip();
  if (clip.isEmpty() || (clip & target) != QRegion(target)) return false;
  // The painter already holds the image, so bits() does not detach it.
  std::uint8_t* bits = image->bits() + static_cast<std::size_t>(target.top()) * image->bytesPerLine() +
                       static_cast<std::size_t>(target.left()) * 4;
  return ConvertFront(picture_size, target.size(), bits, static_cast<int>(image->bytesPerLine()));
}

void QuickTimeDisplayWidget::UpdateConvertedImage(QSize picture_size) {
  const qreal ratio = devicePixelRatioF();
  const QSize target(static_cast<int>(std::lround(video_rect_.width() * ratio)),
                     static_cast<int>(std::lround(video_rect_.height() * ratio)));
  if (picture_size.isEmpty() || target.isEmpty()) {
    converted_ = QImage();
    return;
  }
  if (!converted_.isNull() && converted_serial_ == front_serial_ && converted_.size() == target) {
    return;  // this picture at this size is converted already
  }
  if (converted_.size() != target) {
    converted_ = QImage(target, QImage::Format_RGB32);
  }
  converted_.setDevicePixelRatio(ratio);
  if (!ConvertFront(picture_size, target, converted_.bits(), static_cast<int>(converted_.bytesPerLine()))) {
    converted_ = QImage();
    return;
  }
  converted_serial_ = front_serial_;
}

void QuickTimeDisplayWidget::paintEvent(QPaintEvent* /*event*/) {
  // What this paint draws goes to the X server by the toolkit's connection,
  // pictures by the presenter's: each must land over what went before it.
  if (presenter_ != nullptr) presenter_->BeforeToolkitDraws();
  const QSize picture_size = TakeNewestPicture();
  QPainter painter(this);
  const QRect all = rect();
  bool shown = false;
  if (!picture_size.isEmpty() && !video_rect_.isEmpty()) {
    // A paint of the whole picture converts straight into the painted
    // pixels; the cached copy serves partial repaints of the same picture.
    shown = (converted_serial_ != front_serial_ || converted_.isNull()) && ConvertIntoDevice(painter, picture_size);
    if (!shown) {
      UpdateConvertedImage(picture_size);
      if (!converted_.isNull()) {
        painter.drawImage(video_rect_.topLeft(), converted_);
        shown = true;
      }
    }
  } else {
    converted_ = QImage();
  }
  if (!shown) {
    painter.fillRect(all, Qt::black);
  } else {
    // Black bars around the picture; the picture covers the rest.
    const QRect& r = video_rect_;
    painter.fillRect(QRect(0, 0, all.width(), r.top()), Qt::black);
    painter.fillRect(QRect(0, r.bottom() + 1, all.width(), all.height() - r.bottom() - 1), Qt::black);
    painter.fillRect(QRect(0, r.top(), r.left(), r.height()), Qt::black);
    painter.fillRect(QRect(r.right() + 1, r.top(), all.width() - r.right() - 1, r.height()), Qt::black);
  }
  if (!text_image_.isNull()) painter.drawImage(QPoint(0, 0), text_image_);
}

void QuickTimeDisplayWidget::RenderTextImage() {
  if (text_.isEmpty()) {
    text_image_ = QImage();
    return;
  }
  const qreal ratio = devicePixelRatioF();
  const int w = static_cast<int>(std::ceil(kTextBoxWidth * ratio));
  const int h = static_cast<int>(std::ceil(kTextBoxHeight * ratio));

  // The glyphs in white; what falls outside the box is cut off.
  QImage glyphs(w, h, QImage::Format_ARGB32_Premultiplied);
  glyphs.setDevicePixelRatio(ratio);
  glyphs.fill(Qt::transparent);
  {
    QPainter painter(&glyphs);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(TextFont());
    painter.setPen(Qt::white);
    painter.drawText(QPointF(kTextX, kTextBaseline), text_);
  }

  // Their shadow: the glyphs' coverage blurred, in black, without offset.
  // Three box blurs of half the blur's radius come close to a Gaussian.
  std::vector<int> alpha(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(glyphs.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[static_cast<std::size_t>(y) * w + x] = qAlpha(row[x]);
  }
  const int radius = std::max(1, static_cast<int>(std::lround(kShadowBlur * ratio / 2.0)));
  for (int pass = 0; pass < 3; ++pass) BoxBlur(alpha, w, h, radius);
  QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
  shadow.setDevicePixelRatio(ratio);
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = qRgba(0, 0, 0, alpha[static_cast<std::size_t>(y) * w + x]);
  }
  {
    QPainter painter(&shadow);
    painter.drawImage(QPoint(0, 0), glyphs);
  }
  text_image_ = shadow;
}
