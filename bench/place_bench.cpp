// The nearest populated place to a photo: building the index of the bundled
// GeoNames places once a run, and one lookup, beside looking at every place
// (the yardstick, in the same run); and the search box's lookup by name: the
// search made once, and one key typed (every start of a few names, and the
// single letters, whose matches are the most), beside the nearest-place
// lookup. Needs build/web/data/places.tsv.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>

#include "catalogue/place_index.h"
#include "catalogue/place_search.h"

namespace {

using tavimo::catalogue::LngLat;
using tavimo::catalogue::PlaceIndex;
using tavimo::catalogue::PlaceSearch;

const std::string& PlacesText() {
  static const std::string text = [] {
    std::ifstream in(TAVIMO_PLACES_TSV);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }();
  return text;
}

const PlaceIndex& Index() {
  static const PlaceIndex index = PlaceIndex::FromTsv(PlacesText());
  return index;
}

std::vector<LngLat> Positions() {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> lng(-180, 180), lat(-60, 70);
  std::vector<LngLat> positions(4096);
  for (LngLat& at : positions) at = {lng(random), lat(random)};
  return positions;
}

void BuildIndex(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlaceIndex::FromTsv(PlacesText()).size());
  state.counters["places"] = static_cast<double>(Index().size());
}
BENCHMARK(BuildIndex)->Unit(benchmark::kMillisecond);

void NearestPlace(benchmark::State& state) {
  const std::vector<LngLat> positions = Positions();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Index().Nearest(positions[i++ % positions.size()]));
}
BENCHMARK(NearestPlace)->Unit(benchmark::kMicrosecond);

const PlaceSearch& Search() {
  static const PlaceSearch search(std::make_shared<const PlaceIndex>(PlaceIndex::FromTsv(PlacesText())));
  return search;
}

void BuildSearch(benchmark::State& state) {
  const auto index = std::make_shared<const PlaceIndex>(PlaceIndex::FromTsv(PlacesText()));
  for (auto _ : state) benchmark::DoNotOptimize(PlaceSearch(index).size());
  state.counters["keys"] = static_cast<double>(Search().size());
}
BENCHMARK(BuildSearch)->Unit(benchmark::kMillisecond);

// The texts a search box sends while each name is typed, key by key (a
// Chinese name a character at a time).
std::vector<std::string> TypedTexts() {
  std::vector<std::string> texts;
  for (const std::string name : {"Beijing", "San Francisco", "Sao Paulo", "zurich", "Newcastle upon Tyne", "Kr",
                                 "Saint-Étienne"}) {
    for (std::size_t length = 1; length <= name.size(); ++length) texts.push_back(name.substr(0, length));
  }
  for (const std::string name : {"北京", "乌鲁木齐"}) {
    for (std::size_t length = 3; length <= name.size(); length += 3) texts.push_back(name.substr(0, length));
  }
  return texts;
}

void SearchPerKey(benchmark::State& state) {
  const std::vector<std::string> texts = TypedTexts();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Search().Find(texts[i++ % texts.size()]));
}
BENCHMARK(SearchPerKey)->Unit(benchmark::kMicrosecond);

// The worst keys: a single letter, matching up to a tenth of the places.
void SearchOneLetter(benchmark::State& state) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Search().Find(letters.substr(i++ % letters.size(), 1)));
}
BENCHMARK(SearchOneLetter)->Unit(benchmark::kMicrosecond);

// Every place's distance: what the index saves.
void EveryPlaceLooked(benchmark::State& state) {
  const std::vector<LngLat> positions = Positions();
  std::vector<LngLat> places;
  std::istringstream lines(PlacesText());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, country, region;
    LngLat at;
    std::getline(fields, name, '\t');
    std::getline(fields, country, '\t');
    std::getline(fields, region, '\t');
    fields >> at.lng >> at.lat;
    places.push_back(at);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const LngLat at = positions[i++ % positions.size()];
    double nearest = 1e9;
    for (const LngLat& place : places) nearest = std::min(nearest, tavimo::catalogue::DistanceKm(at, place));
    benchmark::DoNotOptimize(nearest);
  }
}
BENCHMARK(EveryPlaceLooked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
