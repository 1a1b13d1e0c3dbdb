#include "catalogue/area_index.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "catalogue/table_text.h"

namespace tavimo::catalogue {
namespace {

constexpr double kCellDegrees = 0.5;
constexpr int kColumns = 720;  // 360° / kCellDegrees
constexpr int kRows = 360;     // 180° / kCellDegrees
// Widens an edge's cells by this much, so that an edge on a cell's side is
// in the cells of both sides.
constexpr double kEdgeSlack = 1e-9;
constexpr std::size_t kLeastRingPoints = 3;
// Codes a lookup may find itself crossing at once; more only where areas
// overlap, which the data does not do.
constexpr std::size_t kMostToggles = 16;

int ColumnOf(double lng) { return std::clamp(static_cast<int>(std::floor((lng + 180) / kCellDegrees)), 0, kColumns - 1); }
int RowOf(double lat) { return std::clamp(static_cast<int>(std::floor((lat + 90) / kCellDegrees)), 0, kRows - 1); }
// Each cell's point of reference, whose area the cell keeps: near its
// centre, but off the round numbers and the diagonals borders are drawn
// along, so that no border passes through it.
constexpr double kOffCentreX = 0.5 + 3.7e-7 * 3.14159265358979;
constexpr double kOffCentreY = 0.5 - 2.9e-7 * 2.71828182845905;
double CentreLng(int column) { return -180 + (column + kOffCentreX) * kCellDegrees; }
double CentreLat(int row) { return -90 + (row + kOffCentreY) * kCellDegrees; }

// Where the segment from (u1, v1) to (u2, v2) crosses the line at `v`, as
// `u` there; false when it does not (an end on the line counts as above it).
bool Crossing(double u1, double v1, double u2, double v2, double v, double& u) {
  if ((v1 > v) == (v2 > v)) return false;
  u = u1 + (v - v1) * (u2 - u1) / (v2 - v1);
  return true;
}

// The codes whose areas a point is inside, by the parity of the borders
// crossed from a point whose codes are known.
class Toggles {
 public:
  template <typename Id>
  explicit Toggles(Id start) {
    if (start != static_cast<Id>(0xFFFF)) Flip(start);
  }
  template <typename Id>
  void Flip(Id code) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (ids_[i] == code) {
        ids_[i] = ids_[--count_];
        return;
      }
    }
    if (count_ < kMostToggles) ids_[count_++] = code;
  }
  // The code the point is in; 0xFFFF for none.
  std::uint16_t First() const { return count_ == 0 ? std::uint16_t{0xFFFF} : ids_[0]; }

 private:
  std::array<std::uint16_t, kMostToggles> ids_{};
  std::size_t count_ = 0;
};

// Calls `each(cell)` for every cell an edge from (x1, y1) to (x2, y2) passes
// through (and, within kEdgeSlack, touches).
template <typename Each>
void ForEachCell(double x1, double y1, double x2, double y2, Each each) {
  const double south = std::min(y1, y2), north = std::max(y1, y2);
  for (int row = RowOf(south - kEdgeSlack); row <= RowOf(north + kEdgeSlack); ++row) {
    // The part of the edge within the row's band, by its longitudes.
    const double low = std::max(south, -90 + row * kCellDegrees), high = std::min(north, -90 + (row + 1) * kCellDegrees);
    double west = std::min(x1, x2), east = std::max(x1, x2);
    if (y1 != y2) {
      const double at_low = x1 + (low - y1) * (x2 - x1) / (y2 - y1);
      const double at_high = x1 + (high - y1) * (x2 - x1) / (y2 - y1);
      west = std::max(west, std::min(at_low, at_high));
      east = std::min(east, std::max(at_low, at_high));
    }
    for (int column = ColumnOf(west - kEdgeSlack); column <= ColumnOf(east + kEdgeSlack); ++column) {
      each(row * kColumns + column);
    }
  }
}

// The points of a ring "lng,lat lng,lat ..."; empty when any does not parse
// or is out of range.
std::vector<LngLat> ParseRing(std::string_view text) {
  std::vector<LngLat> points;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view point = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    const std::size_t comma = point.find(',');
    LngLat at;
    if (comma == std::string_view::npos || !ParseWhole(point.substr(0, comma), at.lng) ||
        !ParseWhole(point.substr(comma + 1), at.lat) || !ValidPosition(at)) {
      return {};
    }
    points.push_back(at);
  }
  return points;
}

}  // namespace

std::optional<AreaIndex> AreaIndex::FromFile(const std::string& path, std::string& error) {
  const std::optional<std::string> text = ReadTableFile(path, error);
  if (!text) return std::nullopt;
  return FromTsv(*text);
}

AreaIndex AreaIndex::FromTsv(std::string_view text, std::size_t* skipped, std::size_t most_cell_edges) {
  AreaIndex index;
  std::size_t bad = 0;
  std::size_t cell_edges = 0;
  for (std::string_view line; NextLine(text, line);) {
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    const std::string_view code = line.substr(0, tab);
    std::vector<LngLat> ring = tab == std::string_view::npos ? std::vector<LngLat>{} : ParseRing(line.substr(tab + 1));
    if (!ring.empty() && ring.front().lng == ring.back().lng && ring.front().lat == ring.back().lat) ring.pop_back();
    const auto known = std::find(index.codes_.begin(), index.codes_.end(), code);
    if (code.empty() || ring.size() < kLeastRingPoints ||
        (known == index.codes_.end() && index.codes_.size() >= kNoCode)) {
      ++bad;
      continue;
    }
    // The ring's edges, and the cell entries they would take.
    std::vector<Edge> edges;
    std::size_t entries = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const LngLat a = ring[i], b = ring[(i + 1) % ring.size()];
      if (a.lng == b.lng && a.lat == b.lat) continue;
      edges.push_back({a.lng, a.lat, b.lng, b.lat, kNoCode});
      ForEachCell(a.lng, a.lat, b.lng, b.lat, [&](int) { ++entries; });
    }
    if (cell_edges + entries > most_cell_edges) {
      ++bad;
      continue;
    }
    cell_edges += entries;
    const auto id = static_cast<CodeId>(known - index.codes_.begin());
    if (known == index.codes_.end()) index.codes_.emplace_back(code);
    for (Edge& edge : edges) {
      edge.code = id;
      index.edges_.push_back(edge);
    }
  }
  if (skipped != nullptr) *skipped = bad;
  if (index.codes_.empty()) return index;

  // The cells' edges, counted and then filled.
  constexpr std::size_t kCells = std::size_t{kColumns} * kRows;
  index.cell_start_.assign(kCells + 1, 0);
  for (const Edge& edge : index.edges_) {
    ForEachCell(edge.x1, edge.y1, edge.x2, edge.y2, [&](int cell) { ++index.cell_start_[cell + 1]; });
  }
  for (std::size_t i = 1; i <= kCells; ++i) index.cell_start_[i] += index.cell_start_[i - 1];
  index.cell_edges_.resize(index.cell_start_[kCells]);
  std::vector<std::uint32_t> filled(index.cell_start_.begin(), index.cell_start_.end() - 1);
  for (std::uint32_t e = 0; e < index.edges_.size(); ++e) {
    const Edge& edge = index.edges_[e];
    ForEachCell(edge.x1, edge.y1, edge.x2, edge.y2, [&](int cell) { index.cell_edges_[filled[cell]++] = e; });
  }

  // The area of each cell's point of reference, row by row from the west:
  // the first cell's by the borders its row crosses east of it, each next
  // one's by those crossed between the two points.
  index.cell_code_.assign(kCells, kNoCode);
  const auto crossing_x = [](const Edge& edge, double y, double& x) {
    return Crossing(edge.x1, edge.y1, edge.x2, edge.y2, y, x);
  };
  for (int row = 0; row < kRows; ++row) {
    const double y = CentreLat(row);
    Toggles inside(kNoCode);
    double x = 0;
    for (const Edge& edge : index.edges_) {
      if (crossing_x(edge, y, x) && x > CentreLng(0)) inside.Flip(edge.code);
    }
    index.cell_code_[static_cast<std::size_t>(row) * kColumns] = inside.First();
    for (int column = 0; column + 1 < kColumns; ++column) {
      const double side = -180 + (column + 1) * kCellDegrees;
      const std::size_t here = static_cast<std::size_t>(row) * kColumns + column;
      for (std::uint32_t k = index.cell_start_[here]; k < index.cell_start_[here + 1]; ++k) {
        const Edge& edge = index.edges_[index.cell_edges_[k]];
        if (crossing_x(edge, y, x) && x > CentreLng(column) && x <= side) inside.Flip(edge.code);
      }
      for (std::uint32_t k = index.cell_start_[here + 1]; k < index.cell_start_[here + 2]; ++k) {
        const Edge& edge = index.edges_[index.cell_edges_[k]];
        if (crossing_x(edge, y, x) && x > side && x <= CentreLng(column + 1)) inside.Flip(edge.code);
      }
      index.cell_code_[here + 1] = inside.First();
    }
  }
  return index;
}

std::string_view AreaIndex::CodeAt(LngLat at) const {
  if (codes_.empty() || !ValidPosition(at)) return {};
  const int row = RowOf(at.lat), column = ColumnOf(at.lng);
  const std::size_t cell = static_cast<std::size_t>(row) * kColumns + column;
  const double cx = CentreLng(column), cy = CentreLat(row);
  // From the position along its latitude to the longitude of the cell's
  // point of reference, then along that longitude to the point: each border
  // crossed on the way changes the areas the position is in from the
  // point's.
  Toggles inside(cell_code_[cell]);
  const double west = std::min(at.lng, cx), east = std::max(at.lng, cx);
  const double south = std::min(at.lat, cy), north = std::max(at.lat, cy);
  for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
    const Edge& edge = edges_[cell_edges_[k]];
    double x = 0, y = 0;
    if (Crossing(edge.x1, edge.y1, edge.x2, edge.y2, at.lat, x) && x > west && x <= east) inside.Flip(edge.code);
    if (Crossing(edge.y1, edge.x1, edge.y2, edge.x2, cx, y) && y > south && y <= north) inside.Flip(edge.code);
  }
  const CodeId code = inside.First();
  return code == kNoCode ? std::string_view{} : std::string_view{codes_[code]};
}

}  // namespace tavimo::catalogue
