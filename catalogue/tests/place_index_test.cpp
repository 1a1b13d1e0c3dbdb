#include "catalogue/place_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tavimo::catalogue {
namespace {

constexpr const char* kPlaces =
    "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\n"
    "Shanghai\tCN\t23\t121.4581\t31.2222\t22315474\r\n"
    "Suva\tFJ\t01\t178.4419\t-18.1416\t77366\n"
    "Levuka\tFJ\t03\t178.8333\t-17.6833\t1131\n"
    "Apia\tWS\t\t-171.7666\t-13.8333\t40407\n"
    "Longyearbyen\tSJ\t21\t15.6401\t78.2232\t2060\n"
    "Alert\tCA\tNU\t-62.3481\t82.5018\t100\n";

TEST(PlaceIndex, NearestAlongTheGreatCircleAcrossTheAntimeridianAndThePole) {
  std::size_t skipped = 99;
  const PlaceIndex index = PlaceIndex::FromTsv(kPlaces, &skipped);
  ASSERT_EQ(index.size(), 7u);
  EXPECT_EQ(skipped, 0u);
  const struct {
    const char* name;
    LngLat at;
    const char* place;
  } cases[] = {
      {"the Forbidden City", {116.3972, 39.9163}, "Beijing"},
      {"the Bund", {121.4900, 31.2400}, "Shanghai"},
      {"the sea east of Fiji, across 180°", {-179.9, -17.9}, "Levuka"},
      {"west of Samoa", {-175.0, -14.0}, "Apia"},
      {"past the pole from Svalbard", {-164.0, 89.5}, "Alert"},
      {"north of Svalbard", {20.0, 85.0}, "Longyearbyen"},
  };
  for (const auto& c : cases) {
    const std::optional<NearbyPlace> found = index.Nearest(c.at);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->place->name, c.place) << c.name;
    EXPECT_DOUBLE_EQ(found->distance_km, DistanceKm(c.at, found->place->position)) << c.name;
  }
  const auto beijing = index.Nearest({116.3972, 39.9163});
  EXPECT_EQ(beijing->place->country, "CN");
  EXPECT_EQ(beijing->place->region, "22");
  EXPECT_NEAR(beijing->distance_km, 0.98, 0.02) << "0.0088° of latitude";
  EXPECT_EQ(index.Nearest({-171.7666, -13.8333})->place->region, "") << "a place without a region";
}

TEST(PlaceIndex, ASeventhFieldIsThePlacesChineseName) {
  std::size_t skipped = 0;
  const PlaceIndex index = PlaceIndex::FromTsv(
      "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\t北京\n"
      "Lima\tPE\t15\t-77.0282\t-12.0432\t7737002\t\n",
      &skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.Nearest({116.4, 39.9})->place->chinese_name, "北京");
  EXPECT_EQ(index.Nearest({-77, -12})->place->chinese_name, "") << "an empty seventh field: none";
}

TEST(PlaceIndex, LinesThatAreNoPlaceArePassedOverAndCounted) {
  const std::string text = std::string(kPlaces) +
                           "Short\tCN\t22\t116.0\t39.0\n"            // five fields
                           "Long\tCN\t22\t116.0\t39.0\t5\t长\textra\n"   // eight
                           "\tCN\t22\t116.0\t39.0\t5\n"              // no name
                           "North\tCN\t22\t116.0\t95.0\t5\n"         // latitude out of range
                           "Nowhere\tCN\t22\tnan\t39.0\t5\n"         // not a position
                           "Words\tCN\t22\t116.0\t39.0\tmany\n"      // not a population
                           "Spaced\tCN\t22\t 116.0\t39.0\t5\n"       // a number with a blank
                           "\n";
  std::size_t skipped = 0;
  const PlaceIndex index = PlaceIndex::FromTsv(text, &skipped);
  EXPECT_EQ(index.size(), 7u);
  EXPECT_EQ(skipped, 7u);
  EXPECT_FALSE(PlaceIndex::FromTsv("").Nearest({0, 0}).has_value()) << "an empty index";
  EXPECT_FALSE(index.Nearest({NAN, 0}).has_value());
  EXPECT_FALSE(index.Nearest({0, 91}).has_value());
}

// The tree finds what looking at every place finds.
TEST(PlaceIndex, AgreesWithLookingAtEveryPlace) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> lng(-180, 180), lat(-90, 90);
  std::ostringstream text;
  text.precision(17);
  std::vector<LngLat> places;
  for (int i = 0; i < 3000; ++i) {
    const LngLat at{lng(random), lat(random)};
    places.push_back(at);
    text << "P" << i << "\tXX\t\t" << at.lng << '\t' << at.lat << "\t1\n";
  }
  const PlaceIndex index = PlaceIndex::FromTsv(text.str());
  ASSERT_EQ(index.size(), places.size());
  for (int i = 0; i < 500; ++i) {
    const LngLat at{lng(random), lat(random)};
    double nearest = INFINITY;
    for (const LngLat& place : places) nearest = std::min(nearest, DistanceKm(at, place));
    const std::optional<NearbyPlace> found = index.Nearest(at);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->distance_km, nearest, 1e-9) << at.lng << "," << at.lat;
  }
}

TEST(PlaceIndex, TheBundledPlacesNameWherePhotosWereTaken) {
  std::ifstream in(TAVIMO_PLACES_TSV);
  if (!in) GTEST_SKIP() << TAVIMO_PLACES_TSV << " is not built: the bundled places are not checked";
  std::stringstream text;
  text << in.rdbuf();
  std::size_t skipped = 0;
  const PlaceIndex index = PlaceIndex::FromTsv(text.str(), &skipped);
  EXPECT_GT(index.size(), 100'000u);
  EXPECT_EQ(skipped, 0u);
  const auto forbidden_city = index.Nearest({116.3972, 39.9163});
  ASSERT_TRUE(forbidden_city.has_value());
  EXPECT_EQ(forbidden_city->place->name, "Beijing");
  EXPECT_EQ(forbidden_city->place->chinese_name, "北京") << "GeoNames' Chinese name, bundled beside";
  EXPECT_EQ(forbidden_city->place->country, "CN");
  // Out in the East China Sea: still the nearest coast town, some way off.
  const auto sea = index.Nearest({123.0, 30.8});
  ASSERT_TRUE(sea.has_value());
  EXPECT_EQ(sea->place->country, "CN");
  EXPECT_GT(sea->distance_km, 50);
  EXPECT_LT(sea->distance_km, 300);
}

}  // namespace
}  // namespace tavimo::catalogue
