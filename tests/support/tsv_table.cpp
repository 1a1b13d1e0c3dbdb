/*
 * Splits each line at tabs. The first line that yields any cell becomes the header, and each later
 * line becomes a row keyed by header name. An unreadable file yields no rows.
 */
#include "tests/support/tsv_table.h"

#include <fstream>
#include <sstream>

namespace tavimo::testing {

std::vector<TsvRow> ReadTsvTable(const std::string& path) {
  std::ifstream in(path);
  std::vector<TsvRow> rows;
  std::vector<std::string> header;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    if (header.empty()) {
      header = cells;
      continue;
    }
    TsvRow row;
    // Cells past the header are dropped, and missing ones become empty. Since getline drops a
    // trailing empty piece, "a\t" gives a single cell.
    for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tavimo::testing
