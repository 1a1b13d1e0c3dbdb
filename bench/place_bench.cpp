// The nearest populated place to a photo: building the index of the bundled
// GeoNames places once a run, and one lookup, beside looking at every place
// (the yardstick, in the same run); the search box's lookup by name: the
// search made once, and one key typed (every start of a few names, and the
// single letters, whose matches are the most), beside the nearest-place
// lookup; then a library of a million photos located on both cores (country
// by its borders, the nearest place in it, its region) beside the nearest
// place alone, and the memory the places, borders and regions take. Needs
// build/web/data/ (places.tsv and the files beside it).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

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

// The bundled places with the borders and regions beside them.
const PlaceIndex& Located() {
  static const PlaceIndex index = [] {
    std::string error;
    return *PlaceIndex::FromFile(TAVIMO_PLACES_TSV, error);
  }();
  return index;
}

// A million photos as a library holds them: most in a few dozen cities
// (border towns among them), a fifth anywhere on land or sea.
const std::vector<LngLat>& Library() {
  static const std::vector<LngLat> photos = [] {
    std::mt19937 random(17);
    const LngLat cities[] = {{116.40, 39.90}, {121.47, 31.23}, {114.17, 22.32}, {113.54, 22.20}, {-83.04, 42.32},
                             {7.59, 47.56},   {2.35, 48.86},   {-74.00, 40.71}, {139.69, 35.69}, {-106.46, 31.72},
                             {-5.35, 36.14},  {151.21, -33.87}};
    std::normal_distribution<double> near(0.0, 0.2);
    std::uniform_real_distribution<double> lng(-180, 180), lat(-60, 75);
    std::vector<LngLat> all(1'000'000);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const LngLat city = cities[i % std::size(cities)];
      all[i] = i % 5 == 0 ? LngLat{lng(random), lat(random)} : LngLat{city.lng + near(random), city.lat + near(random)};
    }
    return all;
  }();
  return photos;
}

// Runs `each` over the library, half on each of two threads.
template <typename Each>
void OnBothCores(Each each) {
  const std::vector<LngLat>& photos = Library();
  const std::size_t half = photos.size() / 2;
  std::thread other([&] {
    for (std::size_t i = half; i < photos.size(); ++i) each(photos[i]);
  });
  for (std::size_t i = 0; i < half; ++i) each(photos[i]);
  other.join();
}

void NearestPlaceOfAMillionPhotos(benchmark::State& state) {
  const PlaceIndex& index = Located();
  Library();
  for (auto _ : state) {
    OnBothCores([&](LngLat at) { benchmark::DoNotOptimize(index.Nearest(at)); });
  }
}
BENCHMARK(NearestPlaceOfAMillionPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

void CountryPlaceAndRegionOfAMillionPhotos(benchmark::State& state) {
  const PlaceIndex& index = Located();
  Library();
  for (auto _ : state) {
    OnBothCores([&](LngLat at) { benchmark::DoNotOptimize(index.Locate(at)); });
  }
}
BENCHMARK(CountryPlaceAndRegionOfAMillionPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resident memory the places, borders and regions take once read.
void MemoryOfThePlacesAndBorders(benchmark::State& state) {
  const auto resident = [] {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident_pages = 0;
    statm >> pages >> resident_pages;
    return static_cast<double>(resident_pages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  };
  double added = 0;
  double with_search = 0;
  for (auto _ : state) {
    const double before = resident();
    std::string error;
    std::optional<PlaceIndex> read = PlaceIndex::FromFile(TAVIMO_PLACES_TSV, error);
    auto index = std::make_shared<const PlaceIndex>(std::move(*read));
    read.reset();
    added = resident() - before;
    const tavimo::catalogue::PlaceSearch search(index);
    with_search = resident() - before;
    benchmark::DoNotOptimize(search.Find("be").size());
  }
  state.counters["MB"] = added / (1 << 20);
  state.counters["MB_with_search"] = with_search / (1 << 20);
}
BENCHMARK(MemoryOfThePlacesAndBorders)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
