#include "bench/tree_loops.h"

#include "catalogue/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace tavimo::bench {

LoopCount WalkAndRead(const std::string& folder, long head_bytes) {
  std::vector<char> buffer(static_cast<std::size_t>(std::max(1L, head_bytes)));
  LoopCount count;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The files the scan lists, and no others.
    if (!catalogue::HasPhotoSuffix(entry.path().filename().string()) || !entry.is_regular_file()) continue;
    if (head_bytes == 0) {
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0) count.bytes += info.st_size;
      ++count.files;
      continue;
    }
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got > 0) count.bytes += got;
    ++count.files;
  }
  return count;
}

}  // namespace tavimo::bench
