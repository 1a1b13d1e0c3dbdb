#include "platform/local_files.h"

#include "platform/decode_budget.h"
#include "platform/heif_picture.h"

#include <QImageReader>
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tavimo::platform {
namespace {

// Bytes a path keeps as they are in a URL: its separators.
constexpr const char* kPathSeparators = "/";

// The signature a PNG file begins with, and the ancillary chunks larger than
// kMaxPngChunkKept that its decoder is not shown (see FileDevice).
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr qint64 kPngChunkFraming = 12;  // length, type, CRC
constexpr qint64 kMaxPngChunkKept = qint64{64} << 10;

// The first bytes of an open regular file, read by positioned reads of a
// block at a time: small reads are served from the block last read. A PNG
// is shown without its large ancillary chunks but a colour profile: the
// device reads as the file with those chunks cut out.
class FileHead : public QIODevice {
 public:
  FileHead(const exif::ReadOnlyFile& file, std::int64_t limit, DecodeCancelled cancelled)
      : file_(file), size_(std::clamp<std::int64_t>(limit, 0, file.Size())), cancelled_(std::move(cancelled)) {
    std::string signature(kPngSignature.size(), '\0');
    // The chunks a PNG does not show cost no more than their header: its
    // limit counts the bytes shown, wherever in the file they are.
    readable_ = size_;
    png_ = ReadRaw(0, signature.data(), static_cast<qint64>(signature.size())) ==
               static_cast<qint64>(signature.size()) &&
           signature == kPngSignature;
    if (png_) {
      readable_ = file.Size();
      AddSpan(0, static_cast<qint64>(kPngSignature.size()));
    }
    walked_ = png_ ? static_cast<qint64>(kPngSignature.size()) : size_;
  }

  bool isSequential() const override { return false; }
  qint64 size() const override {
    if (!png_) return size_;
    const_cast<FileHead*>(this)->WalkTo(size_);
    return shown_;
  }

 protected:
  qint64 readData(char* data, qint64 length) override {
    if (cancelled_ && cancelled_()) return -1;
    if (!png_) return ReadRaw(pos(), data, length);
    // The PNG as shown: its spans one after the other.
    qint64 at = pos();
    WalkTo(at + length);
    qint64 done = 0;
    auto span = std::upper_bound(spans_.begin(), spans_.end(), at,
                                 [](qint64 shown, const Span& s) { return shown < s.shown; });
    if (span != spans_.begin()) --span;
    for (; span != spans_.end() && done < length; ++span) {
      const qint64 offset = at - span->shown;
      if (offset < 0 || offset >= span->length) continue;
      const qint64 wanted = std::min(length - done, span->length - offset);
      const qint64 got = ReadRaw(span->file + offset, data + done, wanted);
      if (got < 0) return done > 0 ? done : -1;
      done += got;
      at += got;
      if (got < wanted) break;
    }
    return done;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  // A stretch of the file shown from position `shown` on.
  struct Span {
    qint64 shown;
    qint64 file;
    qint64 length;
  };

  // Up to `length` bytes of the file from `at` (before `readable_`) into
  // `data`, in full unless those end first: from the block where it holds them,
  // straight from the file for a large read, else through a new block. -1
  // when the file refuses the first of them.
  qint64 ReadRaw(qint64 at, char* data, qint64 length) {
    length = std::clamp<qint64>(readable_ - at, 0, length);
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
      const qint64 got = file_.ReadInto(at, block_.data(), std::min<qint64>(kDeviceBlockBytes, readable_ - at));
      block_.resize(static_cast<std::size_t>(std::max<qint64>(got, 0)));
      block_at_ = at;
      if (got <= 0) break;
    }
    return done > 0 || file_.Status() == exif::FileStatus::kOk ? done : -1;
  }

  // Shows `length` bytes of the file from `file` next, as far as the limit.
  void AddSpan(qint64 file, qint64 length) {
    length = std::min(length, size_ - shown_);
    if (length <= 0) return;
    if (!spans_.empty() && spans_.back().file + spans_.back().length == file) {
      spans_.back().length += length;
    } else {
      spans_.push_back({shown_, file, length});
    }
    shown_ += length;
  }

  // Walks the PNG's chunks until `shown` bytes are mapped, the limit is
  // reached or the file ends. A chunk cut short or with an impossible
  // length ends the walk: the rest is shown as it is, for the decoder to
  // refuse.
  void WalkTo(qint64 shown) {
    while (shown_ < shown && shown_ < size_ && walked_ < readable_) {
      std::array<unsigned char, 8> header{};
      const bool whole =
          ReadRaw(walked_, reinterpret_cast<char*>(header.data()), static_cast<qint64>(header.size())) == 8;
      const qint64 length = qint64{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
      const std::string_view type(reinterpret_cast<const char*>(header.data()) + 4, 4);
      const qint64 chunk = length + kPngChunkFraming;
      if (!whole || length > 0x7FFFFFFF || walked_ + chunk > readable_ || type == "IEND") {
        AddSpan(walked_, readable_ - walked_);
        walked_ = readable_;
        return;
      }
      // Ancillary chunks have a lower-case first letter.
      const bool ancillary = (header[4] & 0x20) != 0;
      if (!(ancillary && length > kMaxPngChunkKept && type != "iCCP")) AddSpan(walked_, chunk);
      walked_ += chunk;
    }
  }

  const exif::ReadOnlyFile& file_;
  const std::int64_t size_;  // the limit: bytes shown at most
  const DecodeCancelled cancelled_;
  qint64 readable_ = 0;  // the bytes of the file read from: the limit's, or a PNG's all
  std::string block_;  // the bytes read last, from block_at_
  qint64 block_at_ = 0;
  bool png_ = false;
  std::vector<Span> spans_;  // of a PNG, in order
  qint64 shown_ = 0;         // bytes of a PNG mapped so far
  qint64 walked_ = 0;        // where the PNG's next chunk begins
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
