// The first scan of a tree no part of which is in the page cache (a camera
// card, a USB drive, a folder not opened since the machine started), against
// loops that read the first 4 KiB of each photo from the same cold state:
// one thread walking the tree and reading as it goes, and the tree walked
// first, then its photos read by as many threads as the scan uses, by four
// times as many, and in inode order within each folder. Each run starts
// cold; the best of two counts. Usage: cold_scan DIR [THREADS]
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bench/tree_loops.h"
#include "catalogue/scan_job.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of two cold runs.
double Cold(const std::vector<std::string>& paths, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 2; ++i) {
    tavimo::bench::ForgetCachedPages(paths);
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: cold_scan DIR [THREADS]\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = argc == 3 ? static_cast<unsigned>(std::atoi(argv[2])) : cores;
  const std::vector<std::string> tags = {"8825", "8769"};
  const std::vector<std::string> paths = tavimo::bench::ListPhotos(folder);
  const std::string how = tavimo::bench::ForgetCachedPages(paths);
  std::printf("%zu photos under %s, cold by %s, %u scan threads\n", paths.size(), folder.c_str(), how.c_str(), threads);

  const auto scan = [&](unsigned count) {
    tavimo::catalogue::PhotoTables tables;
    tables.current_folder = folder;
    tavimo::catalogue::ScanFolderInParallel(tables, tags, count);
  };
  // As the scan does: the tree listed first, then the photos read in parallel.
  const auto walk_then_read = [&](unsigned count, bool by_inode) {
    const std::vector<std::string> listed = tavimo::bench::ListPhotos(folder);
    tavimo::bench::ReadHeads(by_inode ? tavimo::bench::InInodeOrder(listed) : listed, 4096, count);
  };
  struct Row {
    std::string name;
    double seconds;
  };
  const double single = Cold(paths, [&] { tavimo::bench::WalkAndRead(folder, 4096); });
  const Row rows[] = {
      {"walk + read 4 KiB, 1 thread", single},
      {"walk, read 4 KiB on " + std::to_string(threads) + " threads", Cold(paths, [&] { walk_then_read(threads, false); })},
      {"walk, read 4 KiB on " + std::to_string(4 * threads) + " threads", Cold(paths, [&] { walk_then_read(4 * threads, false); })},
      {"walk, read 4 KiB by inode, " + std::to_string(threads) + " thr.", Cold(paths, [&] { walk_then_read(threads, true); })},
      {"the scan's listing alone", Cold(paths, [&] { tavimo::catalogue::ListPhotoFiles(folder); })},
      {"first scan, " + std::to_string(threads) + " threads", Cold(paths, [&] { scan(threads); })},
      {"first scan, " + std::to_string(4 * threads) + " threads", Cold(paths, [&] { scan(4 * threads); })},
  };
  double best_loop = single;
  for (int i = 1; i < 4; ++i) best_loop = std::min(best_loop, rows[i].seconds);
  for (const Row& row : rows) {
    std::printf("%-36s %8.3f s %9.1f us/photo %6.2fx the 1-thread loop %6.2fx the best loop\n", row.name.c_str(),
                row.seconds, row.seconds * 1e6 / double(paths.size()), row.seconds / single, row.seconds / best_loop);
  }
  return 0;
}
