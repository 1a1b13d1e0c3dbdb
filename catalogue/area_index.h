#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/photo_record.h"

namespace tavimo::catalogue {

// Areas of the world, each the rings drawn under one code (a country's ISO
// 3166-1 code, or "land"), for the question "which area holds this
// position?" asked a million times. A grid of half-degree cells keeps, for
// each cell, the ring edges that pass through it and the area a point near
// its centre is in; a position's area is that point's, changed by every edge
// crossed on the way from the position to it. A lookup thus costs the edges
// of one cell, however long the rings.
class AreaIndex {
 public:
  // The most edge entries the cells may hold together, bounding the memory
  // an odd file can cost (each entry is four bytes).
  static constexpr std::size_t kMostCellEdges = std::size_t{1} << 24;

  AreaIndex() = default;

  // Reads tab-separated lines "code, ring": the ring's points
  // "longitude,latitude" separated by single spaces, at least three, within
  // ±180° and ±90°, the ring closed whether or not its last point repeats
  // its first. A position is in a code's area when it is inside an odd
  // number of the code's rings (so a ring inside another is a hole), and
  // areas are taken not to overlap. Lines that do not parse are passed over
  // and counted in `skipped` when given, as are those whose edges would
  // take the cells past `most_cell_edges` entries; an empty text gives an
  // empty index.
  static AreaIndex FromTsv(std::string_view text, std::size_t* skipped = nullptr,
                           std::size_t most_cell_edges = kMostCellEdges);
  // Reads the areas in the file at `path` as FromTsv does; nullopt, with
  // `error` saying why, when the file cannot be read.
  static std::optional<AreaIndex> FromFile(const std::string& path, std::string& error);

  // The code of the area holding `at` (WGS-84); empty when none does, when
  // `at` is no position (NaN, or out of range), or when the index is empty.
  // A position exactly on a border may be given either side's code.
  std::string_view CodeAt(LngLat at) const;

  bool empty() const { return codes_.empty(); }
  // How many distinct codes the areas have.
  std::size_t CodeCount() const { return codes_.size(); }

 private:
  using CodeId = std::uint16_t;
  static constexpr CodeId kNoCode = 0xFFFF;
  struct Edge {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    CodeId code = kNoCode;
  };

  std::vector<std::string> codes_;
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> cell_start_;  // cell i's edges: cell_edges_[cell_start_[i] .. cell_start_[i + 1])
  std::vector<std::uint32_t> cell_edges_;  // indices into edges_
  std::vector<CodeId> cell_code_;          // the area of each cell's point of reference, kNoCode for none
};

}  // namespace tavimo::catalogue
