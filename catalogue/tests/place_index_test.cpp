/*
 * Tests PlaceIndex, which reads tab-separated place lines (name, country, region, longitude,
 * latitude, population and an optional Chinese name) and answers nearest-place questions by
 * great-circle distance. FromTsv sets an optional count of rejected lines. Nearest and NearestIn
 * return a NearbyPlace whose distance is exactly DistanceKm to the place found. After SetBorders
 * (country areas plus land areas) and SetRegions, Locate combines the country under a point, the
 * nearest place it allows and that place's region. Two tests check the tree against a scan of
 * every random place, bundled-data tests skip when the file is absent, and PlaceLine's joining is
 * checked last.
 */
#include "catalogue/place_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tavimo::catalogue {
namespace {

// Seven good lines: places either side of 180° (Suva, Levuka, Apia) and near the pole
// (Longyearbyen, Alert). Shanghai ends in "\r\n" and Apia has an empty region, yet both are kept,
// since the test expects 7 places and none skipped.
constexpr const char* kPlaces =
    "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\n"
    "Shanghai\tCN\t23\t121.4581\t31.2222\t22315474\r\n"
    "Suva\tFJ\t01\t178.4419\t-18.1416\t77366\n"
    "Levuka\tFJ\t03\t178.8333\t-17.6833\t1131\n"
    "Apia\tWS\t\t-171.7666\t-13.8333\t40407\n"
    "Longyearbyen\tSJ\t21\t15.6401\t78.2232\t2060\n"
    "Alert\tCA\tNU\t-62.3481\t82.5018\t100\n";

TEST(PlaceIndex, NearestAlongTheGreatCircleAcrossTheAntimeridianAndThePole) {
  // Starts at 99 rather than 0, so an expected 0 shows that FromTsv sets the count instead of
  // adding to it.
  std::size_t skipped = 99;
  const PlaceIndex index = PlaceIndex::FromTsv(kPlaces, &skipped);
  ASSERT_EQ(index.size(), 7u);
  EXPECT_EQ(skipped, 0u);
  // The sea point at -179.9 lies about 1.3° of longitude from Levuka at 178.8333 once longitudes
  // wrap, not 358.7°. The point at 89.5° north is nearer Alert across the pole than Longyearbyen,
  // which sits on the far side of the pole.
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
    // The distance reported must be the very DistanceKm value for the place found, not an estimate
    // kept by the tree.
    EXPECT_DOUBLE_EQ(found->distance_km, DistanceKm(c.at, found->place->position)) << c.name;
  }
  const auto beijing = index.Nearest({116.3972, 39.9163});
  EXPECT_EQ(beijing->place->country, "CN");
  EXPECT_EQ(beijing->place->region, "22");
  // 39.9163 - 39.9075 = 0.0088° of latitude, and at about 111 km per degree that is about 0.98 km.
  EXPECT_NEAR(beijing->distance_km, 0.98, 0.02) << "0.0088° of latitude";
  // An empty third field gives an empty region, not a rejected line.
  EXPECT_EQ(index.Nearest({-171.7666, -13.8333})->place->region, "") << "a place without a region";
}

// The seventh field is optional, and an empty one yields an empty chinese_name.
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

// Each appended line but the last is rejected for the reason beside it. The final "\n" makes a
// blank line, which is passed over without being counted, so 7 are skipped, not 8.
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
  // FromTsv is called without the count here, so that argument can be left out. An empty text
  // gives an index that finds nothing.
  EXPECT_FALSE(PlaceIndex::FromTsv("").Nearest({0, 0}).has_value()) << "an empty index";
  // A query that is not a valid position (NaN, or latitude 91) gets no answer rather than some
  // place.
  EXPECT_FALSE(index.Nearest({NAN, 0}).has_value());
  EXPECT_FALSE(index.Nearest({0, 91}).has_value());
}

// The tree finds what looking at every place finds.
TEST(PlaceIndex, AgreesWithLookingAtEveryPlace) {
  // A fixed seed makes every run draw the same places and queries.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> lng(-180, 180), lat(-90, 90);
  std::ostringstream text;
  // Seventeen significant digits let each written double read back exactly, so the tree and the
  // scan below measure from the same coordinates.
  text.precision(17);
  std::vector<LngLat> places;
  for (int i = 0; i < 3000; ++i) {
    const LngLat at{lng(random), lat(random)};
    places.push_back(at);
    // Every line has a distinct name, a placeholder country, no region and a population of 1.
    text << "P" << i << "\tXX\t\t" << at.lng << '\t' << at.lat << "\t1\n";
  }
  const PlaceIndex index = PlaceIndex::FromTsv(text.str());
  ASSERT_EQ(index.size(), places.size());
  for (int i = 0; i < 500; ++i) {
    const LngLat at{lng(random), lat(random)};
    double nearest = INFINITY;
    // The scan over every place gives the true nearest distance.
    for (const LngLat& place : places) nearest = std::min(nearest, DistanceKm(at, place));
    const std::optional<NearbyPlace> found = index.Nearest(at);
    ASSERT_TRUE(found.has_value());
    // Distances are compared rather than names, so two places equally near cannot fail the test.
    EXPECT_NEAR(found->distance_km, nearest, 1e-9) << at.lng << "," << at.lat;
  }
}

// TAVIMO_PLACES_TSV is a path set at build time. When the file is absent the test is skipped, not
// failed.
TEST(PlaceIndex, TheBundledPlacesNameWherePhotosWereTaken) {
  std::ifstream in(TAVIMO_PLACES_TSV);
  if (!in) GTEST_SKIP() << TAVIMO_PLACES_TSV << " is not built: the bundled places are not checked";
  std::stringstream text;
  text << in.rdbuf();
  std::size_t skipped = 0;
  const PlaceIndex index = PlaceIndex::FromTsv(text.str(), &skipped);
  // The bundled table must be large and contain no line FromTsv rejects.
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


// Two countries side by side with coasts to the south, their borders
// reaching out to sea; a third, an island without places of its own.
TEST(PlaceIndex, LocateNamesThePlaceInTheBordersCountryAndAtSeaOnlyNearOne) {
  // Starts at 9 while SetRegions must report 4, so the count is set, not added to.
  std::size_t skipped = 9;
  // Not const, because SetBorders and SetRegions change the index afterwards.
  PlaceIndex index = PlaceIndex::FromTsv(
      "West\tAA\t01\t9.0\t5.0\t1000\n"
      "East\tBB\t02\t10.2\t5.0\t1000\n"
      "Coast\tAA\t09\t5.0\t0.1\t1000\n"
      "Islanders\tDD\t\t31.2\t0.5\t1000\n");
  // Country areas: AA spans longitude 0 to 10 and BB 10 to 20, both from latitude -1 to 10. CC is
  // a 1° square near 30,0. Land covers only latitude 0 up, plus CC's square, so the strip from -1
  // to 0 is a country's waters at sea.
  index.SetBorders(AreaIndex::FromTsv("AA\t0,-1 10,-1 10,10 0,10\nBB\t10,-1 20,-1 20,10 10,10\nCC\t30,0 31,0 31,1 30,1\n"),
                   AreaIndex::FromTsv("land\t0,0 20,0 20,10 0,10\nland\t30,0 31,0 31,1 30,1\n"));
  // Keys are country, dot, region code. "AA01", "AA.", ".01" and "AA.03" with an empty name are
  // the four rejected lines. The blank line is not counted, and BB.02 has no Chinese name.
  index.SetRegions("AA.01\tWestshire\t西郡\nBB.02\tEastmark\nAA01\tNo dot\nAA.\tNo code\n.01\tNo country\nAA.03\t\n\n",
                   &skipped);
  EXPECT_EQ(skipped, 4u);
  // At 9.9,5, East (0.3° away) is nearer than West (0.9°), but the point is inside AA, so West is
  // named. Coast is 0.4° from 5,-0.3 (44 km) and 0.7° from 5,-0.6 (78 km). At sea, only the nearer
  // point is named. CC has no places, so the nearest place anywhere (Islanders, country DD) is
  // named under country CC. Coast's region 09 has no name line.
  const struct {
    const char* where;
    LngLat at;
    const char* country;
    const char* place;
    const char* region;
  } cases[] = {
      {"in AA, East across the border nearer", {9.9, 5}, "AA", "West", "Westshire"},
      {"in BB", {10.1, 5}, "BB", "East", "Eastmark"},
      {"in AA's waters, 44 km from its coast town", {5, -0.3}, "AA", "Coast", ""},
      {"further out, 78 km", {5, -0.6}, "", "", ""},
      {"on the island without places", {30.5, 0.5}, "CC", "Islanders", ""},
      {"at sea past every border and place", {60, 30}, "", "", ""},
  };
  for (const auto& c : cases) {
    const Whereabouts where = index.Locate(c.at);
    EXPECT_EQ(where.country, c.country) << c.where;
    // Locate may give no place, so a null place reads as an empty name.
    EXPECT_EQ(where.place == nullptr ? "" : where.place->name, c.place) << c.where;
    EXPECT_EQ(where.region == nullptr ? "" : where.region->name, c.region) << c.where;
    if (where.place != nullptr) {
      EXPECT_DOUBLE_EQ(where.distance_km, DistanceKm(c.at, where.place->position)) << c.where;
    }
  }
  EXPECT_EQ(index.Locate({9.9, 5}).region->chinese_name, "西郡");
  // A NaN longitude gives no country.
  EXPECT_EQ(index.Locate({NAN, 5}).country, "");
  // NearestIn finds nothing for a country with no places, or for a code matching no country
  // exactly ("A" is not a prefix match for "AA").
  EXPECT_FALSE(index.NearestIn({9.9, 5}, "CC").has_value()) << "a country without places";
  EXPECT_FALSE(index.NearestIn({9.9, 5}, "A").has_value());
  EXPECT_EQ(index.NearestIn({9.9, 5}, "BB")->place->name, "East");

  // Without the land everything is land; without borders, the nearest place anywhere.
  index.SetBorders(AreaIndex::FromTsv("AA\t0,-1 10,-1 10,10 0,10\n"), AreaIndex());
  EXPECT_EQ(index.Locate({5, -0.6}).place->name, "Coast");
  // With no borders at all, Locate falls back to the nearest place anywhere and takes the country
  // from that place.
  index.SetBorders(AreaIndex(), AreaIndex());
  EXPECT_EQ(index.Locate({9.9, 5}).place->name, "East");
  EXPECT_EQ(index.Locate({9.9, 5}).country, "BB");
}

// Each country's tree finds what looking at each of its places finds.
TEST(PlaceIndex, NearestInACountryAgreesWithLookingAtItsEveryPlace) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> lng(-180, 180), lat(-90, 90);
  std::ostringstream text;
  text.precision(17);
  std::vector<std::pair<std::string, LngLat>> places;
  const char* countries[] = {"AA", "BB", "CC"};
  for (int i = 0; i < 1500; ++i) {
    const LngLat at{lng(random), lat(random)};
    // Countries cycle with i % 3, so each of the three has 500 places.
    const std::string country = countries[i % 3];
    places.emplace_back(country, at);
    text << "P" << i << '\t' << country << "\t\t" << at.lng << '\t' << at.lat << "\t1\n";
  }
  const PlaceIndex index = PlaceIndex::FromTsv(text.str());
  for (int i = 0; i < 300; ++i) {
    const LngLat at{lng(random), lat(random)};
    for (const char* country : countries) {
      double nearest = INFINITY;
      for (const auto& [code, place] : places) {
        if (code == country) nearest = std::min(nearest, DistanceKm(at, place));
      }
      const std::optional<NearbyPlace> found = index.NearestIn(at, country);
      ASSERT_TRUE(found.has_value());
      // The place found must belong to the country asked for, and be as near as the scan of that
      // country's places.
      EXPECT_EQ(found->place->country, country);
      EXPECT_NEAR(found->distance_km, nearest, 1e-9) << country << " " << at.lng << "," << at.lat;
    }
  }
}

// The bundled places with the borders and regions beside them, read once.
const PlaceIndex* BundledPlaces() {
  // A function-local static, so the file is read once on first use, even across tests. A failed
  // read leaves it empty and the error text unused.
  static const std::optional<PlaceIndex> index = [] {
    std::string error;
    return PlaceIndex::FromFile(TAVIMO_PLACES_TSV, error);
  }();
  return index ? &*index : nullptr;
}

// Each of these but a few was named after the town across the border (or
// the water) when the nearest place anywhere named a photo.
TEST(PlaceIndex, BorderTownsAreNamedInTheCountryThePhotoWasTakenIn) {
  const PlaceIndex* index = BundledPlaces();
  // Also skipped when countries.tsv is not beside the places file, since border tests need it.
  if (index == nullptr || !std::filesystem::exists(std::filesystem::path(TAVIMO_PLACES_TSV).parent_path() / "countries.tsv")) {
    GTEST_SKIP() << "the bundled places and borders are not built";
  }
  const struct {
    const char* where;
    LngLat at;
    const char* country;
    const char* place;   // nullptr: none
    const char* region;  // nullptr: not named
  } cases[] = {
      {"Windsor's riverfront, across from Detroit", {-83.0364, 42.3149}, "CA", "Windsor", "Ontario"},
      {"downtown Detroit", {-83.0458, 42.3314}, "US", "Detroit", "Michigan"},
      {"Basel, by the three-country point", {7.5886, 47.5596}, "CH", "Basel", "Basel-City"},
      {"Weil am Rhein, across the Rhine", {7.6210, 47.5937}, "DE", "Weil am Rhein", "Baden-Wurttemberg"},
      {"Saint-Louis, by Basel's airport", {7.5600, 47.5900}, "FR", "Saint-Louis", nullptr},
      {"Strasbourg's Rhine harbour", {7.7900, 48.5690}, "FR", "Strasbourg", nullptr},
      {"Kehl", {7.8155, 48.5727}, "DE", "Kehl", nullptr},
      {"Macau's peninsula", {113.5439, 22.1987}, "MO", "Macau", nullptr},
      {"Zhuhai's Gongbei, at the Macau border", {113.5500, 22.2200}, "CN", "Zhuhai", "Guangdong"},
      {"Hong Kong's Kowloon", {114.1694, 22.3193}, "HK", "Kowloon", nullptr},
      {"Shenzhen's Futian, across the river", {114.0579, 22.5231}, "CN", "Shenzhen", "Guangdong"},
      {"Ciudad Juárez, by the bridge", {-106.4870, 31.7450}, "MX", "Juárez", nullptr},
      {"El Paso, across the Rio Grande", {-106.4850, 31.7619}, "US", "El Paso", "Texas"},
      {"Gibraltar's Main Street", {-5.3536, 36.1408}, "GI", "Gibraltar", nullptr},
      {"La Línea, beside the frontier", {-5.3477, 36.1581}, "ES", "La Línea de la Concepción", nullptr},
      {"Baarle-Nassau", {4.9292, 51.4425}, "NL", "Baarle-Nassau", nullptr},
      {"a Belgian enclave in Baarle", {4.9263, 51.4389}, "BE", "Baarle-Hertog", nullptr},
      {"a ship in the Yellow Sea", {123.5, 35.5}, "", nullptr, nullptr},
      {"Taveuni, east of 180°", {-179.95, -16.80}, "FJ", nullptr, nullptr},
      {"Longyearbyen, Svalbard", {15.6267, 78.2232}, "SJ", "Longyearbyen", nullptr},
      {"Lausanne's lake shore, Évian across the water", {6.6260, 46.5070}, "CH", "Lausanne", nullptr},
  };
  for (const auto& c : cases) {
    const Whereabouts where = index->Locate(c.at);
    EXPECT_EQ(where.country, c.country) << c.where;
    // With no expected place, a null place is required only when no country is expected either.
    // For Taveuni any place, or none, is accepted.
    if (c.place == nullptr) {
      if (c.country[0] == '\0') {
        EXPECT_EQ(where.place, nullptr) << c.where;
      }
    } else {
      // ASSERT ends this test before the dereference below when no place was found.
      ASSERT_NE(where.place, nullptr) << c.where;
      EXPECT_EQ(where.place->name, c.place) << c.where;
      // The place's own country must be the located one, so a town across a border or water cannot
      // be named.
      EXPECT_EQ(where.place->country, c.country) << c.where;
    }
    if (c.region != nullptr) {
      ASSERT_NE(where.region, nullptr) << c.where;
      EXPECT_EQ(where.region->name, c.region) << c.where;
    }
  }
}

// PlaceLine joins the non-empty parts with ", " and drops the region when its text equals the
// place's. This holds whether the two views alias one string or point at separate equal strings.
TEST(PlaceLine, JoinsWhatIsKnownAndNamesARegionNamedAsItsPlaceOnce) {
  const std::string tianjin = "Tianjin";
  const struct {
    std::string_view place, region, country;
    const char* line;
  } cases[] = {
      {"Windsor", "Ontario", "CA", "Windsor, Ontario, CA"},
      {"Tianjin", "Tianjin", "CN", "Tianjin, CN"},
      {tianjin, tianjin, "CN", "Tianjin, CN"},  // one string given twice
      {"Kowloon", "", "HK", "Kowloon, HK"},
      {"", "Ontario", "CA", "Ontario, CA"},
      {"Windsor", "Ontario", "", "Windsor, Ontario"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaceLine(c.place, c.region, c.country), c.line) << c.line;
}

}  // namespace
}  // namespace tavimo::catalogue
