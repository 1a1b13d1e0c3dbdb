#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavimo::tracks {

// A track file larger than this is not read ("轨迹文件过大").
inline constexpr std::uint64_t kMaxTrackFileBytes = 1ull << 30;  // 1 GiB
// A file with more points than this is not read ("轨迹点过多"). Every point
// met counts, the ones skipped as unreadable included.
inline constexpr std::size_t kMaxTrackPoints = 20'000'000;

enum class TrackFormat : std::uint8_t { kGpx = 0, kKml = 1, kGeoJson = 2 };

// What a line of a file is for.
enum class LineKind : std::uint8_t {
  kTrack = 0,  // GPX trkseg, KML gx:Track, GeoJSON LineString with coordTimes/times: timed, matched against
  kRoute = 1,  // GPX rte: drawn only
  kPath = 2,   // KML LineString, GeoJSON LineString without times, a GPX trkseg with no time at all: drawn only
};

// One line of a file: its points are [begin, end) of the file's flat arrays.
struct TrackLine {
  LineKind kind = LineKind::kTrack;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::string name;
};

// A named point (GPX wpt, KML Point placemark, GeoJSON Point): drawn only.
struct Waypoint {
  std::string name;
  double lat = 0;
  double lng = 0;
  double time = std::numeric_limits<double>::quiet_NaN();  // UTC seconds or NaN
};

// A track file as read: one entry per point in the flat arrays, WGS-84
// degrees, in file order.
struct TrackFile {
  std::string path;  // as given
  // The file's own name for itself (GPX metadata/trk name, KML Document
  // name, GeoJSON "name"), else the file name without folder.
  std::string name;
  TrackFormat format = TrackFormat::kGpx;
  std::vector<double> lat, lng;
  std::vector<double> ele;   // metres; NaN when the point has none
  std::vector<double> time;  // seconds since the epoch, UTC, fractions kept; NaN on kRoute/kPath lines
  std::vector<TrackLine> lines;
  std::vector<Waypoint> waypoints;
  // Points left out: unreadable or out-of-range coordinates, or (on a timed
  // line) a missing or unreadable time ("已跳过 N 个无效轨迹点").
  std::size_t skipped = 0;
};

enum class TrackReadCode : std::uint8_t {
  kOk = 0,
  kUnreadable,  // open/read failed: reason = strerror
  kTooLarge,
  kTooManyPoints,
  kMalformed,  // not well-formed XML/JSON, or a DTD/entity declaration: reason says where
  kUnknownFormat,  // neither GPX, KML nor GeoJSON
  kNoPoints,  // well-formed, no point read
  kCancelled,
};

struct TrackRead {
  TrackReadCode code = TrackReadCode::kOk;
  std::string reason;
  std::shared_ptr<const TrackFile> file;  // set only for kOk
};

// The bounds a read keeps to. The defaults are the ones the application
// uses; tests give smaller ones.
struct TrackLimits {
  std::uint64_t max_bytes = kMaxTrackFileBytes;
  std::size_t max_points = kMaxTrackPoints;
};

// Reads a track file, its format chosen by content (root element gpx / kml,
// or a JSON object with "type"); `cancel` (may be null) is checked every few
// thousand points. The file is read in chunks and parsed as it comes; its
// size is checked before any byte is read. No DTD is accepted, so no entity
// is ever expanded and no other file is opened.
// GeoJSON times (properties "coordTimes", "times", or
// "coordinateProperties"."times"; one array per line for a MultiLineString)
// are ISO 8601 strings or numbers since the epoch: seconds, or milliseconds
// when the number's size is 1e11 or more (1e11 seconds lie in the year 5138).
// Returns kOk with the file, or the code that stopped the read.
TrackRead ReadTrackFile(const std::string& path, const std::atomic<bool>* cancel = nullptr);
TrackRead ReadTrackFile(const std::string& path, const TrackLimits& limits,
                        const std::atomic<bool>* cancel = nullptr);

// The same, from bytes already in memory; `name` stands for the file name.
TrackRead ParseTrackBytes(std::string_view bytes, const std::string& name,
                          const std::atomic<bool>* cancel = nullptr);
TrackRead ParseTrackBytes(std::string_view bytes, const std::string& name, const TrackLimits& limits,
                          const std::atomic<bool>* cancel = nullptr);

// True for a name ending in .gpx, .kml or .geojson (any case): what drops
// and the file dialog offer.
bool HasTrackExtension(std::string_view path);

}  // namespace tavimo::tracks
