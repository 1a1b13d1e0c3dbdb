#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tavimo::catalogue {

// A position in degrees, longitude first.
struct LngLat {
  double lng = 0;
  double lat = 0;
  friend bool operator==(const LngLat&, const LngLat&) = default;
};

// Whether `at` is a position on the globe: finite, within ±180° and ±90°.
inline bool ValidPosition(LngLat at) {
  return std::isfinite(at.lng) && std::isfinite(at.lat) && std::fabs(at.lng) <= 180 && std::fabs(at.lat) <= 90;
}

// What became of reading one photo's position.
enum class PhotoStatus : std::uint8_t {
  kLocated = 0,        // a GPS position, converted
  kNoGps = 1,          // an EXIF block without a GPS position
  kGpsUnreadable = 2,  // a GPS block whose position cannot be read
  kNoExif = 3,         // no EXIF block
  kUnreadable = 4,     // the file could not be opened or read
};

// Seconds since the epoch; this value when the date is not known.
inline constexpr std::int64_t kUnknownTime = std::numeric_limits<std::int64_t>::min();
// Minutes from UTC of a date taken; this value when the photo does not say.
inline constexpr std::int16_t kUnknownOffset = std::numeric_limits<std::int16_t>::min();
// The largest offset from UTC there is, in minutes (UTC+14).
inline constexpr std::int16_t kMaxTakenOffset = 14 * 60;

// The wall-clock time of a date taken, read as UTC seconds: `taken` moved by
// its offset when the offset is known, else `taken` as it is (it is then
// the camera's clock already); kUnknownTime stays kUnknownTime, and so does
// a time too near the ends of the range to be moved.
constexpr std::int64_t LocalTakenTime(std::int64_t taken, std::int16_t offset_minutes) {
  constexpr std::int64_t kMostSeconds = std::int64_t{kMaxTakenOffset} * 60;
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max() - kMostSeconds;
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min() + kMostSeconds;
  if (offset_minutes < -kMaxTakenOffset || offset_minutes > kMaxTakenOffset) return taken;
  if (taken > kHighest || taken < kLowest) return taken == kUnknownTime ? taken : kUnknownTime;
  return taken + std::int64_t{offset_minutes} * 60;
}

// Where a photo's position came from: its EXIF block (a video's location
// text included; also when there is no position), the XMP packet inside the
// file, or an XMP sidecar beside it.
enum class PositionSource : std::uint8_t { kExif = 0, kEmbeddedXmp = 1, kSidecar = 2 };

// The word the program's JSON answers use for a source: "exif", "xmp" (the
// packet inside the file) or "sidecar".
constexpr std::string_view PositionSourceName(PositionSource source) {
  switch (source) {
    case PositionSource::kEmbeddedXmp:
      return "xmp";
    case PositionSource::kSidecar:
      return "sidecar";
    case PositionSource::kExif:
      break;
  }
  return "exif";
}

// What a scan derives from one photo's bytes: all a cache needs to keep so
// that an unchanged photo is never read again.
struct PhotoFacts {
  LngLat wgs84;   // as `source` gives it, hemisphere signs applied; 0,0 without one
  LngLat gcj02;   // the conversion's result, exactly as the scan keeps it (NaN stays NaN)
  PhotoStatus status = PhotoStatus::kUnreadable;
  std::uint8_t orientation = 1;  // EXIF orientation 1..8; 1 when the photo has none
  bool has_thumbnail = false;    // an embedded EXIF thumbnail
  // Date taken: UTC seconds when its offset is known, else the camera's
  // wall-clock time read as UTC; kUnknownTime when the photo gives none.
  std::int64_t taken = kUnknownTime;
  std::int16_t taken_offset = kUnknownOffset;  // minutes from UTC of `taken`
  PositionSource source = PositionSource::kExif;  // where `wgs84` came from
};

// A file's size and modification time: what says a cached scan still holds.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a photo without a sidecar: no file has it.
inline constexpr FileStamp kNoSidecar{-1, -1};

}  // namespace tavimo::catalogue
