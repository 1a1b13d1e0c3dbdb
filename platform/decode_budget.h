#pragma once

#include <QSize>
#include <QtGlobal>

class QIODevice;

namespace tavimo::platform {

// How many pixels a picture may have for any decoder here to take it on
// (Qt's, libheif's, and the JPEGs raw files keep, which go through Qt's).
// Decoders hold a picture's every pixel while they work on it: a PNG, TIFF,
// WebP or HEIF picture decodes whole, at 4 bytes a pixel, and a progressive
// JPEG keeps 2 bytes of coefficients per sample until its last scan. A
// header claiming more is refused before anything is decoded, so a file of a
// few hundred bytes that claims a billion pixels costs no more than its
// header: 64 Mi pixels, a 256 MiB picture, is the most one decode may hold.
inline constexpr qint64 kMaxDecodePixels = qint64{64} << 20;
// A sequential JPEG whose first scan holds every component is decoded a band
// of rows at a time and scaled while it is decoded (down to 1/8 each way), so
// it holds no more than its output: such a JPEG may have this many pixels
// (the largest phone photos, 200 MP), at most kMaxDecodePixels of them decoded.
// Its decode time still grows with its pixels, about a second per billion.
inline constexpr qint64 kMaxBandedJpegPixels = 4 * kMaxDecodePixels;
// The allocation limit Qt's image readers are given: a picture of
// kMaxDecodePixels at 4 bytes a pixel, in MiB.
inline constexpr int kDecodeAllocationMiB = static_cast<int>(kMaxDecodePixels * 4 >> 20);

// What a JPEG stream's header tells before it is decoded.
struct JpegFrame {
  bool jpeg = false;    // the stream begins as a JPEG and its frame header was found
  bool banded = false;  // sequential, and its first scan holds every component
  QSize size;           // as its frame header claims
};

// The frame of the JPEG stream `device` reads from its current position,
// read segment by segment up to its first scan header within the first
// `limit` bytes; the position is left as it was. A JpegFrame with `jpeg`
// false for anything else, for a sequential device, and when no frame header
// or scan header comes within `limit`.
JpegFrame ReadJpegFrame(QIODevice* device, qint64 limit);

// True when a picture of `stored` pixels (as its header says) may be decoded
// at `decoded` (an invalid size: at its own). `banded` says it is decoded in
// bands (ReadJpegFrame) and scaled while decoded. False for an unknown or
// empty size.
bool WithinDecodeBudget(QSize stored, QSize decoded, bool banded);

// Sets Qt's image readers' allocation limit to kDecodeAllocationMiB, once
// for the process; any thread, before an image reader is made.
void LimitImageReaders();

}  // namespace tavimo::platform
