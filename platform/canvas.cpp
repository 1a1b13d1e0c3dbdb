/*
 * Keeps an off-screen RGB32 image at device-pixel size: Draw paints into it and Clear blanks it,
 * while paintEvent only copies it to the screen, scaled back by the pixel ratio so one image pixel
 * lands on one device pixel. resizeEvent makes a new white image at the new PixelSize and copies
 * the old content to its top left, so a shrink crops it. Mouse and key input reduce to signals.
 */
#include "platform/canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace tavimo::platform {

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background first, since paintEvent covers the widget with the content.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
}

void Canvas::Clear() {
  content_.fill(Qt::white);
  update();
}

void Canvas::Draw(const QImage& image, const QRect& where) {
  QPainter painter(&content_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(where, image);
  update();
}

const QImage& Canvas::Content() const { return content_; }

QSize Canvas::PixelSize() const {
  const qreal ratio = devicePixelRatioF();
  // Rounded, not truncated: a width of 101 at ratio 1.5 is 151.5 and gives 152.
  return {static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio))};
}

void Canvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Device pixel for device pixel: the content is the widget's size times the ratio.
  painter.drawImage(QRectF(0, 0, content_.width() / devicePixelRatioF(), content_.height() / devicePixelRatioF()),
                    content_);
}

void Canvas::resizeEvent(QResizeEvent*) {
  QImage grown(PixelSize(), QImage::Format_RGB32);
  grown.fill(Qt::white);
  QPainter painter(&grown);
  painter.drawImage(0, 0, content_);
  content_ = grown;
  emit resized();
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked();
}

void Canvas::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    emit escapePressed();
    return;
  }
  // Every key except Esc goes to the base class, which passes it on to the parent.
  QWidget::keyPressEvent(event);
}

}  // namespace tavimo::platform
