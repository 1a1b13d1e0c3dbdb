#include "catalogue/map_clusters.h"

#include "catalogue/place_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <utility>

namespace tavimo::catalogue {
namespace {

constexpr int kTilePixels = 256;
// Web Mercator stops short of the poles; sin(85.0511°) is just below this.
constexpr double kMaxSine = 0.9999;

double MercatorX(double lng) { return std::clamp((lng + 180.0) / 360.0, 0.0, 1.0); }

double MercatorY(double lat) {
  const double sine = std::clamp(std::sin(lat * std::numbers::pi / 180.0), -kMaxSine, kMaxSine);
  return std::clamp(0.5 - std::log((1 + sine) / (1 - sine)) / (4 * std::numbers::pi), 0.0, 1.0);
}

// Squares of `pixels` across the world's width (and height) at `zoom`.
std::int64_t CellsAcross(int zoom, int pixels = kClusterCellPixels) {
  return (std::int64_t{kTilePixels} << zoom) / pixels;
}

std::int64_t CellOf(double unit, std::int64_t across) {
  return std::clamp(static_cast<std::int64_t>(std::floor(unit * static_cast<double>(across))), std::int64_t{0},
                    across - 1);
}

// One number for square (x, y) of a grid `across` squares wide, and back.
std::uint64_t SquareKey(std::int64_t x, std::int64_t y, std::int64_t across) {
  return static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(across) + static_cast<std::uint64_t>(y);
}
std::pair<std::int64_t, std::int64_t> SquareOfKey(std::uint64_t key, std::int64_t across) {
  return {static_cast<std::int64_t>(key / static_cast<std::uint64_t>(across)),
          static_cast<std::int64_t>(key % static_cast<std::uint64_t>(across))};
}

// A heat view of at most this many squares is counted in a table.
constexpr std::int64_t kDenseHeatSquares = std::int64_t{1} << 20;

// The squares of a grid `across` wide that a view touches, edges included.
struct SquareRange {
  std::int64_t first_x = 0;
  std::int64_t last_x = 0;
  std::int64_t first_y = 0;
  std::int64_t last_y = 0;
};

// Every point of a square the view touches counts, so that a cluster at the
// edge shows the same number whichever way the view moved; a view across
// 180° (or a whole turn wide) takes the world's width.
SquareRange RangeOf(const GeoBounds& view, std::int64_t across) {
  const bool whole_width = view.west > view.east || view.east - view.west >= 360;
  return {whole_width ? 0 : CellOf(MercatorX(view.west), across),
          whole_width ? across - 1 : CellOf(MercatorX(view.east), across),
          CellOf(MercatorY(std::max(view.north, view.south)), across),
          CellOf(MercatorY(std::min(view.north, view.south)), across)};
}

struct Accumulator {
  std::uint32_t count = 0;
  std::uint32_t first = 0;  // index of the first point
  double lng_sum = 0;
  double lat_sum = 0;
  bool one_spot = true;
};

}  // namespace

LngLat PositionIn(const MapPoint& point, Datum datum) { return datum == Datum::kWgs84 ? point.wgs84 : point.gcj02; }

ClusterIndex::ClusterIndex(std::shared_ptr<const PointList> points, Datum datum)
    : points_(std::move(points)), datum_(datum) {
  index_.reserve(points_->size());
  xs_.reserve(points_->size());
  ys_.reserve(points_->size());
  times_.reserve(points_->size());
  for (std::uint32_t i = 0; i < points_->size(); ++i) {
    const MapPoint& point = (*points_)[i];
    const LngLat position = PositionIn(point, datum_);
    if (!std::isfinite(position.lng) || !std::isfinite(position.lat)) continue;
    index_.push_back(i);
    xs_.push_back(MercatorX(position.lng));
    ys_.push_back(MercatorY(position.lat));
    times_.push_back(point.local_time);
  }
  whole_.count = index_.size();
  if (!index_.empty()) whole_.bounds = BoundsOf(index_);
}

template <typename Visit>
void ClusterIndex::ForEachPassing(const TimeFilter& filter, Visit&& visit) const {
  const std::size_t size = index_.size();
  if (!filter) {
    for (std::size_t k = 0; k < size; ++k) visit(k);
    return;
  }
  // The times alone first, a block at a time, into a list of those that
  // pass: a tight loop without a branch to guess, over local copies that
  // the visits cannot change. Only the points that pass are visited.
  const TimeRange span = *filter;
  const std::int64_t* times = times_.data();
  std::array<std::uint32_t, 2048> passing;
  for (std::size_t begin = 0; begin < size; begin += passing.size()) {
    const std::size_t end = std::min(size, begin + passing.size());
    std::size_t found = 0;
    for (std::size_t k = begin; k < end; ++k) {
      passing[found] = static_cast<std::uint32_t>(k);
      found += span.Holds(times[k]) ? 1 : 0;
    }
    for (std::size_t i = 0; i < found; ++i) visit(passing[i]);
  }
}

Extent ClusterIndex::ExtentOf(const TimeFilter& filter) const {
  if (!filter) return whole_;
  Extent extent;
  GeoBounds bounds;
  ForEachPassing(filter, [&](std::size_t k) {
    const LngLat position = PositionIn((*points_)[index_[k]], datum_);
    if (extent.count++ == 0) {
      bounds = {position.lng, position.lat, position.lng, position.lat};
      return;
    }
    bounds.west = std::min(bounds.west, position.lng);
    bounds.east = std::max(bounds.east, position.lng);
    bounds.south = std::min(bounds.south, position.lat);
    bounds.north = std::max(bounds.north, position.lat);
  });
  if (extent.count > 0) extent.bounds = bounds;
  return extent;
}

template <typename Visit>
void ClusterIndex::ForEachInView(std::int64_t across, const GeoBounds& view, const TimeFilter& filter,
                                 Visit&& visit) const {
  const SquareRange range = RangeOf(view, across);
  ForEachPassing(filter, [&](std::size_t k) {
    const std::int64_t x = CellOf(xs_[k], across);
    if (x < range.first_x || x > range.last_x) return;
    const std::int64_t y = CellOf(ys_[k], across);
    if (y < range.first_y || y > range.last_y) return;
    visit(k, x, y);
  });
}

std::vector<Cluster> ClusterIndex::ClustersIn(int zoom, const GeoBounds& view, const TimeFilter& filter) const {
  zoom = std::clamp(zoom, 0, kDeepestZoom);
  const std::int64_t across = CellsAcross(zoom);
  std::unordered_map<std::uint64_t, Accumulator> cells;
  ForEachInView(across, view, filter, [&](std::size_t k, std::int64_t x, std::int64_t y) {
    const LngLat position = PositionIn((*points_)[index_[k]], datum_);
    Accumulator& cell = cells[SquareKey(x, y, across)];
    if (cell.count == 0) {
      cell.first = index_[k];
    } else if (cell.one_spot) {
      cell.one_spot = PositionIn((*points_)[cell.first], datum_) == position;
    }
    ++cell.count;
    cell.lng_sum += position.lng;
    cell.lat_sum += position.lat;
  });
  std::vector<Cluster> clusters;
  clusters.reserve(cells.size());
  for (const auto& [key, cell] : cells) {
    const auto [x, y] = SquareOfKey(key, across);
    // One spot keeps its exact position: the mean of equal numbers may differ in the last digit.
    const LngLat position = cell.one_spot ? PositionIn((*points_)[cell.first], datum_)
                                          : LngLat{cell.lng_sum / cell.count, cell.lat_sum / cell.count};
    clusters.push_back({{zoom, x, y}, position, cell.count, (*points_)[cell.first].id, cell.one_spot});
  }
  return clusters;
}

std::vector<HeatCell> ClusterIndex::HeatIn(int zoom, const GeoBounds& view, const TimeFilter& filter) const {
  zoom = std::clamp(zoom, 0, kDeepestZoom);
  const std::int64_t across = CellsAcross(zoom, kHeatCellPixels);
  std::vector<HeatCell> cells;
  // A view's squares are counted in a table of their own: a screen holds
  // some tens of thousands. A view across 180° at a deep zoom spans the
  // world's width, and its few squares with points go into a map instead.
  const SquareRange range = RangeOf(view, across);
  const std::int64_t columns = range.last_x - range.first_x + 1;
  const std::int64_t rows = range.last_y - range.first_y + 1;
  if (columns * rows <= kDenseHeatSquares) {
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(columns * rows), 0);
    ForEachInView(across, view, filter, [&](std::size_t, std::int64_t x, std::int64_t y) {
      ++counts[static_cast<std::size_t>((x - range.first_x) * rows + (y - range.first_y))];
    });
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] == 0) continue;
      const auto offset = static_cast<std::int64_t>(i);
      cells.push_back({range.first_x + offset / rows, range.first_y + offset % rows, counts[i]});
    }
    return cells;  // already by column, then row
  }
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  ForEachInView(across, view, filter, [&](std::size_t, std::int64_t x, std::int64_t y) {
    ++counts[SquareKey(x, y, across)];
  });
  cells.reserve(counts.size());
  for (const auto& [key, count] : counts) {
    const auto [x, y] = SquareOfKey(key, across);
    cells.push_back({x, y, count});
  }
  std::sort(cells.begin(), cells.end(),
            [](const HeatCell& a, const HeatCell& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  return cells;
}

std::vector<std::uint32_t> ClusterIndex::MembersOf(const ClusterCell& cell, const TimeFilter& filter) const {
  std::vector<std::uint32_t> members;
  if (cell.zoom < 0 || cell.zoom > kDeepestZoom) return members;
  const std::int64_t across = CellsAcross(cell.zoom);
  ForEachPassing(filter, [&](std::size_t k) {
    if (CellOf(xs_[k], across) == cell.x && CellOf(ys_[k], across) == cell.y) members.push_back(index_[k]);
  });
  return members;
}

std::vector<std::uint32_t> ClusterIndex::IdsIn(const ClusterCell& cell, const TimeFilter& filter) const {
  std::vector<std::uint32_t> ids;
  for (const std::uint32_t member : MembersOf(cell, filter)) ids.push_back((*points_)[member].id);
  return ids;
}

std::vector<std::uint32_t> ClusterIndex::IdsWithin(const GeoBounds& box, const TimeFilter& filter) const {
  const bool crosses = box.west > box.east;
  std::vector<std::uint32_t> ids;
  ForEachPassing(filter, [&](std::size_t k) {
    const MapPoint& point = (*points_)[index_[k]];
    const LngLat position = PositionIn(point, datum_);
    const bool across = crosses ? (position.lng >= box.west || position.lng <= box.east)
                                : (position.lng >= box.west && position.lng <= box.east);
    if (across && position.lat >= box.south && position.lat <= box.north) ids.push_back(point.id);
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::uint32_t> ClusterIndex::IdsNear(LngLat centre, double radius_km, const TimeFilter& filter) const {
  std::vector<std::uint32_t> ids;
  if (!std::isfinite(centre.lng) || !std::isfinite(centre.lat) || !std::isfinite(radius_km)) return ids;
  // A degree of latitude is this long everywhere: points further north or
  // south than the radius are passed over without a distance.
  constexpr double kKmPerDegree = 111.19;
  const double band = radius_km / kKmPerDegree + 1e-9;
  ForEachPassing(filter, [&](std::size_t k) {
    const MapPoint& point = (*points_)[index_[k]];
    if (std::fabs(point.wgs84.lat - centre.lat) > band) return;
    if (DistanceKm(centre, point.wgs84) <= radius_km) ids.push_back(point.id);
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

GeoBounds ClusterIndex::BoundsOf(const std::vector<std::uint32_t>& members) const {
  const LngLat first = PositionIn((*points_)[members.front()], datum_);
  GeoBounds bounds{first.lng, first.lat, first.lng, first.lat};
  for (const std::uint32_t member : members) {
    const LngLat position = PositionIn((*points_)[member], datum_);
    bounds.west = std::min(bounds.west, position.lng);
    bounds.east = std::max(bounds.east, position.lng);
    bounds.south = std::min(bounds.south, position.lat);
    bounds.north = std::max(bounds.north, position.lat);
  }
  return bounds;
}

Expansion ClusterIndex::ExpansionOf(const ClusterCell& cell, const TimeFilter& filter) const {
  Expansion expansion;
  const std::vector<std::uint32_t> members = MembersOf(cell, filter);
  if (members.empty()) return expansion;
  expansion.count = static_cast<std::uint32_t>(members.size());
  expansion.bounds = BoundsOf(members);
  // Positions, not cells: points a hair apart would split only past any zoom.
  std::vector<std::pair<double, double>> units;
  for (const std::uint32_t member : members) {
    const LngLat position = PositionIn((*points_)[member], datum_);
    units.emplace_back(MercatorX(position.lng), MercatorY(position.lat));
  }
  for (int zoom = cell.zoom + 1; zoom <= kDeepestZoom; ++zoom) {
    const std::int64_t across = CellsAcross(zoom);
    const std::int64_t x = CellOf(units.front().first, across);
    const std::int64_t y = CellOf(units.front().second, across);
    for (const auto& [ux, uy] : units) {
      if (CellOf(ux, across) != x || CellOf(uy, across) != y) {
        expansion.zoom = zoom;
        return expansion;
      }
    }
  }
  return expansion;
}

}  // namespace tavimo::catalogue
