#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/map_clusters.h"
#include "catalogue/timeline.h"

namespace tavimo::catalogue {

// One day of a track: where the photos of one calendar day of their local
// time were taken, in the order they were taken.
struct TrackDay {
  std::int64_t day = 0;           // see DayNumber
  std::vector<LngLat> positions;  // in the track's datum
  friend bool operator==(const TrackDay&, const TrackDay&) = default;
};

// The most positions a track holds by default: enough for a line that
// follows a day closely, few enough for a page to draw at once.
inline constexpr std::size_t kMostTrackPoints = 20'000;

// The map points with a date, in time order (equal times by id), made once
// for a snapshot of the points and a datum and then asked from any thread
// (all members are const). Points without a date, or whose position in the
// datum is not a finite number, are left out.
class TrackIndex {
 public:
  TrackIndex(std::shared_ptr<const PointList> points, Datum datum);

  // The index of `points`, a later snapshot that begins with this index's
  // points, unchanged and in their order (a scan appends: see
  // MapPointStore). Sorts only the points added and merges them in, so that
  // a growing list costs what it grew by and one pass. The same as
  // TrackIndex(points, DatumOf()); when `points` is shorter than this
  // index's, it is indexed afresh.
  TrackIndex Extended(std::shared_ptr<const PointList> points) const;

  // The snapshot the index was made for.
  const std::shared_ptr<const PointList>& Points() const { return points_; }
  Datum DatumOf() const { return datum_; }
  // How many points the track holds.
  std::size_t size() const { return order_.size(); }

  // The track of the points `filter` lets through, one entry per calendar
  // day that has any, days in time order. When they are more than `most`,
  // each day is thinned evenly, keeping its first and last position, its
  // share of `most` following its share of the points; a day always keeps
  // those two, so a track of more than most / 2 days holds up to two
  // positions per day. Empty when no point passes.
  std::vector<TrackDay> DaysIn(const TimeFilter& filter, std::size_t most = kMostTrackPoints) const;

 private:
  // Indexes `points`, taking the order of their first points from `before`
  // (null: none) as Extended says.
  TrackIndex(std::shared_ptr<const PointList> points, Datum datum, const TrackIndex* before);

  std::shared_ptr<const PointList> points_;
  Datum datum_;
  std::vector<std::uint32_t> order_;      // points in track order
  std::vector<std::int64_t> times_;       // their local times, rising
  std::vector<std::size_t> day_starts_;   // where in order_ each day begins, then order_.size()
};

}  // namespace tavimo::catalogue
