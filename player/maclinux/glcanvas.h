// The OpenGL video display: the render thread hands it decoded I420 pictures,
// which go up to the graphics card as three single-channel textures (Y, U, V)
// and are drawn as one quad, fitted to the canvas with the picture's aspect
// and centred on black; a shader turns them into RGB. The text over the
// picture is drawn at the top-left corner.
#pragma once

#include <QFont>
#include <QMutex>
#include <QOpenGLWidget>
#include <QRectF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/video_display_interface.h"

class QOpenGLFunctions;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

// How the single-channel textures are given to this context: GL_R8 / GL_RED
// where the context has them, GL_LUMINANCE on OpenGL ES 2 and desktop
// OpenGL before 3.0.
struct PlaneTextureFormat {
  int internal_format = 0;
  unsigned format = 0;
  bool row_length = false;  // GL_UNPACK_ROW_LENGTH exists
};

// The picture of one size: the render thread's copy of the newest picture,
// the copy being shown, and the GL objects it is drawn with (made lazily on
// the GUI thread with the canvas's context current).
class YuvTexturePainter {
 public:
  // A width x height picture shown in a canvas_width x canvas_height canvas.
  // A size of 0 (or one the display refuses) makes a painter that shows
  // nothing and ignores pictures.
  YuvTexturePainter(int width, int height, int canvas_width, int canvas_height);
  // ReleaseGL must have run (with the context current) when GL objects were
  // made.
  ~YuvTexturePainter() = default;

  YuvTexturePainter(const YuvTexturePainter&) = delete;
  YuvTexturePainter& operator=(const YuvTexturePainter&) = delete;

  bool has_size() const { return width_ > 0; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Render thread: copies one I420 picture of this painter's size. No GL call.
  void SetFrame(const unsigned char* picture);
  // GUI thread: refits the quad to a canvas of this size (pixels).
  void Resize(int canvas_width, int canvas_height);
  // GUI thread, context current, `program` bound: uploads the newest picture
  // when there is one and draws the quad. Draws nothing before the first
  // picture, so the canvas stays black.
  void Draw(QOpenGLFunctions* gl, const PlaneTextureFormat& texture_format, int position_location,
            int texcoord_location, int chroma_scale_location);
  // GUI thread, context current: deletes the GL objects. The picture being
  // shown is kept, and uploaded again should a new context draw it.
  void ReleaseGL(QOpenGLFunctions* gl);

  // Where the picture is drawn, in canvas pixels from the top-left corner.
  QRectF quad() const { return quad_; }

 private:
  void UploadFront(QOpenGLFunctions* gl, const PlaneTextureFormat& texture_format);

  const int width_;   // pixels; 0 for a painter without a picture size
  const int height_;  // pixels
  std::size_t frame_bytes_ = 0;

  // Guards the fields up to has_frame_: held for the render thread's copy
  // and for the GUI thread's swap of the two buffers, nothing longer.
  QMutex mutex_;
  std::vector<std::uint8_t> back_;  // the render thread's newest picture
  bool frame_pending_ = false;      // back_ holds a picture not yet shown
  bool has_frame_ = false;          // a picture was given since construction

  // GUI thread only from here on.
  std::vector<std::uint8_t> front_;  // the picture being shown
  bool front_valid_ = false;
  bool upload_needed_ = false;  // front_ is not in the textures yet
  QRectF quad_;                 // canvas pixels, origin top left
  float vertices_[16] = {};     // x, y (clip space), s, t per corner
  bool vertices_dirty_ = true;
  unsigned textures_[3] = {0, 0, 0};  // Y, U, V
  bool texture_defined_ = false;      // the textures' images were given once
  unsigned vertex_buffer_ = 0;
};

class GLCanvas : public QOpenGLWidget, public VideoDisplayInterface {
  Q_OBJECT

 public:
  explicit GLCanvas(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~GLCanvas() override;

  GLCanvas(const GLCanvas&) = delete;
  GLCanvas& operator=(const GLCanvas&) = delete;

  // VideoDisplayInterface.
  void SetVideoSize(int width, int height) override;        // GUI thread
  void SetText(const QString& text) override;                // GUI thread
  void DisplayFrame(const unsigned char* picture) override;  // render thread
  bool GetPreferredPixelFormat(int* format) override;        // render thread

  // Where the picture is drawn, in canvas pixels (empty while there is no
  // picture size). GUI thread.
  QRectF video_rect() const;

  // The text's place: x of its start and the baseline's distance from the
  // top, in pixels.
  static constexpr int kTextX = 12;
  int text_baseline() const { return text_height_ + 3; }

 signals:
  // Emitted on the render thread after a picture was handed over; connected
  // queued to a repaint on the GUI thread.
  void UpdateGLSignal();

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;

 private:
  // Deletes every GL object of the canvas and its painter; the context is
  // made current for it. GUI thread.
  void CleanupGL();

  // Guards painter_ against being replaced while the render thread copies a
  // picture into it. The GUI thread alone replaces it, so reading it there
  // needs no lock.
  QMutex painter_mutex_;
  std::unique_ptr<YuvTexturePainter> painter_;

  QString text_;
  QFont text_font_;
  int text_height_ = 0;  // pixels

  // Set by the render thread when it asks for a repaint, cleared on the GUI
  // thread when the repaint is scheduled: many pictures, one queued update.
  std::atomic<bool> update_pending_{false};

  // GL state, GUI thread with the context current.
  std::unique_ptr<QOpenGLShaderProgram> program_;
  std::unique_ptr<QOpenGLVertexArrayObject> vertex_array_;
  PlaneTextureFormat texture_format_;
  int max_texture_size_ = 0;  // pixels
  int position_location_ = -1;
  int texcoord_location_ = -1;
  int chroma_scale_location_ = -1;
};
