#pragma once

#include <QImage>
#include <QWidget>

namespace tavimo::platform {

// A drawing surface that keeps what was drawn on it until cleared. It keeps
// its pixels at the screen's density: on a screen of two device pixels per
// widget pixel its content is twice the widget's size, and what is drawn on
// it is placed in those device pixels, so that a picture stays sharp.
class Canvas : public QWidget {
  Q_OBJECT

 public:
  explicit Canvas(QWidget* parent = nullptr);
  // Blanks the surface to white.
  void Clear();
  // Draws `image` stretched into `where` (in device pixels, see
  // PixelSize), over what is there.
  void Draw(const QImage& image, const QRect& where);
  // What the surface shows now, in device pixels.
  const QImage& Content() const;
  // The surface's size in device pixels: its widget size times the screen's
  // pixel ratio.
  QSize PixelSize() const;

 signals:
  void doubleClicked();
  // Esc pressed while the surface has the focus (it takes it when clicked).
  void escapePressed();
  // After the surface took a new size; what was drawn stays at its top left.
  void resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QImage content_;
};

}  // namespace tavimo::platform
