// What the thumbnail and the preview of files made to cost decoders dearly
// take, beside a normal photo measured in the same run: wall time, the peak
// resident memory added, and the bytes and read calls made. Each is made in
// a child process of its own (so nothing made before counts), three times;
// the slowest run is printed. The real 613-byte bomb is measured when the
// outside corpus is there (its path as the first argument, or the default).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "exif/exif_reader.h"
#include "shell/pictures.h"
#include "shell/preview.h"
#include "tests/support/container_builder.h"
#include "tests/support/file_cases.h"
#include "bench/bench_photos.h"
#include "tests/support/jpeg_builder.h"

namespace {

using tavimo::testing::ChildCost;
using tavimo::testing::TempDir;

constexpr int kRuns = 3;
constexpr std::size_t kExifChunkBytes = std::size_t{30} << 20;
constexpr const char* kRealBomb = "mei/jpg/ImageTestSuite/6903d4538fd33c8fd0ded32cb30d618e.jpg";


std::string PngWithLargeExif() {
  std::string exif("MM\0*\0\0\0\x08\0\0\0\0\0\0\0\0", 16);
  exif.resize(kExifChunkBytes, '\0');
  return tavimo::testing::PngWith({tavimo::testing::PngChunk("eXIf", exif),
                                   tavimo::testing::PngChunk("IDAT", tavimo::testing::Deflated(std::string("\0\xFF\0\0", 4)))});
}

void Measure(const char* name, const char* what, const std::function<bool()>& work) {
  ChildCost worst;
  bool measured = false;
  for (int run = 0; run < kRuns; ++run) {
    const std::optional<ChildCost> cost = tavimo::testing::CostInChild(work);
    if (!cost) {
      std::printf("%-34s %-9s  the child did not end normally\n", name, what);
      return;
    }
    if (!measured || cost->milliseconds > worst.milliseconds) worst = *cost;
    measured = true;
  }
  std::printf("%-34s %-9s %9.1f ms %8.1f MiB peak added %10lld bytes read %7lld read calls  %s\n", name, what,
              worst.milliseconds, static_cast<double>(worst.peak_added_bytes) / (1 << 20),
              static_cast<long long>(worst.bytes_read), static_cast<long long>(worst.read_calls),
              worst.result ? "made" : "placeholder");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = argc > 1 ? argv[1] : TAVIMO_OUTSIDE_CORPUS_DIR;
  TempDir dir;
  // Painted and encoded in a child: Qt's image code starts a thread pool for
  // large images, and this process forks later, which wants no threads.
  const std::string photo = dir.Path() + "/photo.jpg";
  tavimo::testing::CostInChild([&] {
    dir.Write("photo.jpg", tavimo::bench::GradientJpeg(4000, 3000));
    return true;
  });
  std::vector<std::pair<std::string, std::string>> files = {
      {"baseline: 4000 x 3000 JPEG", photo},
      {"pixel bomb: 50000 x 30000 claimed", dir.Write("bomb.jpg", tavimo::testing::JpegClaiming(50000, 30000, true))},
      {"1 x 1 PNG, 30 MB eXIf chunk", dir.Write("exif.png", PngWithLargeExif())},
  };
  if (std::filesystem::exists(corpus + "/" + kRealBomb)) files.emplace_back("real 613-byte bomb", corpus + "/" + kRealBomb);
  const tavimo::exif::ExifReader reader;
  for (const auto& [name, path] : files) {
    Measure(name.c_str(), "thumbnail", [&] { return !tavimo::shell::PhotoThumbnail(reader, path).isNull(); });
    Measure(name.c_str(), "preview",
            [&] { return !tavimo::shell::DecodePreview(path, {0, 0, 536, 456}, {}).image.isNull(); });
  }
  return 0;
}
