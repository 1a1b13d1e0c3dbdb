/*
 * Parses the text fields of track files: a number through std::from_chars, and an ISO 8601 date
 * and time read by hand. The Digits and Expect helpers share a cursor `at` that moves only past
 * what matched. ParseTrackTime reads date, separator, clock, optional fraction and optional zone
 * in that fixed order, then hands the civil fields to exif::CivilSeconds and takes off the offset.
 */
#include "tracks/track_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "exif/civil_time.h"

namespace tavimo::tracks {
namespace {

constexpr int kMaxOffsetMinutes = 14 * 60;
constexpr int kMinutesInHour = 60;
constexpr std::int64_t kSecondsInMinute = 60;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `at` into `value`, moving `at` past them.
bool Digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  // The bound is checked before any character is read, so a text that ends early fails instead of
  // reading past its end.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> ParseTrackNumber(std::string_view text) {
  text = TrimBlanks(text);
  // std::from_chars takes no leading '+', so one is stripped here and a second one ("++3") is
  // refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be used ("1.5x" fails), and a parsed "inf" or "nan" is refused by
  // the finiteness test.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> ParseTrackTime(std::string_view text) {
  text = TrimBlanks(text);
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) ||
      !Expect(text, at, '-') || !Digits(text, at, 2, day)) {
    return std::nullopt;
  }
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
  ++at;
  if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute) ||
      !Expect(text, at, ':') || !Digits(text, at, 2, second)) {
    return std::nullopt;
  }
  double fraction = 0;
  // Each digit adds a tenth of the last one's weight: ".25" gives 0.2 + 0.05 = 0.25. A '.' or ','
  // with no digit after it fails.
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    double scale = 0.1;
    const std::size_t first = at;
    while (at < text.size() && IsDigit(text[at])) {
      fraction += scale * (text[at] - '0');
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (at < text.size()) {
    const char zone = text[at++];
    if (zone == 'Z' || zone == 'z') {
      if (at != text.size()) return std::nullopt;
    } else if (zone == '+' || zone == '-') {
      int hours = 0, minutes = 0;
      if (!Digits(text, at, 2, hours)) return std::nullopt;
      // "+05" ends after the hours; "+0530" and "+05:30" go on to read two minute digits, and
      // nothing may follow them.
      if (at < text.size()) {
        if (text[at] == ':') ++at;
        if (!Digits(text, at, 2, minutes) || at != text.size()) return std::nullopt;
      }
      if (minutes >= kMinutesInHour) return std::nullopt;
      offset_minutes = hours * kMinutesInHour + minutes;
      // Hours and minutes are combined before the bound: "+14:00" is 840 minutes and passes,
      // "+14:01" is 841 and fails.
      if (offset_minutes > kMaxOffsetMinutes) return std::nullopt;
      if (zone == '-') offset_minutes = -offset_minutes;
    } else {
      return std::nullopt;
    }
  }
  const auto civil = exif::CivilSeconds(year, month, day, hour, minute, second);
  if (!civil) return std::nullopt;
  // Local time minus its offset gives UTC: 12:00 at +02:00 is 120 minutes, 7200 s, earlier. The
  // fraction is added after the whole seconds.
  return static_cast<double>(*civil - offset_minutes * kSecondsInMinute) + fraction;
}

}  // namespace tavimo::tracks
