// Where and when a video was taken: the ISO 6709 text of moov and mvhd's time.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "exif/containers.h"
#include "exif/exif_reader.h"
#include "tests/support/container_builder.h"

namespace tavimo::exif {
namespace {

using namespace std::string_literals;
using testing::Box;
using testing::Loci;
using testing::Mp4With;
using testing::Mvhd;
using testing::QuickTimeMeta;
using testing::UdtaXyz;

// Only this key marks a location: the OtherKeyOnlyIsNoLocation row puts the same kind of text
// under another key and expects no position.
constexpr std::string_view kLocationKey = "com.apple.quicktime.location.ISO6709";
// 2024-05-01 10:00:00 UTC, in seconds since 1904 and since 1970.
constexpr std::uint64_t kCreated1904 = 3'797'488'800;
// The two constants differ by 2,082,844,800 seconds, the span from 1904 to 1970, so an mvhd
// holding kCreated1904 must come back from ReadVideoFacts as kCreated1970.
constexpr std::int64_t kCreated1970 = 1'714'644'000;
// 16.16 fixed point: -118.254303 and 34.075394 degrees.
constexpr std::int32_t kLociLongitude = -7'749'914;
// Each value is degrees times 65536: 34.075394 × 65536 ≈ 2,233,165 and -118.254303 × 65536 ≈
// -7,749,914. The LociOnly row expects them back rounded to five decimals as 34.07539 and
// -118.25430.
constexpr std::int32_t kLociLatitude = 2'233'165;

// One row of the video table. An empty iso6709 and nullopt coordinates mean the file must yield no
// location. created is seconds since 1970, or nullopt when mvhd gives no time.
struct VideoCase {
  std::string name;
  std::string file;
  std::string iso6709;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> altitude;
  std::optional<std::int64_t> created;
};

// gtest prints a row by its name, so failure messages do not dump the whole file's bytes.
void PrintTo(const VideoCase& c, std::ostream* out) { *out << c.name; }

std::vector<VideoCase> VideoCases() {
  // Version 0 holds times as 32-bit seconds. MvhdVersion1After2040 needs version 1, because
  // kCreated1904 plus 2^32 no longer fits, and it expects kCreated1970 plus 2^32 back.
  const std::string mvhd = Mvhd(0, kCreated1904);
  // Traced loci values: 3,432,074 / 65536 ≈ 52.36929, 437,524 / 65536 ≈ 6.67609, and altitude
  // 690,421 / 65536 ≈ 10.535. LociCutBeforeItsAltitude keeps the 8-byte header, 4 version and flag
  // bytes, 2 language bytes, "x" with its NUL, the role byte and both coordinates, then stops. The
  // last rows trace the 1904 rule: 2,082,844,799 counted from 1904 falls before 1970, so it is
  // kept as a 1970 count. 2,082,844,800 is exactly 1970 and gives 0.
  return {
      {"UdtaXyzWithAltitude", Mp4With("mp42", mvhd + UdtaXyz("+39.9042+116.4074+044.000/")), "+39.9042+116.4074+044.000/",
       39.9042, 116.4074, 44.0, kCreated1970},
      {"UdtaXyzWithoutAltitude", Mp4With("isom", mvhd + UdtaXyz("-33.8688+151.2093/")), "-33.8688+151.2093/", -33.8688,
       151.2093, std::nullopt, kCreated1970},
      {"QuickTimeKeysAndIlst", Mp4With("qt  ", mvhd + QuickTimeMeta(kLocationKey, "+37.3323-122.0312+012.345/")),
       "+37.3323-122.0312+012.345/", 37.3323, -122.0312, 12.345, kCreated1970},
      {"KeysWinOverUdta",
       Mp4With("qt  ", mvhd + UdtaXyz("+01.0000+002.0000/") + QuickTimeMeta(kLocationKey, "+37.3323-122.0312/")),
       "+37.3323-122.0312/", 37.3323, -122.0312, std::nullopt, kCreated1970},
      {"OtherKeyOnlyIsNoLocation", Mp4With("qt  ", mvhd + QuickTimeMeta("com.apple.quicktime.model", "+37.3-122.0/")), "",
       std::nullopt, std::nullopt, std::nullopt, kCreated1970},
      {"MvhdVersion1", Mp4With("mp41", Mvhd(1, kCreated1904) + UdtaXyz("+39.9042+116.4074/")), "+39.9042+116.4074/",
       39.9042, 116.4074, std::nullopt, kCreated1970},
      {"MvhdVersion1After2040", Mp4With("mp41", Mvhd(1, kCreated1904 + (std::uint64_t{1} << 32))), "", std::nullopt,
       std::nullopt, std::nullopt, kCreated1970 + (std::int64_t{1} << 32)},
      {"MvhdTimeZeroIsUnknown", Mp4With("3gp5", Mvhd(0, 0) + UdtaXyz("+39.9042+116.4074/")), "+39.9042+116.4074/",
       39.9042, 116.4074, std::nullopt, std::nullopt},
      {"OldMovWithoutFtyp", Box("moov", mvhd + UdtaXyz("+48.8584+002.2945/")) + Box("mdat", "frames"),
       "+48.8584+002.2945/", 48.8584, 2.2945, std::nullopt, kCreated1970},
      {"MoovWith64BitSize", testing::Ftyp("mp42", {"isom"}) + testing::LargeBox("moov", mvhd + UdtaXyz("+1.5+2.5/")),
       "+1.5+2.5/", 1.5, 2.5, std::nullopt, kCreated1970},
      // 3GPP's loci box: 16.16 fixed-point numbers, to five decimals.
      {"LociOnly", Mp4With("3gp5", mvhd + Box("udta", Loci("", kLociLongitude, kLociLatitude, 0))),
       "+34.07539-118.25430+0.000/", 34.07539, -118.2543, 0.0, kCreated1970},
      {"LociWithUtf16NameAndAltitude",
       Mp4With("mp42", mvhd + Box("udta", Box("auth", "x") + Loci("\xFE\xFF\0H\0o\0m\0e"s, 437524, 3432074, 690421))),
       "+52.36929+006.67609+10.535/", 52.36929, 6.67609, 10.535, kCreated1970},
      {"XyzWinsOverLoci",
       Mp4With("mp42", mvhd + Box("udta", Loci("x", kLociLongitude, kLociLatitude, 0) +
                                              Box("\xA9xyz", testing::Be16(18) + testing::Be16(0x15C7) +
                                                                 "+39.9042+116.4074/"))),
       "+39.9042+116.4074/", 39.9042, 116.4074, std::nullopt, kCreated1970},
      {"LociCutBeforeItsAltitude",
       Mp4With("mp42", mvhd + Box("udta", Loci("x", kLociLongitude, kLociLatitude, 0).substr(0, 8 + 4 + 2 + 2 + 1 + 8))),
       "", std::nullopt, std::nullopt, std::nullopt, kCreated1970},
      // Some writers count mvhd's seconds from 1970: a time before 1970 counted
      // from 1904 is taken as counted from 1970.
      {"MvhdCountedFrom1970", Mp4With("mp42", Mvhd(0, kCreated1970)), "", std::nullopt, std::nullopt, std::nullopt,
       kCreated1970},
      {"MvhdJustBefore1970From1904", Mp4With("mp42", Mvhd(0, 2'082'844'799)), "", std::nullopt, std::nullopt,
       std::nullopt, 2'082'844'799},
      {"MvhdAt1970From1904", Mp4With("mp42", Mvhd(1, 2'082'844'800)), "", std::nullopt, std::nullopt, std::nullopt,
       0},
  };
}

class Videos : public ::testing::TestWithParam<VideoCase> {};

// The same bytes also go through ReadTagsFromBytes. It must class them as a video and return no
// tag records.
TEST_P(Videos, LocationAndCreationTimeAreRead) {
  const VideoCase& c = GetParam();
  const VideoFacts facts = ReadVideoFacts(MemoryBytes(c.file));
  // Every row must report kFound, including rows without a location; reason is streamed only to
  // explain a failure.
  EXPECT_EQ(facts.status, LocateStatus::kFound) << facts.reason;
  EXPECT_EQ(facts.iso6709, c.iso6709);
  // ASSERT ends the row on a mismatch, so the dereferences below never touch an empty optional.
  ASSERT_EQ(facts.position.has_value(), c.latitude.has_value());
  if (c.latitude) {
    EXPECT_DOUBLE_EQ(facts.position->latitude, *c.latitude);
    EXPECT_DOUBLE_EQ(facts.position->longitude, *c.longitude);
    ASSERT_EQ(facts.position->altitude.has_value(), c.altitude.has_value());
    if (c.altitude) {
      EXPECT_DOUBLE_EQ(*facts.position->altitude, *c.altitude);
    }
  }
  EXPECT_EQ(facts.created, c.created);
  const TagRecordList list = ExifReader().ReadTagsFromBytes(c.file);
  EXPECT_EQ(list.container, Container::kVideo);
  EXPECT_TRUE(list.records.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, Videos, ::testing::ValuesIn(VideoCases()),
                         [](const ::testing::TestParamInfo<VideoCase>& row) { return row.param.name; });

// Duration is checked from both mvhd versions. Two damaged version-0 copies then show that an
// unknown duration and a zero timescale each give no duration instead of a number.
TEST(Videos, DurationIsMvhdsOverItsTimescale) {
  // The builder's mvhd: 6000 units of 1/600 s.
  for (const int version : {0, 1}) {
    const VideoFacts facts =
        ReadVideoFacts(MemoryBytes(Mp4With("mp42", Mvhd(static_cast<std::uint8_t>(version), kCreated1904))));
    ASSERT_TRUE(facts.duration.has_value()) << version;
    EXPECT_DOUBLE_EQ(*facts.duration, 10.0) << version;
  }
  // Version 0 after the box type: version and flags, two times, timescale, duration.
  const std::string good = Mp4With("mp42", Mvhd(0, kCreated1904));
  // find returns where the type starts, one field past the size, so the 16 bytes count from the
  // type.
  const std::size_t timescale_at = good.find("mvhd") + 4 + 4 + 8;
  std::string unknown = good;
  unknown.replace(timescale_at + 4, 4, "\xFF\xFF\xFF\xFF");
  // Read as a number, all ones at 1/600 s would be about 7,158,279 seconds; the reader must report
  // nothing instead.
  EXPECT_FALSE(ReadVideoFacts(MemoryBytes(unknown)).duration) << "all ones: unknown";
  std::string unscaled = good;
  unscaled.replace(timescale_at, 4, std::string(4, '\0'));
  // A zero timescale would mean dividing by zero, so no duration is given.
  EXPECT_FALSE(ReadVideoFacts(MemoryBytes(unscaled)).duration) << "a timescale of 0";
}

TEST(Videos, BrokenFilesSayWhy) {
  const std::string good = Mp4With("mp42", Mvhd(0, kCreated1904) + UdtaXyz("+39.9042+116.4074/"));
  // Cut inside the location text: moov is cut, the text unreadable.
  const VideoFacts cut = ReadVideoFacts(MemoryBytes(good.substr(0, good.find("+116"))));
  EXPECT_EQ(cut.status, LocateStatus::kTruncated);
  EXPECT_FALSE(cut.position);
  EXPECT_EQ(cut.created, kCreated1970);
  // No moov at all.
  const VideoFacts none = ReadVideoFacts(MemoryBytes(testing::Ftyp("mp42", {}) + Box("mdat", "x")));
  // A file with no moov is kAbsent, not truncated, and carries this exact reason text.
  EXPECT_EQ(none.status, LocateStatus::kAbsent);
  EXPECT_EQ(none.reason, "no moov box");
  // A box claiming 2^63 bytes.
  const VideoFacts huge = ReadVideoFacts(MemoryBytes(testing::Ftyp("mp42", {}) + testing::Be32(1) + "free" +
                                                     testing::Be64(std::uint64_t{1} << 63)));
  // A 32-bit size of 1 means a 64-bit size follows. A claim of 2^63 bytes runs far past the file,
  // so the result is kTruncated and the reason names the claim.
  EXPECT_EQ(huge.status, LocateStatus::kTruncated);
  EXPECT_NE(huge.reason.find("claims"), std::string::npos);
}

// A nullopt latitude means the text must be refused.
struct Iso6709Case {
  std::string text;
  std::optional<double> latitude;
  std::optional<double> longitude;
};

class Iso6709 : public ::testing::TestWithParam<Iso6709Case> {};

// Only latitude and longitude are compared; an altitude in the text is not checked here.
TEST_P(Iso6709, TextGivesDegrees) {
  const Iso6709Case& c = GetParam();
  const std::optional<GeoPosition> position = ParseIso6709(c.text);
  ASSERT_EQ(position.has_value(), c.latitude.has_value()) << c.text;
  if (!c.latitude) return;
  EXPECT_NEAR(position->latitude, *c.latitude, 1e-9) << c.text;
  EXPECT_NEAR(position->longitude, *c.longitude, 1e-9) << c.text;
}

// Accepted forms: decimal degrees; degrees with decimal minutes, where +3954.252 is 39 +
// 54.252/60; and degrees, minutes and seconds, where +395415.2 is 39 + 54/60 + 15.2/3600. A
// trailing CRS suffix is also accepted. Refused: a missing leading sign, a single coordinate,
// latitude 99, longitude 186, 75 minutes, three integer digits for latitude, and empty text.
INSTANTIATE_TEST_SUITE_P(
    Texts, Iso6709,
    ::testing::Values(Iso6709Case{"+39.9042+116.4074/", 39.9042, 116.4074},
                      Iso6709Case{"+39.9042+116.4074+044.000/", 39.9042, 116.4074},
                      Iso6709Case{"-33.8688-070.6693/", -33.8688, -70.6693},
                      Iso6709Case{"+3954.252+11624.444/", 39 + 54.252 / 60, 116 + 24.444 / 60},
                      Iso6709Case{"+395415.2+1162426.6/", 39 + 54 / 60.0 + 15.2 / 3600, 116 + 24 / 60.0 + 26.6 / 3600},
                      Iso6709Case{"+40.20361-075.00417CRSWGS_84/", 40.20361, -75.00417},
                      Iso6709Case{"+07-000/", 7, 0},
                      Iso6709Case{"39.9042+116.4074/", std::nullopt, std::nullopt},
                      Iso6709Case{"+39.9042/", std::nullopt, std::nullopt},
                      Iso6709Case{"+99.0000+116.4074/", std::nullopt, std::nullopt},
                      Iso6709Case{"+39.9042+186.0000/", std::nullopt, std::nullopt},
                      Iso6709Case{"+3975.000+11624.444/", std::nullopt, std::nullopt},
                      Iso6709Case{"+399.042+116.4074/", std::nullopt, std::nullopt},
                      Iso6709Case{"", std::nullopt, std::nullopt}));

}  // namespace
}  // namespace tavimo::exif
