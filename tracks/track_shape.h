#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/photo_record.h"
#include "tracks/track_file.h"

namespace tavimo::tracks {

struct Bounds {  // WGS-84 degrees
  double west = 0, south = 0, east = 0, north = 0;
};

// What a tooltip and the timeline say of a file.
struct TrackSummary {
  std::string name;
  // First and last time of its timed points, UTC seconds; NaN without times.
  double start = std::numeric_limits<double>::quiet_NaN();
  double end = std::numeric_limits<double>::quiet_NaN();
  double length_m = 0;  // summed great-circle length of all its lines
  std::size_t points = 0;  // points read
  std::size_t timed_points = 0;
  Bounds bounds;  // of its points and waypoints; all 0 when it has none
};

// One file's lines, made once (O(n log n)) and then asked from any thread
// (all members const): each point gets the simplification tolerance at
// which it may be dropped (Douglas-Peucker, iterative, no recursion), so a
// zoom's line is a filter, not a new simplification. A line that crosses
// the antimeridian (a step of more than 180° in longitude) is cut there into
// pieces that end and begin on ±180°, so that no piece is drawn across the
// whole world.
class TrackShape {
 public:
  explicit TrackShape(std::shared_ptr<const TrackFile> file);

  const TrackSummary& Summary() const { return summary_; }
  const std::shared_ptr<const TrackFile>& File() const { return file_; }

  // The lines to draw at web-map zoom `zoom` (0..22) inside `box` (plus a
  // margin of a tenth of its size each side; a box whose west is greater
  // than its east, or beyond ±180°, wraps around the antimeridian): each
  // line simplified so that it strays at most about half a screen pixel
  // (256-pixel tiles) from the full line, cut where it leaves the box (one
  // point past each edge kept), at most `most_points` points in all (coarser
  // when more); each line a list of WGS-84 positions. Waypoints are not
  // included. Empty for a box that is not finite numbers.
  std::vector<std::vector<catalogue::LngLat>> LinesAt(int zoom, const Bounds& box,
                                                      std::size_t most_points = 50'000) const;

  // The tolerance (in Web Mercator world widths) below which a line is kept
  // whole at `zoom`: half a pixel of a 256-pixel tile.
  static double ToleranceAt(int zoom);

 private:
  // A stretch of a line drawn as one polyline: [begin, end) of the arrays below.
  struct Piece {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };

  std::shared_ptr<const TrackFile> file_;
  TrackSummary summary_;
  std::vector<double> lng_, lat_;  // the pieces' points, crossing points on ±180° added
  std::vector<float> drop_;        // per point: the tolerance above which it is dropped
  std::vector<Piece> pieces_;
};

}  // namespace tavimo::tracks
