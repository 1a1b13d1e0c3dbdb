/*
 * Turns a calendar date and time, read as UTC, into seconds since 1970, giving nothing for an
 * out-of-range field or a day the month lacks.
 */
#include "exif/civil_time.h"

#include <chrono>

namespace tavimo::exif {

std::optional<std::int64_t> CivilSeconds(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days the month lacks, such as 30 February, which the range checks above let through.
  if (!date.ok()) return std::nullopt;
  // Dates before 1970 count negative days, so their seconds are negative too.
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  return days * kSecondsInDay + hour * 3600 + minute * 60 + second;
}

}  // namespace tavimo::exif
