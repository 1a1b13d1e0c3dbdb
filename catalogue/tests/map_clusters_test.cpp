#include "catalogue/map_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

namespace tavimo::catalogue {
namespace {

constexpr GeoBounds kWorld{-180, -85, 180, 85};
constexpr LngLat kBeijing{116.3975, 39.9087};
constexpr LngLat kShanghai{121.4737, 31.2304};
constexpr LngLat kNewYork{-74.0445, 40.6892};

// Points whose GCJ-02 position is the WGS-84 one moved 0.5° east, ids 10, 11, ...
std::shared_ptr<const PointList> Points(const std::vector<LngLat>& wgs84) {
  auto points = std::make_shared<PointList>();
  for (std::size_t i = 0; i < wgs84.size(); ++i) {
    points->push_back({{wgs84[i].lng + 0.5, wgs84[i].lat}, wgs84[i], static_cast<std::uint32_t>(10 + i)});
  }
  return points;
}

std::vector<std::uint32_t> Counts(std::vector<Cluster> clusters) {
  std::vector<std::uint32_t> counts;
  for (const Cluster& cluster : clusters) counts.push_back(cluster.count);
  std::sort(counts.begin(), counts.end());
  return counts;
}

// The cluster of `count` points, copied out of the list.
std::optional<Cluster> Holding(const std::vector<Cluster>& clusters, std::uint32_t count) {
  const auto found = std::find_if(clusters.begin(), clusters.end(), [&](const Cluster& c) { return c.count == count; });
  if (found == clusters.end()) return std::nullopt;
  return *found;
}

TEST(ClusterIndex, GathersNearbyPointsAndSplitsThemAsTheZoomGrows) {
  const ClusterIndex index(Points({kBeijing, kBeijing, kBeijing, kShanghai, kNewYork}), Datum::kWgs84);
  EXPECT_EQ(Counts(index.ClustersIn(0, kWorld)), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(Counts(index.ClustersIn(8, kWorld)), (std::vector<std::uint32_t>{1, 1, 3}));

  const std::vector<Cluster> world = index.ClustersIn(0, kWorld);
  const std::optional<Cluster> china = Holding(world, 4);
  ASSERT_TRUE(china.has_value());
  EXPECT_FALSE(china->one_spot);
  EXPECT_DOUBLE_EQ(china->position.lng, (3 * kBeijing.lng + kShanghai.lng) / 4) << "the mean of its points";
  EXPECT_EQ(china->first_id, 10u);
  const Expansion split = index.ExpansionOf(china->cell);
  ASSERT_TRUE(split.zoom.has_value());
  EXPECT_EQ(index.ClustersIn(*split.zoom - 1, kWorld).size(), 2u) << "still together one zoom before";
  EXPECT_EQ(index.ClustersIn(*split.zoom, kWorld).size(), 3u) << "apart at the zoom a click leads to";
  EXPECT_DOUBLE_EQ(split.bounds.west, kBeijing.lng);
  EXPECT_DOUBLE_EQ(split.bounds.east, kShanghai.lng);
  EXPECT_DOUBLE_EQ(split.bounds.south, kShanghai.lat);
  EXPECT_DOUBLE_EQ(split.bounds.north, kBeijing.lat);
  EXPECT_EQ(split.count, 4u);
  EXPECT_EQ(index.IdsIn(china->cell), (std::vector<std::uint32_t>{10, 11, 12, 13}));
}

TEST(ClusterIndex, PhotosOnOneSpotAreListedNotSplit) {
  const ClusterIndex index(Points({kBeijing, kNewYork, kBeijing}), Datum::kWgs84);
  for (const int zoom : {3, kDeepestZoom}) {
    const std::optional<Cluster> beijing = Holding(index.ClustersIn(zoom, kWorld), 2);
    ASSERT_TRUE(beijing.has_value()) << zoom;
    EXPECT_TRUE(beijing->one_spot);
    EXPECT_EQ(beijing->position, kBeijing) << "exactly, not a mean";
    EXPECT_FALSE(index.ExpansionOf(beijing->cell).zoom.has_value()) << zoom;
    EXPECT_EQ(index.IdsIn(beijing->cell), (std::vector<std::uint32_t>{10, 12}));
  }
  // Two photos a few centimetres apart never split before the deepest zoom.
  const ClusterIndex close(Points({kBeijing, {kBeijing.lng + 1e-7, kBeijing.lat}}), Datum::kWgs84);
  const std::optional<Cluster> both = Holding(close.ClustersIn(kDeepestZoom - 1, kWorld), 2);
  ASSERT_TRUE(both.has_value());
  EXPECT_FALSE(both->one_spot);
  EXPECT_FALSE(close.ExpansionOf(both->cell).zoom.has_value());
}

TEST(ClusterIndex, AViewCountsWholeCellsAndSkipsTheRest) {
  const ClusterIndex index(Points({kBeijing, {kBeijing.lng + 0.01, kBeijing.lat}, kShanghai, kNewYork}),
                           Datum::kWgs84);
  // A view whose east edge passes between the two Beijing photos, at a zoom
  // where they share a cell: the cell counts both.
  const GeoBounds west_of_second{kBeijing.lng - 0.5, kBeijing.lat - 0.5, kBeijing.lng + 0.005, kBeijing.lat + 0.5};
  EXPECT_EQ(Counts(index.ClustersIn(6, west_of_second)), (std::vector<std::uint32_t>{2}));
  // A view across 180° is the whole width; an empty area has nothing.
  EXPECT_EQ(Counts(index.ClustersIn(2, {170, -85, -170, 85})), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_TRUE(index.ClustersIn(10, {0, 0, 1, 1}).empty());
  // Zooms out of range are clamped.
  EXPECT_EQ(index.ClustersIn(-4, kWorld).size(), index.ClustersIn(0, kWorld).size());
  EXPECT_EQ(index.ClustersIn(40, kWorld).size(), index.ClustersIn(kDeepestZoom, kWorld).size());
}

TEST(ClusterIndex, UsesTheDatumAskedForAndSkipsPositionsThatAreNoNumbers) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  auto points = std::make_shared<PointList>(*Points({kBeijing, kNewYork}));
  points->push_back({{kNan, 39}, {kNan, 39}, 99});
  for (const Datum datum : {Datum::kWgs84, Datum::kGcj02}) {
    const ClusterIndex index(points, datum);
    EXPECT_EQ(index.size(), 2u);
    const std::optional<GeoBounds> bounds = index.Bounds();
    ASSERT_TRUE(bounds.has_value());
    const double shift = datum == Datum::kGcj02 ? 0.5 : 0.0;
    EXPECT_DOUBLE_EQ(bounds->west, kNewYork.lng + shift);
    EXPECT_DOUBLE_EQ(bounds->east, kBeijing.lng + shift);
    const std::vector<Cluster> deep = index.ClustersIn(12, kWorld);
    ASSERT_EQ(deep.size(), 2u);
    for (const Cluster& cluster : deep) EXPECT_TRUE(cluster.first_id == 10 || cluster.first_id == 11);
  }
  EXPECT_FALSE(ClusterIndex(std::make_shared<PointList>(), Datum::kWgs84).Bounds().has_value());
}

TEST(ClusterIndex, HeatCountsSquaresAnEighthOfAClusterCellInOrderAndFollowsViewAndSpan) {
  auto points = std::make_shared<PointList>(*Points({kBeijing, kBeijing, kBeijing, kShanghai, kNewYork}));
  (*points)[3].local_time = 1'777'593'600;  // Shanghai alone has a date
  const ClusterIndex index(points, Datum::kWgs84);
  // At zoom 0 a square is 8 pixels: 32 across the world.
  EXPECT_EQ(index.HeatIn(0, kWorld), (std::vector<HeatCell>{{9, 12, 1}, {26, 12, 3}, {26, 13, 1}}));
  EXPECT_EQ(index.HeatIn(0, kWorld, TimeRange{1'777'593'600, 1'777'680'000}), (std::vector<HeatCell>{{26, 13, 1}}));
  EXPECT_EQ(index.HeatIn(0, {100, 0, 130, 60}), (std::vector<HeatCell>{{26, 12, 3}, {26, 13, 1}}));
  EXPECT_TRUE(index.HeatIn(12, {0, 0, 1, 1}).empty());
  // The whole width at zoom 8 is too many squares for a table: the same
  // squares, in the same order, come from the points themselves.
  const std::vector<HeatCell> deep = index.HeatIn(8, kWorld);
  std::vector<HeatCell> china;
  std::copy_if(deep.begin(), deep.end(), std::back_inserter(china), [](const HeatCell& cell) { return cell.x > 4096; });
  EXPECT_EQ(china, index.HeatIn(8, {110, 25, 125, 45})) << "a view of China, counted in a table";
  EXPECT_EQ(china.size(), 2u);
  EXPECT_TRUE(std::is_sorted(deep.begin(), deep.end(), [](const HeatCell& a, const HeatCell& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  }));
  // A heat square is a cluster cell three zooms deeper: the same counts.
  for (int zoom = 0; zoom + 3 <= kDeepestZoom; zoom += 4) {
    std::vector<std::uint32_t> heat;
    for (const HeatCell& cell : index.HeatIn(zoom, kWorld)) heat.push_back(cell.count);
    std::sort(heat.begin(), heat.end());
    EXPECT_EQ(heat, Counts(index.ClustersIn(zoom + 3, kWorld))) << zoom;
  }
}

TEST(ClusterIndex, ABoxPicksThePointsWithinItInTheDatumShownAndTheSpan) {
  constexpr LngLat kFiji{179.9, -17.7};
  constexpr LngLat kSamoa{-171.8, -13.8};
  auto points = std::make_shared<PointList>(*Points({kShanghai, kBeijing, kNewYork, kFiji, kSamoa, kBeijing}));
  (*points)[5].local_time = 1'777'593'600;  // the second Beijing photo alone has a date
  const ClusterIndex wgs84(points, Datum::kWgs84);
  const ClusterIndex gcj02(points, Datum::kGcj02);
  const GeoBounds north_china{110, 35, 117, 42};
  EXPECT_EQ(wgs84.IdsWithin(north_china), (std::vector<std::uint32_t>{11, 15}));
  // The GCJ-02 layer's points stand 0.5° further east: Beijing's are outside a box ending at 116.5.
  EXPECT_EQ(gcj02.IdsWithin({110, 35, 116.5, 42}), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(wgs84.IdsWithin({110, 35, 116.5, 42}), (std::vector<std::uint32_t>{11, 15}));
  // Edges count; a box across 180° takes both sides; a span leaves out the undated.
  EXPECT_EQ(wgs84.IdsWithin({116.3975, 39.9087, 116.3975, 39.9087}), (std::vector<std::uint32_t>{11, 15}));
  EXPECT_EQ(wgs84.IdsWithin({170, -20, -170, -10}), (std::vector<std::uint32_t>{13, 14}));
  EXPECT_EQ(wgs84.IdsWithin(north_china, TimeRange{1'777'593'600, 1'777'680'000}), (std::vector<std::uint32_t>{15}));
  EXPECT_EQ(wgs84.IdsWithin({-180, -90, 180, 90}).size(), 6u);
}

TEST(ClusterIndex, APlacePicksThePointsWithinItsRadiusOnWgs84PositionsAndTheSpan) {
  constexpr LngLat kTongzhou{116.6570, 39.9097};   // 22.2 km east of Beijing's point
  constexpr LngLat kTianjin{117.1902, 39.1256};    // 110 km south-east
  constexpr LngLat kFijiEast{-179.95, -17.7};      // 5.3 km from kFijiWest across 180°
  constexpr LngLat kFijiWest{179.999, -17.7};
  constexpr LngLat kNorthPole{0, 89.99};
  constexpr LngLat kPastThePole{180, 89.99};       // 2.2 km away over the pole
  auto points = std::make_shared<PointList>(
      *Points({kBeijing, kTongzhou, kTianjin, kShanghai, kFijiEast, kNorthPole, kPastThePole, kBeijing}));
  (*points)[7].local_time = 1'777'593'600;  // the second Beijing photo alone has a date
  const ClusterIndex wgs84(points, Datum::kWgs84);
  const ClusterIndex gcj02(points, Datum::kGcj02);
  const struct {
    const char* name;
    LngLat centre;
    double km;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {"Beijing, 2 km", kBeijing, 2, {10, 17}},
      {"Beijing, 22 km", kBeijing, 22, {10, 17}},
      {"Beijing, 23 km", kBeijing, 23, {10, 11, 17}},
      {"Beijing, 150 km", kBeijing, 150, {10, 11, 12, 17}},
      {"exactly on a point, no radius", kTianjin, 0, {12}},
      {"across 180°", kFijiWest, 6, {14}},
      {"over the pole", kNorthPole, 3, {15, 16}},
      {"nowhere near", {0, 0}, 25, {}},
      {"no number", {NAN, 39.9}, 25, {}},
      {"no radius", kBeijing, NAN, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wgs84.IdsNear(c.centre, c.km), c.ids) << c.name;
    // Distances are the WGS-84 positions', whatever the layer shown.
    EXPECT_EQ(gcj02.IdsNear(c.centre, c.km), c.ids) << c.name << ", GCJ-02 index";
  }
  EXPECT_EQ(wgs84.IdsNear(kBeijing, 25, TimeRange{1'777'593'600, 1'777'680'000}), (std::vector<std::uint32_t>{17}));
}

TEST(ClusterIndex, ATimeSpanLeavesOutOtherTimesAndPointsWithoutADate) {
  constexpr std::int64_t kMay1 = 1'777'593'600;  // 2026-05-01 00:00:00, local time
  constexpr std::int64_t kDay = 86'400;
  auto points = std::make_shared<PointList>(*Points({kBeijing, kBeijing, kBeijing, kShanghai, kNewYork}));
  // Beijing on 1 May, 2 May and without a date; Shanghai on 1 May; New York on 2 May.
  const std::int64_t times[] = {kMay1 + 3600, kMay1 + kDay, kUnknownTime, kMay1 + kDay - 1, kMay1 + kDay + 7200};
  for (std::size_t i = 0; i < points->size(); ++i) (*points)[i].local_time = times[i];
  const ClusterIndex index(points, Datum::kWgs84);
  const TimeRange may1{kMay1, kMay1 + kDay};
  const TimeRange may2{kMay1 + kDay, kMay1 + 2 * kDay};
  const TimeRange both{kMay1, kMay1 + 2 * kDay};
  const struct {
    TimeFilter filter;
    std::vector<std::uint32_t> world;   // cluster counts at zoom 0
    std::vector<std::uint32_t> deep;    // at zoom 8
    std::vector<std::uint32_t> beijing; // the ids in Beijing's cell at zoom 8
    std::size_t count;
  } cases[] = {
      {std::nullopt, {1, 4}, {1, 1, 3}, {10, 11, 12}, 5},
      {may1, {2}, {1, 1}, {10}, 2},
      {may2, {1, 1}, {1, 1}, {11}, 2},
      {both, {1, 3}, {1, 1, 2}, {10, 11}, 4},
      {TimeRange{kMay1, kMay1}, {}, {}, {}, 0},
  };
  const std::optional<Cluster> beijing_cell = Holding(index.ClustersIn(8, kWorld), 3);
  ASSERT_TRUE(beijing_cell.has_value());
  for (const auto& c : cases) {
    const std::string name = c.filter ? std::to_string(c.filter->from - kMay1) + ".." + std::to_string(c.filter->to - kMay1)
                                      : "no filter";
    EXPECT_EQ(Counts(index.ClustersIn(0, kWorld, c.filter)), c.world) << name;
    EXPECT_EQ(Counts(index.ClustersIn(8, kWorld, c.filter)), c.deep) << name;
    EXPECT_EQ(index.IdsIn(beijing_cell->cell, c.filter), c.beijing) << name;
    EXPECT_EQ(index.ExtentOf(c.filter).count, c.count) << name;
    EXPECT_EQ(index.ExpansionOf(beijing_cell->cell, c.filter).count, c.beijing.size()) << name;
  }
  // What a cluster says of itself follows the span too.
  const std::optional<Cluster> china_on_may1 = Holding(index.ClustersIn(0, kWorld, may1), 2);
  ASSERT_TRUE(china_on_may1.has_value());
  EXPECT_DOUBLE_EQ(china_on_may1->position.lng, (kBeijing.lng + kShanghai.lng) / 2);
  EXPECT_EQ(china_on_may1->first_id, 10u);
  const Expansion split = index.ExpansionOf(china_on_may1->cell, may1);
  ASSERT_TRUE(split.zoom.has_value());
  EXPECT_DOUBLE_EQ(split.bounds.west, kBeijing.lng);
  EXPECT_DOUBLE_EQ(split.bounds.east, kShanghai.lng);
  const std::vector<Cluster> on_may2 = index.ClustersIn(8, kWorld, may2);
  const auto beijing_on_may2 =
      std::find_if(on_may2.begin(), on_may2.end(), [](const Cluster& c) { return c.position == kBeijing; });
  ASSERT_NE(beijing_on_may2, on_may2.end());
  EXPECT_EQ(beijing_on_may2->first_id, 11u) << "the first photo of the span, not of the cell";
  const Extent may2_extent = index.ExtentOf(may2);
  ASSERT_TRUE(may2_extent.bounds.has_value());
  EXPECT_DOUBLE_EQ(may2_extent.bounds->west, kNewYork.lng);
  EXPECT_DOUBLE_EQ(may2_extent.bounds->east, kBeijing.lng);
  EXPECT_DOUBLE_EQ(may2_extent.bounds->south, kBeijing.lat);
  EXPECT_DOUBLE_EQ(may2_extent.bounds->north, kNewYork.lat);
  EXPECT_FALSE(index.ExtentOf(TimeRange{0, 1}).bounds.has_value());
  // Three Beijing photos share one spot; two of them on a span still do.
  const std::optional<Cluster> beijing_both = Holding(index.ClustersIn(8, kWorld, both), 2);
  ASSERT_TRUE(beijing_both.has_value());
  EXPECT_TRUE(beijing_both->one_spot);
}

}  // namespace
}  // namespace tavimo::catalogue
