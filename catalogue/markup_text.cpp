#include "catalogue/markup_text.h"

namespace tavimo::catalogue {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr unsigned char kLastContinuation = 0xBF;
constexpr unsigned char kFirstPrintable = 0x20;

// Bytes of the well-formed UTF-8 sequence at the start of `bytes` (Unicode's
// table 3-7: no overlong forms, no surrogates, nothing past U+10FFFF); 0 when
// none starts there.
std::size_t SequenceLength(std::string_view bytes) {
  // Callers pass a non-empty view, so at(0) is in range; later bytes are read only after the size
  // check below.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < kFirstNonAscii) return 1;
  std::size_t length = 0;
  unsigned char low = kFirstNonAscii;     // the second byte's range
  unsigned char high = kLastContinuation;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off at the end of the input is rejected before
  // any byte past it is read; e.g. a lone 0xE0 at the end gives 0.
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < kFirstNonAscii || at(i) > kLastContinuation) return 0;
  }
  return length;
}

void AppendUnicodeEscape(std::string& out, unsigned int high_byte, unsigned char low_byte) {
  out += "\\u";
  out += kHexDigits[(high_byte >> 4) & 0xF];
  out += kHexDigits[high_byte & 0xF];
  out += kHexDigits[low_byte >> 4];
  out += kHexDigits[low_byte & 0xF];
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  constexpr unsigned int kSurrogateEscapeHigh = 0xDC;
  out += '"';
  while (!bytes.empty()) {
    const std::size_t length = SequenceLength(bytes);
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (length == 0) {
      AppendUnicodeEscape(out, kSurrogateEscapeHigh, c);
      bytes.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < kFirstPrintable) {
          AppendUnicodeEscape(out, 0, c);
        } else {
          out.append(bytes.substr(0, length));
        }
    }
    bytes.remove_prefix(length);
  }
  out += '"';
}

void AppendXmlText(std::string& out, std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  while (!bytes.empty()) {
    const std::size_t length = SequenceLength(bytes);
    const auto c = static_cast<unsigned char>(bytes[0]);
    if (length == 0) {
      out += kReplacement;
      bytes.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: {
        const std::string_view sequence = bytes.substr(0, length);
        // U+FFFE and U+FFFF are no XML characters either.
        const bool non_character = sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
        // Control characters other than tab, line feed and carriage return, caught here as bytes
        // below 0x20, are not XML 1.0 characters.
        if (c < kFirstPrintable || non_character) {
          out += kReplacement;
        } else {
          out.append(sequence);
        }
      }
    }
    bytes.remove_prefix(length);
  }
}

}  // namespace tavimo::catalogue
