#include "bridge/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

namespace tavimo::bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndex = "index.html";
constexpr std::size_t kReadChunk = 64 * 1024;

// An open file descriptor, closed with its holder; -1 when none.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  int fd;
};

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

StaticFiles::StaticFiles(const std::string& folder)
    : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (folder_ < 0) return;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    std::error_code ignored;
    if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
    files_.insert(entry.path().lexically_relative(folder).generic_string());
  }
}

StaticFiles::~StaticFiles() {
  if (folder_ >= 0) ::close(folder_);
}

StaticFiles::StaticFiles(StaticFiles&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), files_(std::move(other.files_)) {}

StaticFiles& StaticFiles::operator=(StaticFiles&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) ::close(folder_);
    folder_ = std::exchange(other.folder_, -1);
    files_ = std::move(other.files_);
  }
  return *this;
}

std::optional<StaticFile> StaticFiles::Read(const std::string& relative) const {
  const std::string name = relative.empty() || relative.back() == '/' ? relative + std::string(kIndex) : relative;
  if (folder_ < 0 || files_.count(name) == 0) return std::nullopt;
  // Down the folders one name at a time, none of them a link.
  Descriptor at(::dup(folder_));
  std::size_t begin = 0;
  for (std::size_t slash; at.fd >= 0 && (slash = name.find('/', begin)) != std::string::npos; begin = slash + 1) {
    const std::string folder = name.substr(begin, slash - begin);
    at = Descriptor(::openat(at.fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (at.fd < 0) return std::nullopt;
  // Not blocking: a pipe put in a file's place must not hold the reader.
  const Descriptor file(::openat(at.fd, name.c_str() + begin, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  StaticFile answer{std::string(), MediaTypeOf(name)};
  char buffer[kReadChunk];
  while (true) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return answer;
    answer.bytes.append(buffer, static_cast<std::size_t>(n));
  }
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
