#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/photo_catalogue.h"

namespace tavimo::catalogue {

// Which of a point's two positions a map draws: WGS-84 for maps in that
// datum (the offline map, OpenStreetMap), GCJ-02 for Chinese tile sources.
enum class Datum : std::uint8_t { kWgs84, kGcj02 };

// The deepest zoom a map page goes to; there a cluster is listed, not split.
inline constexpr int kDeepestZoom = 19;
// A cluster gathers the points within one square of this many pixels of
// 256-pixel Web Mercator tiles.
inline constexpr int kClusterCellPixels = 64;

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

// Where a click on a cluster leads: the zoom at which its points first fall
// into more than one cell, and the bounds of its points; no zoom when they
// never do (one spot, or not before kDeepestZoom), and the cluster is listed.
struct Expansion {
  std::optional<int> zoom;
  GeoBounds bounds;
  std::uint32_t count = 0;  // the cell's points; 0 for a cell without any (bounds then all 0)
};

// The map points in Web Mercator terms for one datum, made once for a
// snapshot of the points and then asked from any thread (all members are
// const). Points whose position is not a finite number are left out.
class ClusterIndex {
 public:
  ClusterIndex(std::shared_ptr<const PointList> points, Datum datum);

  // The snapshot the index was made for.
  const std::shared_ptr<const PointList>& Points() const { return points_; }
  Datum DatumOf() const { return datum_; }
  // How many points the index holds.
  std::size_t size() const { return xs_.size(); }
  // The bounds of every point; nullopt when there is none.
  std::optional<GeoBounds> Bounds() const;

  // The clusters at `zoom` (clamped to 0..kDeepestZoom) of the points within
  // `view` (a view crossing 180° is taken as the whole width), in no
  // particular order.
  std::vector<Cluster> ClustersIn(int zoom, const GeoBounds& view) const;
  // The ids of the points in `cell`, in the map points' order.
  std::vector<std::uint32_t> IdsIn(const ClusterCell& cell) const;
  // Where a click on the cluster of `cell` leads.
  Expansion ExpansionOf(const ClusterCell& cell) const;

 private:
  // Indices of the points in `cell`.
  std::vector<std::uint32_t> MembersOf(const ClusterCell& cell) const;
  GeoBounds BoundsOf(const std::vector<std::uint32_t>& members) const;

  std::shared_ptr<const PointList> points_;
  Datum datum_;
  std::vector<std::uint32_t> index_;  // the point each x and y belongs to
  std::vector<double> xs_;            // 0 at 180°W .. 1 at 180°E
  std::vector<double> ys_;            // 0 at the north edge .. 1 at the south edge
};

// The position of `point` in `datum`.
LngLat PositionIn(const MapPoint& point, Datum datum);

}  // namespace tavimo::catalogue
