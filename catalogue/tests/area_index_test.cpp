#include "catalogue/area_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tavimo::catalogue {
namespace {

using Ring = std::vector<LngLat>;

// A line of the areas' table: `code`, then the ring's points.
std::string Line(const std::string& code, const Ring& ring) {
  std::string line = code + '\t';
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (i > 0) line += ' ';
    char point[64];
    std::snprintf(point, sizeof point, "%.9g,%.9g", ring[i].lng, ring[i].lat);
    line += point;
  }
  return line + '\n';
}

Ring Box(double west, double south, double east, double north) {
  return {{west, south}, {east, south}, {east, north}, {west, north}, {west, south}};
}

// A star of `points` tips round (lng, lat): its edges cross many cells at
// every angle.
Ring Star(double lng, double lat, double outer, double inner, int points) {
  Ring ring;
  for (int i = 0; i < 2 * points; ++i) {
    const double angle = M_PI * i / points;
    const double radius = i % 2 == 0 ? outer : inner;
    ring.push_back({lng + radius * std::cos(angle), lat + radius * std::sin(angle)});
  }
  return ring;
}

// Whether `at` is inside an odd number of `rings`: the plain ray cast the
// index must agree with.
bool InsideOdd(const std::vector<Ring>& rings, LngLat at) {
  bool odd = false;
  for (const Ring& ring : rings) {
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      const LngLat a = ring[i], b = ring[j];
      if ((a.lat > at.lat) != (b.lat > at.lat) && at.lng < (b.lng - a.lng) * (at.lat - a.lat) / (b.lat - a.lat) + a.lng) {
        odd = !odd;
      }
    }
  }
  return odd;
}

TEST(AreaIndex, NamesTheAreaOfAPositionWithHolesSharedBordersAndRingsSmallerThanACell) {
  // A with a hole, B beside it along 10°E, C at the antimeridian, D a
  // tenth of a degree across, E's sides on the cells' own lines.
  const std::string text = Line("A", Box(0, 0, 10, 10)) + Line("A", Box(4, 4, 6, 6)) + Line("B", Box(10, 0, 20, 10)) +
                           Line("C", {{170, -20}, {180, -20}, {180, -10}, {170, -20}}) +
                           Line("D", Box(30.1, 30.1, 30.2, 30.2)) + Line("E", Box(-10, -10, -5, -5));
  std::size_t skipped = 9;
  const AreaIndex index = AreaIndex::FromTsv(text, &skipped);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(index.CodeCount(), 5u);
  const struct {
    const char* where;
    LngLat at;
    const char* code;
  } cases[] = {
      {"inside A", {2, 2}, "A"},
      {"in A's hole", {5, 5}, ""},
      {"in A's hole, at a cell's centre", {5.25, 5.25}, ""},
      {"A, on the diagonal through the cells' centres", {0.75, 0.75}, "A"},
      {"A beside the hole", {6.01, 5}, "A"},
      {"A beside the shared border", {9.999, 5}, "A"},
      {"B beside the shared border", {10.001, 5}, "B"},
      {"inside B", {15, 9.99}, "B"},
      {"north of both", {15, 10.01}, ""},
      {"C's triangle", {179.9, -10.2}, "C"},
      {"beside C's slope", {171, -11}, ""},
      {"C's triangle at its cell's centre line", {179.75, -10.3}, "C"},
      {"inside D", {30.15, 30.15}, "D"},
      {"beside D in its cell", {30.3, 30.15}, ""},
      {"inside E", {-7.5, -7.5}, "E"},
      {"just outside E's west side", {-10.0001, -7.5}, ""},
      {"the open sea", {-100, 40}, ""},
      {"the north pole", {0, 90}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(index.CodeAt(c.at), c.code) << c.where;
  EXPECT_EQ(index.CodeAt({NAN, 1}), "");
  EXPECT_EQ(index.CodeAt({181, 1}), "");
  EXPECT_EQ(index.CodeAt({0, -91}), "");
}

TEST(AreaIndex, AgreesWithAPlainRayCastEverywhere) {
  // Stars and rings of every size, one inside another (a hole, an island
  // in it), across many cells and within one.
  const std::vector<Ring> rings_a = {Star(20, 40, 15, 4, 37), Box(18, 38, 22, 42), Box(19.5, 39.5, 20.5, 40.5)};
  const std::vector<Ring> rings_b = {Star(-60, -20, 25, 10, 101), Star(-60.2, -20.3, 0.3, 0.1, 9)};
  const std::vector<Ring> rings_c = {Star(175, 60, 5, 1, 5)};
  std::string text;
  for (const Ring& ring : rings_a) text += Line("A", ring);
  for (const Ring& ring : rings_b) text += Line("B", ring);
  for (const Ring& ring : rings_c) text += Line("C", ring);
  const AreaIndex index = AreaIndex::FromTsv(text);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> lng(-180, 180), lat(-90, 90), near(-1, 1);
  int disagreements = 0;
  int inside = 0;
  for (int i = 0; i < 200'000; ++i) {
    // Half anywhere, half close to the stars where the edges are.
    LngLat at = i % 2 == 0 ? LngLat{lng(random), lat(random)} : LngLat{20 + 16 * near(random), 40 + 16 * near(random)};
    if (i % 4 == 3) at = {-60 + 26 * near(random), -20 + 26 * near(random)};
    const std::string expected = InsideOdd(rings_a, at) ? "A" : InsideOdd(rings_b, at) ? "B" : InsideOdd(rings_c, at) ? "C" : "";
    if (!expected.empty()) ++inside;
    if (index.CodeAt(at) != expected) {
      ++disagreements;
      ADD_FAILURE() << at.lng << ", " << at.lat << ": " << index.CodeAt(at) << " instead of " << expected;
      if (disagreements > 5) break;
    }
  }
  EXPECT_GT(inside, 20'000) << "the sample reaches inside the areas";
}

TEST(AreaIndex, PassesOverLinesItCannotReadAndCountsThem) {
  const struct {
    const char* line;
    bool read;
  } cases[] = {
      {"A\t0,0 1,0 1,1\n", true},
      {"A\t0,0 1,0 1,1 0,0\r\n", true},
      {"A\t0,0 1,0\n", false},                     // two points
      {"A\t0,0 1,0 0,0\n", false},                 // closed: two points and the repeat
      {"\t0,0 1,0 1,1\n", false},                  // no code
      {"A 0,0 1,0 1,1\n", false},                  // no tab
      {"A\t0,0 1,0 1,x\n", false},                 // not a number
      {"A\t0,0 181,0 1,1\n", false},               // out of range
      {"A\t0,0 1,0  1,1\n", false},                // two spaces
      {"A\t0;0 1;0 1;1\n", false},                 // other separators
      {"A\tnan,0 1,0 1,1\n", false},
  };
  for (const auto& c : cases) {
    std::size_t skipped = 9;
    const AreaIndex index = AreaIndex::FromTsv(c.line, &skipped);
    EXPECT_EQ(skipped, c.read ? 0u : 1u) << c.line;
    EXPECT_EQ(index.CodeAt({0.9, 0.1}), c.read ? "A" : "") << c.line;
  }
  EXPECT_TRUE(AreaIndex::FromTsv("").empty());
  EXPECT_TRUE(AreaIndex::FromTsv("\n\n").empty());
}

TEST(AreaIndex, ARingPastTheSizeLimitIsPassedOver) {
  // Edges along whole rows of cells: each takes 720 entries, and enough of
  // them pass the limit.
  Ring zigzag;
  const std::size_t rows = AreaIndex::kMostCellEdges / 700 + 10;
  for (std::size_t i = 0; i < rows; ++i) {
    const double lat = -89 + 178.0 * static_cast<double>(i) / static_cast<double>(rows);
    zigzag.push_back({i % 2 == 0 ? -179.0 : 179.0, lat});
    zigzag.push_back({i % 2 == 0 ? 179.0 : -179.0, lat});
  }
  std::size_t skipped = 0;
  const AreaIndex index = AreaIndex::FromTsv(Line("Z", zigzag) + Line("A", Box(0, 0, 1, 1)), &skipped);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(index.CodeAt({0.5, 0.5}), "A") << "the rings after it are still read";
}

}  // namespace
}  // namespace tavimo::catalogue
