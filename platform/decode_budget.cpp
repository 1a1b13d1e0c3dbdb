#include "platform/decode_budget.h"

#include <QIODevice>
#include <QImageReader>
#include <array>
#include <cstdint>

namespace tavimo::platform {
namespace {

// The most segments looked through before the first scan; real files have a
// few dozen (APPn blocks, tables, the frame).
constexpr int kMaxJpegSegments = 1024;

// Frame markers of sequential codings libjpeg decodes a band at a time:
// baseline, extended and arithmetic sequential.
bool Sequential(unsigned char marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC9; }
// Any start of frame: C0-CF except the table and restart markers among them.
bool StartOfFrame(unsigned char marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Reads exactly `out.size()` bytes at `at`; false when the device has fewer.
template <std::size_t N>
bool ReadAt(QIODevice* device, qint64 at, std::array<unsigned char, N>& out) {
  if (!device->seek(at)) return false;
  return device->read(reinterpret_cast<char*>(out.data()), N) == static_cast<qint64>(N);
}

JpegFrame WalkJpeg(QIODevice* device, qint64 start, qint64 limit) {
  std::array<unsigned char, 2> soi{};
  if (!ReadAt(device, start, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return {};
  JpegFrame frame;
  int components = 0;
  qint64 at = start + 2;
  for (int segment = 0; segment < kMaxJpegSegments && at - start < limit; ++segment) {
    std::array<unsigned char, 4> head{};
    if (!ReadAt(device, at, head) || head[0] != 0xFF) return {};
    // Fill bytes before a marker.
    if (head[1] == 0xFF) {
      ++at;
      continue;
    }
    const unsigned char marker = head[1];
    // Markers without a length: restarts, TEM.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const int length = head[2] << 8 | head[3];
    if (length < 2) return {};
    if (StartOfFrame(marker)) {
      std::array<unsigned char, 6> sof{};  // precision, height, width, components
      if (frame.jpeg || !ReadAt(device, at + 4, sof)) return {};
      frame.jpeg = true;
      frame.size = QSize(sof[3] << 8 | sof[4], sof[1] << 8 | sof[2]);
      frame.banded = Sequential(marker);
      components = sof[5];
    } else if (marker == 0xDA) {
      std::array<unsigned char, 1> count{};
      if (!frame.jpeg || !ReadAt(device, at + 4, count)) return {};
      // A first scan of fewer components means the rest come in later
      // scans, for which libjpeg keeps every coefficient, as it does for a
      // progressive frame.
      frame.banded = frame.banded && count[0] == components;
      return frame;
    } else if (marker == 0xD9) {
      return {};
    }
    at += 2 + length;
  }
  return {};
}

}  // namespace

JpegFrame ReadJpegFrame(QIODevice* device, qint64 limit) {
  if (device == nullptr || device->isSequential() || !device->isReadable()) return {};
  const qint64 start = device->pos();
  const JpegFrame frame = WalkJpeg(device, start, limit);
  device->seek(start);
  return frame;
}

bool WithinDecodeBudget(QSize stored, QSize decoded, bool banded) {
  if (!stored.isValid() || stored.isEmpty()) return false;
  const auto pixels = [](QSize size) { return qint64{size.width()} * size.height(); };
  const qint64 output = decoded.isValid() ? pixels(decoded) : pixels(stored);
  return pixels(stored) <= (banded ? kMaxBandedJpegPixels : kMaxDecodePixels) && output <= kMaxDecodePixels;
}

void LimitImageReaders() {
  static const bool limited = [] {
    QImageReader::setAllocationLimit(kDecodeAllocationMiB);
    return true;
  }();
  (void)limited;
}

}  // namespace tavimo::platform
