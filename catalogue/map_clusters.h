#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/photo_catalogue.h"
#include "catalogue/timeline.h"

namespace tavimo::catalogue {

// Which of a point's two positions a map draws: WGS-84 for maps in that
// datum (the offline map, OpenStreetMap), GCJ-02 for Chinese tile sources.
enum class Datum : std::uint8_t { kWgs84, kGcj02 };

// The deepest zoom a map page goes to; there a cluster is listed, not split.
inline constexpr int kDeepestZoom = 19;
// A cluster gathers the points within one square of this many pixels of
// 256-pixel Web Mercator tiles.
inline constexpr int kClusterCellPixels = 64;

// The heat layer counts the points within squares of this many pixels: fine
// enough for a smooth density, coarse enough that a full screen of them is
// a few tens of thousands.
inline constexpr int kHeatCellPixels = 8;

// A square of the cluster grid at one zoom.
struct ClusterCell {
  int zoom = 0;
  std::int64_t x = 0;  // column, from 180°W eastwards
  std::int64_t y = 0;  // row, from the north edge of the Mercator square southwards
  friend bool operator==(const ClusterCell&, const ClusterCell&) = default;
};

// Longitude and latitude limits, in degrees, of the datum asked for.
struct GeoBounds {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};

// The points of one cell: where the marker goes (their mean position), how
// many they are, and whether they all stand on the same spot.
struct Cluster {
  ClusterCell cell;
  LngLat position;
  std::uint32_t count = 0;
  std::uint32_t first_id = 0;  // the id of its first point (in the map points' order)
  bool one_spot = false;       // every point has the same position
};

// A square of the heat grid (kHeatCellPixels wide) at one zoom and how
// many points it holds.
struct HeatCell {
  std::int64_t x = 0;  // column, from 180°W eastwards
  std::int64_t y = 0;  // row, from the north edge southwards
  std::uint32_t count = 0;
  friend bool operator==(const HeatCell&, const HeatCell&) = default;
};

// Where a click on a cluster leads: the zoom at which its points first fall
// into more than one cell, and the bounds of its points; no zoom when they
// never do (one spot, or not before kDeepestZoom), and the cluster is listed.
struct Expansion {
  std::optional<int> zoom;
  GeoBounds bounds;
  std::uint32_t count = 0;  // the cell's points; 0 for a cell without any (bounds then all 0)
};

// How many points a filter lets through, and where they are.
struct Extent {
  std::size_t count = 0;
  std::optional<GeoBounds> bounds;  // nullopt when count is 0
};

// The map points in Web Mercator terms for one datum, made once for a
// snapshot of the points and then asked from any thread (all members are
// const). Points whose position is not a finite number are left out. Each
// question takes a time filter: only the points it lets through count (a
// span leaves out the points without a date); without one, every point.
class ClusterIndex {
 public:
  ClusterIndex(std::shared_ptr<const PointList> points, Datum datum);

  // The snapshot the index was made for.
  const std::shared_ptr<const PointList>& Points() const { return points_; }
  Datum DatumOf() const { return datum_; }
  // How many points the index holds.
  std::size_t size() const { return xs_.size(); }
  // The bounds of every point; nullopt when there is none.
  std::optional<GeoBounds> Bounds() const { return whole_.bounds; }
  // How many points `filter` lets through and their bounds; without a
  // filter, size() and Bounds() (kept, not counted again).
  Extent ExtentOf(const TimeFilter& filter) const;

  // The clusters at `zoom` (clamped to 0..kDeepestZoom) of the points within
  // `view` (a view crossing 180° is taken as the whole width) that `filter`
  // lets through, in no particular order.
  std::vector<Cluster> ClustersIn(int zoom, const GeoBounds& view, const TimeFilter& filter = std::nullopt) const;
  // The squares of kHeatCellPixels at `zoom` (clamped to 0..kDeepestZoom)
  // that hold points within `view` (as for ClustersIn) that `filter` lets
  // through, with their counts, by column and then row: what a heat layer
  // of the view is drawn from.
  std::vector<HeatCell> HeatIn(int zoom, const GeoBounds& view, const TimeFilter& filter = std::nullopt) const;
  // The ids of the points in `cell` that `filter` lets through, in the map
  // points' order.
  std::vector<std::uint32_t> IdsIn(const ClusterCell& cell, const TimeFilter& filter = std::nullopt) const;
  // The ids of the points within `box` (edges included; a box whose west is
  // east of its east crosses 180°) that `filter` lets through, rising: the
  // photos a box drawn on the map picks.
  std::vector<std::uint32_t> IdsWithin(const GeoBounds& box, const TimeFilter& filter = std::nullopt) const;
  // The ids of the points whose WGS-84 position (whatever the index's datum)
  // lies within `radius_km` of WGS-84 `centre` along the great circle, edge
  // included, that `filter` lets through, rising: the photos of a place.
  // None for a centre or radius that is not a finite number.
  std::vector<std::uint32_t> IdsNear(LngLat centre, double radius_km, const TimeFilter& filter = std::nullopt) const;
  // Where a click on the cluster of `cell` leads, counting only the points
  // `filter` lets through.
  Expansion ExpansionOf(const ClusterCell& cell, const TimeFilter& filter = std::nullopt) const;

 private:
  // Calls visit(k) for each place k of the index (into index_, xs_, ys_,
  // times_) whose point `filter` lets through, in rising order.
  template <typename Visit>
  void ForEachPassing(const TimeFilter& filter, Visit&& visit) const;
  // Calls visit(k, x, y) for each place k whose point `filter` lets through
  // and whose square (x, y) of a grid `across` squares wide lies in a square
  // `view` touches.
  template <typename Visit>
  void ForEachInView(std::int64_t across, const GeoBounds& view, const TimeFilter& filter, Visit&& visit) const;
  // Indices of the points in `cell` that `filter` lets through.
  std::vector<std::uint32_t> MembersOf(const ClusterCell& cell, const TimeFilter& filter) const;
  GeoBounds BoundsOf(const std::vector<std::uint32_t>& members) const;

  std::shared_ptr<const PointList> points_;
  Datum datum_;
  std::vector<std::uint32_t> index_;  // the point each x and y belongs to
  std::vector<double> xs_;            // 0 at 180°W .. 1 at 180°E
  std::vector<double> ys_;            // 0 at the north edge .. 1 at the south edge
  std::vector<std::int64_t> times_;   // each point's local time, read by filters without touching the points
  Extent whole_;                      // every point's
};

// The position of `point` in `datum`.
LngLat PositionIn(const MapPoint& point, Datum datum);

}  // namespace tavimo::catalogue
