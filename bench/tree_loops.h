#pragma once

#include <string>
#include <vector>

namespace tavimo::bench {

// What a loop over a tree's photos found.
struct LoopCount {
  long files = 0;
  long long bytes = 0;
};

// Walks `folder` on one thread and, for every photo the scan lists (by name) that
// is a regular file, reads its first `head_bytes`, or with 0 only looks up
// its size and time: the least an EXIF reader, or a scan cache, must do.
LoopCount WalkAndRead(const std::string& folder, long head_bytes);

// The photos under `folder` the scan would list, as paths, in walk order.
std::vector<std::string> ListPhotos(const std::string& folder);
// Reads the first `head_bytes` of each of `paths` on `threads` threads, each
// taking the next path not yet taken.
LoopCount ReadHeads(const std::vector<std::string>& paths, long head_bytes, unsigned threads);
// `paths` in the order of their inode numbers within each folder, the
// folders in their first order.
std::vector<std::string> InInodeOrder(const std::vector<std::string>& paths);
// Empties the page cache for `paths`: all of it (and the cached folders and
// inodes) when the system lets this process, else each file's pages with
// posix_fadvise. Returns which: "drop_caches" or "fadvise".
std::string ForgetCachedPages(const std::vector<std::string>& paths);

}  // namespace tavimo::bench
