#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavimo::catalogue {

// Takes the next line off the front of `text` into `line`, without its
// '\n' and a '\r' before it; false, leaving `line` alone, once `text` is
// used up. The data tables the build writes are read line by line with it.
bool NextLine(std::string_view& text, std::string_view& line);

// The whole text of the file at `path`; nullopt, with `error` saying why,
// when it cannot be read.
std::optional<std::string> ReadTableFile(const std::string& path, std::string& error);

}  // namespace tavimo::catalogue
