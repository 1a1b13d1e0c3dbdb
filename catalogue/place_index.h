#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Reads the table in the file at `path` as FromTsv does; nullopt, with
  // `error` saying why, when the file cannot be read.
  static std::optional<PlaceIndex> FromFile(const std::string& path, std::string& error);

  // The place nearest `at` (WGS-84) along the great circle; nullopt when the
  // index is empty or `at` is no position (NaN, or out of range).
  std::optional<NearbyPlace> Nearest(LngLat at) const;

  std::size_t size() const { return places_.size(); }
  // Every place, in no particular order (the tree's); the pointers stay
  // valid as long as the index.
  const std::vector<Place>& Places() const { return places_; }

 private:
  struct Point {
    double x = 0, y = 0, z = 0;
  };
  void Search(std::size_t begin, std::size_t end, int depth, const Point& at, std::size_t& best,
              double& best_squared) const;

  std::vector<Place> places_;  // in tree order: each range's median is its node
  std::vector<Point> points_;  // parallel to places_
};

// Great-circle distance in kilometres between two WGS-84 positions.
double DistanceKm(LngLat a, LngLat b);

}  // namespace tavimo::catalogue
