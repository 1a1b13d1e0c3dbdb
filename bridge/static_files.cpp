#include "bridge/static_files.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

namespace tavimo::bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndex = "index.html";

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMediaTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".bin", "application/octet-stream"},
}};

}  // namespace

StaticFiles::StaticFiles(const std::string& folder) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    std::error_code ignored;
    if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
    files_.emplace(entry.path().lexically_relative(folder).generic_string(), entry.path().string());
  }
}

std::optional<StaticFile> StaticFiles::Read(const std::string& relative) const {
  const std::string name = relative.empty() || relative.back() == '/' ? relative + std::string(kIndex) : relative;
  const auto found = files_.find(name);
  if (found == files_.end()) return std::nullopt;
  std::ifstream in(found->second, std::ios::binary);
  if (!in) return std::nullopt;
  StaticFile file{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  MediaTypeOf(name)};
  if (in.bad()) return std::nullopt;
  return file;
}

std::string MediaTypeOf(const std::string& name) {
  for (const auto& [extension, type] : kMediaTypes) {
    if (name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace tavimo::bridge
