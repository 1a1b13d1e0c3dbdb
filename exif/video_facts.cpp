// Where and when a video was taken: MP4, MOV and 3GP files keep no EXIF
// block; phones write the place as ISO 6709 text in moov and the time in mvhd.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "exif/containers.h"
#include "exif/isobmff.h"
#include "exif/locators.h"

namespace tavimo::exif {
namespace {

using isobmff::Box;
using isobmff::BoxList;
using isobmff::FindBox;
using isobmff::FourCc;
using isobmff::ListBoxes;

constexpr std::uint32_t kMoov = FourCc("moov");
constexpr std::uint32_t kMvhd = FourCc("mvhd");
constexpr std::uint32_t kUdta = FourCc("udta");
constexpr std::uint32_t kMeta = FourCc("meta");
constexpr std::uint32_t kKeys = FourCc("keys");
constexpr std::uint32_t kIlst = FourCc("ilst");
constexpr std::uint32_t kData = FourCc("data");
constexpr std::uint32_t kXyz = FourCc("\xA9xyz");
constexpr std::uint32_t kLoci = FourCc("loci");
constexpr std::string_view kLocationKey = "com.apple.quicktime.location.ISO6709";
constexpr std::int64_t kMaxKeysBytes = 64 * 1024;
constexpr std::int64_t kMaxTextBytes = 256;  // an ISO 6709 text is some 30 bytes
// mvhd counts seconds from 1904-01-01 UTC; this many lie before 1970-01-01.
constexpr std::uint64_t kSecondsFrom1904To1970 = 2'082'844'800;
// A loci box is a few dozen bytes: version and flags, language, a name, the
// role, three 16.16 numbers, then two more strings.
constexpr std::int64_t kMaxLociBytes = 4096;
// loci's numbers are 16.16 fixed point: steps of 1/65536 degree, some
// 1.5e-5. Five decimals say all they hold (and are what other tools show).
constexpr double kFixedPointOne = 65536;
constexpr double kLociDecimals = 1e5;

// One number of an ISO 6709 text at `at`: a sign, then `degree_digits`
// integer digits for degrees (fewer are taken as degrees too), two more for
// minutes, or four more for minutes and seconds; a fraction may follow.
std::optional<double> Coordinate(std::string_view text, std::size_t& at, std::size_t degree_digits) {
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const double sign = text[at] == '-' ? -1 : 1;
  const std::size_t start = ++at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  const std::size_t whole_digits = at - start;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, value);
  if (error != std::errc() || end != text.data() + at || whole_digits == 0) return std::nullopt;
  if (whole_digits <= degree_digits) return sign * value;
  if (whole_digits == degree_digits + 2) {
    const double degrees = std::floor(value / 100);
    const double minutes = value - 100 * degrees;
    if (minutes >= 60) return std::nullopt;
    return sign * (degrees + minutes / 60);
  }
  if (whole_digits == degree_digits + 4) {
    const double degrees = std::floor(value / 10000);
    const double minutes = std::floor((value - 10000 * degrees) / 100);
    const double seconds = value - 10000 * degrees - 100 * minutes;
    if (minutes >= 60 || seconds >= 60) return std::nullopt;
    return sign * (degrees + minutes / 60 + seconds / 3600);
  }
  return std::nullopt;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

// The ISO 6709 text of moov/meta: the ilst entry whose 1-based index is that
// of the location key in keys. Empty when there is none.
std::string LocationFromKeys(const ByteSource& file, const Box& meta) {
  const BoxList children = ListBoxes(file, isobmff::MetaChildrenStart(file, meta), meta.end,
                                     locators::kMaxEntriesPerLevel);
  const Box* keys = FindBox(children, kKeys);
  const Box* ilst = FindBox(children, kIlst);
  if (keys == nullptr || ilst == nullptr) return {};
  const std::string table = file.Read(keys->payload, std::min(keys->end - keys->payload, kMaxKeysBytes));
  // Version and flags, an entry count, then entries: size, namespace, name.
  std::uint32_t index = 0;
  std::size_t at = 8;
  for (std::uint32_t n = 1; at + 8 <= table.size(); ++n) {
    const std::uint64_t size = BigEndian(std::string_view(table).substr(at), 4);
    if (size < 8 || size > table.size() - at) break;
    if (std::string_view(table).substr(at + 8, static_cast<std::size_t>(size - 8)) == kLocationKey) {
      index = n;
      break;
    }
    at += static_cast<std::size_t>(size);
  }
  if (index == 0) return {};
  const BoxList items = ListBoxes(file, ilst->payload, ilst->end, locators::kMaxEntriesPerLevel);
  for (const Box& item : items.boxes) {
    if (item.type != index) continue;
    const BoxList values = ListBoxes(file, item.payload, item.end, locators::kMaxEntriesPerLevel);
    const Box* data = FindBox(values, kData);
    if (data == nullptr) return {};
    // A type indicator and a locale, then the text.
    const std::string value = file.Read(data->payload, std::min(data->end - data->payload, kMaxTextBytes));
    return value.size() > 8 ? Trimmed(value.substr(8)) : std::string();
  }
  return {};
}

// The ISO 6709 text of moov/udta/©xyz: a 16-bit length, a 16-bit language
// code, then the text. Empty when there is none.
std::string LocationFromUserData(const ByteSource& file, const Box& udta) {
  const BoxList children = ListBoxes(file, udta.payload, udta.end, locators::kMaxEntriesPerLevel);
  const Box* xyz = FindBox(children, kXyz);
  if (xyz == nullptr) return {};
  const std::string value = file.Read(xyz->payload, std::min(xyz->end - xyz->payload, kMaxTextBytes + 4));
  if (value.size() < 4) return {};
  const auto length = static_cast<std::size_t>(BigEndian(value, 2));
  return Trimmed(value.substr(4, length));
}

// The ISO 6709 text of the 3GPP location box moov/udta/loci (3GPP TS
// 26.244): version and flags, 16 bits of language, a name ending in a NUL
// (UTF-8, or UTF-16 after a byte-order mark, ending in two NULs), one byte of
// role, then longitude, latitude and altitude as signed 16.16 fixed-point
// numbers. Written "+DD.DDDDD+DDD.DDDDD+A.AAA/", degrees to five decimals.
// Empty when there is no such box or it ends before the altitude.
std::string LocationFromLoci(const ByteSource& file, const Box& udta) {
  const BoxList children = ListBoxes(file, udta.payload, udta.end, locators::kMaxEntriesPerLevel);
  const Box* loci = FindBox(children, kLoci);
  if (loci == nullptr) return {};
  const std::string value = file.Read(loci->payload, std::min(loci->end - loci->payload, kMaxLociBytes));
  const std::string_view bytes(value);
  constexpr std::size_t kNameAt = 6;
  if (bytes.size() < kNameAt) return {};
  std::size_t name_end = std::string_view::npos;
  const std::string_view name = bytes.substr(kNameAt);
  const bool utf16 = name.substr(0, 2) == "\xFE\xFF" || name.substr(0, 2) == "\xFF\xFE";
  if (utf16) {
    for (std::size_t at = 2; at + 1 < name.size(); at += 2) {
      if (name[at] == '\0' && name[at + 1] == '\0') {
        name_end = at + 2;
        break;
      }
    }
  } else {
    const std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name_end = nul + 1;
  }
  constexpr std::size_t kRoleAndNumbers = 1 + 3 * 4;
  if (name_end == std::string_view::npos || name.size() - name_end < kRoleAndNumbers) return {};
  const std::string_view numbers = name.substr(name_end + 1);
  const auto fixed = [&numbers](std::size_t at) {
    const auto raw = static_cast<std::int32_t>(static_cast<std::uint32_t>(BigEndian(numbers.substr(at), 4)));
    return static_cast<double>(raw) / kFixedPointOne;
  };
  const auto decimals = [](double degrees) { return std::round(degrees * kLociDecimals) / kLociDecimals; };
  char text[64];
  std::snprintf(text, sizeof text, "%+09.5f%+010.5f%+.3f/", decimals(fixed(4)), decimals(fixed(0)), fixed(8));
  return text;
}

// mvhd's creation time in seconds since 1970; nothing when it is 0 (not set).
// Some writers count from 1970 instead of 1904: a time that would fall
// before 1970 counted from 1904 is taken as counted from 1970.
std::optional<std::int64_t> CreationTime(const ByteSource& file, const Box& mvhd) {
  const std::string fields = file.Read(mvhd.payload, 12);
  if (fields.empty()) return std::nullopt;
  // Version 1 stores the times in 64 bits, version 0 in 32.
  const std::size_t width = fields[0] == 1 ? 8 : 4;
  if (fields.size() < 4 + width) return std::nullopt;
  const std::uint64_t seconds = BigEndian(std::string_view(fields).substr(4), width);
  if (seconds == 0 || seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  if (seconds < kSecondsFrom1904To1970) return static_cast<std::int64_t>(seconds);
  return static_cast<std::int64_t>(seconds) - static_cast<std::int64_t>(kSecondsFrom1904To1970);
}

// mvhd's duration in seconds: its duration field over its timescale;
// nothing when either is 0 or the box is cut short.
std::optional<double> Duration(const ByteSource& file, const Box& mvhd) {
  const std::string fields = file.Read(mvhd.payload, 32);
  if (fields.empty()) return std::nullopt;
  // After version and flags: creation and modification times, timescale, duration.
  const std::size_t width = fields[0] == 1 ? 8 : 4;
  const std::size_t timescale_at = 4 + 2 * width;
  if (fields.size() < timescale_at + 4 + width) return std::nullopt;
  const std::uint64_t timescale = BigEndian(std::string_view(fields).substr(timescale_at), 4);
  const std::uint64_t duration = BigEndian(std::string_view(fields).substr(timescale_at + 4), width);
  // An unknown duration is written as all ones.
  const std::uint64_t unknown = width == 8 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  if (timescale == 0 || duration == 0 || duration == unknown) return std::nullopt;
  return static_cast<double>(duration) / static_cast<double>(timescale);
}

}  // namespace

std::optional<GeoPosition> ParseIso6709(std::string_view text) {
  std::size_t at = 0;
  const std::optional<double> latitude = Coordinate(text, at, 2);
  const std::optional<double> longitude = Coordinate(text, at, 3);
  if (!latitude || !longitude || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) return std::nullopt;
  GeoPosition position{*latitude, *longitude, std::nullopt};
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    // Altitude in metres: any number of digits.
    position.altitude = Coordinate(text, at, text.size());
  }
  return position;
}

VideoFacts ReadVideoFacts(const ByteSource& file) {
  VideoFacts facts;
  const BoxList top = ListBoxes(file, 0, file.Size(), locators::kMaxEntriesPerLevel);
  const Box* moov = FindBox(top, kMoov);
  if (moov == nullptr) {
    facts.status = top.truncated ? LocateStatus::kTruncated
                                 : (top.problem.empty() ? LocateStatus::kAbsent : LocateStatus::kMalformed);
    facts.reason = top.problem.empty() ? "no moov box" : "no moov box (" + top.problem + ")";
    return facts;
  }
  facts.status = moov->cut ? LocateStatus::kTruncated : LocateStatus::kFound;
  const BoxList children = ListBoxes(file, moov->payload, moov->end, locators::kMaxEntriesPerLevel);
  if (const Box* mvhd = FindBox(children, kMvhd)) {
    facts.created = CreationTime(file, *mvhd);
    facts.duration = Duration(file, *mvhd);
  }
  // Apple's metadata first.
  if (const Box* meta = FindBox(children, kMeta)) facts.iso6709 = LocationFromKeys(file, *meta);
  // Then the user data: ©xyz as most Android phones write it, else 3GPP's loci.
  if (facts.iso6709.empty()) {
    if (const Box* udta = FindBox(children, kUdta)) {
      facts.iso6709 = LocationFromUserData(file, *udta);
      if (facts.iso6709.empty()) facts.iso6709 = LocationFromLoci(file, *udta);
    }
  }
  if (facts.iso6709.empty()) {
    facts.reason = children.problem.empty() ? "no location in moov" : "no location in moov (" + children.problem + ")";
    return facts;
  }
  facts.position = ParseIso6709(facts.iso6709);
  if (!facts.position) {
    if (facts.status == LocateStatus::kFound) facts.status = LocateStatus::kMalformed;
    facts.reason = "the location text is not ISO 6709";
  }
  return facts;
}

VideoFacts ReadVideoFacts(const ReadOnlyFile& file) { return ReadVideoFacts(FileBytes(file)); }

}  // namespace tavimo::exif
