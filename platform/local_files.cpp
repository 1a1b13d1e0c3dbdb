#include "platform/local_files.h"

#include "platform/decode_budget.h"
#include "platform/heif_picture.h"

#include <QImageReader>
#include <algorithm>

namespace tavimo::platform {
namespace {

// Bytes a path keeps as they are in a URL: its separators.
constexpr const char* kPathSeparators = "/";

// The first bytes of an open regular file, read by positioned reads of a
// block at a time: small reads are served from the block last read.
class FileHead : public QIODevice {
 public:
  FileHead(const exif::ReadOnlyFile& file, std::int64_t limit, DecodeCancelled cancelled)
      : file_(file), size_(std::clamp<std::int64_t>(limit, 0, file.Size())), cancelled_(std::move(cancelled)) {}

  bool isSequential() const override { return false; }
  qint64 size() const override { return size_; }

 protected:
  // Fills `data` in full up to the end of the head, as decoders expect of a
  // file: from the block where it holds the bytes, straight from the file
  // for a large read, else through a new block.
  qint64 readData(char* data, qint64 length) override {
    if (cancelled_ && cancelled_()) return -1;
    qint64 at = pos();
    length = std::clamp<qint64>(size_ - at, 0, length);
    qint64 done = 0;
    while (done < length) {
      const qint64 offset = at - block_at_;
      if (offset >= 0 && offset < static_cast<qint64>(block_.size())) {
        const qint64 count = std::min<qint64>(length - done, static_cast<qint64>(block_.size()) - offset);
        std::copy_n(block_.data() + offset, count, data + done);
        done += count;
        at += count;
        continue;
      }
      if (length - done >= kDeviceBlockBytes) {
        const qint64 got = file_.ReadInto(at, data + done, length - done);
        if (got <= 0) break;
        done += got;
        at += got;
        continue;
      }
      block_.resize(static_cast<std::size_t>(kDeviceBlockBytes));
      const qint64 got = file_.ReadInto(at, block_.data(), std::min<qint64>(kDeviceBlockBytes, size_ - at));
      block_.resize(static_cast<std::size_t>(std::max<qint64>(got, 0)));
      block_at_ = at;
      if (got <= 0) break;
    }
    return done > 0 || file_.Status() == exif::FileStatus::kOk ? done : -1;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const exif::ReadOnlyFile& file_;
  const std::int64_t size_;
  const DecodeCancelled cancelled_;
  std::string block_;  // the bytes read last, from block_at_
  qint64 block_at_ = 0;
};

}  // namespace

std::unique_ptr<QIODevice> FileDevice(const exif::ReadOnlyFile& file, std::int64_t limit,
                                      DecodeCancelled cancelled) {
  if (file.Descriptor() < 0) return nullptr;
  auto device = std::make_unique<FileHead>(file, limit, std::move(cancelled));
  // Unbuffered by Qt: the device keeps its own block, which positioned reads
  // and seeks back and forth (TIFF, the JPEG frame walk) keep using.
  device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  return device;
}

bool IsHeifFile(const exif::ReadOnlyFile& file) { return IsHeifPicture(file.Read(0, kHeifHeadBytes)); }

QSize PictureSize(const exif::ReadOnlyFile& file) {
  if (IsHeifFile(file)) return HeifPictureSize(file);
  const std::unique_ptr<QIODevice> device = FileDevice(file, kPhotoHeaderBytes);
  if (!device) return {};
  LimitImageReaders();
  QImageReader reader(device.get());
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || !reader.canRead()) return {};
  return (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0 ? size.transposed() : size;
}

QImage DecodePicture(const exif::ReadOnlyFile& file, QSize size, const DecodeCancelled& cancelled) {
  if (IsHeifFile(file)) return DecodeHeifPicture(file, size, cancelled);
  const std::unique_ptr<QIODevice> device = FileDevice(file, kMaxPhotoBytes, cancelled);
  if (!device) return {};
  const JpegFrame frame = ReadJpegFrame(device.get(), kPhotoHeaderBytes);
  // Decoded at the size asked: a 24 MP photo needs no full decode for 536 x 456.
  LimitImageReaders();
  QImageReader reader(device.get());
  reader.setAutoTransform(true);
  const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
  const QSize decoded = size.isValid() ? (turned ? size.transposed() : size) : QSize();
  if (!WithinDecodeBudget(reader.size(), decoded, frame.jpeg && frame.banded)) return {};
  if (decoded.isValid()) reader.setScaledSize(decoded);
  return reader.read();
}

QUrl FileUrl(const std::string& path) {
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  // An absolute path follows an empty host; a relative one has none.
  const QByteArray scheme = bytes.startsWith('/') ? "file://" : "file:";
  return QUrl::fromEncoded(scheme + bytes.toPercentEncoding(kPathSeparators), QUrl::StrictMode);
}

std::string LocalPath(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!url.host().isEmpty()) path.prepend("//" + url.host(QUrl::FullyEncoded).toLatin1());
  return path.toStdString();
}

}  // namespace tavimo::platform
