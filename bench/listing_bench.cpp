// Listings of many photos at one spot in the window's own photo list: the
// time to fill the list (every entry with the placeholder), the time until
// the thumbnails in view and ahead of it are shown, and the longest the GUI thread was kept busy at
// once meanwhile; and how long ReleaseGlobals takes to stop the workers in
// the middle of a listing. 10,000 photos with embedded EXIF thumbnails, and 24 MP
// photos without, thumbnailed from a reduced decode of the whole photo. The
// photos of a listing are hard links to one file: distinct paths, and after
// the first iteration, bytes the system has cached. And 100,000 photos
// listed at once, as a box drawn around them on the map lists them; the
// longest GUI pass counts the listing call itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/canvas.h"
#include "platform/qt_window_runtime.h"
#include "shell/globals.h"
#include "shell/main_window.h"
#include "shell/photo_list.h"
#include "bench/bench_photos.h"
#include "tests/support/jpeg_builder.h"

namespace {

using tavimo::testing::TempDir;

constexpr int kManyPhotos = 10000;
constexpr int kLargePhotos = 100;
constexpr int kBoxPhotos = 100000;
constexpr int kLinksPerFile = 50000;
constexpr auto kIdlePause = std::chrono::milliseconds(1);
constexpr auto kWorkBeforeRelease = std::chrono::milliseconds(300);


double MillisecondsOf(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// The window's photo list and the global state over it, with `count`
// photos at one spot, hard links to one file.
class Listing {
 public:
  Listing(const std::string& photo, int count) : globals_(tavimo::shell::InitGlobals()) {
    std::string original;
    tavimo::shell::SetUpPhotoList(&list_);
    list_.resize(536, 129);
    list_.show();
    globals_->window = &window_;
    globals_->reader->SetPointerTags({"8825", "8769"});
    globals_->tables.current_folder = dir_.Path() + "/";
    for (int i = 0; i < count; ++i) {
      // A file takes some 65,000 links at most on ext4.
      if (i % kLinksPerFile == 0) original = dir_.Write("photo" + std::to_string(i) + ".jpg", photo);
      const std::string name = "p" + std::to_string(i) + ".jpg";
      linked_ = linked_ && ::link(original.c_str(), (dir_.Path() + "/" + name).c_str()) == 0;
      globals_->tables.AddPhoto(name, {116.5, 39.5});
    }
  }
  ~Listing() { tavimo::shell::ReleaseGlobals(*globals_); }

  bool Linked() const { return linked_; }
  int Entries() const { return list_.count(); }
  tavimo::shell::Globals& State() { return *globals_; }
  void List() { tavimo::shell::ListPhotosAt(tavimo::shell::ListingOf(*globals_), "116.5", "39.5"); }
  // Lists every photo as a box drawn around them all does.
  void ListBox() {
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < globals_->tables.catalogue.size(); ++i) ids.push_back(globals_->tables.catalogue.Record(i).id);
    tavimo::shell::ListPhotosByIds(tavimo::shell::ListingOf(*globals_), ids, tavimo::shell::ListingOrder::kTable);
  }

 private:
  TempDir dir_;
  QListWidget list_;
  tavimo::platform::Canvas canvas_;
  tavimo::platform::QtWindowRuntime window_{nullptr, &list_, &canvas_, nullptr};
  std::unique_ptr<tavimo::shell::Globals> globals_;
  bool linked_ = true;
};

void ListPhotos(benchmark::State& state, const std::string& photo, int count, bool box = false) {
  Listing listing(photo, count);
  if (!listing.Linked()) {
    state.SkipWithError("cannot link the photos");
    return;
  }
  double fill = 0;
  double all_shown = 0;
  double listed = 0;
  double longest_pass = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    if (box) {
      listing.ListBox();
    } else {
      listing.List();
    }
    fill += MillisecondsOf(clock);
    longest_pass = std::max(longest_pass, MillisecondsOf(clock));
    // A long listing comes a slice per turn of the event loop.
    while (listing.Entries() < count) {
      QElapsedTimer pass;
      pass.start();
      QCoreApplication::processEvents();
      longest_pass = std::max(longest_pass, MillisecondsOf(pass));
    }
    listed += MillisecondsOf(clock);
    while (!listing.State().pictures->Idle()) {
      QElapsedTimer pass;
      pass.start();
      QCoreApplication::processEvents();
      longest_pass = std::max(longest_pass, MillisecondsOf(pass));
      std::this_thread::sleep_for(kIdlePause);
    }
    all_shown += MillisecondsOf(clock);
  }
  state.counters["photos"] = count;
  state.counters["fill_ms"] = benchmark::Counter(fill, benchmark::Counter::kAvgIterations);
  state.counters["listed_ms"] = benchmark::Counter(listed, benchmark::Counter::kAvgIterations);
  state.counters["all_shown_ms"] = benchmark::Counter(all_shown, benchmark::Counter::kAvgIterations);
  state.counters["longest_gui_pass_ms"] = longest_pass;
}

void ListTenThousandWithEmbeddedThumbnails(benchmark::State& state) {
  const std::string body = tavimo::bench::GradientJpeg(4000, 3000);
  const std::string block = tavimo::testing::PhotoBlock(
      {tavimo::testing::Order::kLittle, tavimo::testing::GpsFix{116.5, 39.5}, tavimo::bench::GradientJpeg(160, 120)});
  ListPhotos(state, tavimo::testing::JpegWithExif(block, std::string_view(body).substr(2)), kManyPhotos);
}
BENCHMARK(ListTenThousandWithEmbeddedThumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);

// A box drawn on the map around 100,000 photos: they are listed in table order.
void ListHundredThousandPickedByABox(benchmark::State& state) {
  const std::string body = tavimo::bench::GradientJpeg(400, 300);
  const std::string block = tavimo::testing::PhotoBlock(
      {tavimo::testing::Order::kLittle, tavimo::testing::GpsFix{116.5, 39.5}, tavimo::bench::GradientJpeg(160, 120)});
  ListPhotos(state, tavimo::testing::JpegWithExif(block, std::string_view(body).substr(2)), kBoxPhotos, true);
}
BENCHMARK(ListHundredThousandPickedByABox)->Unit(benchmark::kMillisecond)->Iterations(2);

void ListHundredTwentyFourMegapixelWithout(benchmark::State& state) {
  ListPhotos(state, tavimo::bench::GradientJpeg(6000, 4000), kLargePhotos);
}
BENCHMARK(ListHundredTwentyFourMegapixelWithout)->Unit(benchmark::kMillisecond)->Iterations(2);

// ReleaseGlobals while the workers decode 24 MP photos.
void ReleaseWhileMakingThumbnails(benchmark::State& state) {
  const std::string photo = tavimo::bench::GradientJpeg(6000, 4000);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Listing listing(photo, kLargePhotos);
      listing.List();
      std::this_thread::sleep_for(kWorkBeforeRelease);
      state.ResumeTiming();
      tavimo::shell::ReleaseGlobals(listing.State());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(ReleaseWhileMakingThumbnails)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
