#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "tracks/track_shape.h"

namespace tavimo::tracks {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Bounds kWorld{-180, -90, 180, 90};

struct Point {
  double lng, lat, time = kNaN;
};

// A file of `lines` (each a list of points) of `kind`.
std::shared_ptr<TrackFile> FileOf(const std::vector<std::vector<Point>>& lines, LineKind kind = LineKind::kTrack) {
  auto file = std::make_shared<TrackFile>();
  file->name = "test";
  for (const auto& points : lines) {
    TrackLine line;
    line.kind = kind;
    line.begin = static_cast<std::uint32_t>(file->lat.size());
    for (const Point& point : points) {
      file->lng.push_back(point.lng);
      file->lat.push_back(point.lat);
      file->ele.push_back(kNaN);
      file->time.push_back(kind == LineKind::kTrack ? point.time : kNaN);
    }
    line.end = static_cast<std::uint32_t>(file->lat.size());
    file->lines.push_back(line);
  }
  return file;
}

std::size_t Count(const std::vector<std::vector<catalogue::LngLat>>& lines) {
  std::size_t count = 0;
  for (const auto& line : lines) count += line.size();
  return count;
}

// A random walk near Zurich of `count` points, a second apart.
std::vector<Point> Walk(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> step(0, 1e-4);
  std::vector<Point> points;
  double lng = 8.5, lat = 47.4;
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back({lng, lat, 1.7e9 + static_cast<double>(i)});
    lng += step(random) + 2e-5;
    lat += step(random);
  }
  return points;
}

double MercatorX(double lng) { return (lng + 180) / 360; }
double MercatorY(double lat) {
  const double s = std::sin(lat * std::numbers::pi / 180);
  return 0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi);
}
double SegmentDistance(const Point& p, const catalogue::LngLat& a, const catalogue::LngLat& b) {
  const double px = MercatorX(p.lng), py = MercatorY(p.lat), ax = MercatorX(a.lng), ay = MercatorY(a.lat),
               bx = MercatorX(b.lng), by = MercatorY(b.lat);
  const double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
  const double t = length2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length2, 0.0, 1.0) : 0;
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

TEST(TrackShape, SummarisesTimesLengthAndBounds) {
  auto file = FileOf({{{8, 47, 100}, {8, 48, 50}, {9, 48, 300}}, {{10, 46, kNaN}}});
  file->lines.push_back({LineKind::kPath, 4, 6, "path"});
  for (const Point& p : {Point{0, 0}, Point{0, 1}}) {
    file->lng.push_back(p.lng);
    file->lat.push_back(p.lat);
    file->ele.push_back(kNaN);
    file->time.push_back(kNaN);
  }
  file->waypoints.push_back({"far", 50, -3, kNaN});
  const TrackShape shape(file);
  const TrackSummary& summary = shape.Summary();
  EXPECT_EQ(summary.name, "test");
  EXPECT_EQ(summary.start, 50);
  EXPECT_EQ(summary.end, 300);
  EXPECT_EQ(summary.points, 6u);
  EXPECT_EQ(summary.timed_points, 3u);
  // One degree of latitude, one of longitude at 48°N, one of latitude on the equator.
  const double degree = 6'371'008.8 * std::numbers::pi / 180;
  EXPECT_NEAR(summary.length_m, degree + degree * std::cos(48 * std::numbers::pi / 180) + degree, 50);
  EXPECT_EQ(summary.bounds.west, -3);
  EXPECT_EQ(summary.bounds.east, 10);
  EXPECT_EQ(summary.bounds.south, 0);
  EXPECT_EQ(summary.bounds.north, 50);

  const TrackShape untimed(FileOf({{{1, 2}, {3, 4}}}, LineKind::kPath));
  EXPECT_TRUE(std::isnan(untimed.Summary().start));
  EXPECT_TRUE(std::isnan(untimed.Summary().end));
  EXPECT_EQ(untimed.Summary().timed_points, 0u);
}

// At each zoom the line drawn keeps both ends, is a subsequence of the
// points, and no point of the full line lies further from it than the
// tolerance; closer zooms keep more.
TEST(TrackShape, SimplifiesWithinToleranceKeepingEnds) {
  const std::vector<Point> walk = Walk(3000, 7);
  const TrackShape shape(FileOf({walk}));
  std::size_t previous = 0;
  for (const int zoom : {0, 5, 10, 13, 16, 22}) {
    SCOPED_TRACE(zoom);
    const auto lines = shape.LinesAt(zoom, kWorld, 1'000'000);
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    EXPECT_EQ(line.front(), (catalogue::LngLat{walk.front().lng, walk.front().lat}));
    EXPECT_EQ(line.back(), (catalogue::LngLat{walk.back().lng, walk.back().lat}));
    EXPECT_GE(line.size(), previous);
    previous = line.size();
    const double tolerance = TrackShape::ToleranceAt(zoom);
    std::size_t at = 0;  // index in walk of line[k]
    for (std::size_t k = 1; k < line.size(); ++k) {
      std::size_t next = at + 1;
      while (next < walk.size() && !(walk[next].lng == line[k].lng && walk[next].lat == line[k].lat)) ++next;
      ASSERT_LT(next, walk.size()) << "not a point of the line";
      for (std::size_t i = at + 1; i < next; ++i) {
        ASSERT_LE(SegmentDistance(walk[i], line[k - 1], line[k]), tolerance * 1.0001) << i;
      }
      at = next;
    }
  }
  EXPECT_GT(previous, 2000u);  // zoom 22 keeps nearly every point of a noisy walk
  EXPECT_LT(shape.LinesAt(0, kWorld).front().size(), 10u);
}

TEST(TrackShape, KeepsToThePointBudget) {
  const TrackShape shape(FileOf({Walk(50'000, 3), Walk(50'000, 4)}));
  for (const std::size_t most : {std::size_t{20'000}, std::size_t{1000}, std::size_t{4}, std::size_t{3}}) {
    SCOPED_TRACE(most);
    const auto lines = shape.LinesAt(22, kWorld, most);
    EXPECT_LE(Count(lines), most);
    EXPECT_GE(Count(lines), std::min<std::size_t>(most, 2));
    for (const auto& line : lines) EXPECT_GE(line.size(), 2u);
  }
  EXPECT_GT(Count(shape.LinesAt(22, kWorld, 20'000)), 5'000u);
}

TEST(TrackShape, ClipsToTheBoxKeepingOnePointPastEachEdge) {
  // A zigzag along the equator from 10°W to 10°E, a point every 0.1°: every point matters close up.
  std::vector<Point> zigzag;
  for (int i = -100; i <= 100; ++i) zigzag.push_back({i / 10.0, (i % 2 != 0) ? 0.01 : 0.0});
  const TrackShape shape(FileOf({zigzag}));
  // Box 2.1°x2° around 0: with its margin, -1.26..1.26.
  auto lines = shape.LinesAt(18, Bounds{-1.05, -1, 1.05, 1});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(lines[0].front().lng, -1.3, 1e-9);
  EXPECT_NEAR(lines[0].back().lng, 1.3, 1e-9);
  EXPECT_EQ(lines[0].size(), 27u);
  // Nothing of it in a box elsewhere.
  EXPECT_TRUE(shape.LinesAt(18, Bounds{20, 20, 21, 21}).empty());

  // A line leaving the box and coming back is two lines.
  const TrackShape loop(FileOf({{{0, 0}, {0.5, 0}, {0.5, 5}, {0.6, 5}, {0.6, 0}, {1, 0}}}));
  lines = loop.LinesAt(18, Bounds{-1, -1, 2, 1});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::vector<catalogue::LngLat>{{0, 0}, {0.5, 0}, {0.5, 5}}));
  EXPECT_EQ(lines[1], (std::vector<catalogue::LngLat>{{0.6, 5}, {0.6, 0}, {1, 0}}));
  // A segment that crosses the box with both ends outside is drawn.
  const TrackShape across(FileOf({{{-10, 0}, {10, 0.5}}}));
  EXPECT_EQ(Count(across.LinesAt(18, Bounds{-1, -1, 1, 1})), 2u);
  // A box that is not numbers gives nothing.
  EXPECT_TRUE(across.LinesAt(3, Bounds{kNaN, 0, 1, 1}).empty());
}

TEST(TrackShape, CutsLinesAtTheAntimeridian) {
  // Fiji eastwards across 180°: 179.5 -> -179.5, lat 10 -> 11.
  const TrackShape shape(FileOf({{{179, 10}, {179.5, 10}, {-179.5, 11}, {-179, 11}}}));
  for (const int zoom : {0, 8, 22}) {
    const auto lines = shape.LinesAt(zoom, kWorld);
    ASSERT_EQ(lines.size(), 2u) << zoom;
    EXPECT_EQ(lines[0].front(), (catalogue::LngLat{179, 10}));
    EXPECT_EQ(lines[0].back().lng, 180);
    EXPECT_NEAR(lines[0].back().lat, 10.5, 1e-9);
    EXPECT_EQ(lines[1].front().lng, -180);
    EXPECT_NEAR(lines[1].front().lat, 10.5, 1e-9);
    EXPECT_EQ(lines[1].back(), (catalogue::LngLat{-179, 11}));
    for (const auto& line : lines) {
      for (std::size_t i = 1; i < line.size(); ++i) EXPECT_LE(std::fabs(line[i].lng - line[i - 1].lng), 180);
    }
  }
  // The same westwards, and a box across the antimeridian sees both sides.
  const TrackShape west(FileOf({{{-179, -5}, {179, -7}}}));
  const auto lines = west.LinesAt(10, Bounds{178, -10, -178, 0});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].back().lng, -180);
  EXPECT_NEAR(lines[0].back().lat, -6, 1e-9);
  EXPECT_EQ(lines[1].front().lng, 180);
  EXPECT_LT(west.Summary().length_m, 400'000);  // the short way (314 km), not around the world
  // A box just east of the antimeridian given past 180° wraps too.
  EXPECT_EQ(west.LinesAt(10, Bounds{181, -10, 182, 0}).size(), 1u);
}

// A zigzag's farthest point keeps falling next to an end of its chord: the
// spans split at their middle then still keep every point close up and few
// far out.
TEST(TrackShape, SimplifiesZigzags) {
  std::vector<Point> zigzag;
  for (int i = 0; i < 200'000; ++i) zigzag.push_back({i * 1e-5, (i % 2 != 0) ? 1e-5 : 0.0});
  const TrackShape shape(FileOf({zigzag}));
  EXPECT_EQ(shape.LinesAt(22, kWorld, 1'000'000)[0].size(), zigzag.size());
  EXPECT_LE(shape.LinesAt(0, kWorld)[0].size(), 3u);
}

}  // namespace
}  // namespace tavimo::tracks
