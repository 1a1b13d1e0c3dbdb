/*
 * Walks a folder tree for files that pass the catalogue's photo-suffix check and are regular
 * files, counting them and the bytes read or sized. The listing can be reordered by inode within
 * each run of same-folder paths, and its page cache dropped, before ReadHeads reads each head on
 * several threads. The threads share an atomic next index and atomic totals.
 */
#include "bench/tree_loops.h"

#include "catalogue/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>
#include <utility>
#include <cctype>
#include <filesystem>
#include <vector>

namespace tavimo::bench {

LoopCount WalkAndRead(const std::string& folder, long head_bytes) {
  // At least one byte, so a negative head_bytes never casts to a huge size.
  std::vector<char> buffer(static_cast<std::size_t>(std::max(1L, head_bytes)));
  LoopCount count;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The files the scan lists, and no others.
    if (!catalogue::HasPhotoSuffix(entry.path().filename().string()) || !entry.is_regular_file()) continue;
    if (head_bytes == 0) {
      struct stat info {};
      // A failed stat still counts the file but adds no bytes.
      if (::stat(entry.path().c_str(), &info) == 0) count.bytes += info.st_size;
      ++count.files;
      continue;
    }
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // One read only: a short read counts what came, and a failed one (-1) adds nothing though the
    // file is counted.
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got > 0) count.bytes += got;
    ++count.files;
  }
  return count;
}

std::vector<std::string> ListPhotos(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (catalogue::HasPhotoSuffix(entry.path().filename().string()) && entry.is_regular_file()) {
      paths.push_back(entry.path().string());
    }
  }
  return paths;
}

LoopCount ReadHeads(const std::vector<std::string>& paths, long head_bytes, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<long> files{0};
  std::atomic<long long> bytes{0};
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) {
    readers.emplace_back([&] {
      std::vector<char> buffer(static_cast<std::size_t>(std::max(1L, head_bytes)));
      // Each fetch-add hands out one index, so every path is read by exactly one thread; a thread
      // stops once its index reaches the end.
      for (std::size_t i = next++; i < paths.size(); i = next++) {
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), 0);
        ::close(fd);
        if (got > 0) bytes += got;
        ++files;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  // After every join the totals are final, so plain loads suffice.
  return {files.load(), bytes.load()};
}

std::vector<std::string> InInodeOrder(const std::vector<std::string>& paths) {
  std::vector<std::string> ordered;
  ordered.reserve(paths.size());
  std::size_t from = 0;
  while (from < paths.size()) {
    const std::string folder = std::filesystem::path(paths[from]).parent_path().string();
    std::size_t to = from;
    std::vector<std::pair<ino_t, std::size_t>> inodes;
    // A run is consecutive paths with one parent; a folder seen again later makes a new run, e.g.
    // a/1, a/2, b/1, a/3 gives three runs.
    for (; to < paths.size() && std::filesystem::path(paths[to]).parent_path().string() == folder; ++to) {
      struct stat info {};
      // A failed stat gives inode 0, so that path sorts first; equal inodes keep their input order
      // through the index.
      inodes.emplace_back(::stat(paths[to].c_str(), &info) == 0 ? info.st_ino : 0, to);
    }
    std::sort(inodes.begin(), inodes.end());
    for (const auto& [inode, at] : inodes) ordered.push_back(paths[at]);
    from = to;
  }
  return ordered;
}

std::string ForgetCachedPages(const std::vector<std::string>& paths) {
  ::sync();
  // sync first so dirty pages can be dropped; writing 3 needs privilege and frees page cache,
  // dentries and inodes.
  if (std::ofstream drop("/proc/sys/vm/drop_caches"); drop && (drop << "3\n") && drop.flush()) return "drop_caches";
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  return "fadvise";
}

}  // namespace tavimo::bench
