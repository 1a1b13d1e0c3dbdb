#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavimo::catalogue {

// Takes the next line off the front of `text` into `line`, without its
// '\n' and a '\r' before it; false, leaving `line` alone, once `text` is
// used up. The data tables the build writes are read line by line with it.
bool NextLine(std::string_view& text, std::string_view& line);

// The tab-separated fields of `line`, in order; past `most` fields it
// stops, with one more than `most`, so that a caller can refuse the line.
std::vector<std::string_view> TabFields(std::string_view line, std::size_t most);

// Whether the whole of `text` is a number (as std::from_chars reads one:
// no blank, no sign but '-'), which `value` then holds.
template <typename Number>
bool ParseWhole(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The whole text of the file at `path`; nullopt, with `error` saying why,
// when it cannot be read.
std::optional<std::string> ReadTableFile(const std::string& path, std::string& error);

}  // namespace tavimo::catalogue
