#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exif/byte_source.h"

namespace tavimo::exif {

// The kinds of file the reader tells apart by their first bytes.
enum class Container : std::uint8_t {
  kUnknown,  // none of the below: searched for an "Exif\0\0" marker as a JPEG is
  kJpeg,     // FF D8 FF: the "Exif\0\0" marker of its APP1 segment
  kTiff,     // TIFF, DNG and TIFF-based raw (CR2, NEF, NRW, ARW, PEF, SRW, ORF, RW2)
  kRaf,      // Fujifilm raw: the JPEG it embeds
  kPng,      // eXIf chunk, or the hex "Raw profile" text of older tools
  kWebp,     // RIFF WEBP: the EXIF chunk
  kCr3,      // Canon CR3: CMT1 (IFD0), CMT4 (GPS) and CMT2 (Exif) in moov's Canon uuid box
  kHeif,     // HEIC, HEIF, AVIF: the Exif item of the meta box
  kVideo,    // MP4, MOV, 3GP: no EXIF block; see ReadVideoFacts
};

// The container's short name as --inspect prints it ("jpeg", "heif", ...).
std::string_view ContainerName(Container container);

// What a locator made of a file.
enum class LocateStatus : std::uint8_t {
  kFound,        // a TIFF header was found (its block may still be cut short)
  kAbsent,       // the container is sound but holds no EXIF block
  kTruncated,    // the file ends inside the boxes or chunks that lead to the block
  kMalformed,    // a size, count or offset that cannot be followed
  kUnsupported,  // a form this reader does not follow (data in another file, say)
};

// Where a file's EXIF block is, as a locator found it.
struct ExifLocation {
  LocateStatus status = LocateStatus::kAbsent;
  // Why there is no block, or what is wrong with the one found; empty when all is well.
  std::string reason;
  // 0-based file offset of the TIFF header; -1 when the block has no place in
  // the file (hex text) or there is none.
  std::int64_t tiff_at = -1;
  // The TIFF block, header first; unused when `in_place` is set.
  std::string block;
  // The block stands in the file from tiff_at on and is read as the walk
  // needs it: to the file's end for a TIFF file (its directories stand
  // anywhere, often behind megabytes of image), or `in_place_size` bytes
  // for a JPEG's APP1 segment (directories in its first kilobytes, then a
  // maker note and a thumbnail of tens of kilobytes the walk may never ask for).
  bool in_place = false;
  std::int64_t in_place_size = -1;  // -1: to the end of the file
  // Offsets in the block, added to tiff_at, address the file: true unless the
  // block was pieced together from several extents or decoded from text.
  bool block_in_file = true;
  // Panasonic RW2 only: IFD0's tags below 0100 are the camera's own, not GPS tags.
  bool camera_tags_in_ifd0 = false;
  // Canon CR3 only: CMT4, a TIFF block of its own whose IFD0 is the GPS
  // directory, and CMT2, one whose IFD0 is the Exif directory.
  std::string gps_block;
  std::string exif_block;
};

// Bytes of the head a locator's `matches` is given.
inline constexpr std::int64_t kProbeBytes = 512;

// One entry of the registry: a container, how to recognise its head, and how
// to find its EXIF block.
struct ContainerFormat {
  Container container = Container::kUnknown;
  // True when `head` (the file's first kProbeBytes or fewer) is this container.
  bool (*matches)(std::string_view head) = nullptr;
  // Where the file's EXIF block is; never fails, a status says why there is none.
  ExifLocation (*locate)(const ByteSource& file) = nullptr;
};

// The registry, in the order the entries are tried; the last one (kUnknown)
// matches every head.
std::span<const ContainerFormat> ContainerFormats();
// The first entry whose `matches` accepts `head`.
const ContainerFormat& FormatOf(std::string_view head);

// A position from a text such as ISO 6709's "+39.9042+116.4074+044.000/".
struct GeoPosition {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;  // metres, when the text has one
};

// What a video file says about where and when it was taken.
struct VideoFacts {
  LocateStatus status = LocateStatus::kAbsent;  // kFound when moov was read
  std::string reason;                           // why something is missing
  std::optional<GeoPosition> position;
  // The location text as stored; a 3GPP loci box's position written as such
  // a text (degrees to five decimals); empty without one.
  std::string iso6709;
  // mvhd creation time, seconds since 1970-01-01 UTC. Counted from 1904, or
  // from 1970 when it would otherwise fall before 1970.
  std::optional<std::int64_t> created;
  std::optional<double> duration;       // mvhd duration in seconds
};

// The position of an ISO 6709 text: "+DD.D+DDD.D", "+DDMM.M+DDDMM.M" or
// "+DDMMSS.S+DDDMMSS.S", an optional "+AAA.A" altitude, then anything up to
// "/". Nothing for any other text or an out-of-range value.
std::optional<GeoPosition> ParseIso6709(std::string_view text);

// The location and creation time of a video (MP4, MOV, 3GP): moov/meta's
// keys and ilst (com.apple.quicktime.location.ISO6709), else moov/udta/©xyz,
// else moov/udta/loci, and mvhd's creation time. Never fails; the status and reason say why
// something is missing.
VideoFacts ReadVideoFacts(const ByteSource& file);
VideoFacts ReadVideoFacts(const ReadOnlyFile& file);

}  // namespace tavimo::exif
