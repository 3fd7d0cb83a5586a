#include "player/maclinux/glcanvas.h"

#include <QDebug>
#include <QFontMetrics>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "player/pixel_formats.h"

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace {

// Pictures larger than this on either side are not shown: the size comes from
// the movie file, and the canvas allocates two buffers of it.
constexpr int kMaxPictureSide = 16384;  // pixels

// Attribute locations bound before linking.
constexpr int kPositionAttribute = 0;
constexpr int kTexcoordAttribute = 1;

const char kVertexShader[] = R"(
ATTRIBUTE vec2 position;
ATTRIBUTE vec2 texcoord;
VARYING_OUT vec2 v_texcoord;
void main() {
  v_texcoord = texcoord;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// BT.601, limited range (Y 16-235, Cb and Cr 16-240), as the decoder module
// and the other display convert.
const char kFragmentShader[] = R"(
VARYING_IN vec2 v_texcoord;
uniform sampler2D y_texture;
uniform sampler2D u_texture;
uniform sampler2D v_texture;
uniform vec2 chroma_scale;
void main() {
  float y = 1.1643836 * (TEXTURE(y_texture, v_texcoord).r - 0.0627451);
  vec2 c = v_texcoord * chroma_scale;
  float u = TEXTURE(u_texture, c).r - 0.5019608;
  float v = TEXTURE(v_texture, c).r - 0.5019608;
  vec3 rgb = vec3(y + 1.5960268 * v, y - 0.3917623 * u - 0.8129676 * v, y + 2.0172321 * u);
  FRAG_COLOR = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

// The shading-language dialect of `context`: GLSL ES 1.00, GLSL 1.50 for a
// core profile, else GLSL 1.10.
QByteArray ShaderPrefix(const QOpenGLContext& context, bool fragment) {
  QByteArray prefix;
  if (context.isOpenGLES()) {
    prefix = "#version 100\n";
    if (fragment) {
      prefix +=
          "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n";
    }
    prefix += "#define ATTRIBUTE attribute\n#define VARYING_OUT varying\n#define VARYING_IN varying\n"
              "#define TEXTURE texture2D\n#define FRAG_COLOR gl_FragColor\n";
  } else if (context.format().profile() == QSurfaceFormat::CoreProfile) {
    prefix = "#version 150\n#define ATTRIBUTE in\n#define VARYING_OUT out\n#define VARYING_IN in\n"
             "#define TEXTURE texture\n";
    if (fragment) prefix += "out vec4 frag_color;\n#define FRAG_COLOR frag_color\n";
  } else {
    prefix = "#version 110\n#define ATTRIBUTE attribute\n#define VARYING_OUT varying\n#define VARYING_IN varying\n"
             "#define TEXTURE texture2D\n#define FRAG_COLOR gl_FragColor\n";
  }
  return prefix;
}

}  // namespace

// ---------------------------------------------------------------------------
// YuvTexturePainter

YuvTexturePainter::YuvTexturePainter(int width, int height, int canvas_width, int canvas_height)
    : width_(width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide ? width : 0),
      height_(width_ > 0 ? height : 0) {
  if (width_ > 0) {
    frame_bytes_ = I420FrameBytes(width_, height_);
    back_.assign(frame_bytes_, 0);
    front_.assign(frame_bytes_, 0);
  }
  Resize(canvas_width, canvas_height);
}

void YuvTexturePainter::SetFrame(const unsigned char* picture) {
  if (picture == nullptr || width_ == 0) return;
  QMutexLocker lock(&mutex_);
  std::memcpy(back_.data(), picture, frame_bytes_);
  frame_pending_ = true;
  has_frame_ = true;
}

void YuvTexturePainter::Resize(int canvas_width, int canvas_height) {
  if (width_ == 0) {
    quad_ = QRectF();
    return;
  }
  // A zero side counts as 1, as for the projection.
  const double a = std::max(1, canvas_width);
  const double b = std::max(1, canvas_height);
  const double r = static_cast<double>(width_) / height_;
  if (a / b > r) {
    // Wider than the picture: bars left and right.
    quad_ = QRectF((a - b * r) * 0.5, 0, b * r, b);
  } else {
    // Taller: bars above and below.
    quad_ = QRectF(0, (b - a / r) * 0.5, a, a / r);
  }
  // Clip space: x from -1 (left) to 1, y from -1 (bottom) to 1. Texture
  // row 0 is the picture's top row, so t grows downwards.
  const auto x = [&](double px) { return static_cast<float>(px / a * 2.0 - 1.0); };
  const auto y = [&](double py) { return static_cast<float>(1.0 - py / b * 2.0); };
  const float left = x(quad_.left()), right = x(quad_.right());
  const float top = y(quad_.top()), bottom = y(quad_.bottom());
  const float corners[16] = {left, bottom, 0, 1, right, bottom, 1, 1, left, top, 0, 0, right, top, 1, 0};
  std::memcpy(vertices_, corners, sizeof vertices_);
  vertices_dirty_ = true;
}

void YuvTexturePainter::UploadFront(QOpenGLFunctions* gl, const PlaneTextureFormat& texture_format) {
  const int chroma_width = I420ChromaWidth(width_);
  const int chroma_height = I420ChromaHeight(height_);
  const std::size_t luma_bytes = static_cast<std::size_t>(width_) * height_;
  const std::size_t chroma_bytes = static_cast<std::size_t>(chroma_width) * chroma_height;
  const struct {
    const std::uint8_t* pixels;
    int width, height;
  } planes[3] = {{front_.data(), width_, height_},
                 {front_.data() + luma_bytes, chroma_width, chroma_height},
                 {front_.data() + luma_bytes + chroma_bytes, chroma_width, chroma_height}};

  // Rows of one byte per pixel are packed without padding: any width,
  // odd ones included, is read exactly.
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (texture_format.row_length) gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (int i = 0; i < 3; ++i) {
    gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
    if (!texture_defined_) {
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // Defined with the first picture, so the texture never holds
      // memory that no picture wrote.
      gl->glTexImage2D(GL_TEXTURE_2D, 0, texture_format.internal_format, planes[i].width, planes[i].height, 0,
                       texture_format.format, GL_UNSIGNED_BYTE, planes[i].pixels);
    } else {
      gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, planes[i].width, planes[i].height, texture_format.format,
                          GL_UNSIGNED_BYTE, planes[i].pixels);
    }
  }
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  texture_defined_ = true;
}

void YuvTexturePainter::Draw(QOpenGLFunctions* gl, const PlaneTextureFormat& texture_format, int position_location,
                             int texcoord_location, int chroma_scale_location) {
  if (width_ == 0) return;
  {
    QMutexLocker lock(&mutex_);
    if (!has_frame_) return;
    if (frame_pending_) {
      back_.swap(front_);
      frame_pending_ = false;
      front_valid_ = true;
      upload_needed_ = true;
    }
  }
  if (!front_valid_) return;

  if (textures_[0] == 0) {
    gl->glGenTextures(3, textures_);
    texture_defined_ = false;
    upload_needed_ = true;
  }
  if (vertex_buffer_ == 0) {
    gl->glGenBuffers(1, &vertex_buffer_);
    vertices_dirty_ = true;
  }
  if (upload_needed_) {
    UploadFront(gl, texture_format);
    upload_needed_ = false;
  }

  gl->glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  if (vertices_dirty_) {
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof vertices_, vertices_, GL_STATIC_DRAW);
    vertices_dirty_ = false;
  }
  const GLsizei stride = 4 * sizeof(float);
  gl->glEnableVertexAttribArray(static_cast<GLuint>(position_location));
  gl->glEnableVertexAttribArray(static_cast<GLuint>(texcoord_location));
  gl->glVertexAttribPointer(static_cast<GLuint>(position_location), 2, GL_FLOAT, GL_FALSE, stride, nullptr);
  gl->glVertexAttribPointer(static_cast<GLuint>(texcoord_location), 2, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(2 * sizeof(float)));
  // The chroma planes cover an even number of pixels: for an odd side their
  // last sample lies half outside the picture.
  gl->glUniform2f(chroma_scale_location,
                  static_cast<float>(width_) / static_cast<float>(2 * I420ChromaWidth(width_)),
                  static_cast<float>(height_) / static_cast<float>(2 * I420ChromaHeight(height_)));
  for (int i = 0; i < 3; ++i) {
    gl->glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    gl->glBindTexture(GL_TEXTURE_2D, textures_[i]);
  }
  gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl->glDisableVertexAttribArray(static_cast<GLuint>(position_location));
  gl->glDisableVertexAttribArray(static_cast<GLuint>(texcoord_location));
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl->glActiveTexture(GL_TEXTURE0);
}

void YuvTexturePainter::ReleaseGL(QOpenGLFunctions* gl) {
  if (textures_[0] != 0) gl->glDeleteTextures(3, textures_);
  if (vertex_buffer_ != 0) gl->glDeleteBuffers(1, &vertex_buffer_);
  std::fill(std::begin(textures_), std::end(textures_), 0u);
  vertex_buffer_ = 0;
  texture_defined_ = false;
  upload_needed_ = front_valid_;
}

// ---------------------------------------------------------------------------
// GLCanvas

GLCanvas::GLCanvas(QWidget* parent, Qt::WindowFlags flags) : QOpenGLWidget(parent, flags) {
  text_font_ = font();
  text_font_.setBold(true);
  text_height_ = QFontMetrics(text_font_).height();
  // Queued: the render thread never waits for the GUI thread, which may
  // itself be waiting for the render thread to stop.
  connect(
      this, &GLCanvas::UpdateGLSignal, this,
      [this] {
        update_pending_.store(false);
        update();
      },
      Qt::QueuedConnection);
  setWindowTitle(QStringLiteral("rendering_widget"));
}

GLCanvas::~GLCanvas() {
  // The context goes with the QOpenGLWidget base, after this object's own
  // part: it must not call back into it then.
  if (context() != nullptr) disconnect(context(), nullptr, this, nullptr);
  CleanupGL();
  QMutexLocker lock(&painter_mutex_);
  painter_.reset();
}

void GLCanvas::SetVideoSize(int width, int height) {
  auto painter = std::make_unique<YuvTexturePainter>(width, height, this->width(), this->height());
  if (painter_ != nullptr && context() != nullptr) {
    makeCurrent();
    painter_->ReleaseGL(context()->functions());
    doneCurrent();
  }
  {
    QMutexLocker lock(&painter_mutex_);
    painter_ = std::move(painter);
  }
  text_.clear();
  update();
}

void GLCanvas::SetText(const QString& text) {
  text_ = text;
  update();
}

void GLCanvas::DisplayFrame(const unsigned char* picture) {
  {
    QMutexLocker lock(&painter_mutex_);
    if (painter_ == nullptr) qFatal("ASSERT: \"painter_.get() != NULL\" in GLCanvas::DisplayFrame");
    painter_->SetFrame(picture);
  }
  if (!update_pending_.exchange(true)) emit UpdateGLSignal();
}

bool GLCanvas::GetPreferredPixelFormat(int* format) {
  {
    QMutexLocker lock(&painter_mutex_);
    if (painter_ == nullptr) qFatal("ASSERT: \"painter_.get() != NULL\" in GLCanvas::GetPreferredPixelFormat");
  }
  *format = kPixelFormatI420;
  return true;
}

QRectF GLCanvas::video_rect() const { return painter_ != nullptr ? painter_->quad() : QRectF(); }

void GLCanvas::initializeGL() {
  QOpenGLContext* gl_context = context();
  // A new context (the first, or one made after the canvas moved to another
  // window): the old one's objects are gone with it.
  connect(gl_context, &QOpenGLContext::aboutToBeDestroyed, this, &GLCanvas::CleanupGL, Qt::UniqueConnection);
  QOpenGLFunctions* gl = gl_context->functions();
  const QSurfaceFormat format = gl_context->format();
  const bool old_api = format.majorVersion() < 3;  // OpenGL ES 2, desktop OpenGL 2
  texture_format_.internal_format = old_api ? GL_LUMINANCE : GL_R8;
  texture_format_.format = old_api ? GL_LUMINANCE : GL_RED;
  texture_format_.row_length = !old_api || !gl_context->isOpenGLES();
  gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);

  program_ = std::make_unique<QOpenGLShaderProgram>();
  bool ok = program_->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                              ShaderPrefix(*gl_context, false) + kVertexShader) &&
            program_->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                              ShaderPrefix(*gl_context, true) + kFragmentShader);
  if (ok) {
    program_->bindAttributeLocation("position", kPositionAttribute);
    program_->bindAttributeLocation("texcoord", kTexcoordAttribute);
    ok = program_->link();
  }
  if (!ok) {
    // The pictures cannot be shown here; the canvas stays black.
    qDebug("Your video card or drivers have limited support for OpenGL. If possible, update them for improved "
           "performance.");
    program_.reset();
    return;
  }
  position_location_ = program_->attributeLocation("position");
  texcoord_location_ = program_->attributeLocation("texcoord");
  chroma_scale_location_ = program_->uniformLocation("chroma_scale");
  program_->bind();
  program_->setUniformValue("y_texture", 0);
  program_->setUniformValue("u_texture", 1);
  program_->setUniformValue("v_texture", 2);
  program_->release();
  // A core profile draws only with a vertex array object bound; elsewhere
  // one is used when the context has them.
  vertex_array_ = std::make_unique<QOpenGLVertexArrayObject>();
  if (!vertex_array_->create()) vertex_array_.reset();
}

void GLCanvas::resizeGL(int w, int h) {
  if (painter_ != nullptr) painter_->Resize(w, h);
}

void GLCanvas::paintGL() {
  QOpenGLFunctions* gl = context()->functions();
  const qreal ratio = devicePixelRatioF();
  gl->glViewport(0, 0, static_cast<int>(width() * ratio), static_cast<int>(height() * ratio));
  // A QPainter of the previous paint may have left these on.
  gl->glDisable(GL_SCISSOR_TEST);
  gl->glDisable(GL_BLEND);
  gl->glDisable(GL_DEPTH_TEST);
  gl->glDisable(GL_STENCIL_TEST);
  gl->glDisable(GL_CULL_FACE);
  gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl->glClear(GL_COLOR_BUFFER_BIT);

  YuvTexturePainter* painter = painter_.get();
  if (painter != nullptr && program_ != nullptr &&
      std::max(painter->width(), painter->height()) <= max_texture_size_) {
    program_->bind();
    if (vertex_array_ != nullptr) vertex_array_->bind();
    painter->Draw(gl, texture_format_, position_location_, texcoord_location_, chroma_scale_location_);
    if (vertex_array_ != nullptr) vertex_array_->release();
    program_->release();
  }

  if (!text_.isEmpty()) {
    QPainter text_painter(this);
    text_painter.setFont(text_font_);
    text_painter.setPen(Qt::white);
    text_painter.drawText(QPoint(kTextX, text_baseline()), text_);
  }
}

void GLCanvas::CleanupGL() {
  if (program_ == nullptr && vertex_array_ == nullptr && painter_ == nullptr) return;
  if (context() == nullptr) return;
  makeCurrent();
  if (painter_ != nullptr) painter_->ReleaseGL(context()->functions());
  vertex_array_.reset();
  program_.reset();
  doneCurrent();
}
