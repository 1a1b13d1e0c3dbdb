// Writing positions to a folder of 1,000 camera-like JPEGs, verified and
// atomic, against a plain copy of the same files (read, write, flush) in the
// same run: in place and into sidecars. Each iteration goes over every photo;
// items per second are photos per second of wall-clock time (flushing to the
// disk is most of the cost, and the CPU does not count it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_photos.h"
#include "edits/position_writer.h"
#include "edits/tests/photo_fixtures.h"
#include "exif/file_access.h"

namespace {

namespace fs = std::filesystem;
using tavimo::edits::Position;
using tavimo::edits::Target;
using tavimo::edits::WriteCode;
using tavimo::edits::WritePosition;

constexpr int kPhotos = 1000;
constexpr int kWidth = 4000;  // a 12-megapixel camera's frame
constexpr int kHeight = 3000;

// A camera's photo: the gradient picture with a camera-like EXIF block
// (maker note, Exif directory, thumbnail) in APP1 after the start of image.
std::string CameraPhoto() {
  tavimo::testing::CameraSpec spec;
  spec.thumbnail = tavimo::bench::GradientJpeg(160, 120);
  const std::string picture = tavimo::bench::GradientJpeg(kWidth, kHeight);
  const std::string block = tavimo::testing::CameraBlock(spec);
  const std::string payload = std::string("Exif\0\0", 6) + block;
  const auto length = static_cast<std::uint16_t>(payload.size() + 2);
  return picture.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
         payload + picture.substr(2);
}

// The folder of photos, made once.
class Folder {
 public:
  Folder() {
    path_ = (fs::temp_directory_path() / ("tavimo-write-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(path_ + "/copies");
    const std::string photo = CameraPhoto();
    for (int i = 0; i < kPhotos; ++i) {
      const std::string name = path_ + "/IMG_" + std::to_string(10000 + i) + ".jpg";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, photo.data(), photo.size()) != static_cast<ssize_t>(photo.size())) {
        throw std::runtime_error("cannot write " + name);
      }
      ::close(fd);
      photos_.push_back(name);
    }
    bytes_ = photo.size();
  }
  ~Folder() { fs::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::vector<std::string>& Photos() const { return photos_; }
  const std::string& Path() const { return path_; }
  std::size_t PhotoBytes() const { return bytes_; }

 private:
  std::string path_;
  std::vector<std::string> photos_;
  std::size_t bytes_ = 0;
};

Folder& Photos() {
  static Folder folder;
  return folder;
}

// The baseline: each photo read whole and written to a new file, flushed.
void PlainCopy(benchmark::State& state) {
  const Folder& folder = Photos();
  for (auto _ : state) {
    for (std::size_t i = 0; i < folder.Photos().size(); ++i) {
      const tavimo::exif::ReadOnlyFile in(folder.Photos()[i]);
      const std::string bytes = in.Read(0, in.Size());
      const std::string to = folder.Path() + "/copies/" + std::to_string(i) + ".jpg";
      const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
          ::fsync(fd) != 0) {
        state.SkipWithError("copy failed");
      }
      ::close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(folder.Photos().size()));
  state.counters["photo_bytes"] = static_cast<double>(folder.PhotoBytes());
}

void Write(benchmark::State& state, Target target) {
  const Folder& folder = Photos();
  int round = 0;
  for (auto _ : state) {
    const Position position{31.2304 + round * 1e-6, 121.4737 - round * 1e-6, std::nullopt};
    for (const std::string& photo : folder.Photos()) {
      const auto result = WritePosition({photo, position, target, false, std::nullopt});
      if (result.code != WriteCode::kOk) state.SkipWithError(("write failed: " + result.reason).c_str());
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(folder.Photos().size()));
}

void WriteInPlace(benchmark::State& state) { Write(state, Target::kFile); }
void WriteSidecar(benchmark::State& state) { Write(state, Target::kSidecar); }

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(WriteInPlace)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(WriteSidecar)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Qt draws the photos and needs its JPEG plugin: an application object.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
