// Baseline for the scan benchmarks: walks a tree on one thread and reads the
// first BYTES (default 64 KiB) of every JPEG in it, the least any EXIF
// reader must do; with BYTES 0 it only looks up each file's size and time,
// the least a scan cache must do. Prints the count. Usage: read_heads DIR [BYTES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/tree_loops.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: read_heads DIR [BYTES]\n");
    return 2;
  }
  constexpr long kDefaultBytes = 64 * 1024;
  const long size = argc == 3 ? std::max(0L, std::atol(argv[2])) : kDefaultBytes;
  const tavimo::bench::LoopCount count = tavimo::bench::WalkAndRead(argv[1], size);
  std::printf("%ld files, %lld bytes\n", count.files, count.bytes);
  return 0;
}
