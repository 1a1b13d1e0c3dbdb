#pragma once

// Placing photos on a recorded GPS track by the time they were taken.
//
// Matching follows exiftool's geotag feature, found by running exiftool 12.57
// on small tracks:
// - All timed points of all loaded files form one time-ordered timeline. Two
//   points with the same time keep only the one loaded last.
// - A photo exactly on a point's time gets that point.
// - Between two points at most max_interpolation seconds apart (the limit
//   included), the position is interpolated linearly in time. exiftool does
//   so across the end of one segment, track or file and the start of the
//   next as well; MatchLimits::across_lines says whether we do.
// - Otherwise (a longer gap, before the first or after the last point) the
//   nearer point is taken when it is at most max_extrapolation seconds away
//   (the limit included); of two equally near points the later one.
// - Longitude is interpolated the short way round the globe, so a track
//   crossing the antimeridian stays on it; the result lies in [-180, 180)
//   (halfway between 179.998 and -179.998 is -180, as exiftool writes it).
// - Altitude is interpolated apart from the position, between the nearest
//   points that have one: at or before the earlier of the two points around
//   the photo, within max_interpolation seconds of it, and at or after the
//   later one, within max_interpolation seconds of it; without both, none.
//   A photo given the nearest point takes that point's altitude, or else the
//   altitude of the point with one nearest in time to it within
//   max_extrapolation seconds.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/photo_record.h"
#include "tracks/track_file.h"

namespace tavimo::tracks {

inline constexpr double kDefaultMaxInterpolationSeconds = 1800;
inline constexpr double kDefaultMaxExtrapolationSeconds = 1800;

struct MatchLimits {
  double max_interpolation = kDefaultMaxInterpolationSeconds;
  double max_extrapolation = kDefaultMaxExtrapolationSeconds;
  // Interpolate between the last point of one line (segment, track, file)
  // and the first point of the next one in time, as exiftool does; false
  // keeps each line apart, a photo between two lines then getting the
  // nearer point under max_extrapolation.
  bool across_lines = true;
};

// Camera clock offset in whole seconds: true time = camera time + offset
// (exiftool's Geosync sign). "[+|-][D ]HH:MM:SS", "[+|-]HH:MM:SS",
// "[+|-]MM:SS", "[+|-]SS" -> seconds; the first field may be any size, the
// ones after it below 60 (hours below 24 after days); at most 100 years.
// nullopt for anything else.
std::optional<std::int64_t> ParseClockOffset(std::string_view text);
// "+0 00:05:30" / "-1 02:00:00" form, parsed back by ParseClockOffset.
std::string ClockOffsetText(std::int64_t seconds);

// Every timed point of the loaded files (kTrack lines only; points with a
// time or a coordinate that is not a finite number are left out), in time
// order, made once per set of files (O(n log n)); any thread after
// construction. Knows which line each point came from.
class TrackTimeline {
 public:
  explicit TrackTimeline(const std::vector<std::shared_ptr<const TrackFile>>& files);
  std::size_t size() const;
  bool empty() const;
  double StartTime() const;  // NaN when empty
  double EndTime() const;    // NaN when empty
  // The timed point nearest to WGS-84 `where` (for "对齐一张照片": the user
  // clicks the track); nullopt when none lies within `metres`. O(n).
  struct PointAt {
    double time;
    double lat;
    double lng;
  };
  std::optional<PointAt> NearestPoint(catalogue::LngLat where, double metres) const;

  // The points in time order, parallel arrays (for matching and drawing).
  const std::vector<double>& Times() const { return time_; }
  const std::vector<double>& Lats() const { return lat_; }
  const std::vector<double>& Lngs() const { return lng_; }
  const std::vector<double>& Eles() const { return ele_; }          // NaN without one
  const std::vector<std::uint32_t>& Lines() const { return line_; }  // a number per line of all files

  // The nearest point at or before / at or after point i that has an
  // altitude; kNoPoint when there is none.
  static constexpr std::uint32_t kNoPoint = 0xffffffffu;
  std::uint32_t EleAtOrBefore(std::size_t i) const { return ele_before_[i]; }
  std::uint32_t EleAtOrAfter(std::size_t i) const { return ele_after_[i]; }

 private:
  std::vector<double> time_, lat_, lng_, ele_;
  std::vector<std::uint32_t> line_;
  std::vector<std::uint32_t> ele_before_, ele_after_;
};

enum class MatchKind : std::uint8_t { kNone = 0, kInterpolated = 1, kNearest = 2 };

struct Match {
  MatchKind kind = MatchKind::kNone;
  double lat = 0, lng = 0;
  std::optional<double> ele;
  double gap_seconds = 0;  // from the instant to the nearest track point ("距最近轨迹点 12 秒")
};

// exiftool's geotag semantics (see the top of this file): interpolation
// between the two points around `instant` (UTC seconds) when they are at
// most max_interpolation apart (and on the same line unless across_lines);
// else (also before the first / after the last point) the nearer point when
// at most max_extrapolation away; else kNone. kNone too for an empty
// timeline or an instant that is not a finite number. O(log n).
Match MatchInstant(const TrackTimeline& timeline, double instant, const MatchLimits& limits);

// A photo as matching needs it (from catalogue::PhotoFacts): its date and
// whether it has a position.
struct GeotagPhoto {
  std::string path;
  // As catalogue::PhotoFacts keeps it: UTC seconds when taken_offset is
  // known, else the camera's wall-clock time read as UTC.
  std::int64_t taken = catalogue::kUnknownTime;
  std::int16_t taken_offset = catalogue::kUnknownOffset;
  bool has_position = false;
};

class ZoneClock;

// The photos of a folder made ready for matching against one timeline in one
// zone: each photo's instant before the clock offset is worked out once
// (QTimeZone, daylight saving per photo date; a photo with its own offset
// uses it), so a new clock offset costs one binary search per photo. Any
// single thread at a time. A zone the system does not know leaves the photos
// without their own offset with no instant.
class Geotagger {
 public:
  Geotagger(std::shared_ptr<const TrackTimeline> timeline, std::vector<GeotagPhoto> photos, const std::string& zone);
  const std::vector<GeotagPhoto>& Photos() const;
  const std::shared_ptr<const TrackTimeline>& Timeline() const { return timeline_; }
  // The UTC instant of photo i before the clock offset; nullopt without a
  // date (or i out of range).
  std::optional<double> BaseInstant(std::size_t i) const;
  // One match per photo (parallel to Photos()); photos with a position get
  // kNone unless `overwrite`, photos without an instant kNone.
  std::vector<Match> MatchAll(std::int64_t clock_offset, const MatchLimits& limits, bool overwrite) const;
  // The same into `out` (resized to Photos().size()), so a caller that
  // re-matches on every offset change reuses one buffer.
  void MatchAllInto(std::int64_t clock_offset, const MatchLimits& limits, bool overwrite,
                    std::vector<Match>& out) const;

 private:
  std::shared_ptr<const TrackTimeline> timeline_;
  std::vector<GeotagPhoto> photos_;
  std::vector<double> base_;  // NaN without an instant
};

// The clock offset that puts photo `i` of `tagger` at `track_time`:
// round(track_time - BaseInstant(i)); nullopt when the photo has no instant
// or `track_time` is not a finite number.
std::optional<std::int64_t> SolveClockOffset(const Geotagger& tagger, std::size_t i, double track_time);

}  // namespace tavimo::tracks
