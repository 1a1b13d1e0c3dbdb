// Matching 10,000 photos against a 1,000,000-point track (a year of
// 30-second logging): the timeline made from the file, the Geotagger made
// (each photo's instant worked out, half of them through the zone's daylight
// saving), one MatchAll, and a re-match after a clock offset change, beside
// plain sorts of the same numbers as the yardstick in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tracks/geotag.h"

namespace {

using tavimo::tracks::GeotagPhoto;
using tavimo::tracks::Geotagger;
using tavimo::tracks::Match;
using tavimo::tracks::MatchLimits;
using tavimo::tracks::TrackFile;
using tavimo::tracks::TrackTimeline;

constexpr std::size_t kPoints = 1'000'000;
constexpr std::size_t kPhotos = 10'000;
constexpr double kStart = 1767225600;  // 2026-01-01T00:00:00Z
constexpr double kStep = 30;
constexpr std::int64_t kBerlinWinter = 3600;

// One file, one line per day, a point every 30 s with a little jitter.
std::shared_ptr<const TrackFile> YearOfLogging() {
  static const std::shared_ptr<const TrackFile> file = [] {
    auto made = std::make_shared<TrackFile>();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-3, 3);
    constexpr std::uint32_t kPerDay = 2880;
    for (std::size_t i = 0; i < kPoints; ++i) {
      made->time.push_back(kStart + static_cast<double>(i) * kStep + jitter(random));
      made->lat.push_back(52.5 + 0.1 * std::sin(static_cast<double>(i) * 1e-4));
      made->lng.push_back(13.4 + 0.1 * std::cos(static_cast<double>(i) * 1e-4));
      made->ele.push_back(i % 5 == 0 ? std::nan("") : 40 + static_cast<double>(i % 100));
      if (i % kPerDay == 0) made->lines.push_back({tavimo::tracks::LineKind::kTrack, static_cast<std::uint32_t>(i), 0, ""});
      made->lines.back().end = static_cast<std::uint32_t>(i + 1);
    }
    return made;
  }();
  return file;
}

std::shared_ptr<const TrackTimeline> Timeline() {
  static const auto timeline = std::make_shared<const TrackTimeline>(
      std::vector<std::shared_ptr<const TrackFile>>{YearOfLogging()});
  return timeline;
}

// Photos over the year in random order; every other one carries its offset.
std::vector<GeotagPhoto> Photos() {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> when(kStart, kStart + static_cast<double>(kPoints) * kStep);
  std::vector<GeotagPhoto> photos(kPhotos);
  for (std::size_t i = 0; i < kPhotos; ++i) {
    const auto utc = static_cast<std::int64_t>(when(random));
    photos[i].path = "photo" + std::to_string(i) + ".jpg";
    if (i % 2 == 0) {
      photos[i].taken = utc;
      photos[i].taken_offset = 60;
    } else {
      photos[i].taken = utc + kBerlinWinter;  // the wall clock, read in the zone
    }
  }
  return photos;
}

void TimelineFromFile(benchmark::State& state) {
  const std::vector<std::shared_ptr<const TrackFile>> files{YearOfLogging()};
  for (auto _ : state) benchmark::DoNotOptimize(TrackTimeline(files).size());
  state.counters["points"] = static_cast<double>(kPoints);
}
BENCHMARK(TimelineFromFile)->Unit(benchmark::kMillisecond);

// Yardstick: sorting the file's million times once.
void SortTrackTimes(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> times = YearOfLogging()->time;
    std::sort(times.begin(), times.end());
    benchmark::DoNotOptimize(times.data());
  }
}
BENCHMARK(SortTrackTimes)->Unit(benchmark::kMillisecond);

void GeotaggerMade(benchmark::State& state) {
  const std::vector<GeotagPhoto> photos = Photos();
  const auto timeline = Timeline();
  for (auto _ : state) {
    const Geotagger tagger(timeline, photos, "Europe/Berlin");
    benchmark::DoNotOptimize(tagger.BaseInstant(0));
  }
  state.counters["photos"] = static_cast<double>(kPhotos);
}
BENCHMARK(GeotaggerMade)->Unit(benchmark::kMillisecond);

void MatchAllPhotos(benchmark::State& state) {
  const Geotagger tagger(Timeline(), Photos(), "Europe/Berlin");
  std::size_t matched = 0;
  for (auto _ : state) {
    const std::vector<Match> matches = tagger.MatchAll(0, MatchLimits{}, false);
    matched = static_cast<std::size_t>(
        std::count_if(matches.begin(), matches.end(), [](const Match& m) { return m.kind != tavimo::tracks::MatchKind::kNone; }));
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(MatchAllPhotos)->Unit(benchmark::kMillisecond);

// What a slider step costs: a new offset each time, into the same buffer.
void RematchAfterOffsetChange(benchmark::State& state) {
  const Geotagger tagger(Timeline(), Photos(), "Europe/Berlin");
  std::vector<Match> matches;
  std::int64_t offset = 0;
  for (auto _ : state) {
    offset = (offset + 37) % 7200;
    tagger.MatchAllInto(offset - 3600, MatchLimits{}, false, matches);
    benchmark::DoNotOptimize(matches.data());
  }
}
BENCHMARK(RematchAfterOffsetChange)->Unit(benchmark::kMillisecond);

// "对齐一张照片": the track point nearest to a click, 50 m around it.
void NearestPointToAClick(benchmark::State& state) {
  const auto timeline = Timeline();
  for (auto _ : state) benchmark::DoNotOptimize(timeline->NearestPoint({13.45, 52.55}, 50));
}
BENCHMARK(NearestPointToAClick)->Unit(benchmark::kMillisecond);

// Yardstick: sorting the photos' 10,000 instants.
void SortPhotoInstants(benchmark::State& state) {
  const Geotagger tagger(Timeline(), Photos(), "Europe/Berlin");
  std::vector<double> instants(kPhotos);
  for (std::size_t i = 0; i < kPhotos; ++i) instants[i] = tagger.BaseInstant(i).value_or(0);
  for (auto _ : state) {
    std::vector<double> sorted = instants;
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(SortPhotoInstants)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
