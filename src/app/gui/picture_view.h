// The preview view: the picture of the view's packed 4:2:2 ring drawn by
// OpenGL, in its own aspect inside the widget (black bars beside or above
// it), at 1:1 when the widget is large enough and scaled down otherwise.
// Four textures are used in turn, each filled from its ring slot (one RGBA
// texel holds Y0 Cb Y1 Cr of two pixels) and drawn as one quad, the colour
// conversion in the fragment shader.  A new picture size defines all four
// textures again here, on the main thread, at the next paint: the
// producing thread never waits for it.  Blue before the first picture.
// Without shaders the newest slot is converted on the processor and
// painted.  Main thread only.
#ifndef APP_GUI_PICTURE_VIEW_H
#define APP_GUI_PICTURE_VIEW_H

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

class PictureView : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  explicit PictureView(QWidget* parent);
  ~PictureView() override;

  // True when a picture arrived since the last paint.
  bool TakePicture();
  int TextureDefinitions() const { return textureDefinitions_; }
  // The size of the picture drawn last (empty before the first).
  QSize PictureSize() const { return {width_, height_}; }
  // Where the picture is drawn inside the widget (widget coordinates).
  QRect PictureRect() const { return FittedRect(PictureSize()); }
  // The room the picture asks for: its size at 1:1 (before the first
  // picture, the size the window was made with).
  void SetPlaceholderSize(QSize size) { placeholder_ = size; }
  QSize sizeHint() const override;

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  QRect FittedRect(QSize picture) const;
  void Upload();

  std::unique_ptr<QOpenGLShaderProgram> program_;
  GLuint textures_[4] = {};
  bool texturesMade_ = false;
  int width_ = 0;
  int height_ = 0;
  int current_ = -1;  // the texture drawn, -1 before the first picture
  int textureDefinitions_ = 0;
  uint64_t seen_ = 0;
  QSize placeholder_{640, 480};
  QImage fallback_;
  std::vector<uint8_t> rows_;
};

#endif  // APP_GUI_PICTURE_VIEW_H
