#pragma once

#include <cstdint>
#include <optional>

namespace tavimo::exif {

// Seconds in a calendar day.
inline constexpr std::int64_t kSecondsInDay = 86'400;

// Seconds since 1970-01-01T00:00:00 of a calendar date and time read as UTC
// (proleptic Gregorian calendar). Nullopt when the date does not exist (a
// month 13, 31 April, a year before 1) or the hour, minute or second is out
// of range (24:00:00, a leap second).
std::optional<std::int64_t> CivilSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace tavimo::exif
