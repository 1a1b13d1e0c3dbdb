#include "tracks/track_shape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace tavimo::tracks {
namespace {

constexpr double kEarthRadiusM = 6'371'008.8;  // mean radius
constexpr double kHalfTurn = 180;
constexpr double kFullTurn = 360;
// Web Mercator stops at this latitude (the map is square there).
constexpr double kMercatorMaxLatitude = 85.051128779806592;
constexpr int kMostZoom = 22;
constexpr double kTilePixels = 256;
// How far (in pixels) a drawn line may stray from the full one.
constexpr double kStrayPixels = 0.5;
// The margin around a box asked for, as a share of its width and height.
constexpr double kBoxMargin = 0.1;
// LinesAt coarsens by this factor while it has too many points, until the
// tolerance passes kCoarsestTolerance (wider than the world: ends only).
constexpr double kCoarsenBy = 2;
constexpr double kCoarsestTolerance = 4;
constexpr float kAlwaysKept = std::numeric_limits<float>::infinity();

double Radians(double degrees) { return degrees * std::numbers::pi / kHalfTurn; }

double GreatCircleM(double lat1, double lng1, double lat2, double lng2) {
  const double dlat = Radians(lat2 - lat1), dlng = Radians(lng2 - lng1);
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(Radians(lat1)) * std::cos(Radians(lat2)) * std::sin(dlng / 2) * std::sin(dlng / 2);
  return 2 * kEarthRadiusM * std::asin(std::min(1.0, std::sqrt(a)));
}

// Web Mercator in world widths: x, y in [0, 1].
double MercatorX(double lng) { return (lng + kHalfTurn) / kFullTurn; }
double MercatorY(double lat) {
  const double clamped = std::clamp(lat, -kMercatorMaxLatitude, kMercatorMaxLatitude);
  const double s = std::sin(Radians(clamped));
  return 0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi);
}

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double length2 = dx * dx + dy * dy;
  double t = 0;
  if (length2 > 0) t = std::clamp(((px - ax) * dx + (py - ay) * dy) / length2, 0.0, 1.0);
  const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// The drop tolerance of each point of [begin, end) of x/y (Douglas-Peucker
// with an explicit stack): a point is kept at tolerance t exactly when the
// simplification at t keeps it, that is when its distance from the chord it
// was found on, and that of every point whose split made that chord, are
// above t. Ends are always kept. Ties go to the point nearest the middle,
// so that evenly spaced zigzags split in halves.
void DropTolerances(const std::vector<double>& x, const std::vector<double>& y, std::size_t begin,
                    std::size_t end, std::vector<float>& drop) {
  if (end <= begin) return;
  drop[begin] = kAlwaysKept;
  drop[end - 1] = kAlwaysKept;
  struct Span {
    std::size_t first, last;
    double cap;
  };
  std::vector<Span> stack;
  stack.push_back({begin, end - 1, std::numeric_limits<double>::infinity()});
  while (!stack.empty()) {
    const Span span = stack.back();
    stack.pop_back();
    if (span.last <= span.first + 1) continue;
    const std::size_t middle = span.first + (span.last - span.first) / 2;
    double best = -1;
    std::size_t at = span.first + 1;
    for (std::size_t i = span.first + 1; i < span.last; ++i) {
      const double d = SegmentDistance(x[i], y[i], x[span.first], y[span.first], x[span.last], y[span.last]);
      if (d > best || (d == best && (i > middle ? i - middle : middle - i) < (at > middle ? at - middle : middle - at))) {
        best = d;
        at = i;
      }
    }
    if (!(best > 0)) {
      for (std::size_t i = span.first + 1; i < span.last; ++i) drop[i] = 0;
      continue;
    }
    const double tolerance = std::min(best, span.cap);
    drop[at] = static_cast<float>(tolerance);
    stack.push_back({span.first, at, tolerance});
    stack.push_back({at, span.last, tolerance});
  }
}

// Longitude intervals a box covers, with its margin.
struct Window {
  double south = 0, north = 0;
  std::array<std::pair<double, double>, 2> lng{};
  std::size_t intervals = 0;

  bool Overlaps(double lng_min, double lng_max, double lat_min, double lat_max) const {
    if (lat_max < south || lat_min > north) return false;
    for (std::size_t i = 0; i < intervals; ++i) {
      if (lng_max >= lng[i].first && lng_min <= lng[i].second) return true;
    }
    return false;
  }
};

Window WindowOf(const Bounds& box) {
  Window window;
  double width = box.east - box.west;
  if (width < 0) width += kFullTurn;
  const double height = std::max(0.0, box.north - box.south);
  window.south = box.south - height * kBoxMargin;
  window.north = box.north + height * kBoxMargin;
  const double margin = width * kBoxMargin;
  if (width + 2 * margin >= kFullTurn) {
    window.lng[0] = {-kHalfTurn, kHalfTurn};
    window.intervals = 1;
    return window;
  }
  double west = std::fmod(box.west - margin + kHalfTurn, kFullTurn);
  if (west < 0) west += kFullTurn;
  west -= kHalfTurn;
  const double east = west + width + 2 * margin;
  window.lng[0] = {west, std::min(east, kHalfTurn)};
  window.intervals = 1;
  if (east > kHalfTurn) {
    window.lng[1] = {-kHalfTurn, east - kFullTurn};
    window.intervals = 2;
  }
  return window;
}

}  // namespace

TrackShape::TrackShape(std::shared_ptr<const TrackFile> file) : file_(std::move(file)) {
  if (!file_) return;
  const TrackFile& f = *file_;
  summary_.name = f.name;
  summary_.points = f.lat.size();
  bool any = false;
  auto widen = [&](double lat, double lng) {
    if (!any) {
      summary_.bounds = {lng, lat, lng, lat};
      any = true;
      return;
    }
    summary_.bounds.west = std::min(summary_.bounds.west, lng);
    summary_.bounds.east = std::max(summary_.bounds.east, lng);
    summary_.bounds.south = std::min(summary_.bounds.south, lat);
    summary_.bounds.north = std::max(summary_.bounds.north, lat);
  };
  for (const Waypoint& waypoint : f.waypoints) widen(waypoint.lat, waypoint.lng);

  std::vector<double> x, y;
  auto add = [&](double lng, double lat) {
    lng_.push_back(lng);
    lat_.push_back(lat);
    x.push_back(MercatorX(lng));
    y.push_back(MercatorY(lat));
  };
  auto close_piece = [&](std::size_t begin) {
    if (lng_.size() > begin) {
      pieces_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(lng_.size())});
    }
  };
  lng_.reserve(f.lat.size());
  lat_.reserve(f.lat.size());
  x.reserve(f.lat.size());
  y.reserve(f.lat.size());
  for (const TrackLine& line : f.lines) {
    const std::size_t end = std::min<std::size_t>(line.end, f.lat.size());
    if (line.begin >= end) continue;
    std::size_t piece_begin = lng_.size();
    for (std::size_t i = line.begin; i < end; ++i) {
      const double lat = f.lat[i], lng = f.lng[i];
      widen(lat, lng);
      if (line.kind == LineKind::kTrack && std::isfinite(f.time[i])) {
        ++summary_.timed_points;
        if (!(f.time[i] >= summary_.start)) summary_.start = f.time[i];
        if (!(f.time[i] <= summary_.end)) summary_.end = f.time[i];
      }
      if (i > line.begin) {
        const double plat = f.lat[i - 1], plng = f.lng[i - 1];
        summary_.length_m += GreatCircleM(plat, plng, lat, lng);
        const double step = lng - plng;
        if (std::fabs(step) > kHalfTurn) {
          // The short way crosses the antimeridian: end this piece on it and
          // start the next one there.
          const double edge = step < 0 ? kHalfTurn : -kHalfTurn;
          const double unwrapped = lng + (step < 0 ? kFullTurn : -kFullTurn);
          const double t = unwrapped == plng ? 0 : (edge - plng) / (unwrapped - plng);
          const double crossing = plat + t * (lat - plat);
          add(edge, crossing);
          close_piece(piece_begin);
          piece_begin = lng_.size();
          add(-edge, crossing);
        }
      }
      add(lng, lat);
    }
    close_piece(piece_begin);
  }
  drop_.assign(lng_.size(), 0);
  for (const Piece& piece : pieces_) DropTolerances(x, y, piece.begin, piece.end, drop_);
}

double TrackShape::ToleranceAt(int zoom) {
  return kStrayPixels / (kTilePixels * std::ldexp(1.0, std::clamp(zoom, 0, kMostZoom)));
}

std::vector<std::vector<catalogue::LngLat>> TrackShape::LinesAt(int zoom, const Bounds& box,
                                                                std::size_t most_points) const {
  std::vector<std::vector<catalogue::LngLat>> lines;
  if (!std::isfinite(box.west) || !std::isfinite(box.east) || !std::isfinite(box.south) ||
      !std::isfinite(box.north)) {
    return lines;
  }
  const Window window = WindowOf(box);
  double tolerance = ToleranceAt(zoom);
  for (;;) {
    lines.clear();
    std::size_t count = 0;
    for (const Piece& piece : pieces_) {
      if (piece.end - piece.begin == 1) {
        const double lng = lng_[piece.begin], lat = lat_[piece.begin];
        if (window.Overlaps(lng, lng, lat, lat)) {
          lines.push_back({{lng, lat}});
          ++count;
        }
        continue;
      }
      std::size_t previous = piece.begin;
      bool open = false;
      for (std::size_t i = piece.begin + 1; i < piece.end; ++i) {
        if (!(drop_[i] > tolerance)) continue;
        const double lng0 = lng_[previous], lat0 = lat_[previous], lng1 = lng_[i], lat1 = lat_[i];
        if (window.Overlaps(std::min(lng0, lng1), std::max(lng0, lng1), std::min(lat0, lat1),
                            std::max(lat0, lat1))) {
          if (!open) {
            lines.emplace_back().push_back({lng0, lat0});
            ++count;
            open = true;
          }
          lines.back().push_back({lng1, lat1});
          ++count;
        } else {
          open = false;
        }
        previous = i;
      }
    }
    if (count <= most_points) break;
    if (tolerance >= kCoarsestTolerance) {
      // Even the ends alone are too many: keep the first lines that fit.
      std::size_t kept = 0, lines_kept = 0;
      while (lines_kept < lines.size() && kept + lines[lines_kept].size() <= most_points) {
        kept += lines[lines_kept].size();
        ++lines_kept;
      }
      lines.resize(lines_kept);
      break;
    }
    tolerance *= kCoarsenBy;
  }
  return lines;
}

}  // namespace tavimo::tracks
