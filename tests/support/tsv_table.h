#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavimo::testing {

// One row of a tab-separated table, by column name; columns a row lacks are empty.
using TsvRow = std::map<std::string, std::string>;

// The rows of the tab-separated file at `path`, its first line naming the
// columns; none when the file cannot be read.
std::vector<TsvRow> ReadTsvTable(const std::string& path);

}  // namespace tavimo::testing
