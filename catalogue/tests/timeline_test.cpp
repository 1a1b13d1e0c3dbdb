/*
 * Checks the timeline's calendar arithmetic and its histogram. Day numbers count from 1970-01-01
 * and round down, and each bucket starts at the first midnight of its day, month or year. The
 * bucket unit is chosen from the span of the dated points, and TimeRange tests membership with a
 * half-open interval. Times are built with ParseExifDateTime, so every local time here is
 * wall-clock seconds read as UTC, the same scale the scan stores. Dated turns such seconds into
 * map points whose ids are their places in the list.
 */
#include "catalogue/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/taken_time.h"

namespace tavimo::catalogue {
namespace {

// The local time of an EXIF date text, read by the scan's own parser.
std::int64_t Local(const char* text) {
  // A text the parser refuses fails the calling test here and falls back to 0, so a typo in a
  // table shows up as a failure rather than as a silent epoch time.
  const std::optional<std::int64_t> seconds = ParseExifDateTime(text);
  EXPECT_TRUE(seconds.has_value()) << text;
  return seconds.value_or(0);
}

// Every point sits at the same position in both datums, so the cases differ only in time and id.
PointList Dated(const std::vector<std::int64_t>& times) {
  PointList points;
  for (std::size_t i = 0; i < times.size(); ++i) {
    points.push_back({{116.4, 39.9}, {116.4, 39.9}, static_cast<std::uint32_t>(i), times[i]});
  }
  return points;
}

// Each row is checked three ways: the day number of the parsed time, the text of that day's
// midnight, and the round trip through the year/month/day date. Negative seconds round towards
// minus infinity, so the last second of 1969 is day -1, not day 0.
TEST(Calendar, DaysBeginAtMidnightAcrossMonthsYearsAndLeapDays) {
  const struct {
    const char* taken;
    std::int64_t day;
    const char* text;
  } cases[] = {
      {"1970:01:01 00:00:00", 0, "1970-01-01"},
      {"1970:01:01 23:59:59", 0, "1970-01-01"},
      {"1970:01:02 00:00:00", 1, "1970-01-02"},
      {"1969:12:31 23:59:59", -1, "1969-12-31"},  // before the epoch: rounded down, not towards zero
      {"1969:12:31 00:00:00", -1, "1969-12-31"},
      {"2024:02:29 23:59:59", 19'782, "2024-02-29"},
      {"2024:03:01 00:00:00", 19'783, "2024-03-01"},
      {"2023:02:28 23:59:59", 19'416, "2023-02-28"},
      {"2023:03:01 00:00:00", 19'417, "2023-03-01"},
      {"2000:02:29 12:00:00", 11'016, "2000-02-29"},
      {"0001:01:01 00:00:00", -719'162, "0001-01-01"},
      {"9999:12:31 23:59:59", 2'932'896, "9999-12-31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DayNumber(Local(c.taken)), c.day) << c.taken;
    EXPECT_EQ(DayText(c.day * kSecondsPerDay), c.text) << c.taken;
    EXPECT_EQ(DayOfDate(DateOfDay(c.day)), c.day) << c.taken;
  }
  // A day number beyond the calendar clamps the year at 32767 instead of wrapping into a negative
  // year. At the other end, the time just above kUnknownTime clamps to -32767.
  EXPECT_EQ(DateOfDay(DayNumber(std::numeric_limits<std::int64_t>::max())).year, 32767) << "clamped, not wrapped";
  EXPECT_EQ(DateOfDay(DayNumber(kUnknownTime + 1)).year, -32767);
}

// A bucket starts at local midnight: the same day for kDay, the 1st of the month for kMonth, and 1
// January for kYear, for times before 1970 as well.
TEST(Calendar, ABucketStartsAtItsDaysMonthsOrYearsFirstMidnight) {
  const struct {
    TimeUnit unit;
    const char* taken;
    const char* start;
  } cases[] = {
      {TimeUnit::kDay, "2026:05:01 13:14:15", "2026:05:01 00:00:00"},
      {TimeUnit::kDay, "1969:12:31 23:59:59", "1969:12:31 00:00:00"},
      {TimeUnit::kMonth, "2024:02:29 23:59:59", "2024:02:01 00:00:00"},
      {TimeUnit::kMonth, "2024:03:01 00:00:00", "2024:03:01 00:00:00"},
      {TimeUnit::kMonth, "2023:12:31 23:59:59", "2023:12:01 00:00:00"},
      {TimeUnit::kMonth, "1969:12:31 23:59:59", "1969:12:01 00:00:00"},
      {TimeUnit::kYear, "2024:12:31 23:59:59", "2024:01:01 00:00:00"},
      {TimeUnit::kYear, "2025:01:01 00:00:00", "2025:01:01 00:00:00"},
      {TimeUnit::kYear, "1969:07:20 20:17:40", "1969:01:01 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BucketStart(c.unit, Local(c.taken)), Local(c.start)) << UnitName(c.unit) << ' ' << c.taken;
  }
}

// From the rows: a span of up to 90 calendar days is shown in days, one more day switches to
// months, and more than 120 calendar months switches to years. The buckets list only bars that
// hold points: 90 days with two photos give two entries, not 90.
TEST(Histogram, TheUnitFollowsTheDatedSpan) {
  const struct {
    const char* first;
    const char* last;
    TimeUnit unit;
    std::size_t buckets;
  } cases[] = {
      {"2026:05:01 10:00:00", "2026:05:01 18:00:00", TimeUnit::kDay, 1},
      // 1 May to 29 July: 90 days, each one bar.
      {"2026:05:01 00:00:00", "2026:07:29 23:59:59", TimeUnit::kDay, 2},
      // One day more, by one second.
      {"2026:04:30 23:59:59", "2026:07:29 23:59:59", TimeUnit::kMonth, 2},
      {"2026:05:01 00:00:00", "2026:07:30 00:00:00", TimeUnit::kMonth, 2},
      // January 2016 to December 2025: 120 months.
      {"2016:01:01 00:00:00", "2025:12:31 23:59:59", TimeUnit::kMonth, 2},
      {"2016:01:01 00:00:00", "2026:01:01 00:00:00", TimeUnit::kYear, 2},
      {"1999:06:01 12:00:00", "2026:05:01 12:00:00", TimeUnit::kYear, 2},
  };
  for (const auto& c : cases) {
    // Given last first: the order of the points does not matter.
    const Histogram histogram = HistogramOf(Dated({Local(c.last), Local(c.first)}));
    EXPECT_EQ(histogram.unit, c.unit) << c.first << " .. " << c.last;
    EXPECT_EQ(histogram.buckets.size(), c.buckets) << c.first << " .. " << c.last;
  }
}

// Each bucket pairs its start, the local seconds of its first midnight, with its photo count.
// Buckets come in ascending order of start whatever the input order; in the leap-day row the four
// points fall on 28 Feb, on 29 Feb twice, and on 1 Mar.
TEST(Histogram, BucketsAreCalendarDaysMonthsAndYearsOfTheLocalTime) {
  using Buckets = std::vector<std::pair<std::int64_t, std::uint32_t>>;
  const struct {
    std::vector<const char*> taken;
    TimeUnit unit;
    std::vector<std::pair<const char*, std::uint32_t>> buckets;
  } cases[] = {
      {{"2024:02:29 00:00:00", "2024:02:28 23:59:59", "2024:03:01 00:00:00", "2024:02:29 23:59:59"},
       TimeUnit::kDay,
       {{"2024:02:28 00:00:00", 1}, {"2024:02:29 00:00:00", 2}, {"2024:03:01 00:00:00", 1}}},
      {{"1969:12:31 23:59:59", "1970:01:01 00:00:00"},
       TimeUnit::kDay,
       {{"1969:12:31 00:00:00", 1}, {"1970:01:01 00:00:00", 1}}},
      {{"2023:01:31 23:59:59", "2023:02:01 00:00:00", "2024:02:29 12:00:00", "2024:03:01 00:00:00",
        "2024:02:01 00:00:00"},
       TimeUnit::kMonth,
       {{"2023:01:01 00:00:00", 1}, {"2023:02:01 00:00:00", 1}, {"2024:02:01 00:00:00", 2},
        {"2024:03:01 00:00:00", 1}}},
      {{"1999:12:31 23:59:59", "2000:01:01 00:00:00", "2016:02:29 08:00:00", "2026:05:01 10:00:00",
        "2026:12:31 23:59:59"},
       TimeUnit::kYear,
       {{"1999:01:01 00:00:00", 1}, {"2000:01:01 00:00:00", 1}, {"2016:01:01 00:00:00", 1},
        {"2026:01:01 00:00:00", 2}}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> times;
    for (const char* text : c.taken) times.push_back(Local(text));
    Buckets expected;
    for (const auto& [start, count] : c.buckets) expected.emplace_back(Local(start), count);
    const Histogram histogram = HistogramOf(Dated(times));
    EXPECT_EQ(histogram.unit, c.unit) << c.taken.front();
    EXPECT_EQ(histogram.buckets, expected) << c.taken.front();
    EXPECT_EQ(histogram.undated, 0u);
  }
}

// An empty list gives a default Histogram. Points at kUnknownTime are counted in undated and add
// no bucket, so a list with no dated point has no buckets.
TEST(Histogram, PointsWithoutADateAreCountedApart) {
  EXPECT_EQ(HistogramOf({}), Histogram{}) << "nothing at all";
  const Histogram undated = HistogramOf(Dated({kUnknownTime, kUnknownTime, kUnknownTime}));
  EXPECT_TRUE(undated.buckets.empty());
  EXPECT_EQ(undated.undated, 3u);
  const Histogram mixed = HistogramOf(Dated({kUnknownTime, Local("2026:05:01 10:00:00"), kUnknownTime}));
  EXPECT_EQ(mixed.undated, 2u);
  EXPECT_EQ(mixed.buckets, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{Local("2026:05:01 00:00:00"), 1}}));
}

// TimeRange is half-open: from is held and to is not, so one day is [midnight, next midnight).
TEST(TimeRange, HoldsItsStartNotItsEndAndNoUndatedPoint) {
  const TimeRange day{Local("2026:05:01 00:00:00"), Local("2026:05:02 00:00:00")};
  EXPECT_TRUE(day.Holds(day.from));
  EXPECT_TRUE(day.Holds(day.to - 1));
  EXPECT_FALSE(day.Holds(day.to));
  EXPECT_FALSE(day.Holds(day.from - 1));
  const TimeRange everything{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  EXPECT_FALSE(everything.Holds(kUnknownTime)) << "a span never holds a point without a date";
}

}  // namespace
}  // namespace tavimo::catalogue
