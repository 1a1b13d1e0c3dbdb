/*
 * Finds when a photo was taken from its EXIF tag records, and formats such moments as ISO 8601
 * text. TakenTimeOf tries three date-time and offset tag pairs in turn, moving wall-clock time to
 * UTC when an offset parses. It falls back to the GPS date and RATIONAL time stamps, which are
 * UTC. Parsing goes through Digits and Moment, which refuse non-digit fields and dates that do not
 * exist. Formatting goes through WallClockText, which gives empty text for unknown or out-of-range
 * seconds.
 */
#include "catalogue/taken_time.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "catalogue/timeline.h"
#include "exif/civil_time.h"

namespace tavimo::catalogue {
namespace {

// EXIF tag numbers in the reader's hex text form; TakenTimeTags lists all eight.
constexpr std::string_view kDateTimeOriginal = "9003";
constexpr std::string_view kOffsetTimeOriginal = "9011";
constexpr std::string_view kDateTimeDigitized = "9004";
constexpr std::string_view kOffsetTimeDigitized = "9012";
constexpr std::string_view kDateTime = "0132";
constexpr std::string_view kOffsetTime = "9010";
constexpr std::string_view kGpsDateStamp = "001D";
constexpr std::string_view kGpsTimeStamp = "0007";

// The digits at [at, at + count) of `text` as a number; nullopt unless all are digits.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  // A field running past the end of text gives nullopt instead of reading out of range.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
  // The parse must reach the field's end, so "1a" is refused rather than read as 1.
  if (error != std::errc() || end != text.data() + at + count) return std::nullopt;
  return value;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// Seconds since the epoch of a calendar date and time read as UTC; nullopt
// when the date does not exist or a field is out of range.
std::optional<std::int64_t> Moment(int year, int month, int day, int hour, int minute, int second) {
  return exif::CivilSeconds(year, month, day, hour, minute, second);
}

// The text of the first record carrying `tag`; empty when none does.
std::string_view TextOf(const exif::TagRecordList& records, std::string_view tag) {
  return exif::ValueAt(records, exif::IndexOf(records, tag));
}

std::optional<TakenTime> Stamped(const exif::TagRecordList& records, std::string_view time_tag,
                                 std::string_view offset_tag) {
  const std::optional<std::int64_t> wall = ParseExifDateTime(TextOf(records, time_tag));
  if (!wall) return std::nullopt;
  const std::optional<int> offset = ParseExifOffset(TextOf(records, offset_tag));
  // Subtracting the offset turns wall time into UTC: 12:00 at +02:00 (offset 120) becomes 10:00.
  // Without an offset the wall time is kept and offset_minutes stays empty.
  return TakenTime{offset ? *wall - std::int64_t{*offset} * 60 : *wall, offset};
}

// The GPS stamps: a date "YYYY:MM:DD" and three RATIONAL hours, minutes, seconds, in UTC.
std::optional<TakenTime> GpsStamped(const exif::TagRecordList& records) {
  const std::string_view date = Trimmed(TextOf(records, kGpsDateStamp));
  const std::int64_t at = exif::IndexOf(records, kGpsTimeStamp);
  const exif::TagRecord* time = exif::RecordAt(records, at);
  // Three RATIONALs take 8 bytes each, a 4-byte numerator then a 4-byte denominator, so at least
  // 24 bytes are needed.
  if (date.size() != 10 || time == nullptr || time->type != exif::kTypeRational || time->value.size() < 24) {
    return std::nullopt;
  }
  const auto year = Digits(date, 0, 4), month = Digits(date, 5, 2), day = Digits(date, 8, 2);
  if (!year || !month || !day || date[4] != ':' || date[7] != ':') return std::nullopt;
  double parts[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // Part i reads its numerator at byte i*8 and its denominator at i*8+4, in the records' byte
    // order.
    const std::int64_t numerator = exif::ExifReader::ToInteger(std::string_view(time->value).substr(i * 8, 4), records.byteorder);
    const std::int64_t denominator =
        exif::ExifReader::ToInteger(std::string_view(time->value).substr(i * 8 + 4, 4), records.byteorder);
    if (denominator == 0) return std::nullopt;
    parts[i] = static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  // The casts cut hours and minutes to whole numbers, and seconds are floored; for example 12/1,
  // 30/1 and 4550/100 give 12:30:45.
  if (parts[0] >= 24 || parts[1] >= 60 || parts[2] >= 60) return std::nullopt;
  const auto moment = Moment(*year, *month, *day, static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                             static_cast<int>(std::floor(parts[2])));
  if (!moment) return std::nullopt;
  // GPS time is UTC, so the offset is recorded as known and zero.
  return TakenTime{*moment, 0};
}

// Wall-clock seconds as "YYYY-MM-DDTHH:MM:SS", or "YYYY-MM-DD" alone.
std::string WallClockText(std::int64_t seconds, bool with_time) {
  if (seconds == kUnknownTime || !InDateRange(seconds)) return {};
  const std::int64_t day = DayNumber(seconds);
  // in_day is the seconds into the day; for example 45296 formats as 12:34:56.
  const std::int64_t in_day = seconds - day * kSecondsPerDay;
  const CivilDate date = DateOfDay(day);
  char text[32];
  if (with_time) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day,
                  static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  }
  return text;
}

}  // namespace

bool InDateRange(std::int64_t seconds) {
  constexpr std::int64_t kFirst = -62'135'596'800;  // 0001-01-01T00:00:00
  constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59
  return seconds >= kFirst && seconds <= kLast;
}

std::string TakenTimeText(std::int64_t taken, std::int16_t offset) {
  // LocalTakenTime turns the stored seconds back into the camera's wall clock before formatting;
  // the zone suffix is added after.
  std::string text = WallClockText(LocalTakenTime(taken, offset), true);
  if (text.empty() || offset == kUnknownOffset) return text;
  if (offset == 0) return text + 'Z';
  // The sign is printed on its own from the magnitude; offset -330 gives "-05:30".
  const int minutes = offset < 0 ? -offset : offset;
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text + zone;
}

std::string TakenTimeUtcText(std::int64_t taken, std::int16_t offset) {
  // With no known offset there is no UTC moment, so the text equals TakenTimeText's, with no zone.
  if (offset == kUnknownOffset) return TakenTimeText(taken, offset);
  std::string text = WallClockText(taken, true);
  return text.empty() ? text : text + 'Z';
}

std::string DayText(std::int64_t local_seconds) { return WallClockText(local_seconds, false); }

std::optional<std::int64_t> ParseExifDateTime(std::string_view text) {
  text = Trimmed(text);
  if (text.size() != 19) return std::nullopt;
  // The date takes ':' or '-', but both marks must be the same, so "2024:01-02 ..." is refused.
  const bool date_marks = (text[4] == ':' && text[7] == ':') || (text[4] == '-' && text[7] == '-');
  if (!date_marks || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return Moment(*year, *month, *day, *hour, *minute, *second);
}

std::optional<int> ParseExifOffset(std::string_view text) {
  text = Trimmed(text);
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  const auto hours = Digits(text, 1, 2), minutes = Digits(text, 4, 2);
  // Only minutes are capped field by field; hours are bounded through the total against
  // kMaxTakenOffset, so "+05:45" gives 345.
  if (!hours || !minutes || *minutes > 59) return std::nullopt;
  const int total = *hours * 60 + *minutes;
  if (total > kMaxTakenOffset) return std::nullopt;
  return text[0] == '-' ? -total : total;
}

const std::vector<std::string>& TakenTimeTags() {
  // Built once on first call and shared for the program's life.
  static const std::vector<std::string> tags = {
      std::string(kDateTimeOriginal), std::string(kOffsetTimeOriginal), std::string(kDateTimeDigitized),
      std::string(kOffsetTimeDigitized), std::string(kDateTime), std::string(kOffsetTime),
      std::string(kGpsDateStamp), std::string(kGpsTimeStamp)};
  return tags;
}

std::optional<TakenTime> TakenTimeOf(const exif::TagRecordList& records) {
  // Each pair is tried in order of preference; a later pair is read only when the earlier date
  // text is missing or does not parse.
  if (auto taken = Stamped(records, kDateTimeOriginal, kOffsetTimeOriginal)) return taken;
  if (auto taken = Stamped(records, kDateTimeDigitized, kOffsetTimeDigitized)) return taken;
  if (auto taken = Stamped(records, kDateTime, kOffsetTime)) return taken;
  return GpsStamped(records);
}

}  // namespace tavimo::catalogue
