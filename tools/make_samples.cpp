// Draws the bundled sample photos and gives them EXIF blocks with the
// project's own fixture builder. Run: make_samples OUTPUT_FOLDER
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTransform>

#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/jpeg_builder.h"

namespace {

using tavimo::testing::GpsFix;
using tavimo::testing::Order;

// One photo to write: its path under the output folder, a caption whose first character also
// shapes the hills, an optional position, the EXIF byte order, whether a preview is embedded, and
// its sky and ground colours.
struct Sample {
  const char* file;
  const char* caption;
  std::optional<GpsFix> gps;
  Order order;
  bool thumbnail;
  QColor sky;
  QColor ground;
  bool portrait = false;  // stored on its side with orientation 6, as phones do
  const char* taken = "";   // DateTimeOriginal
  const char* offset = "";  // OffsetTimeOriginal; empty as older cameras leave it
};

// Paints in layers, each over the last: a gradient from a lighter sky at the top to the sky colour
// at the bottom, a pale sun, hills in the ground colour, then the caption in bold white.
QImage Draw(const Sample& sample, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, sample.sky.lighter(130));
  sky.setColorAt(1, sample.sky);
  painter.fillRect(image.rect(), sky);
  // A horizon of hills and a sun, so thumbnails are told apart at a glance.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 236, 170));
  painter.drawEllipse(QPointF(width * 0.78, height * 0.25), height * 0.09, height * 0.09);
  painter.setBrush(sample.ground);
  QPolygonF hills;
  hills << QPointF(0, height);
  // A hill vertex every width/16 pixels, at 62, 70 or 78 percent of the height: for width 800 and
  // caption "Beijing" (character code 66), x = 400 gives (3 + 66) % 3 = 0, so 62 percent.
  for (int x = 0; x <= width; x += width / 16) {
    hills << QPointF(x, height * (0.62 + 0.08 * ((x * 7 / width + sample.caption[0]) % 3)));
  }
  hills << QPointF(width, height);
  painter.drawPolygon(hills);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  // Text scales with the image: a 120-pixel-high preview gets 13-pixel text, a 600-pixel-high body
  // 66-pixel text.
  font.setPixelSize(height / 9);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(image.rect().adjusted(0, 0, 0, -height / 10), Qt::AlignHCenter | Qt::AlignBottom,
                   QString::fromUtf8(sample.caption));
  return image;
}

// Encodes the image into an in-memory JPEG at the given quality and returns its bytes.
std::string Jpeg(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", quality);
  return bytes.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Exactly one argument is taken; a usage error exits with 2, a failed write with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // The two Beijing photos share a fix but differ in byte order and preview; one path lies in a
  // subfolder with an upper-case extension, one has no position, and the Shenzhen photo alone is
  // portrait with an empty offset.
  const Sample samples[] = {
      {"beijing-tiananmen.jpg", "Beijing", GpsFix{116.397500, 39.908700}, Order::kLittle, true,
       QColor(90, 140, 200), QColor(150, 60, 50), false, "2026:04:18 09:12:05", "+08:00"},
      {"beijing-tiananmen-2.jpg", "Beijing 2", GpsFix{116.397500, 39.908700}, Order::kBig, false,
       QColor(80, 120, 190), QColor(170, 70, 60), false, "2026:04:18 15:40:31", "+08:00"},
      {"shanghai-bund.jpg", "Shanghai", GpsFix{121.490500, 31.240400}, Order::kBig, true,
       QColor(60, 100, 170), QColor(60, 70, 90), false, "2026:05:01 19:20:00", "+08:00"},
      {"guangzhou-tower.jpg", "Guangzhou", GpsFix{113.324500, 23.106400}, Order::kLittle, false,
       QColor(120, 160, 210), QColor(40, 110, 70), false, "2026:04:24 20:45:10", "+08:00"},
      {"chengdu-panda-base.jpg", "Chengdu", GpsFix{104.146000, 30.733000}, Order::kBig, true,
       QColor(130, 170, 160), QColor(50, 130, 60), false, "2026:04:22 08:30:44", "+08:00"},
      {"xian-bell-tower.jpg", "Xi'an", GpsFix{108.940200, 34.261500}, Order::kLittle, false,
       QColor(200, 170, 120), QColor(140, 100, 60), false, "2026:04:20 11:02:13", "+08:00"},
      {"trip/hangzhou-west-lake.JPG", "Hangzhou", GpsFix{120.148500, 30.242400}, Order::kBig, true,
       QColor(110, 170, 200), QColor(60, 120, 110), false, "2026:04:29 07:55:00", "+08:00"},
      {"new-york-liberty.jpg", "New York", GpsFix{-74.044500, 40.689200}, Order::kBig, false,
       QColor(70, 110, 180), QColor(90, 120, 100), false, "2026:03:08 10:15:00", "-05:00"},
      {"sydney-opera-house.jpg", "Sydney", GpsFix{151.215300, -33.856800}, Order::kLittle, true,
       QColor(40, 150, 220), QColor(200, 190, 160), false, "2026:03:21 18:30:00", "+11:00"},
      {"no-position.jpg", "No position", std::nullopt, Order::kLittle, true, QColor(150, 150, 160),
       QColor(90, 90, 100), false, "2026:04:27 14:00:00", "+08:00"},
      {"shenzhen-portrait.jpg", "Shenzhen", GpsFix{114.057900, 22.543100}, Order::kLittle, true,
       QColor(100, 150, 220), QColor(70, 90, 80), true, "2026:04:26 16:05:00", ""},
  };
  for (const Sample& sample : samples) {
    // A portrait is drawn upright, then stored turned a quarter to the left.
    const auto stored = [&](int width, int height) {
      // Width and height swap for a portrait, so Draw(600, 800) turned by -90 degrees is stored as
      // 800 by 600 like the rest.
      return sample.portrait ? Draw(sample, height, width).transformed(QTransform().rotate(-90))
                             : Draw(sample, width, height);
    };
    // Photos without a preview pass an empty string as the thumbnail.
    const std::string thumbnail = sample.thumbnail ? Jpeg(stored(160, 120), 80) : std::string();
    const std::string body = Jpeg(stored(800, 600), 85);
    const std::string block =
        tavimo::testing::PhotoBlock({sample.order, sample.gps, thumbnail, sample.portrait ? 6 : 0}, sample.taken, sample.offset);
    // Drops the two-byte start-of-image marker that begins every JPEG stream; JpegWithExif gets
    // the rest together with the EXIF block.
    const std::string file = tavimo::testing::JpegWithExif(block, std::string_view(body).substr(2));
    const QString path = out + "/" + QString::fromUtf8(sample.file);
    // Creates missing folders on the way, such as trip.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile target(path);
    // An open failure or a short write stops the run; files already written stay in place.
    if (!target.open(QIODevice::WriteOnly) ||
        target.write(file.data(), static_cast<qint64>(file.size())) != static_cast<qint64>(file.size())) {
      std::fprintf(stderr, "make_samples: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
