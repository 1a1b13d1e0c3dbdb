#include "shell/pictures.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <cmath>

#include "exif/containers.h"
#include "exif/file_access.h"
#include "exif/raw_preview.h"
#include "platform/decode_budget.h"
#include "platform/heif_picture.h"
#include "platform/local_files.h"
#include "platform/thumbnail_cache.h"

namespace tavimo::shell {
namespace {

// The transformation an EXIF orientation asks for, as image readers name it.
QImageIOHandler::Transformations FromExifOrientation(int orientation) {
  switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
  }
}

QImage Transformed(const QImage& image, QImageIOHandler::Transformations transform) {
  if (transform == QImageIOHandler::TransformationNone) return image;
  if (transform == QImageIOHandler::TransformationRotate270) return image.transformed(QTransform().rotate(270));
  QImage out = image.mirrored(transform & QImageIOHandler::TransformationMirror,
                              transform & QImageIOHandler::TransformationFlip);
  if (transform & QImageIOHandler::TransformationRotate90) out = out.transformed(QTransform().rotate(90));
  return out;
}

}  // namespace

std::string EncodePng(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!image.save(&out, "PNG")) return {};
  return png.toStdString();
}

QImage PhotoThumbnail(const exif::ExifReader& reader, const std::string& path, const Cancelled& cancelled) {
  const exif::ReadOnlyFile file(path);
  // The embedded thumbnail first, turned as the photo is; else the photo itself.
  const exif::TagRecordList records = reader.ReadTags(file);
  // A video is shown as a strip of film with its length; it is never decoded.
  if (records.container == exif::Container::kVideo) {
    return VideoPlaceholder(QSize(kThumbnailSize, kThumbnailSize), exif::ReadVideoFacts(file).duration);
  }
  const std::string embedded = reader.ReadThumbnail(file, records);
  if (IsCancelled(cancelled)) return {};
  if (!embedded.empty()) {
    return MakeThumbnail(embedded, kThumbnailSize, kThumbnailSize, exif::OrientationOf(records), cancelled);
  }
  // A raw file's own JPEG picture, never a raw decode.
  if (const std::optional<RawPicture> raw = RawPictureOf(file, records)) {
    return MakeThumbnail(raw->jpeg, kThumbnailSize, kThumbnailSize, raw->orientation, cancelled);
  }
  // A file that holds no picture a decoder knows is given up after its header.
  const QSize shown = platform::PictureSize(file);
  if (!shown.isValid()) return {};
  // Decoding the photo is the slow way: a thumbnail the desktop's cache
  // holds for this very file (same time, same size) is taken instead, and
  // one made here is kept there for next time and for file managers.
  static const platform::ThumbnailCache cache;
  struct stat info {};
  const bool stamped = ::fstat(file.Descriptor(), &info) == 0 && !path.empty() && path.front() == '/';
  if (stamped) {
    const QImage cached = cache.FindFresh(path, info.st_mtim.tv_sec, info.st_size);
    if (!cached.isNull()) {
      return cached.scaled(kThumbnailSize, kThumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  }
  // Every read from the file asks whether the thumbnail is still wanted: a
  // decoder stuck in a large file gives up at its next read once it is not.
  const std::unique_ptr<QIODevice> device = platform::FileDevice(file, platform::kMaxPhotoBytes, cancelled);
  if (!device) return {};
  // HEIF pictures are libheif's, which decodes whole images (or the file's own thumbnail).
  const bool heif = platform::IsHeifFile(file);
  // PNG and WebP decoders know nothing of an EXIF orientation: it is applied here.
  const int orientation = ExifOnlyOrientation(records);
  const auto make = [&](int width, int height) {
    return heif ? platform::DecodeHeifPicture(file, width > 0 ? QSize(width, height) : QSize(), cancelled)
                : MakeThumbnail(device.get(), width, height, orientation, cancelled);
  };
  if (!stamped) return make(kThumbnailSize, kThumbnailSize);
  const QSize fitted = shown.scaled(platform::ThumbnailCache::kNormalSize, platform::ThumbnailCache::kNormalSize,
                                    Qt::KeepAspectRatio);
  const QImage normal = shown.width() <= fitted.width() && shown.height() <= fitted.height()
                            ? make(0, 0)
                            : make(fitted.width(), fitted.height());
  if (normal.isNull()) return {};
  cache.Store(path, info.st_mtim.tv_sec, info.st_size, normal);
  return normal.scaled(kThumbnailSize, kThumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage MakeThumbnail(std::string_view bytes, int width, int height, int orientation, const Cancelled& cancelled) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return MakeThumbnail(&buffer, width, height, orientation, cancelled);
}

QImage MakeThumbnail(QIODevice* device, int width, int height, int orientation, const Cancelled& cancelled) {
  // What the JPEG's header says of how it decodes, read before Qt's reader
  // starts on the device.
  const platform::JpegFrame frame = platform::ReadJpegFrame(device, platform::kPhotoHeaderBytes);
  platform::LimitImageReaders();
  QImageReader reader(device);
  reader.setAutoTransform(false);
  const QImageIOHandler::Transformations transform =
      orientation == 0 ? reader.transformation() : FromExifOrientation(orientation);
  const bool turned = (transform & QImageIOHandler::TransformationRotate90) != 0;
  const QSize stored = reader.size();
  const QSize shown = turned ? stored.transposed() : stored;
  QSize target(width, height);
  if (target.width() < 1) target.setWidth(shown.width());
  if (target.height() < 1) target.setHeight(shown.height());
  // Large photos are decoded at reduced size (JPEG scales while decoding),
  // never in full for a small result.
  const QSize decode = turned ? target.transposed() : target;
  const bool scaled =
      stored.isValid() && decode.isValid() && decode.width() < stored.width() && decode.height() < stored.height();
  // A picture larger than the decode budget is refused before its decoder
  // reads past the header.
  if (!platform::WithinDecodeBudget(stored, scaled ? decode : stored, frame.jpeg && frame.banded)) return {};
  if (scaled) reader.setScaledSize(decode);
  if (IsCancelled(cancelled)) return {};
  QImage image = reader.read();
  if (image.isNull() || IsCancelled(cancelled)) return {};
  image = Transformed(image, transform);
  if (target.isValid() && !target.isEmpty() && image.size() != target) {
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

int ExifOnlyOrientation(const exif::TagRecordList& records) {
  const bool unaware = records.container == exif::Container::kPng || records.container == exif::Container::kWebp;
  return unaware ? exif::OrientationOf(records) : 0;
}

QString DurationText(double seconds) {
  const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  return hours > 0 ? QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'))
                   : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QImage VideoPlaceholder(QSize size, std::optional<double> seconds) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(48, 48, 52));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Sprocket holes along both edges, as on a strip of film.
  const int edge = std::max(size.height() / 8, 4);
  const int hole = std::max(edge / 2, 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(220, 220, 220));
  for (int x = hole; x + hole <= size.width(); x += 2 * hole) {
    painter.drawRect(QRectF(x, (edge - hole) / 2.0, hole, hole));
    painter.drawRect(QRectF(x, size.height() - edge + (edge - hole) / 2.0, hole, hole));
  }
  // A play triangle, and the length under it.
  const QRectF frame(0, edge, size.width(), size.height() - 2 * edge);
  const double side = frame.height() / 3;
  const QPointF centre = frame.center() - QPointF(0, seconds ? side / 4 : 0);
  const QPointF triangle[] = {centre + QPointF(-side / 3, -side / 2), centre + QPointF(-side / 3, side / 2),
                              centre + QPointF(side / 2, 0)};
  painter.drawPolygon(triangle, 3);
  if (seconds) {
    QFont font = painter.font();
    font.setPixelSize(std::max(static_cast<int>(frame.height() / 6), 8));
    painter.setFont(font);
    painter.setPen(QColor(240, 240, 240));
    painter.drawText(QRectF(frame.left(), centre.y() + side / 2, frame.width(), frame.bottom() - centre.y() - side / 2),
                     Qt::AlignCenter, DurationText(*seconds));
  }
  return image;
}

std::optional<RawPicture> RawPictureOf(const exif::ReadOnlyFile& file, const exif::TagRecordList& records) {
  const exif::RawPreview preview = exif::FindRawPreview(file);
  if (preview.length == 0) return std::nullopt;
  RawPicture raw{exif::ReadRawPreview(file, preview), exif::OrientationOf(records), {}};
  QByteArray data = QByteArray::fromRawData(raw.jpeg.data(), static_cast<qsizetype>(raw.jpeg.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  const QSize stored = QImageReader(&buffer).size();
  if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
  const bool turned = (FromExifOrientation(raw.orientation) & QImageIOHandler::TransformationRotate90) != 0;
  raw.shown = turned ? stored.transposed() : stored;
  // A plain TIFF whose JPEG is only its thumbnail shows its own picture instead.
  const QSize own = platform::PictureSize(file);
  if (own.isValid() && qint64{own.width()} * own.height() >= qint64{raw.shown.width()} * raw.shown.height()) {
    return std::nullopt;
  }
  return raw;
}

const std::string& PlaceholderThumbnail() {
  static const std::string png = [] {
    QImage image(kThumbnailSize, kThumbnailSize, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.setPen(QPen(QColor(190, 190, 190), 2));
    painter.drawRect(image.rect().adjusted(1, 1, -2, -2));
    painter.drawLine(24, 56, 40, 36);
    painter.drawLine(40, 36, 52, 48);
    painter.drawLine(52, 48, 58, 42);
    painter.drawEllipse(QPoint(54, 28), 5, 5);
    painter.end();
    return EncodePng(image);
  }();
  return png;
}

}  // namespace tavimo::shell
