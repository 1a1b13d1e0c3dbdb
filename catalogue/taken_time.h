#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/photo_record.h"
#include "exif/exif_reader.h"

namespace tavimo::catalogue {

// When a photo was taken: the moment in seconds since the epoch, UTC when
// the offset from UTC is known, else the camera's wall-clock time read as
// if it were UTC; and that offset in minutes when the photo says it.
struct TakenTime {
  std::int64_t seconds = 0;
  std::optional<int> offset_minutes;
  friend bool operator==(const TakenTime&, const TakenTime&) = default;
};

// A date-time text as EXIF writes it, "YYYY:MM:DD HH:MM:SS" (dashes in the
// date and a 'T' before the time are taken too; trailing NULs and blanks are
// ignored), as wall-clock seconds read as UTC; nullopt for any other text,
// for blanks or zeros, and for a date or time that does not exist (a month
// 13, 31 April, 24:00:00).
std::optional<std::int64_t> ParseExifDateTime(std::string_view text);

// An offset text "+HH:MM" or "-HH:MM" (up to 14 hours) in minutes; nullopt
// for any other text.
std::optional<int> ParseExifOffset(std::string_view text);

// The photo's date taken from its EXIF records, first that holds a valid
// date: DateTimeOriginal (9003) with OffsetTimeOriginal (9011);
// DateTimeDigitized (9004) with OffsetTimeDigitized (9012); IFD0's DateTime
// (0132) with OffsetTime (9010); the GPS date and time stamps (001D, 0007),
// which are UTC. Nullopt when none does.
std::optional<TakenTime> TakenTimeOf(const exif::TagRecordList& records);
// The tags TakenTimeOf reads, in the reader's hex form.
const std::vector<std::string>& TakenTimeTags();

// True when `seconds` lies in the years 0001 to 9999, the dates an EXIF
// text can hold.
bool InDateRange(std::int64_t seconds);

// A date taken as a record keeps it (`taken`, `offset` minutes or
// kUnknownOffset) in ISO 8601: "YYYY-MM-DDTHH:MM:SS" as the camera's clock
// showed it, then "Z" for offset 0 or "+HH:MM" / "-HH:MM", and no zone when
// the offset is unknown. Empty for kUnknownTime or a date out of range.
std::string TakenTimeText(std::int64_t taken, std::int16_t offset);
// The same date as a UTC moment, "YYYY-MM-DDTHH:MM:SSZ", when the offset is
// known; as TakenTimeText (no zone) when it is not. Empty as above.
std::string TakenTimeUtcText(std::int64_t taken, std::int16_t offset);
// The calendar day "YYYY-MM-DD" of wall-clock seconds (see LocalTakenTime);
// empty for kUnknownTime or a date out of range.
std::string DayText(std::int64_t local_seconds);

}  // namespace tavimo::catalogue
