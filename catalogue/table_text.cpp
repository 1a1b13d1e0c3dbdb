/*
 * Helpers for reading tab-separated text tables. ReadTableFile loads a whole file into one string,
 * NextLine cuts it into lines, and TabFields splits each line at its tabs. The views from NextLine
 * and TabFields point into the caller's text, which must outlive them.
 */
#include "catalogue/table_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavimo::catalogue {

bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const std::size_t end = text.find('\n');
  line = text.substr(0, end);
  // With no '\n' left, the rest is the last line and text becomes empty, so the next call returns
  // false.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

std::vector<std::string_view> TabFields(std::string_view line, std::size_t most) {
  std::vector<std::string_view> fields;
  // Looping while size <= most lets one extra field in; with most 2, "a\tb\tc\td" gives a, b, c
  // and stops.
  for (std::size_t from = 0; fields.size() <= most;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  return fields;
}

std::optional<std::string> ReadTableFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    // EIO stands in when the stream failed without setting errno.
    error = std::strerror(errno != 0 ? errno : EIO);
    return std::nullopt;
  }
  return std::move(text).str();
}

}  // namespace tavimo::catalogue
