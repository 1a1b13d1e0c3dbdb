#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "catalogue/photo_catalogue.h"

namespace tavimo::catalogue {

// A span of local times (see MapPoint::local_time): from `from`, included,
// to `to`, left out. A point without a date is in no span.
struct TimeRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool Holds(std::int64_t local_time) const {
    // All three tested, without a branch between them: filters look at
    // millions of times in no order.
    return (local_time != kUnknownTime) & (from <= local_time) & (local_time < to);
  }
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// Which points a map shows: those of a span, or every point (nullopt).
using TimeFilter = std::optional<TimeRange>;

inline constexpr std::int64_t kSecondsPerDay = 86'400;

// A calendar date of the proleptic Gregorian calendar.
struct CivilDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The day `local_time` falls on, counted from 1970-01-01 (day 0; earlier
// days are negative). Times past the calendar's years -32767..32767 fall on
// its first or last day.
std::int64_t DayNumber(std::int64_t local_time);
// The date of day `day` (see DayNumber), clamped to the same years.
CivilDate DateOfDay(std::int64_t day);
// The day number of `date`, a date that exists within those years.
std::int64_t DayOfDate(const CivilDate& date);

// What a bar of the timeline stands for.
enum class TimeUnit : std::uint8_t { kDay, kMonth, kYear };
// "day", "month" or "year".
const char* UnitName(TimeUnit unit);

// The unit follows the dated span, first to last date, counted in whole
// calendar units: days while it covers at most this many days (a season:
// one bar per day stays readable) ...
inline constexpr std::int64_t kMostDayBuckets = 90;
// ... months while it covers at most this many months (ten years), years beyond.
inline constexpr std::int64_t kMostMonthBuckets = 120;

// How many photos were taken in each calendar day, month or year of their
// local time.
struct Histogram {
  TimeUnit unit = TimeUnit::kDay;
  // Each bucket's first second (local midnight of its day, of the first
  // day of its month or of its year) and how many points fall in it, in
  // time order; buckets without a point are left out.
  std::vector<std::pair<std::int64_t, std::uint32_t>> buckets;
  std::uint32_t undated = 0;  // points without a date
  friend bool operator==(const Histogram&, const Histogram&) = default;
};

// The histogram of `points`' dates, the unit chosen by their span (see
// kMostDayBuckets and kMostMonthBuckets). Without a dated point the buckets
// are empty and the unit is kDay.
Histogram HistogramOf(const PointList& points);

// The first second of the bucket of `unit` that `local_time` falls in.
std::int64_t BucketStart(TimeUnit unit, std::int64_t local_time);

}  // namespace tavimo::catalogue
