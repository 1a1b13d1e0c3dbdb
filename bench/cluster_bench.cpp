// The built-in map's clustering on the server side: making the index of
// 100,000 and 1,000,000 points, and answering one view (what a zoom step or
// a pan costs before the page draws) and its heat layer's squares, at a world view and at a city view,
// for every photo and for one month's; the timeline's histogram and the
// track. Points are spread like a photo library: most in a few cities, the
// rest along trips, taken over three years.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "catalogue/map_clusters.h"
#include "catalogue/timeline.h"
#include "catalogue/track.h"

namespace {

using tavimo::catalogue::ClusterIndex;
using tavimo::catalogue::Datum;
using tavimo::catalogue::GeoBounds;
using tavimo::catalogue::PointList;
using tavimo::catalogue::TimeFilter;
using tavimo::catalogue::TimeRange;
using tavimo::catalogue::TrackIndex;

constexpr std::int64_t kFirstDay = 1'672'531'200;  // 2023-01-01 00:00:00
constexpr std::int64_t kThreeYears = 1'096 * 86'400;
// May 2024: about a 36th of the photos.
constexpr TimeRange kOneMonth{1'714'521'600, 1'717'200'000};

std::shared_ptr<const PointList> Library(std::size_t count) {
  std::mt19937 random(7);
  const double cities[][2] = {{116.40, 39.90}, {121.47, 31.23}, {-74.00, 40.71}, {2.35, 48.86}, {139.69, 35.69}};
  std::normal_distribution<double> near(0.0, 0.05);
  std::uniform_real_distribution<double> lng(-170, 170), lat(-60, 70);
  // Times from a generator of their own: the positions stay those of the runs before.
  std::mt19937 clock(11);
  std::uniform_int_distribution<std::int64_t> taken(kFirstDay, kFirstDay + kThreeYears - 1);
  auto points = std::make_shared<PointList>();
  points->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    tavimo::catalogue::LngLat at;
    if (i % 5 == 0) {
      at = {lng(random), lat(random)};
    } else {
      const auto& city = cities[(i / 5) % 5];
      at = {city[0] + near(random), city[1] + near(random)};
    }
    points->push_back({at, at, static_cast<std::uint32_t>(i), i % 50 == 7 ? tavimo::catalogue::kUnknownTime : taken(clock)});
  }
  return points;
}

void MakeIndex(benchmark::State& state) {
  const auto points = Library(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ClusterIndex(points, Datum::kWgs84).size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MakeIndex)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A view asked of the index: range(1) the zoom, 2 for the world and 12 for
// a city; range(2) 1 for May 2024's photos alone.
struct Question {
  int zoom = 0;
  TimeFilter filter;
  GeoBounds view;
};
Question QuestionOf(const benchmark::State& state) {
  const int zoom = static_cast<int>(state.range(1));
  return {zoom, state.range(2) == 1 ? TimeFilter{kOneMonth} : std::nullopt,
          zoom <= 2 ? GeoBounds{-180, -85, 180, 85} : GeoBounds{116.2, 39.8, 116.6, 40.0}};
}

// range(0) points; range(1) the zoom: 2 shows the world, 12 a city; with
// range(2) 1, only May 2024's photos, and what the answer's count and
// bounds cost too.
void AnswerView(benchmark::State& state) {
  const ClusterIndex index(Library(static_cast<std::size_t>(state.range(0))), Datum::kWgs84);
  const Question question = QuestionOf(state);
  const int zoom = question.zoom;
  const TimeFilter& filter = question.filter;
  const GeoBounds& view = question.view;
  std::size_t clusters = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    clusters = index.ClustersIn(zoom, view, filter).size();
    count = index.ExtentOf(filter).count;
  }
  state.counters["clusters"] = static_cast<double>(clusters);
  state.counters["photos"] = static_cast<double>(count);
}
BENCHMARK(AnswerView)
    ->ArgNames({"points", "zoom", "month"})
    ->Args({100'000, 2, 0})
    ->Args({100'000, 12, 0})
    ->Args({1'000'000, 2, 0})
    ->Args({1'000'000, 2, 1})
    ->Args({1'000'000, 12, 0})
    ->Args({1'000'000, 12, 1})
    ->Unit(benchmark::kMillisecond);

// The heat layer's squares of the same views, beside the clusters above.
void AnswerHeat(benchmark::State& state) {
  const ClusterIndex index(Library(static_cast<std::size_t>(state.range(0))), Datum::kWgs84);
  const Question question = QuestionOf(state);
  const int zoom = question.zoom;
  const TimeFilter& filter = question.filter;
  const GeoBounds& view = question.view;
  std::size_t squares = 0;
  for (auto _ : state) squares = index.HeatIn(zoom, view, filter).size();
  state.counters["squares"] = static_cast<double>(squares);
}
BENCHMARK(AnswerHeat)
    ->ArgNames({"points", "zoom", "month"})
    ->Args({1'000'000, 2, 0})
    ->Args({1'000'000, 2, 1})
    ->Args({1'000'000, 12, 0})
    ->Args({1'000'000, 12, 1})
    ->Unit(benchmark::kMillisecond);

// The timeline's histogram of every photo, made once per scan step.
void MakeTimeline(benchmark::State& state) {
  const auto points = Library(static_cast<std::size_t>(state.range(0)));
  std::size_t buckets = 0;
  for (auto _ : state) buckets = tavimo::catalogue::HistogramOf(*points).buckets.size();
  state.counters["buckets"] = static_cast<double>(buckets);
}
BENCHMARK(MakeTimeline)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The track: its order, made once per snapshot, and one answer for every
// photo (thinned to the cap) and for May 2024.
void MakeTrack(benchmark::State& state) {
  const auto points = Library(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(TrackIndex(points, Datum::kWgs84).size());
}
BENCHMARK(MakeTrack)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The track while a scan brings results: the list grown by a take's worth
// (5,000 photos) over the one indexed, beside MakeTrack of the whole list.
void ExtendTrack(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const auto points = Library(count);
  const auto before = std::make_shared<const PointList>(points->begin(), points->end() - 5'000);
  const TrackIndex track(before, Datum::kWgs84);
  for (auto _ : state) benchmark::DoNotOptimize(track.Extended(points).size());
}
BENCHMARK(ExtendTrack)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void AnswerTrack(benchmark::State& state) {
  const TrackIndex track(Library(static_cast<std::size_t>(state.range(0))), Datum::kWgs84);
  const TimeFilter filter = state.range(1) == 1 ? TimeFilter{kOneMonth} : std::nullopt;
  std::size_t positions = 0;
  for (auto _ : state) {
    positions = 0;
    for (const auto& day : track.DaysIn(filter)) positions += day.positions.size();
  }
  state.counters["positions"] = static_cast<double>(positions);
}
BENCHMARK(AnswerTrack)->ArgNames({"points", "month"})->Args({1'000'000, 0})->Args({1'000'000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
