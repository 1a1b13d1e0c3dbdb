#include "platform/thumbnail_cache.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "exif/file_access.h"
#include "exif/safe_files.h"
#include "platform/cache_home.h"

namespace tavimo::platform {
namespace {

constexpr char kUriKey[] = "Thumb::URI";
constexpr char kMTimeKey[] = "Thumb::MTime";
constexpr char kSizeKey[] = "Thumb::Size";
constexpr char kSoftwareKey[] = "Software";
constexpr char kSoftware[] = "Tavimo";
constexpr char kPngFormat[] = "png";
// Far above any 128 x 128 PNG: a larger file in the cache is not one to decode.
constexpr std::int64_t kMaxThumbnailBytes = std::int64_t{4} << 20;
// Punctuation g_filename_to_uri keeps in a path, besides letters and digits.
constexpr std::string_view kKeptPunctuation = "!$&'()*+,-./:=@_~";
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool KeptInUri(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         (byte != '\0' && kKeptPunctuation.find(static_cast<char>(byte)) != std::string_view::npos);
}

// The whole file, or nullopt when it is no regular file, cannot be read or is
// too large to be a thumbnail.
std::optional<QByteArray> ReadThumbnailFile(const std::string& path) {
  const exif::ReadOnlyFile file(path);
  if (file.Status() != exif::FileStatus::kOk || file.Size() > kMaxThumbnailBytes) return std::nullopt;
  const std::string bytes = file.Read(0, file.Size());
  if (file.Status() != exif::FileStatus::kOk) return std::nullopt;
  return QByteArray::fromStdString(bytes);
}

// True when `text` is a decimal integer equal to `value`.
bool SameNumber(const QString& text, std::int64_t value) {
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  return ok && number == value;
}

// `image` shrunk to fit kNormalSize x kNormalSize, proportions kept (each
// side rounded, at least 1); as it is when it fits already. In 8-bit ARGB,
// as the cache's readers expect, and without the texts `image` carried.
QImage Fitted(const QImage& image) {
  const int limit = ThumbnailCache::kNormalSize;
  QImage fitted = image;
  if (image.width() > limit || image.height() > limit) {
    const double scale =
        std::min(static_cast<double>(limit) / image.width(), static_cast<double>(limit) / image.height());
    const auto side = [scale](int length) { return std::max(1, static_cast<int>(std::lround(length * scale))); };
    fitted = image.scaled(side(image.width()), side(image.height()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  fitted = fitted.convertToFormat(QImage::Format_ARGB32);
  // A copy of the pixels alone: QImage cannot drop a text once set.
  return QImage(fitted.constBits(), fitted.width(), fitted.height(), fitted.bytesPerLine(), fitted.format()).copy();
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::string cache_home)
    : usable_(!cache_home.empty() && cache_home.front() == '/'),
      thumbnails_folder_(std::move(cache_home) + "/thumbnails"),
      normal_folder_(thumbnails_folder_ + "/normal") {}

std::string ThumbnailCache::DefaultCacheHome() { return UserCacheHome(); }

std::string ThumbnailCache::FileUri(const std::string& absolute_path) {
  std::string uri = "file://";
  for (const char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (KeptInUri(byte)) {
      uri += c;
    } else {
      uri += '%';
      uri += kHexDigits[byte >> 4];
      uri += kHexDigits[byte & 0xF];
    }
  }
  return uri;
}

std::string ThumbnailCache::ThumbnailPath(const std::string& absolute_path) const {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(FileUri(absolute_path)), QCryptographicHash::Md5);
  return normal_folder_ + "/" + digest.toHex().toStdString() + ".png";
}

QImage ThumbnailCache::FindFresh(const std::string& absolute_path, std::int64_t mtime_seconds,
                                 std::int64_t size) const {
  if (!usable_) return {};
  std::optional<QByteArray> bytes = ReadThumbnailFile(ThumbnailPath(absolute_path));
  if (!bytes) return {};
  QBuffer buffer(&*bytes);
  QImageReader reader(&buffer, kPngFormat);
  // Only a thumbnail's size is decoded: a larger picture is no fresh one.
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.width() > kNormalSize || stored.height() > kNormalSize) return {};
  const QImage image = reader.read();
  const QString stored_size = image.text(kSizeKey);
  const bool fresh = !image.isNull() && image.width() <= kNormalSize && image.height() <= kNormalSize &&
                     image.text(kUriKey) == QString::fromStdString(FileUri(absolute_path)) &&
                     SameNumber(image.text(kMTimeKey), mtime_seconds) &&
                     (stored_size.isEmpty() || SameNumber(stored_size, size));
  return fresh ? image : QImage();
}

bool ThumbnailCache::Store(const std::string& absolute_path, std::int64_t mtime_seconds, std::int64_t size,
                           const QImage& image) const {
  if (!usable_ || image.isNull()) return false;
  QImage thumbnail = Fitted(image);
  thumbnail.setText(kUriKey, QString::fromStdString(FileUri(absolute_path)));
  thumbnail.setText(kMTimeKey, QString::number(mtime_seconds));
  thumbnail.setText(kSizeKey, QString::number(size));
  thumbnail.setText(kSoftwareKey, kSoftware);

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, kPngFormat);
  if (!writer.write(thumbnail)) return false;

  // Both folders the user's alone, as the cache's rules ask; a link in
  // either's place is not followed, and nothing is stored then.
  for (const std::string& folder : {thumbnails_folder_, normal_folder_}) {
    if (exif::MakePrivateFolder(folder)) return false;
  }
  // A cache: written whole, but not worth a flush to the disk each.
  return !exif::WriteFileAtomically(ThumbnailPath(absolute_path), std::string_view(png.constData(), png.size()),
                                    {exif::kPrivateFileMode, false});
}

}  // namespace tavimo::platform
