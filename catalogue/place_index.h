#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/area_index.h"
#include "catalogue/photo_record.h"

namespace tavimo::catalogue {

// A populated place of the GeoNames data.
struct Place {
  std::string name;
  std::string country;  // ISO 3166 alpha-2 code
  std::string region;   // the first-level division's code; empty where the data has none
  LngLat position;      // WGS-84
  std::int64_t population = 0;
  std::string chinese_name;  // GeoNames' Chinese name; empty where the data has none
};

// The place nearest a position, and how far it is.
struct NearbyPlace {
  const Place* place = nullptr;
  double distance_km = 0;
};

// A first-level region: a province, state or prefecture.
struct Region {
  std::string name;          // GeoNames' name
  std::string chinese_name;  // empty where the data has none
};

// Where a position is, as far as the places, borders and regions tell.
struct Whereabouts {
  // The nearest place in the country holding the position; null when none
  // is known, or at sea when none is within kSeaReachKm.
  const Place* place = nullptr;
  double distance_km = 0;
  // The ISO 3166-1 code of the country or territory whose borders hold the
  // position, else the place's; empty when neither is known.
  std::string country;
  // The place's region, when the place is in `country` and the region is named.
  const Region* region = nullptr;
};

// How far from a position at sea a place may be to name it.
inline constexpr double kSeaReachKm = 50;

// The populated places of the world, for the nearest one to a photo: a k-d
// tree over the places' points on the unit sphere, so that the antimeridian
// and the poles need no special case.
class PlaceIndex {
 public:
  PlaceIndex() = default;

  // Reads tab-separated lines "name, country, region, longitude, latitude,
  // population" and, as a seventh field, the Chinese name (region and the
  // Chinese name may be empty). Lines that do not hold six or seven fields, or
  // whose numbers do not parse or are out of range, are passed over and
  // counted in `skipped` when given; an empty text gives an empty index.
  static PlaceIndex FromTsv(std::string_view text, std::size_t* skipped = nullptr);
  // Reads the table in the file at `path` as FromTsv does, and beside it,
  // where they are, the borders (kCountriesFile and kLandFile, see
  // SetBorders) and the regions' names (kRegionsFile, see SetRegions);
  // nullopt, with `error` saying why, when the places cannot be read. A
  // file beside that cannot be read leaves its part out.
  static std::optional<PlaceIndex> FromFile(const std::string& path, std::string& error);
  static constexpr const char* kCountriesFile = "countries.tsv";
  static constexpr const char* kLandFile = "land.tsv";
  static constexpr const char* kRegionsFile = "regions.tsv";

  // The borders Locate names countries by (codes as the places' countries)
  // and tells land from sea by (any code is land); an empty index leaves
  // that part out.
  void SetBorders(AreaIndex countries, AreaIndex land);
  // Reads the regions' names from tab-separated lines "country.code, name,
  // Chinese name" (the last may be empty or left out); lines without a
  // dotted code or a name are passed over and counted in `skipped`.
  void SetRegions(std::string_view text, std::size_t* skipped = nullptr);

  // The place nearest `at` (WGS-84) along the great circle; nullopt when the
  // index is empty or `at` is no position (NaN, or out of range).
  std::optional<NearbyPlace> Nearest(LngLat at) const;
  // The nearest of the places of `country` (an ISO code); nullopt when it
  // has none or `at` is no position.
  std::optional<NearbyPlace> NearestIn(LngLat at, std::string_view country) const;
  // Where `at` is: the country whose borders hold it, the nearest place in
  // that country (the nearest anywhere where no border holds it, or the
  // country has no place), and the place's region. At sea (off the land,
  // when it is known) a place is named only within kSeaReachKm, the
  // country's first, and without one nothing is. Empty for no position.
  Whereabouts Locate(LngLat at) const;
  // The region `place` is in; null when it is not named.
  const Region* RegionOf(const Place& place) const;

  std::size_t size() const { return places_.size(); }
  // Every place, in no particular order (the tree's); the pointers stay
  // valid as long as the index.
  const std::vector<Place>& Places() const { return places_; }

 private:
  struct Point {
    double x = 0, y = 0, z = 0;
  };
  // The index in regions_ of `place`'s region; kNoRegion where it is not named.
  std::uint32_t RegionIndexOf(const Place& place) const;
  // Searches the k-d tree laid out in points[begin, end).
  static void Search(const std::vector<Point>& points, std::size_t begin, std::size_t end, int depth, const Point& at,
                     std::size_t& best, double& best_squared);

  // By country, each country's places in the order of a k-d tree of their own.
  std::vector<Place> places_;
  std::vector<Point> points_;  // parallel to places_
  struct CountryRange {
    std::string country;
    std::size_t begin = 0, end = 0;
  };
  std::vector<CountryRange> countries_;  // by code
  // Every place in the order of one k-d tree, as indices into places_.
  std::vector<Point> world_points_;
  std::vector<std::uint32_t> world_places_;
  AreaIndex borders_;
  AreaIndex land_;
  std::vector<Region> regions_;
  std::unordered_map<std::string, std::uint32_t> region_keys_;  // "country.code" to its index in regions_
  // Each place's index in regions_, parallel to places_ once regions are
  // set; kNoRegion where it has none.
  std::vector<std::uint32_t> place_regions_;
  static constexpr std::uint32_t kNoRegion = 0xFFFFFFFF;
};

// "place, region, country" of what is known: an empty part is left out, and
// so is a region named as its place (Tianjin in Tianjin).
std::string PlaceLine(std::string_view place, std::string_view region, std::string_view country);

// Great-circle distance in kilometres between two WGS-84 positions.
double DistanceKm(LngLat a, LngLat b);

}  // namespace tavimo::catalogue
