// Locators whose block sits in the file as it is: a JPEG's APP1 segment (and
// the JPEG inside a Fujifilm raw file), and TIFF files that are the block.
#include <algorithm>
#include <optional>
#include <string>

#include "exif/locators.h"

namespace tavimo::exif::locators {
namespace {

constexpr std::string_view kMarker("Exif\0\0", 6);
// The marker's first occurrence decides, so a file is searched head first and
// further only while the marker has not turned up, up to kSearchBytes: a
// JPEG's EXIF block stands among its first segments, and a file of gigabytes
// that is no photo must not be read to its end.
constexpr std::int64_t kHeadBytes = 4 * 1024;
constexpr std::int64_t kChunkBytes = 256 * 1024;
constexpr std::int64_t kSearchBytes = 16 * 1024 * 1024;

// A run of the file's bytes starting at 0-based `start`.
struct Window {
  std::string bytes;
  std::int64_t start = 0;
};

// 0-based position of the first marker within the file's first kSearchBytes,
// or -1. Reads the head first and further chunks only while the marker has
// not turned up; `window` ends up holding the bytes around the marker.
std::int64_t FindMarker(const ByteSource& file, Window& window) {
  window.bytes = file.Read(0, kHeadBytes);
  window.start = 0;
  while (true) {
    const std::size_t found = window.bytes.find(kMarker);
    if (found != std::string::npos) return window.start + static_cast<std::int64_t>(found);
    const std::int64_t end = window.start + static_cast<std::int64_t>(window.bytes.size());
    if (end >= kSearchBytes) return -1;
    std::string more = file.Read(end, std::min(kChunkBytes, kSearchBytes - end));
    if (more.empty()) return -1;
    // Keep the last five bytes in view: a marker may straddle two reads.
    const std::size_t keep = std::min(window.bytes.size(), kMarker.size() - 1);
    window.bytes.erase(0, window.bytes.size() - keep);
    window.start = end - static_cast<std::int64_t>(keep);
    window.bytes += more;
  }
}

// The bytes of [offset, offset + length) of the file, from the window where it
// holds them, else read; cut at the end of the file.
std::string ReadVia(const ByteSource& file, const Window& window, std::int64_t offset, std::int64_t length) {
  const std::int64_t window_end = window.start + static_cast<std::int64_t>(window.bytes.size());
  if (offset >= window.start && offset + length <= window_end) {
    return window.bytes.substr(static_cast<std::size_t>(offset - window.start), static_cast<std::size_t>(length));
  }
  return file.Read(offset, length);
}

bool StartsWith(std::string_view head, std::string_view magic) { return head.substr(0, magic.size()) == magic; }

constexpr std::string_view kRafMagic = "FUJIFILMCCD-RAW";
constexpr std::int64_t kRafJpegOffsetAt = 84;  // big-endian 32-bit offset, then length
constexpr std::int64_t kTiffHeaderBytes = 8;

// JPEG segments: FF, a marker, then (for most) a big-endian length that counts itself.
constexpr unsigned char kMarkerStart = 0xFF;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kApp1 = 0xE1;
constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

// Markers that stand alone, without a length: TEM and RST0 to RST7.
bool StandsAlone(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// IFD0's XMP tag and the types a writer stores it as (BYTE, ASCII, UNDEFINED).
constexpr std::uint64_t kXmpTag = 0x02BC;
constexpr std::int64_t kIfdEntryBytes = 12;
constexpr std::uint64_t kMaxIfdEntries = 4096;

std::uint64_t Ordered(std::string_view bytes, std::size_t width, bool little) {
  return little ? LittleEndian(bytes, width) : BigEndian(bytes, width);
}

// `length` bytes at `at`, or nullopt when the file holds fewer.
std::optional<std::string> Whole(const ByteSource& file, std::int64_t at, std::int64_t length) {
  std::string bytes = file.Read(at, length);
  if (static_cast<std::int64_t>(bytes.size()) != length) return std::nullopt;
  return bytes;
}

}  // namespace

bool IsAnything(std::string_view) { return true; }

ExifLocation LocateByMarker(const ByteSource& file) {
  ExifLocation where;
  Window window;
  const std::int64_t marker = FindMarker(file, window);
  if (marker < 0) {
    where.reason = "no \"Exif\\0\\0\" marker in the first 16 MiB";
    return where;
  }
  where.status = LocateStatus::kFound;
  where.tiff_at = marker + static_cast<std::int64_t>(kMarker.size());
  // A marker in the first two bytes leaves no room for the length field: no block.
  if (marker < 2) {
    where.reason = "the marker has no segment length before it";
    return where;
  }
  const std::string length_field = ReadVia(file, window, marker - 2, 2);
  const auto segment_length = static_cast<std::int64_t>(BigEndian(length_field, 2));
  // The segment counts its length field; what follows the 8 bytes of length
  // and marker is the TIFF data.
  if (segment_length > 8) {
    where.in_place = true;
    // Cut at the end of `file` here: for a raw file's embedded JPEG that is
    // the JPEG's end, which the walk over the whole file would not know.
    where.in_place_size = std::min(segment_length - 8, std::max<std::int64_t>(file.Size() - where.tiff_at, 0));
  } else {
    where.reason = "the segment length leaves no room for a block";
  }
  return where;
}

bool IsJpeg(std::string_view head) { return StartsWith(head, std::string_view("\xFF\xD8\xFF", 3)); }

bool IsTiff(std::string_view head) {
  for (const std::string_view magic : {std::string_view("II*\0", 4), std::string_view("MM\0*", 4),
                                       std::string_view("IIRO", 4), std::string_view("IIRS", 4),
                                       std::string_view("MMOR", 4), std::string_view("IIU\0", 4)}) {
    if (StartsWith(head, magic)) return true;
  }
  return false;
}

ExifLocation LocateTiff(const ByteSource& file) {
  ExifLocation where;
  where.tiff_at = 0;
  where.in_place = true;
  const std::string header = file.Read(0, kTiffHeaderBytes);
  if (static_cast<std::int64_t>(header.size()) < kTiffHeaderBytes) {
    where.status = LocateStatus::kTruncated;
    where.reason = "the file ends inside the TIFF header";
    return where;
  }
  // The walk takes the byte order from the first two bytes and does not look
  // at bytes 2 and 3, so ORF's and RW2's own magic numbers read as TIFF.
  const bool little = header[0] == 'I';
  const std::uint64_t ifd0 = little ? LittleEndian(header.substr(4), 4) : BigEndian(header.substr(4), 4);
  where.status = LocateStatus::kFound;
  where.camera_tags_in_ifd0 = header.substr(0, 4) == std::string_view("IIU\0", 4);
  if (static_cast<std::int64_t>(ifd0) >= file.Size()) {
    where.status = LocateStatus::kMalformed;
    where.reason = "IFD0 offset " + std::to_string(ifd0) + " lies past the end of the file";
  }
  return where;
}

bool IsRaf(std::string_view head) { return StartsWith(head, kRafMagic); }

std::optional<RafJpeg> RafEmbeddedJpeg(const ByteSource& file) {
  const std::string fields = file.Read(kRafJpegOffsetAt, 8);
  if (fields.size() < 8) return std::nullopt;
  return RafJpeg{static_cast<std::int64_t>(BigEndian(fields, 4)),
                 static_cast<std::int64_t>(BigEndian(std::string_view(fields).substr(4), 4))};
}

ExifLocation LocateRaf(const ByteSource& file) {
  ExifLocation where;
  const std::optional<RafJpeg> embedded = RafEmbeddedJpeg(file);
  if (!embedded) {
    where.status = LocateStatus::kTruncated;
    where.reason = "the file ends inside the RAF header";
    return where;
  }
  const auto [offset, length] = *embedded;
  if (offset >= file.Size() || length == 0) {
    where.status = LocateStatus::kMalformed;
    where.reason = "the embedded JPEG (offset " + std::to_string(offset) + ", length " + std::to_string(length) +
                   ") lies outside the file";
    return where;
  }
  const SliceBytes jpeg(file, offset, length);
  where = LocateByMarker(jpeg);
  if (where.tiff_at >= 0) where.tiff_at += offset;
  if (where.status == LocateStatus::kAbsent) where.reason = "the embedded JPEG has no EXIF block";
  return where;
}

std::optional<std::string> XmpOfJpeg(const ByteSource& file, std::int64_t cap) {
  std::int64_t at = 2;  // after FF D8
  for (int count = 0; count < kMaxEntriesPerLevel; ++count) {
    const std::string header = file.Read(at, 4);
    if (header.size() < 2 || static_cast<unsigned char>(header[0]) != kMarkerStart) return std::nullopt;
    const auto marker = static_cast<unsigned char>(header[1]);
    if (marker == kMarkerStart) {  // fill byte
      ++at;
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage) return std::nullopt;
    if (StandsAlone(marker)) {
      at += 2;
      continue;
    }
    if (header.size() < 4) return std::nullopt;
    const auto length = static_cast<std::int64_t>(BigEndian(std::string_view(header).substr(2), 2));
    if (length < 2) return std::nullopt;
    const auto signature_size = static_cast<std::int64_t>(kXmpSignature.size());
    if (marker == kApp1 && length - 2 >= signature_size && file.Read(at + 4, signature_size) == kXmpSignature) {
      const std::int64_t packet_size = length - 2 - signature_size;
      if (packet_size > cap) return std::nullopt;
      return Whole(file, at + 4 + signature_size, packet_size);
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::string> XmpOfTiff(const ByteSource& file, std::int64_t cap) {
  const std::string header = file.Read(0, kTiffHeaderBytes);
  if (static_cast<std::int64_t>(header.size()) < kTiffHeaderBytes) return std::nullopt;
  const bool little = header[0] == 'I';
  const auto ifd0 = static_cast<std::int64_t>(Ordered(std::string_view(header).substr(4), 4, little));
  const std::string count_field = file.Read(ifd0, 2);
  if (count_field.size() < 2) return std::nullopt;
  const std::uint64_t count = Ordered(count_field, 2, little);
  if (count > kMaxIfdEntries) return std::nullopt;
  const auto entries = Whole(file, ifd0 + 2, static_cast<std::int64_t>(count) * kIfdEntryBytes);
  if (!entries) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view entry = std::string_view(*entries).substr(static_cast<std::size_t>(i) * kIfdEntryBytes);
    if (Ordered(entry, 2, little) != kXmpTag) continue;
    const std::uint64_t type = Ordered(entry.substr(2), 2, little);
    if (type != 1 && type != 2 && type != 7) return std::nullopt;
    const auto length = static_cast<std::int64_t>(Ordered(entry.substr(4), 4, little));
    if (length > cap) return std::nullopt;
    if (length <= 4) return std::string(entry.substr(8, static_cast<std::size_t>(length)));
    return Whole(file, static_cast<std::int64_t>(Ordered(entry.substr(8), 4, little)), length);
  }
  return std::nullopt;
}

}  // namespace tavimo::exif::locators
