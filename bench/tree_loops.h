#pragma once

#include <string>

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

}  // namespace tavimo::bench
