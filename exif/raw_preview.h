#pragma once

#include <cstdint>
#include <string>

#include "exif/byte_source.h"
#include "exif/file_access.h"

namespace tavimo::exif {

// Where a raw file keeps a JPEG picture of itself: TIFF-based ones (DNG,
// CR2, NEF, NRW, ARW, PEF, SRW, ORF, RW2), Canon's CR3 and Fujifilm's RAF.
struct RawPreview {
  std::int64_t offset = 0;  // 0-based file position of the JPEG stream
  std::int64_t length = 0;  // its length in bytes; 0 when there is none
  int width = 0;            // as its directory gives it; 0 when unknown
  int height = 0;
};

// The largest JPEG picture a TIFF-structured file keeps: a JPEGInterchange-
// Format pair (JpgFromRaw, PreviewImage and thumbnails alike) or an image
// stored as a single JPEG strip, in IFD0, the directories chained after it,
// their SubIFDs and the Exif directory, and an RW2's JpgFromRaw (IFD0 tag
// 002E, an UNDEFINED value). Only streams that begin with a JPEG
// start-of-image and are not lossless (raw data) count. Reads the
// directories only, at most kMaxRawDirectories of them; a length of 0 when
// the file holds no such picture, is not TIFF-structured, or cannot be read.
// A CR3 is searched as FindCr3Preview does, a RAF's embedded JPEG (offset
// and length at byte 84 of its header) is taken as it is.
RawPreview FindRawPreview(const ReadOnlyFile& file);

// The same over bytes in memory (for tests and fuzzing).
RawPreview FindRawPreviewInBytes(const std::string& bytes);

// The larger JPEG a Canon CR3 keeps: its preview (the PRVW box of the
// top-level uuid box eaf42b5e-1c98-4b88-b9fb-b7dc406e4d16) or its thumbnail
// (THMB in moov's Canon uuid box). Reads box headers and the few bytes
// before each JPEG; a length of 0 when the file is no CR3 or holds neither.
RawPreview FindCr3Preview(const ByteSource& file);

// The bytes of `preview` in `file`, at most kMaxRawPreviewBytes; empty when
// there is no preview or it cannot be read whole.
std::string ReadRawPreview(const ReadOnlyFile& file, const RawPreview& preview);

inline constexpr int kMaxRawDirectories = 32;
inline constexpr std::int64_t kMaxRawPreviewBytes = std::int64_t{32} << 20;

}  // namespace tavimo::exif
