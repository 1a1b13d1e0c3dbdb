/*
 * Builds and queries a nearest-place index over a tab-separated table of named places. FromTsv
 * parses the rows, groups places by country and reorders them so that each country's range is a
 * k-d tree over unit-sphere points, then builds a second tree over all places that refers back by
 * index. FromFile adds country borders, land areas and a region table taken from the same folder.
 * SetRegions caches a region for each loaded place, so it has to run after the places are loaded.
 * Locate ties these together: it tries the tree of the country the borders give, falls back to the
 * world tree, and accepts a distant place only when the position is not at sea.
 */
#include "catalogue/place_index.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>

#include "catalogue/table_text.h"

namespace tavimo::catalogue {
namespace {

constexpr double kEarthRadiusKm = 6371.0088;  // the mean radius
constexpr double kDegrees = M_PI / 180.0;
// A row has name, country, region, longitude, latitude and population, and a seventh field when it
// carries a Chinese name.
constexpr std::size_t kFields = 6;
constexpr std::size_t kFieldsWithChinese = 7;
constexpr std::size_t kRegionFields = 3;  // country.code, name, Chinese name
constexpr int kAxes = 3;

// Maps a position to a unit vector, for example lat 0, lng 90 to about (0, 1, 0). Straight-line
// distance between such vectors grows with great-circle distance, so the nearest point in 3-D is
// also the nearest on the globe.
template <typename Point>
Point OnSphere(LngLat at) {
  const double lat = at.lat * kDegrees, lng = at.lng * kDegrees;
  return {std::cos(lat) * std::cos(lng), std::cos(lat) * std::sin(lng), std::sin(lat)};
}

template <typename Point>
double Axis(const Point& point, int axis) {
  return axis == 0 ? point.x : (axis == 1 ? point.y : point.z);
}

// Orders order[begin, end) as a k-d tree of `points`: the median by the
// depth's axis in the middle, smaller ones before it, larger after.
template <typename Point>
void BuildOrder(const std::vector<Point>& points, std::vector<std::size_t>& order, std::size_t begin,
                std::size_t end, int depth) {
  // A range of zero or one points is already a tree.
  if (end - begin <= 1) return;
  const int axis = depth % kAxes;
  // Uses the same middle formula as Search, so the search looks for each node exactly where the
  // build put it: begin 0, end 5 gives node 2.
  const std::size_t middle = begin + (end - begin) / 2;
  // Only the middle element ends up in its sorted place; the elements on each side are merely
  // partitioned, which is all the tree needs.
  std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(begin),
                   order.begin() + static_cast<std::ptrdiff_t>(middle), order.begin() + static_cast<std::ptrdiff_t>(end),
                   [&](std::size_t a, std::size_t b) { return Axis(points[a], axis) < Axis(points[b], axis); });
  BuildOrder(points, order, begin, middle, depth + 1);
  BuildOrder(points, order, middle + 1, end, depth + 1);
}

}  // namespace

double DistanceKm(LngLat a, LngLat b) {
  // Haversine: steady for short distances.
  const double dlat = (b.lat - a.lat) * kDegrees, dlng = (b.lng - a.lng) * kDegrees;
  const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(a.lat * kDegrees) * std::cos(b.lat * kDegrees) * std::sin(dlng / 2) * std::sin(dlng / 2);
  // Clamping stops rounding from pushing sqrt(h) just past 1, which would make asin return NaN.
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}

// Only the places file can fail this call. Borders, land and regions are optional: their errors go
// to `ignored`, and an empty AreaIndex takes their place.
std::optional<PlaceIndex> PlaceIndex::FromFile(const std::string& path, std::string& error) {
  const std::optional<std::string> text = ReadTableFile(path, error);
  if (!text) return std::nullopt;
  PlaceIndex index = FromTsv(*text);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::string ignored;
  std::optional<AreaIndex> countries = AreaIndex::FromFile(folder / kCountriesFile, ignored);
  std::optional<AreaIndex> land = AreaIndex::FromFile(folder / kLandFile, ignored);
  index.SetBorders(countries ? std::move(*countries) : AreaIndex(), land ? std::move(*land) : AreaIndex());
  if (const std::optional<std::string> regions = ReadTableFile(folder / kRegionsFile, ignored)) index.SetRegions(*regions);
  return index;
}

PlaceIndex PlaceIndex::FromTsv(std::string_view text, std::size_t* skipped) {
  PlaceIndex index;
  std::size_t bad = 0;
  for (std::string_view line; NextLine(text, line);) {
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = TabFields(line, kFieldsWithChinese);
    Place place;
    // A row is dropped and counted when it has the wrong field count, an empty name, a number that
    // does not parse whole, or a position off the globe; the count reaches the caller only through
    // a non-null `skipped`.
    if ((fields.size() != kFields && fields.size() != kFieldsWithChinese) || fields[0].empty() || !ParseWhole(fields[3], place.position.lng) ||
        !ParseWhole(fields[4], place.position.lat) || !ParseWhole(fields[5], place.population) ||
        !ValidPosition(place.position)) {
      ++bad;
      continue;
    }
    place.name = fields[0];
    place.country = fields[1];
    place.region = fields[2];
    if (fields.size() == kFieldsWithChinese) place.chinese_name = fields[6];
    index.places_.push_back(std::move(place));
  }
  if (skipped != nullptr) *skipped = bad;
  // By country, each country's places in the order of its own tree.
  std::stable_sort(index.places_.begin(), index.places_.end(),
                   [](const Place& a, const Place& b) { return a.country < b.country; });
  std::vector<Point> points;
  points.reserve(index.places_.size());
  for (const Place& place : index.places_) points.push_back(OnSphere<Point>(place.position));
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Each run of equal country codes becomes one tree and one CountryRange. Because of the sort,
  // countries_ ends up in ascending code order, which the lower_bound in NearestIn relies on.
  for (std::size_t begin = 0; begin < index.places_.size();) {
    std::size_t end = begin;
    while (end < index.places_.size() && index.places_[end].country == index.places_[begin].country) ++end;
    // `order` starts as the identity, so [begin, end) holds exactly this country's indices, and
    // each tree stays within one country.
    BuildOrder(points, order, begin, end, 0);
    index.countries_.push_back({index.places_[begin].country, begin, end});
    begin = end;
  }
  std::vector<Place> places;
  places.reserve(order.size());
  index.points_.reserve(order.size());
  // Gathers places and points in tree order, so index i of places_ and points_ is node i of its
  // country's tree, and the two vectors stay parallel.
  for (const std::size_t i : order) {
    places.push_back(std::move(index.places_[i]));
    index.points_.push_back(points[i]);
  }
  index.places_ = std::move(places);
  // The tree of every place, over the same places.
  std::vector<std::size_t> world(index.points_.size());
  std::iota(world.begin(), world.end(), std::size_t{0});
  // world_points_ is laid out as this tree, and world_places_[k] gives the places_ index of world
  // node k.
  BuildOrder(index.points_, world, 0, world.size(), 0);
  index.world_points_.reserve(world.size());
  index.world_places_.reserve(world.size());
  for (const std::size_t i : world) {
    index.world_points_.push_back(index.points_[i]);
    index.world_places_.push_back(static_cast<std::uint32_t>(i));
  }
  return index;
}

void PlaceIndex::SetBorders(AreaIndex countries, AreaIndex land) {
  borders_ = std::move(countries);
  land_ = std::move(land);
}

// A key needs a dot that is neither first nor last and a non-empty name, and a row with more than
// three fields is dropped. A repeated key keeps its first index, but the later row's names replace
// the earlier ones.
void PlaceIndex::SetRegions(std::string_view text, std::size_t* skipped) {
  std::size_t bad = 0;
  for (std::string_view line; NextLine(text, line);) {
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = TabFields(line, kRegionFields);
    const std::string_view key = fields[0];
    const std::string_view name = fields.size() > 1 ? fields[1] : std::string_view{};
    const std::string_view chinese = fields.size() > 2 ? fields[2] : std::string_view{};
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == key.size() || name.empty() ||
        fields.size() > kRegionFields) {
      ++bad;
      continue;
    }
    const auto [entry, added] = region_keys_.try_emplace(std::string(key), static_cast<std::uint32_t>(regions_.size()));
    if (added) {
      regions_.push_back(Region{std::string(name), std::string(chinese)});
    } else {
      regions_[entry->second] = Region{std::string(name), std::string(chinese)};
    }
  }
  if (skipped != nullptr) *skipped = bad;
  // Each place's region, once, for the lookups to come.
  place_regions_.clear();
  place_regions_.reserve(places_.size());
  for (const Place& place : places_) place_regions_.push_back(RegionIndexOf(place));
}

// The key joins country and region with a dot, for example "FR" and "11" give "FR.11". An empty
// region skips the map lookup entirely.
std::uint32_t PlaceIndex::RegionIndexOf(const Place& place) const {
  if (place.region.empty()) return kNoRegion;
  const auto found = region_keys_.find(place.country + '.' + place.region);
  return found == region_keys_.end() ? kNoRegion : found->second;
}

// `best` is an index into `points`, so each caller maps it back to a place in its own way. The far
// side of the split is searched only when the squared distance to the splitting plane is below the
// best squared distance found so far, because every point past the plane is at least that far
// away.
void PlaceIndex::Search(const std::vector<Point>& points, std::size_t begin, std::size_t end, int depth,
                        const Point& at, std::size_t& best, double& best_squared) {
  if (begin >= end) return;
  const std::size_t middle = begin + (end - begin) / 2;
  const Point& node = points[middle];
  const double dx = node.x - at.x, dy = node.y - at.y, dz = node.z - at.z;
  const double squared = dx * dx + dy * dy + dz * dz;
  // With strict less-than, an equally near place found later does not replace the first one.
  if (squared < best_squared) {
    best_squared = squared;
    best = middle;
  }
  const int axis = depth % kAxes;
  const double split = Axis(at, axis) - Axis(node, axis);
  // The side the position is on first; the other only if it can hold a nearer place.
  if (split < 0) {
    Search(points, begin, middle, depth + 1, at, best, best_squared);
    if (split * split < best_squared) Search(points, middle + 1, end, depth + 1, at, best, best_squared);
  } else {
    Search(points, middle + 1, end, depth + 1, at, best, best_squared);
    if (split * split < best_squared) Search(points, begin, middle, depth + 1, at, best, best_squared);
  }
}

// An empty index or an invalid position gives nullopt. The distance is recomputed with DistanceKm,
// because the tree only compares chord lengths.
std::optional<NearbyPlace> PlaceIndex::Nearest(LngLat at) const {
  if (places_.empty() || !ValidPosition(at)) return std::nullopt;
  std::size_t best = 0;
  double best_squared = std::numeric_limits<double>::infinity();
  Search(world_points_, 0, world_points_.size(), 0, OnSphere<Point>(at), best, best_squared);
  const Place& place = places_[world_places_[best]];
  return NearbyPlace{&place, DistanceKm(at, place.position)};
}

// An unknown code gives nullopt. Every range holds at least one place, so `best` always starts at
// a real node, and because points_ runs parallel to places_ the result indexes places_ directly.
std::optional<NearbyPlace> PlaceIndex::NearestIn(LngLat at, std::string_view country) const {
  const auto range = std::lower_bound(countries_.begin(), countries_.end(), country,
                                      [](const CountryRange& a, std::string_view code) { return a.country < code; });
  if (range == countries_.end() || range->country != country || !ValidPosition(at)) return std::nullopt;
  std::size_t best = range->begin;
  double best_squared = std::numeric_limits<double>::infinity();
  Search(points_, range->begin, range->end, 0, OnSphere<Point>(at), best, best_squared);
  return NearbyPlace{&places_[best], DistanceKm(at, places_[best].position)};
}

// A place within kSeaReachKm is always accepted; a farther one only on land. at_sea is worked out
// at most once and shared by both checks, and with an empty land index nothing counts as at sea.
// The country comes from the borders when they name one, otherwise from the found place. A region
// is reported only when the place lies in that same country, so a place across a border never
// lends its region.
Whereabouts PlaceIndex::Locate(LngLat at) const {
  Whereabouts where;
  if (!ValidPosition(at)) return where;
  const std::string_view country = borders_.CodeAt(at);
  // Whether the position is at sea matters only for a place further off
  // than a place at sea may be: most photos are nearer one, and skip it.
  std::optional<bool> at_sea;
  const auto near_enough = [&](const std::optional<NearbyPlace>& found) {
    if (!found.has_value()) return false;
    if (found->distance_km <= kSeaReachKm) return true;
    if (!at_sea.has_value()) at_sea = !land_.empty() && land_.CodeAt(at).empty();
    return !*at_sea;
  };
  std::optional<NearbyPlace> found = country.empty() ? std::nullopt : NearestIn(at, country);
  if (!near_enough(found)) found = Nearest(at);
  if (!near_enough(found)) return where;
  where.place = found->place;
  where.distance_km = found->distance_km;
  where.country = country.empty() ? found->place->country : std::string(country);
  if (where.place->country == where.country) where.region = RegionOf(*where.place);
  return where;
}

// The pointer test tells whether `place` lives in places_. If it does, its offset reads the cached
// region; otherwise, or before SetRegions has run, the region is looked up afresh.
const Region* PlaceIndex::RegionOf(const Place& place) const {
  // One of this index's own places has its region looked up already.
  const bool own = !place_regions_.empty() && &place >= places_.data() && &place < places_.data() + places_.size();
  const std::uint32_t region =
      own ? place_regions_[static_cast<std::size_t>(&place - places_.data())] : RegionIndexOf(place);
  return region == kNoRegion ? nullptr : &regions_[region];
}

// Joins the non-empty parts with ", " and drops a region equal to the place: ("Paris", "Paris",
// "FR") gives "Paris, FR", and ("", "Bavaria", "DE") gives "Bavaria, DE".
std::string PlaceLine(std::string_view place, std::string_view region, std::string_view country) {
  std::string text;
  for (const std::string_view part : {place, region == place ? std::string_view{} : region, country}) {
    if (part.empty()) continue;
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace tavimo::catalogue
