/*
 * Finds the XMP packet in a photo file and reads a GPS position and a capture time from it.
 * ReadXmpPacket picks a locator by container format. ParseXmp runs expat in namespace mode, and
 * its callbacks share one ReadState: OnStart pushes a frame for each element and marks
 * rdf:Description elements and their direct property children, OnText gathers the innermost
 * property's text, and OnEnd keeps that text. Only the first value of each of seven properties is
 * stored. After a clean parse, the stored strings go through ParseXmpCoordinate, Altitude and
 * ParseXmpDate.
 */
#include "exif/xmp_reader.h"

#include <expat.h>

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "exif/civil_time.h"
#include "exif/containers.h"
#include "exif/locators.h"

namespace tavimo::exif {
namespace {

// Expat gives a name in a namespace as "URI" kNameSeparator "local name".
constexpr char kNameSeparator = '\x01';
// Compared byte for byte with the URI part of expat's expanded names, so the trailing '#' or '/'
// must match exactly.
constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kExifNs = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kXmpNs = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kPhotoshopNs = "http://ns.adobe.com/photoshop/1.0/";

constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;
// 840 minutes: an offset beyond fourteen hours is rejected by Offset.
constexpr int kMaxOffsetMinutes = 14 * 60;

// The properties read, in the order of this list.
enum Property : std::size_t {
  // Each value indexes both kPropertyNames and ReadState::values. kPropertyCount also means "no
  // property we read".
  kLatitude,
  kLongitude,
  kAltitude,
  kAltitudeRef,
  kDateTimeOriginal,
  kCreateDate,
  kDateCreated,
  kPropertyCount,
};

struct PropertyName {
  std::string_view ns;
  std::string_view local;
};

// Must list entries in the same order as Property, because PropertyOf returns the index it finds
// here.
constexpr std::array<PropertyName, kPropertyCount> kPropertyNames = {{
    {kExifNs, "GPSLatitude"},
    {kExifNs, "GPSLongitude"},
    {kExifNs, "GPSAltitude"},
    {kExifNs, "GPSAltitudeRef"},
    {kExifNs, "DateTimeOriginal"},
    {kXmpNs, "CreateDate"},
    {kPhotoshopNs, "DateCreated"},
}};

// The property an expanded name ("URI\x01local") stands for; kPropertyCount for any other.
std::size_t PropertyOf(std::string_view name) {
  // A name without the separator has no namespace, so it never matches a property.
  const std::size_t cut = name.find(kNameSeparator);
  if (cut == std::string_view::npos) return kPropertyCount;
  const std::string_view ns = name.substr(0, cut), local = name.substr(cut + 1);
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    if (kPropertyNames[i].ns == ns && kPropertyNames[i].local == local) return i;
  }
  return kPropertyCount;
}

bool IsRdfDescription(std::string_view name) {
  // 11 is the length of "Description". The size test rejects most names before any string is
  // compared.
  return name.size() == kRdfNs.size() + 1 + 11 && name.starts_with(kRdfNs) && name[kRdfNs.size()] == kNameSeparator &&
         name.substr(kRdfNs.size() + 1) == "Description";
}

// What an open element is to the reader.
enum class Frame : std::uint8_t { kOther, kDescription, kProperty };

struct OpenElement {
  Frame frame = Frame::kOther;
  std::size_t property = kPropertyCount;
  // Set when a child element opens inside a property element. Such a value, for example an
  // rdf:Seq, is structured, and its text is never kept.
  bool has_children = false;
};

// The state the expat callbacks share.
struct ReadState {
  // Kept so that OnDoctype can stop the parse it is called from.
  XML_Parser parser = nullptr;
  std::vector<OpenElement> open;
  std::string text;  // character data of the innermost property element
  std::array<std::optional<std::string>, kPropertyCount> values;
  bool refused = false;  // a document type declaration was met
};

void Keep(ReadState& state, std::size_t property, std::string_view value) {
  // First value wins: later descriptions or repeated properties never overwrite it, and an
  // out-of-range index is ignored.
  if (property < kPropertyCount && !state.values[property]) state.values[property] = std::string(value);
}

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& state = *static_cast<ReadState*>(data);
  OpenElement element;
  const std::string_view element_name(name);
  const OpenElement* parent = state.open.empty() ? nullptr : &state.open.back();
  // Uses the parent pointer before push_back, which may reallocate the vector and leave that
  // pointer dangling.
  if (parent != nullptr && parent->frame == Frame::kProperty) state.open.back().has_children = true;
  if (IsRdfDescription(element_name)) {
    element.frame = Frame::kDescription;
    // Expat passes attributes as a null-terminated list of name/value pairs. This is how the
    // shorthand form exif:GPSLatitude="..." on a description is read.
    for (const XML_Char** at = attributes; at[0] != nullptr && at[1] != nullptr; at += 2) {
      Keep(state, PropertyOf(at[0]), at[1]);
    }
  } else if (parent != nullptr && parent->frame == Frame::kDescription) {
    const std::size_t property = PropertyOf(element_name);
    if (property < kPropertyCount) {
      element.frame = Frame::kProperty;
      element.property = property;
      // The text buffer is shared, so it is reset when each property element opens.
      state.text.clear();
    }
  }
  state.open.push_back(element);
}

void OnEnd(void* data, const XML_Char*) {
  auto& state = *static_cast<ReadState*>(data);
  if (state.open.empty()) return;
  const OpenElement element = state.open.back();
  state.open.pop_back();
  // A property with no character data stores an empty string, which later fails to parse.
  if (element.frame == Frame::kProperty && !element.has_children) Keep(state, element.property, state.text);
}

void OnText(void* data, const XML_Char* text, int length) {
  auto& state = *static_cast<ReadState*>(data);
  // Expat may deliver one text node in several pieces, so the pieces are appended. Text in child
  // elements is skipped because their frame is not kProperty.
  if (state.open.empty() || state.open.back().frame != Frame::kProperty || length <= 0) return;
  state.text.append(text, static_cast<std::size_t>(length));
}

// A DOCTYPE stops the parse where it starts: its entities are never declared,
// so none is expanded and no external one is looked for.
void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& state = *static_cast<ReadState*>(data);
  state.refused = true;
  // Stopping without resume makes XML_Parse report an error. The refused flag is still checked
  // separately in ParseXmp.
  XML_StopParser(state.parser, XML_FALSE);
}

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// NUL counts as a blank because writers pad packets with it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned decimal "ddd", "ddd.ddd", "ddd." or ".ddd"; nullopt for any other text.
std::optional<double> Unsigned(std::string_view text) {
  // The characters are checked first so that from_chars never accepts a sign, an exponent, "inf"
  // or "nan".
  bool digit = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflowing digit string gives result_out_of_range; the finiteness test is a further guard.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// An optionally signed decimal.
std::optional<double> Signed(std::string_view text) {
  // Only one sign is removed: "--5" leaves "-5", which Unsigned rejects, and "-" alone fails for
  // lack of a digit.
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const auto value = Unsigned(text);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

// An optionally signed integer of at most 18 digits.
std::optional<std::int64_t> Integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // At most 18 digits keeps the value below 10^18, so the accumulation cannot overflow int64.
  constexpr std::size_t kMaxDigits = 18;
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Metres of "n/d" (d not 0) or a plain decimal.
std::optional<double> Altitude(std::string_view text) {
  text = Trimmed(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Signed(text);
  const auto numerator = Integer(text.substr(0, slash));
  const auto denominator = Integer(text.substr(slash + 1));
  // Example: "1234/10" gives 123.4. A zero denominator or a non-integer part yields nullopt.
  if (!numerator || !denominator || *denominator == 0) return std::nullopt;
  return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

// The digits at [at, at + count) of `text`; nullopt unless all are digits.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Guards the reads past the end of text, for example in ParseXmpDate's seconds check.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "Z", "+hh:mm" or "-hh:mm" in minutes, at most 14 hours.
std::optional<int> Offset(std::string_view text) {
  if (text == "Z" || text == "z") return 0;
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return std::nullopt;
  const auto hours = Digits(text, 1, 2), minutes = Digits(text, 4, 2);
  if (!hours || !minutes || *minutes > 59) return std::nullopt;
  const int total = *hours * 60 + *minutes;
  if (total > kMaxOffsetMinutes) return std::nullopt;
  // Example: "+05:30" gives 330 and "-14:00" gives -840, while "+14:01" was already rejected.
  return text[0] == '-' ? -total : total;
}

}  // namespace

std::optional<double> ParseXmpCoordinate(std::string_view text, char positive, char negative, double limit) {
  text = Trimmed(text);
  if (text.empty()) return std::nullopt;
  int sign = 0;  // from the letter; 0 without one
  const char last = text.back();
  // The letter is matched case-insensitively, so "n" is accepted as 'N'. Any other letter rejects
  // the text.
  if ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z')) {
    const char upper = last >= 'a' ? static_cast<char>(last - 'a' + 'A') : last;
    if (upper != positive && upper != negative) return std::nullopt;
    sign = upper == positive ? 1 : -1;
    text = Trimmed(text.substr(0, text.size() - 1));
  }
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  while (true) {
    // A fourth comma-separated part makes the text invalid.
    if (count == parts.size()) return std::nullopt;
    const std::size_t comma = text.find(',');
    // With no comma left, substr(0, npos) takes the rest of the text as the last part.
    parts[count++] = Trimmed(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  double degrees = 0;
  if (count == 1) {
    // Plain decimal degrees: signed without a letter, unsigned with one.
    const auto value = sign == 0 ? Signed(parts[0]) : Unsigned(parts[0]);
    if (!value) return std::nullopt;
    degrees = sign == 0 ? *value : sign * *value;
  } else {
    if (sign == 0) return std::nullopt;  // the minutes forms always end in a letter
    // Whole degrees, unsigned: the letter alone gives the sign.
    const bool digits_only = !parts[0].empty() && parts[0].front() >= '0' && parts[0].front() <= '9';
    const auto whole = digits_only ? Integer(parts[0]) : std::nullopt;
    const auto minutes = Unsigned(parts[1]);
    if (!whole || !minutes || *minutes >= 60) return std::nullopt;
    double seconds = 0;
    if (count == 3) {
      const auto value = Unsigned(parts[2]);
      // With seconds present, the minutes must be whole: "12,30.5,10N" is rejected.
      if (!value || *value >= 60 || *minutes != std::floor(*minutes)) return std::nullopt;
      seconds = *value;
    }
    // Example: "116,23,50E" gives 116 + 23/60 + 50/3600 ≈ 116.3972, and "39,54.45N" gives 39.9075.
    degrees = sign * (static_cast<double>(*whole) + *minutes / 60 + seconds / 3600);
  }
  // The negated comparison also rejects a NaN.
  if (!(std::fabs(degrees) <= limit)) return std::nullopt;
  return degrees;
}

std::optional<XmpDate> ParseXmpDate(std::string_view text) {
  text = Trimmed(text);
  constexpr std::size_t kMinuteEnd = 16;  // "YYYY-MM-DDThh:mm"
  if (text.size() < kMinuteEnd) return std::nullopt;
  const bool dashes = text[4] == '-' && text[7] == '-', colons = text[4] == ':' && text[7] == ':';
  // The date separators sit at positions 4 and 7, and both must be dashes or both colons. Position
  // 10 holds 'T' or a blank, and position 13 the colon of hh:mm.
  if ((!dashes && !colons) || (text[10] != 'T' && text[10] != ' ') || text[13] != ':') return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  std::size_t at = kMinuteEnd;
  int second = 0;
  if (at < text.size() && text[at] == ':') {
    const auto value = Digits(text, at + 1, 2);
    if (!value) return std::nullopt;
    second = *value;
    at += 3;
    // Fraction digits are skipped and add nothing to the seconds, but at least one digit must
    // follow the point.
    if (at < text.size() && text[at] == '.') {
      ++at;
      const std::size_t digits_from = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == digits_from) return std::nullopt;
    }
  }
  XmpDate date;
  // Anything left after the time must be a whole offset, so trailing text fails the date.
  if (at < text.size()) {
    date.offset_minutes = Offset(text.substr(at));
    if (!date.offset_minutes) return std::nullopt;
  }
  // When CivilSeconds yields nothing, for example for a day the month lacks, the whole date is
  // rejected.
  const auto wall = CivilSeconds(*year, *month, *day, *hour, *minute, second);
  if (!wall) return std::nullopt;
  date.wall_seconds = *wall;
  return date;
}

XmpFacts ParseXmp(std::string_view packet) {
  XmpFacts facts;
  // The limit applies before trimming, so padding counts toward it.
  if (packet.size() > kMaxXmpBytes) return facts;
  // Writers pad packets with blanks and sometimes NULs; XML allows neither
  // before a declaration nor NULs anywhere.
  const bool wide = packet.starts_with("\xFF\xFE") || packet.starts_with("\xFE\xFF");  // UTF-16
  // Trimming works on single bytes and could strip half of a UTF-16 character, so text that starts
  // with a byte order mark is left as it is.
  if (!wide) packet = Trimmed(packet);
  if (packet.empty()) return facts;

  ReadState state;
  // With a separator set, names reach the callbacks as "URI\x01local", which is the form
  // PropertyOf splits.
  const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNameSeparator));
  if (!parser) return facts;
  state.parser = parser.get();
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // The whole packet goes in one final call. The int cast is within range because the size is at
  // most kMaxXmpBytes.
  const XML_Status status = XML_Parse(parser.get(), packet.data(), static_cast<int>(packet.size()), XML_TRUE);
  // On any error the values already collected are dropped, so a broken packet yields only
  // parsed=false.
  if (status != XML_STATUS_OK || state.refused) return facts;
  facts.parsed = true;

  const auto& values = state.values;
  if (values[kLatitude] && values[kLongitude]) {
    const auto latitude = ParseXmpCoordinate(*values[kLatitude], 'N', 'S', kMaxLatitude);
    const auto longitude = ParseXmpCoordinate(*values[kLongitude], 'E', 'W', kMaxLongitude);
    if (latitude && longitude) {
      XmpPosition position{*latitude, *longitude, std::nullopt};
      if (values[kAltitude]) {
        if (const auto metres = Altitude(*values[kAltitude])) {
          // An AltitudeRef of "1" means below sea level. fabs makes the altitude negative whatever
          // sign it was written with.
          const bool below = values[kAltitudeRef] && Trimmed(*values[kAltitudeRef]) == "1";
          position.altitude = below ? -std::fabs(*metres) : *metres;
        }
      }
      facts.position = position;
    }
  }
  // Fixed priority: a missing or unreadable date falls through to the next property.
  for (const std::size_t property : {kDateTimeOriginal, kCreateDate, kDateCreated}) {
    if (!values[property]) continue;
    const auto date = ParseXmpDate(*values[property]);
    if (!date) continue;
    facts.taken =
        date->offset_minutes ? date->wall_seconds - std::int64_t{*date->offset_minutes} * 60 : date->wall_seconds;
    facts.taken_offset_minutes = date->offset_minutes;
    break;
  }
  return facts;
}

std::optional<std::string> ReadXmpPacket(const ByteSource& photo) {
  constexpr auto kCap = static_cast<std::int64_t>(kMaxXmpBytes);
  // Only the first kProbeBytes are read to choose the container format.
  const std::string head = photo.Read(0, kProbeBytes);
  switch (FormatOf(head).container) {
    case Container::kJpeg:
      return locators::XmpOfJpeg(photo, kCap);
    case Container::kTiff:
      return locators::XmpOfTiff(photo, kCap);
    case Container::kRaf: {
      const std::optional<locators::RafJpeg> embedded = locators::RafEmbeddedJpeg(photo);
      // The embedded JPEG is searched as a byte range of its own, once its offset is known to lie
      // inside the file.
      if (!embedded || embedded->offset >= photo.Size()) return std::nullopt;
      const SliceBytes jpeg(photo, embedded->offset, embedded->length);
      return locators::XmpOfJpeg(jpeg, kCap);
    }
    case Container::kPng:
      return locators::XmpOfPng(photo, kCap);
    case Container::kWebp:
      return locators::XmpOfWebp(photo, kCap);
    case Container::kHeif:
      // If the HEIF locator finds no packet, the generic box search is tried.
      if (auto packet = locators::XmpOfHeif(photo, kCap)) return packet;
      return locators::XmpOfBoxes(photo, kCap);
    case Container::kCr3:
    case Container::kVideo:
      return locators::XmpOfBoxes(photo, kCap);
    case Container::kUnknown:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> ReadXmpPacket(const ReadOnlyFile& photo) {
  // A file that did not open cleanly yields nullopt before any byte is read.
  if (photo.Status() != FileStatus::kOk) return std::nullopt;
  const FileBytes bytes(photo);
  return ReadXmpPacket(bytes);
}

}  // namespace tavimo::exif
