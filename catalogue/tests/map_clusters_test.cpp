#include "catalogue/map_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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

}  // namespace
}  // namespace tavimo::catalogue
