// The scan inside one process, as the window runs it when a folder is
// dropped, against one-thread loops measured in the same run: a first scan
// (no cache) against "walk + read the first 4 KiB of each photo", and a scan
// of the unchanged tree from a warm scan cache against "walk + stat each
// photo". Each is run once to warm the page cache, then the best of three
// counts. Usage: scan_bench DIR [THREADS]
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench/tree_loops.h"
#include "catalogue/scan_job.h"

namespace {

using Clock = std::chrono::steady_clock;

double BestOfThree(const std::function<void()>& run) {
  run();
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void Report(const char* name, double seconds, double baseline, const char* against, std::size_t photos) {
  std::printf("%-34s %8.3f s %9.1f us/photo %6.2fx %s\n", name, seconds, seconds * 1e6 / double(photos),
              seconds / baseline, against);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: scan_bench DIR [THREADS]\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  const unsigned threads = argc == 3 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
  const std::vector<std::string> tags = {"8825", "8769"};
  using tavimo::catalogue::PhotoTables;
  using tavimo::catalogue::ScanFolderInParallel;
  using tavimo::catalogue::SharedScanCache;

  std::size_t photos = 0;
  const auto scan = [&](std::shared_ptr<SharedScanCache> cache) {
    PhotoTables tables;
    tables.current_folder = folder;
    ScanFolderInParallel(tables, tags, threads, std::move(cache));
    photos = tables.photo_names.size();
  };
  const double heads = BestOfThree([&] { tavimo::bench::WalkAndRead(folder, 4096); });
  const double first = BestOfThree([&] { scan(nullptr); });
  std::printf("%zu photos under %s, %u scan threads (0: one per core)\n", photos, folder.c_str(), threads);
  Report("walk + read 4 KiB (loop)", heads, heads, "the 4 KiB loop", photos);
  Report("first scan, no cache", first, heads, "the 4 KiB loop", photos);

  const std::string cache_folder = std::filesystem::temp_directory_path() / ("scan-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(cache_folder);
  const auto cache = std::make_shared<SharedScanCache>(cache_folder + "/cache.sqlite3");
  const double stats = BestOfThree([&] { tavimo::bench::WalkAndRead(folder, 0); });
  const double cached = BestOfThree([&] { scan(cache); });  // the first run fills it
  Report("walk + stat (loop)", stats, stats, "the stat loop", photos);
  Report("scan again, from the scan cache", cached, stats, "the stat loop", photos);
  std::filesystem::remove_all(cache_folder);
  return 0;
}
