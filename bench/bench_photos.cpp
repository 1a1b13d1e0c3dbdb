/*
 * Paints a corner-to-corner gradient into an RGB32 image, encodes it as JPEG into an in-memory
 * buffer and returns the bytes as a string.
 */
#include "bench/bench_photos.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace tavimo::bench {

std::string GradientJpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  // The gradient runs from the top-left corner (0, 0) to the bottom-right corner (width, height),
  // so a 4000 x 3000 image shades along its whole diagonal.
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, Qt::darkBlue);
  gradient.setColorAt(1, Qt::yellow);
  painter.fillRect(image.rect(), gradient);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

}  // namespace tavimo::bench
