#pragma once

#include <map>
#include <optional>
#include <string>

namespace tavimo::bridge {

// A file to send: its bytes and their media type.
struct StaticFile {
  std::string bytes;
  std::string media_type;
};

// The files below one folder, found once when it is opened: only the
// regular files present then can ever be sent, so no request path can reach
// anything else (no "..", no links out, no files added later).
class StaticFiles {
 public:
  StaticFiles() = default;
  // Lists the regular files below `folder` (links are not followed); a
  // folder that cannot be read gives none.
  explicit StaticFiles(const std::string& folder);

  // The file at `relative` ("/" separated, as listed; "" or a name ending
  // with "/" means its "index.html"); nullopt when no such file was listed
  // or it cannot be read now.
  std::optional<StaticFile> Read(const std::string& relative) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, std::string> files_;  // relative name -> full path
};

// The media type of a file name by its extension; "application/octet-stream"
// for any other.
std::string MediaTypeOf(const std::string& name);

}  // namespace tavimo::bridge
