// The built-in map's clustering on the server side: making the index of
// 100,000 and 1,000,000 points, and answering one view (what a zoom step or
// a pan costs before the page draws), at a world view and at a city view.
// Points are spread like a photo library: most in a few cities, the rest
// along trips.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "catalogue/map_clusters.h"

namespace {

using tavimo::catalogue::ClusterIndex;
using tavimo::catalogue::Datum;
using tavimo::catalogue::GeoBounds;
using tavimo::catalogue::PointList;

std::shared_ptr<const PointList> Library(std::size_t count) {
  std::mt19937 random(7);
  const double cities[][2] = {{116.40, 39.90}, {121.47, 31.23}, {-74.00, 40.71}, {2.35, 48.86}, {139.69, 35.69}};
  std::normal_distribution<double> near(0.0, 0.05);
  std::uniform_real_distribution<double> lng(-170, 170), lat(-60, 70);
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
    points->push_back({at, at, static_cast<std::uint32_t>(i)});
  }
  return points;
}

void MakeIndex(benchmark::State& state) {
  const auto points = Library(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ClusterIndex(points, Datum::kWgs84).size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MakeIndex)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// range(0) points; range(1) the zoom: 2 shows the world, 12 a city.
void AnswerView(benchmark::State& state) {
  const ClusterIndex index(Library(static_cast<std::size_t>(state.range(0))), Datum::kWgs84);
  const int zoom = static_cast<int>(state.range(1));
  const GeoBounds view = zoom <= 2 ? GeoBounds{-180, -85, 180, 85} : GeoBounds{116.2, 39.8, 116.6, 40.0};
  std::size_t clusters = 0;
  for (auto _ : state) clusters = index.ClustersIn(zoom, view).size();
  state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(AnswerView)
    ->Args({100'000, 2})
    ->Args({100'000, 12})
    ->Args({1'000'000, 2})
    ->Args({1'000'000, 12})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
