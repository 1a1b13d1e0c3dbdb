/*
 * Checks how EXIF times are parsed and chosen. ParseExifDateTime turns a calendar text into
 * seconds, counting the wall time as if it were UTC, and ParseExifOffset turns a signed hh:mm text
 * into minutes. TakenTimeOf falls back from the original date through later sources, each with its
 * matching offset. Records builds real TIFF directories inside a JPEG and reads them back through
 * an ExifReader, so TakenTimeOf gets the same records a scan would. The last test checks the three
 * text forms of a taken time: local with its offset, UTC, and the local day.
 */
#include "catalogue/taken_time.h"

#include <gtest/gtest.h>

#include "tests/support/jpeg_builder.h"

namespace tavimo::catalogue {
namespace {

using testing::Order;
using testing::TiffWriter;

// Every table below uses this one instant, so each expectation reads as this constant plus or
// minus a few hours.
constexpr std::int64_t kNoon20260501 = 1'777'636'800;  // 2026-05-01 12:00:00 UTC

// Only the exact YYYY:MM:DD HH:MM:SS shape with a real calendar date parses. A dash date
// separator, a T before the time and trailing spaces are tolerated; a short field, a fraction, a
// slash or a sign is not. The 1969 row shows that times before the epoch come out negative rather
// than being refused.
TEST(ParseExifDateTime, CalendarTimesAndEverythingElse) {
  // Each row holds a text and the seconds expected from it, where nullopt means the text is
  // refused.
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2026:05:01 12:00:00", kNoon20260501},
      {"2026-05-01 12:00:00", kNoon20260501},
      {"2026:05:01T12:00:00", kNoon20260501},
      {std::string_view("2026:05:01 12:00:00\0\0", 21).data(), kNoon20260501},
      {"2026:05:01 12:00:00  ", kNoon20260501},
      {"1969:12:31 23:59:59", -1},
      {"2024:02:29 00:00:00", 1'709'164'800},  // a leap day
      {"2023:02:29 00:00:00", std::nullopt},   // not a leap year
      {"2026:04:31 12:00:00", std::nullopt},
      {"2026:13:01 12:00:00", std::nullopt},
      {"2026:00:01 12:00:00", std::nullopt},
      {"2026:05:01 24:00:00", std::nullopt},
      {"2026:05:01 12:60:00", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"                   ", std::nullopt},
      {"", std::nullopt},
      {"2026:05:01", std::nullopt},
      {"2026:05:01 12:00", std::nullopt},
      {"2026:05:01 12:00:00.5", std::nullopt},
      {"2026/05/01 12:00:00", std::nullopt},
      {"2026:5:01 12:00:000", std::nullopt},
      {"+026:05:01 12:00:00", std::nullopt},
  };
  // The streamed text names the failing row, because the loop by itself reports only where the
  // check sits.
  for (const auto& c : cases) EXPECT_EQ(ParseExifDateTime(c.text), c.seconds) << '"' << c.text << '"';
}

// An offset needs a sign, two-digit hours and minutes, and a colon. Accepted values run up to
// +14:00, so +14:01 fails, and so does minute 60. Example: -05:30 gives -(5 * 60 + 30) = -330.
TEST(ParseExifOffset, SignedHoursAndMinutes) {
  const struct {
    const char* text;
    // Minutes east of UTC; nullopt means the text is refused.
    std::optional<int> minutes;
  } cases[] = {
      {"+08:00", 480}, {"-05:30", -330}, {"+00:00", 0}, {"+14:00", 840}, {"+05:45", 345},
      {"+14:01", std::nullopt}, {"08:00", std::nullopt}, {"+8:00", std::nullopt}, {"+08:60", std::nullopt},
      {"+0800", std::nullopt}, {"", std::nullopt}, {"   :  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseExifOffset(c.text), c.minutes) << '"' << c.text << '"';
}

// A photo's EXIF records with these ASCII tags in IFD0, its Exif directory
// (9xxx tags) and its GPS directory (0007 as three rationals, 001D).
exif::TagRecordList Records(const std::vector<std::pair<std::uint16_t, std::string>>& texts,
                            std::optional<std::array<std::pair<std::uint32_t, std::uint32_t>, 3>> gps_time = {},
                            Order order = Order::kLittle) {
  // The writer's byte order applies to every value it writes, which lets the same records be
  // tested little- and big-endian.
  TiffWriter w(order);
  std::vector<testing::Entry> ifd0, exif_ifd, gps_ifd;
  // Tags are routed by number: 0x9000 and above go to the Exif directory, below 0x0100 to the GPS
  // directory, and the rest to IFD0. Each text is written as ASCII.
  for (const auto& [tag, text] : texts) {
    (tag >= 0x9000 ? exif_ifd : (tag < 0x0100 ? gps_ifd : ifd0)).push_back(TiffWriter::Ascii(tag, text));
  }
  // The GPS time is three rationals (hours, minutes, seconds), each a numerator and denominator
  // pair.
  if (gps_time) {
    const auto& t = *gps_time;
    gps_ifd.insert(gps_ifd.begin(), w.Rational3(0x0007, {t[0], t[1], t[2]}));
  }
  // Sorting after the time entry is put in front keeps the GPS directory in ascending tag order,
  // as TIFF directories are laid out.
  std::sort(gps_ifd.begin(), gps_ifd.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  // The two sub-directory pointers start at zero because their offsets are known only after the
  // directories are added. They stay last, so their indices are size - 2 and size - 1.
  ifd0.push_back(w.Long(0x8769, 0));
  ifd0.push_back(w.Long(0x8825, 0));
  const std::uint32_t dir0 = w.AddDirectory(ifd0);
  const std::uint32_t exif_dir = w.AddDirectory(exif_ifd);
  const std::uint32_t gps_dir = w.AddDirectory(gps_ifd);
  // Patches each pointer's value field with the offset AddDirectory returned, which links IFD0 to
  // both directories.
  w.Put32(TiffWriter::ValueField(dir0, ifd0.size() - 2), exif_dir);
  w.Put32(TiffWriter::ValueField(dir0, ifd0.size() - 1), gps_dir);
  exif::ExifReader reader;
  reader.SetPointerTags({"8825", "8769"});  // as the scan's reader follows them
  return reader.ReadTagsFromBytes(testing::JpegWithExif(w.Bytes()));
}

// When the offset is known, the seconds are UTC: 20:00 at +08:00 and 07:00 at -05:00 both land on
// the noon constant. Without an offset, or with a broken one, the wall time is kept as read. The
// GPS stamps count as UTC, and 599/10 = 59.9 seconds comes out as 59. A zero denominator, a GPS
// date with no time, or a date that is bad in every source gives no taken time.
TEST(TakenTimeOf, EachSourceInTurnWithItsOffset) {
  using Gps = std::array<std::pair<std::uint32_t, std::uint32_t>, 3>;
  // Twelve hours, zero minutes and zero seconds, each over 1.
  const Gps noon{{{12, 1}, {0, 1}, {0, 1}}};
  const struct {
    const char* name;
    exif::TagRecordList records;
    // nullopt means no source gave a usable date.
    std::optional<TakenTime> taken;
  } cases[] = {
      {"original, with its offset", Records({{0x9003, "2026:05:01 20:00:00"}, {0x9011, "+08:00"}}),
       TakenTime{kNoon20260501, 480}},
      {"original without an offset: wall time", Records({{0x9003, "2026:05:01 12:00:00"}}), TakenTime{kNoon20260501, {}}},
      {"a broken offset counts as none", Records({{0x9003, "2026:05:01 12:00:00"}, {0x9011, "+25:00"}}),
       TakenTime{kNoon20260501, {}}},
      {"original before digitized", Records({{0x9003, "2026:05:01 12:00:00"}, {0x9004, "2026:06:01 12:00:00"}}),
       TakenTime{kNoon20260501, {}}},
      {"a zero original falls to digitized",
       Records({{0x9003, "0000:00:00 00:00:00"}, {0x9004, "2026:05:01 07:00:00"}, {0x9012, "-05:00"}}),
       TakenTime{kNoon20260501, -300}},
      {"IFD0's DateTime with OffsetTime", Records({{0x0132, "2026:05:01 12:00:00"}, {0x9010, "+00:00"}}),
       TakenTime{kNoon20260501, 0}},
      {"the GPS stamps, in UTC", Records({{0x001D, "2026:05:01"}}, noon), TakenTime{kNoon20260501, 0}},
      {"the GPS stamps, big-endian", Records({{0x001D, "2026:05:01"}}, noon, Order::kBig), TakenTime{kNoon20260501, 0}},
      {"seconds as a fraction", Records({{0x001D, "2026:05:01"}}, Gps{{{12, 1}, {0, 1}, {599, 10}}}),
       TakenTime{kNoon20260501 + 59, 0}},
      {"a GPS time with a zero denominator", Records({{0x001D, "2026:05:01"}}, Gps{{{12, 0}, {0, 1}, {0, 1}}}), std::nullopt},
      {"a GPS date without a time", Records({{0x001D, "2026:05:01"}}), std::nullopt},
      {"a month 13 everywhere", Records({{0x9003, "2026:13:01 12:00:00"}, {0x0132, "2026:13:01 12:00:00"}}),
       std::nullopt},
      {"nothing", Records({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TakenTimeOf(c.records), c.taken) << c.name;
}

// TakenTimeText prints the camera's wall clock with the offset appended, shown as Z for zero.
// TakenTimeUtcText shifts back to UTC; with an unknown offset both print the wall time with no
// zone. Example: noon minus 8 h at +08:00 prints 12:00+08:00 locally and 04:00Z in UTC. Unknown
// times and years past 9999 print empty text.
TEST(TakenTimeText, Iso8601OnTheCamerasClockWithTheOffsetWhenKnown) {
  // Offsets are in minutes, so +08:00 is 8 * 60 = 480.
  constexpr std::int16_t kEast = 8 * 60;
  const struct {
    const char* name;
    std::int64_t taken;
    std::int16_t offset;
    const char* text;
    const char* utc;
    const char* day;
  } cases[] = {
      {"east of Greenwich", kNoon20260501 - 8 * 3600, kEast, "2026-05-01T12:00:00+08:00", "2026-05-01T04:00:00Z",
       "2026-05-01"},
      {"west, across midnight", kNoon20260501 + 9 * 3600, -5 * 60 - 30, "2026-05-01T15:30:00-05:30",
       "2026-05-01T21:00:00Z", "2026-05-01"},
      {"UTC", kNoon20260501, 0, "2026-05-01T12:00:00Z", "2026-05-01T12:00:00Z", "2026-05-01"},
      {"no offset: no zone either way", kNoon20260501, kUnknownOffset, "2026-05-01T12:00:00", "2026-05-01T12:00:00",
       "2026-05-01"},
      {"before 1970", -1, kUnknownOffset, "1969-12-31T23:59:59", "1969-12-31T23:59:59", "1969-12-31"},
      {"a leap day", 951'825'600, 0, "2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z", "2000-02-29"},
      {"unknown", kUnknownTime, kUnknownOffset, "", "", ""},
      {"past year 9999", 253'402'300'800, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TakenTimeText(c.taken, c.offset), c.text) << c.name;
    EXPECT_EQ(TakenTimeUtcText(c.taken, c.offset), c.utc) << c.name;
    EXPECT_EQ(DayText(LocalTakenTime(c.taken, c.offset)), c.day) << c.name;
  }
}

}  // namespace
}  // namespace tavimo::catalogue
