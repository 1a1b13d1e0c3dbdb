/*
 * Converts local times in seconds to day numbers and civil dates through std::chrono's calendar,
 * clamped to its years, and sorts dated map points into day, month or year buckets. HistogramOf
 * first counts points per day, then sorts those days. It picks the unit from the span between the
 * first and last day. It then folds the sorted days into buckets by BucketStart, merging
 * neighbours that share a start.
 */
#include "catalogue/timeline.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace tavimo::catalogue {
namespace {

// The days std::chrono's calendar reaches: 1 January of its first year to
// 31 December of its last.
std::int64_t FirstCalendarDay() {
  // These bounds are clamps, so DateOfDay never builds a date that std::chrono cannot represent.
  return std::chrono::sys_days{std::chrono::year::min() / std::chrono::January / 1}.time_since_epoch().count();
}
std::int64_t LastCalendarDay() {
  return std::chrono::sys_days{std::chrono::year::max() / std::chrono::December / 31}.time_since_epoch().count();
}

// Months since January of year 0: consecutive months differ by one.
std::int64_t MonthIndex(const CivilDate& date) { return std::int64_t{date.year} * 12 + (date.month - 1); }

}  // namespace

std::int64_t DayNumber(std::int64_t local_time) {
  // Rounded down: a second before midnight belongs to the day before.
  std::int64_t day = local_time / kSecondsPerDay;
  // Division truncates toward zero, so -1 s gives day 0 with remainder -1 and is moved to day -1.
  if (local_time % kSecondsPerDay < 0) --day;
  return std::clamp(day, FirstCalendarDay(), LastCalendarDay());
}

CivilDate DateOfDay(std::int64_t day) {
  const std::chrono::sys_days days{std::chrono::days{std::clamp(day, FirstCalendarDay(), LastCalendarDay())}};
  const std::chrono::year_month_day date{days};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day()))};
}

std::int64_t DayOfDate(const CivilDate& date) {
  const std::chrono::year_month_day civil{std::chrono::year{date.year},
                                          std::chrono::month{static_cast<unsigned>(date.month)},
                                          std::chrono::day{static_cast<unsigned>(date.day)}};
  return std::chrono::sys_days{civil}.time_since_epoch().count();
}

const char* UnitName(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::kMonth:
      return "month";
    case TimeUnit::kYear:
      return "year";
    case TimeUnit::kDay:
      break;
  }
  // A value outside the enum also reads as "day".
  return "day";
}

std::int64_t BucketStart(TimeUnit unit, std::int64_t local_time) {
  const std::int64_t day = DayNumber(local_time);
  if (unit == TimeUnit::kDay) return day * kSecondsPerDay;
  CivilDate date = DateOfDay(day);
  date.day = 1;
  if (unit == TimeUnit::kYear) date.month = 1;
  return DayOfDate(date) * kSecondsPerDay;
}

Histogram HistogramOf(const PointList& points) {
  Histogram histogram;
  // Per day first: a library has far fewer days than photos.
  std::unordered_map<std::int64_t, std::uint32_t> per_day;
  for (const MapPoint& point : points) {
    if (point.local_time == kUnknownTime) {
      ++histogram.undated;
    } else {
      ++per_day[DayNumber(point.local_time)];
    }
  }
  // With no dated point, the default kDay and the empty buckets stand.
  if (per_day.empty()) return histogram;
  std::vector<std::pair<std::int64_t, std::uint32_t>> days(per_day.begin(), per_day.end());
  std::sort(days.begin(), days.end());
  const CivilDate first = DateOfDay(days.front().first);
  const CivilDate last = DateOfDay(days.back().first);
  // Example: days 0 to 89 span 90 days and stay daily, while days 0 to 90 span 91 and go to
  // months. Months count the calendar months touched, so 31 January to 1 February counts as two.
  if (days.back().first - days.front().first + 1 <= kMostDayBuckets) {
    histogram.unit = TimeUnit::kDay;
  } else if (MonthIndex(last) - MonthIndex(first) + 1 <= kMostMonthBuckets) {
    histogram.unit = TimeUnit::kMonth;
  } else {
    histogram.unit = TimeUnit::kYear;
  }
  for (const auto& [day, count] : days) {
    const std::int64_t start = BucketStart(histogram.unit, day * kSecondsPerDay);
    // Days are sorted, so days with the same start are adjacent and one look at the last bucket
    // merges them.
    if (!histogram.buckets.empty() && histogram.buckets.back().first == start) {
      histogram.buckets.back().second += count;
    } else {
      histogram.buckets.emplace_back(start, count);
    }
  }
  return histogram;
}

}  // namespace tavimo::catalogue
