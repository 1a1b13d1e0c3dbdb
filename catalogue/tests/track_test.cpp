#include "catalogue/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/taken_time.h"

namespace tavimo::catalogue {
namespace {

constexpr std::int64_t kMay1 = 1'777'593'600;  // 2026-05-01 00:00:00, local time
constexpr std::int64_t kHour = 3'600;
constexpr std::int64_t kDay = 86'400;

// A point whose WGS-84 longitude is `lng` (its GCJ-02 one 0.5° further east),
// taken at `time`.
MapPoint At(double lng, std::uint32_t id, std::int64_t time) { return {{lng + 0.5, 30}, {lng, 30}, id, time}; }

std::vector<double> Longitudes(const TrackDay& day) {
  std::vector<double> lngs;
  for (const LngLat& position : day.positions) lngs.push_back(position.lng);
  return lngs;
}

std::vector<std::string> DayTexts(const std::vector<TrackDay>& days) {
  std::vector<std::string> texts;
  for (const TrackDay& day : days) texts.push_back(DayText(day.day * kSecondsPerDay));
  return texts;
}

TEST(TrackIndex, DatedPointsInTimeOrderOneEntryPerDay) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // Listing order is not time order; equal times go by id, whatever their place.
  auto points = std::make_shared<PointList>(PointList{
      At(3, 30, kMay1 + 2 * kDay + 9 * kHour),
      At(1, 12, kMay1 + 8 * kHour),
      At(99, 13, kUnknownTime),  // no date: on the map, not on the track
      At(0, 11, kMay1 + 8 * kHour),
      At(2, 20, kMay1 + kDay - 1),  // the last second of 1 May
      At(4, 40, kMay1 + 2 * kDay),  // midnight: 3 May
      {{kNan, 30}, {5, 30}, 50, kMay1 + 9 * kHour},  // no GCJ-02 position
  });
  const TrackIndex wgs84(points, Datum::kWgs84);
  EXPECT_EQ(wgs84.size(), 6u);
  const std::vector<TrackDay> days = wgs84.DaysIn(std::nullopt);
  EXPECT_EQ(DayTexts(days), (std::vector<std::string>{"2026-05-01", "2026-05-03"})) << "2 May has no photo";
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(Longitudes(days[0]), (std::vector<double>{0, 1, 5, 2}));
  EXPECT_EQ(Longitudes(days[1]), (std::vector<double>{4, 3}));

  const TrackIndex gcj02(points, Datum::kGcj02);
  EXPECT_EQ(gcj02.size(), 5u) << "a position that is no number is left out";
  const std::vector<TrackDay> shifted = gcj02.DaysIn(std::nullopt);
  ASSERT_EQ(shifted.size(), 2u);
  EXPECT_EQ(Longitudes(shifted[0]), (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_TRUE(TrackIndex(std::make_shared<PointList>(), Datum::kWgs84).DaysIn(std::nullopt).empty());
}

TEST(TrackIndex, FollowsTheTimeFilter) {
  auto points = std::make_shared<PointList>();
  // Three days of four photos, at 6, 10, 14 and 18 o'clock; longitude = day * 10 + hour / 4.
  std::uint32_t id = 0;
  for (int day = 0; day < 3; ++day) {
    for (int hour = 6; hour <= 18; hour += 4) points->push_back(At(day * 10 + hour / 4, id++, kMay1 + day * kDay + hour * kHour));
  }
  const TrackIndex track(points, Datum::kWgs84);
  const struct {
    TimeRange range;
    std::vector<std::string> days;
    std::vector<std::vector<double>> lngs;
  } cases[] = {
      {{kMay1 + kDay, kMay1 + 2 * kDay}, {"2026-05-02"}, {{11, 12, 13, 14}}},
      // From 10 o'clock on 1 May to 10 o'clock on 2 May, the latter left out.
      {{kMay1 + 10 * kHour, kMay1 + kDay + 10 * kHour}, {"2026-05-01", "2026-05-02"}, {{2, 3, 4}, {11}}},
      {{kMay1 + 14 * kHour, kMay1 + 14 * kHour + 1}, {"2026-05-01"}, {{3}}},
      {{kMay1 - kDay, kMay1}, {}, {}},
      {{kMay1 + 3 * kDay, kMay1 + 30 * kDay}, {}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<TrackDay> days = track.DaysIn(c.range);
    EXPECT_EQ(DayTexts(days), c.days) << c.range.from - kMay1 << " .. " << c.range.to - kMay1;
    std::vector<std::vector<double>> lngs;
    for (const TrackDay& day : days) lngs.push_back(Longitudes(day));
    EXPECT_EQ(lngs, c.lngs) << c.range.from - kMay1 << " .. " << c.range.to - kMay1;
  }
}

TEST(TrackIndex, ExtendedIsTheIndexOfTheWholeListMadeAfresh) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr std::int64_t kFarFuture = 40'000'000'000'000;  // about the year 1,270,000
  // Each cut leaves points on both sides that go before, between and after
  // one another: equal times with higher and lower ids, earlier days,
  // undated points and a position that is no number.
  const PointList all = {
      At(1, 20, kMay1 + 8 * kHour),
      At(2, 10, kMay1 + 2 * kDay),
      At(3, 30, kMay1 + 8 * kHour),
      At(4, 5, kMay1 + 8 * kHour),
      At(99, 6, kUnknownTime),
      At(5, 15, kMay1 - kDay),
      {{kNan, 30}, {6, 30}, 50, kMay1 + 9 * kHour},
      At(7, 20, kMay1 + 8 * kHour),  // the same time and id as the first: by place
      At(8, 40, kMay1 + kDay + 23 * kHour),
      At(9, 60, kFarFuture + kDay),  // past the calendar's years: both on its last day
      At(10, 61, kFarFuture),
  };
  const auto prefix = [&all](std::size_t size) {
    return std::make_shared<const PointList>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
  };
  const std::vector<TimeFilter> filters = {std::nullopt, TimeRange{kMay1, kMay1 + kDay},
                                           TimeRange{kMay1 + 8 * kHour, kMay1 + 8 * kHour + 1}};
  for (const Datum datum : {Datum::kWgs84, Datum::kGcj02}) {
    const TrackIndex fresh(prefix(all.size()), datum);
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
      const std::shared_ptr<const PointList> whole = prefix(all.size());
      const TrackIndex extended = TrackIndex(prefix(cut), datum).Extended(whole);
      EXPECT_EQ(extended.Points(), whole) << "the index is the later list's";
      EXPECT_EQ(extended.size(), fresh.size()) << "cut " << cut;
      for (const TimeFilter& filter : filters) {
        EXPECT_EQ(extended.DaysIn(filter), fresh.DaysIn(filter)) << "cut " << cut;
        EXPECT_EQ(extended.DaysIn(filter, 3), fresh.DaysIn(filter, 3)) << "cut " << cut << ", thinned";
      }
    }
    const double shift = datum == Datum::kGcj02 ? 0.5 : 0;
    EXPECT_EQ(Longitudes(fresh.DaysIn(std::nullopt).back()), (std::vector<double>{10 + shift, 9 + shift}));
    // A list shorter than the one indexed is no later snapshot: indexed afresh.
    const TrackIndex shorter = fresh.Extended(prefix(4));
    EXPECT_EQ(shorter.DaysIn(std::nullopt), TrackIndex(prefix(4), datum).DaysIn(std::nullopt));
  }
}

TEST(TrackIndex, AHugeTrackIsThinnedEvenlyKeepingEachDaysFirstAndLast) {
  // Days of 1000, 10, 1 and 2 photos, a minute apart; longitude = the photo's place in its day.
  auto points = std::make_shared<PointList>();
  std::uint32_t id = 0;
  const int sizes[] = {1000, 10, 1, 2};
  for (int day = 0; day < 4; ++day) {
    for (int i = 0; i < sizes[day]; ++i) points->push_back(At(i, id++, kMay1 + day * kDay + i * 60));
  }
  const TrackIndex track(points, Datum::kWgs84);
  const std::vector<TrackDay> whole = track.DaysIn(std::nullopt, 2000);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[0].positions.size(), 1000u) << "below the cap nothing is left out";

  const std::vector<TrackDay> days = track.DaysIn(std::nullopt, 100);
  ASSERT_EQ(days.size(), 4u);
  std::size_t total = 0;
  for (std::size_t d = 0; d < days.size(); ++d) {
    total += days[d].positions.size();
    ASSERT_FALSE(days[d].positions.empty());
    EXPECT_EQ(days[d].positions.front().lng, 0) << "the day's first photo stays";
    EXPECT_EQ(days[d].positions.back().lng, sizes[d] - 1) << "the day's last photo stays";
  }
  EXPECT_LE(total, 100u);
  EXPECT_GE(total, 95u) << "the cap is used, not wasted";
  EXPECT_LT(days[1].positions.size(), 10u) << "each day gives up its share";
  EXPECT_EQ(days[2].positions.size(), 1u);
  EXPECT_EQ(days[3].positions.size(), 2u);
  // Evenly: the gaps between the photos kept differ by at most one.
  const std::vector<double> kept = Longitudes(days[0]);
  double narrowest = 1e9;
  double widest = 0;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    narrowest = std::min(narrowest, kept[i] - kept[i - 1]);
    widest = std::max(widest, kept[i] - kept[i - 1]);
  }
  EXPECT_LE(widest - narrowest, 1) << ::testing::PrintToString(kept);

  // Fewer places than days: each day keeps its two ends all the same.
  const std::vector<TrackDay> ends = track.DaysIn(std::nullopt, 3);
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(Longitudes(ends[0]), (std::vector<double>{0, 999}));
  EXPECT_EQ(Longitudes(ends[1]), (std::vector<double>{0, 9}));
  EXPECT_EQ(Longitudes(ends[2]), (std::vector<double>{0}));
}

}  // namespace
}  // namespace tavimo::catalogue
