/*
 * Shows the newest slot of the preview ring and keeps the widget's size hint in step with it. The
 * owner polls TakePicture and schedules a paint when it says yes; paintGL then calls Upload, which
 * copies the slot under VideoIOCrit, and draws the result. Upload alone moves seen_, current_,
 * width_ and height_, so these describe the picture last copied. initializeGL chooses the path: if
 * the shaders fail to build, program_ stays null, and both Upload and paintGL switch to the QImage
 * in fallback_.
 */
#include "app/gui/picture_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/windows/preview_output.h"

namespace {

uint8_t Clamp(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Packed Y0 Cb Y1 Cr (the ring's order) to RGB32 with the BT.601 matrix.
QImage PackedToImage(const uint8_t* packed, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row) {
    const uint8_t* p = packed + static_cast<size_t>(row) * width * 2;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int x = 0; x + 1 < width; x += 2, p += 4) {
      const int cb = p[1] - 128;
      const int cr = p[3] - 128;
      for (int k = 0; k < 2; ++k) {
        // Fixed point with 8 fraction bits: 298/256 is about 1.164, and the 128 added below rounds
        // before the shift. With neutral chroma, Y 16 gives 128 >> 8 = 0 and Y 235 gives 65390 >>
        // 8 = 255.
        const int y = (p[2 * k] - 16) * 298;
        out[x + k] = qRgb(Clamp((y + 409 * cr + 128) >> 8), Clamp((y - 100 * cb - 208 * cr + 128) >> 8),
                          Clamp((y + 516 * cb + 128) >> 8));
      }
    }
  }
  return image;
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QOpenGLWidget(parent) {
  setObjectName(QStringLiteral("previewView"));
  setMinimumSize(240, 135);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Textures and program can only be released with the context current, so program_ is reset here
// and not left to member destruction, which comes after doneCurrent. Without textures there is no
// program either, because a failed build has already reset it.
PictureView::~PictureView() {
  if (!texturesMade_) return;
  makeCurrent();
  glDeleteTextures(4, textures_);
  program_.reset();
  doneCurrent();
}

// Only asks: seen_ stays as it is, so the answer remains true until a paint has uploaded the
// picture.
bool PictureView::TakePicture() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  PreviewView* view = PreviewViewOf();
  return view != nullptr && view->z_cnt >= 0 && view->pictures != seen_ && gldata != nullptr;
}

QSize PictureView::sizeHint() const { return width_ > 0 && height_ > 0 ? PictureSize() : placeholder_; }

// A 1920x1080 picture in a 960x700 widget gets scale min(1, 0.5, 0.648) = 0.5, so 960x540 at (0,
// 80). The lower bound of 1 keeps a very flat picture from rounding away to nothing.
QRect PictureView::FittedRect(QSize picture) const {
  if (picture.isEmpty()) return rect();
  // 1:1 when the picture fits, else as large as fits; centred.
  const double scale = std::min({1.0, static_cast<double>(width()) / picture.width(),
                                 static_cast<double>(height()) / picture.height()});
  const int w = std::max(1, static_cast<int>(std::lround(picture.width() * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(picture.height() * scale)));
  return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void PictureView::initializeGL() {
  initializeOpenGLFunctions();
  program_ = std::make_unique<QOpenGLShaderProgram>();
  // The vertex shader turns y over, so the slot's first row lands at the top. The fragment shader
  // finds the texel of a pixel's pair and picks the luma by parity: x = 5 reads pair 2 and, being
  // odd, takes its Y1 from t.b.
  const bool built =
      program_->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                        "attribute vec2 position;\n"
                                        "varying vec2 place;\n"
                                        "void main() {\n"
                                        "  place = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);\n"
                                        "  gl_Position = vec4(position, 0.0, 1.0);\n"
                                        "}\n") &&
      program_->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                        "uniform sampler2D pairs;\n"
                                        "uniform float width;\n"
                                        "varying vec2 place;\n"
                                        "void main() {\n"
                                        "  float x = floor(place.x * width);\n"
                                        "  float pair = floor(x * 0.5);\n"
                                        "  vec4 t = texture2D(pairs, vec2((pair + 0.5) / floor(width * 0.5), place.y));\n"
                                        "  float y = (mod(x, 2.0) < 0.5 ? t.r : t.b) - 16.0 / 255.0;\n"
                                        "  float cb = t.g - 0.5;\n"
                                        "  float cr = t.a - 0.5;\n"
                                        "  y *= 1.164;\n"
                                        "  gl_FragColor = vec4(y + 1.596 * cr, y - 0.392 * cb - 0.813 * cr, y + 2.017 * cb, 1.0);\n"
                                        "}\n");
  // Takes effect only at linking, so it must precede link(); paintGL feeds the quad through index
  // 0.
  if (built) program_->bindAttributeLocation("position", 0);
  if (!built || !program_->link()) {
    program_.reset();
    return;
  }
  glGenTextures(4, textures_);
  for (GLuint texture : textures_) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Linear filtering would blend the lumas of neighbouring pairs, which lie two pixels apart.
    // The default minifying filter would need mipmaps, and only level 0 is defined.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  texturesMade_ = true;
}

void PictureView::paintGL() {
  const QSize before = PictureSize();
  // Comes before any drawing so that this paint already shows the new picture; a changed size
  // makes the layout ask sizeHint again.
  Upload();
  if (PictureSize() != before) updateGeometry();
  if (program_ == nullptr) {
    QPainter painter(this);
    if (fallback_.isNull()) {
      painter.fillRect(rect(), Qt::blue);
    } else {
      painter.fillRect(rect(), Qt::black);
      painter.drawImage(PictureRect(), fallback_);
    }
    return;
  }
  const qreal ratio = devicePixelRatioF();
  glViewport(0, 0, static_cast<GLsizei>(std::lround(width() * ratio)),
             static_cast<GLsizei>(std::lround(height() * ratio)));
  if (current_ < 0) {
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The quad fills the picture's rectangle (OpenGL counts rows upwards).
  const QRect place = PictureRect();
  // In device pixels, measured from the bottom. A picture 200 high in a widget 401 high has y 100,
  // leaving 101 below it, or 202 at a ratio of 2.
  glViewport(static_cast<GLint>(std::lround(place.x() * ratio)),
             static_cast<GLint>(std::lround((height() - place.y() - place.height()) * ratio)),
             static_cast<GLsizei>(std::lround(place.width() * ratio)),
             static_cast<GLsizei>(std::lround(place.height() * ratio)));
  static const GLfloat kQuad[] = {-1, 1, -1, -1, 1, 1, 1, -1};
  program_->bind();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textures_[current_]);
  program_->setUniformValue("pairs", 0);
  // An odd last column has no texel: 721 becomes 720, matching the 360 pairs Upload defines.
  program_->setUniformValue("width", static_cast<GLfloat>(width_ & ~1));
  program_->enableAttributeArray(0);
  program_->setAttributeArray(0, GL_FLOAT, kQuad, 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program_->disableAttributeArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  program_->release();
}

// The newest ring slot into its texture (context current, main thread).
void PictureView::Upload() {
  // Held until the copy is done, because slot points into the ring itself.
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  PreviewView* view = PreviewViewOf();
  // Leaving here keeps seen_ and current_, so paintGL draws the previous picture again.
  if (view == nullptr || view->z_cnt < 0 || view->pictures == seen_ || gldata == nullptr || w1 < 2 || h1 < 1) return;
  seen_ = view->pictures;
  const uint8_t* slot = view->Slot(view->z_cnt);
  if (program_ == nullptr) {
    fallback_ = PackedToImage(slot, w1, h1);
    width_ = w1;
    height_ = h1;
    current_ = view->z_cnt;
    return;
  }
  const int pairs = w1 / 2;
  if (w1 != width_ || h1 != height_) {
    // All four textures take the new size at once.
    for (GLuint texture : textures_) {
      glBindTexture(GL_TEXTURE_2D, texture);
      // Reserves storage without contents. The other three textures stay undefined until their own
      // slots arrive, which does not show because current_ names the one filled below.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pairs, h1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    textureDefinitions_ += 4;
    width_ = w1;
    height_ = h1;
  }
  // Slot number and texture number are the same, so z_cnt must lie within 0 to 3.
  glBindTexture(GL_TEXTURE_2D, textures_[view->z_cnt]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (w1 % 2 == 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pairs, h1, GL_RGBA, GL_UNSIGNED_BYTE, slot);
  } else {
    // Rows of an odd width are not whole texels: the pairs are copied out.
    rows_.resize(static_cast<size_t>(pairs) * 4 * h1);
    // At width 5 a slot row takes 10 bytes, of which the 8 bytes of two whole pairs are kept; the
    // next row is read from byte 10 and written at byte 8.
    for (int row = 0; row < h1; ++row)
      std::memcpy(&rows_[static_cast<size_t>(row) * pairs * 4], slot + static_cast<size_t>(row) * w1 * 2,
                  static_cast<size_t>(pairs) * 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pairs, h1, GL_RGBA, GL_UNSIGNED_BYTE, rows_.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  current_ = view->z_cnt;
}
