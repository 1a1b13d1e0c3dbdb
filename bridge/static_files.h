#pragma once

#include <optional>
#include <set>
#include <string>

namespace tavimo::bridge {

// A file to send: its bytes and their media type.
struct StaticFile {
  std::string bytes;
  std::string media_type;
};

// The files below one folder, found once when it is opened: only the
// regular files present then can ever be sent, so no request path can reach
// anything else (no "..", no links out, no files added later). The folder
// stays open, and each file is opened from it one name at a time without
// following links, so a file or folder replaced by a link later is not sent
// either.
class StaticFiles {
 public:
  StaticFiles() = default;
  // Lists the regular files below `folder` (links are not followed); a
  // folder that cannot be read gives none.
  explicit StaticFiles(const std::string& folder);
  ~StaticFiles();
  StaticFiles(StaticFiles&& other) noexcept;
  StaticFiles& operator=(StaticFiles&& other) noexcept;
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  // The file at `relative` ("/" separated, as listed; "" or a name ending
  // with "/" means its "index.html"); nullopt when no such file was listed,
  // or it is not a regular file reached without links now, or cannot be read.
  std::optional<StaticFile> Read(const std::string& relative) const;
  std::size_t size() const { return files_.size(); }

 private:
  int folder_ = -1;              // the folder as opened at the start; -1 when it could not be
  std::set<std::string> files_;  // relative names, "/" separated
};

// The media type of a file name by its extension; "application/octet-stream"
// for any other.
std::string MediaTypeOf(const std::string& name);

}  // namespace tavimo::bridge
