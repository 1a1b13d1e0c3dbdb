/*
 * Reads files back for the writer tests without going through the writer: EXIF tags through the
 * project's exif reader, XMP through the project's parser or libexiv2, and temporaries by listing
 * a folder. Most helpers flatten what they read into sorted text lines or plain values, so a test
 * can compare before and after with EXPECT_EQ regardless of the order within the file. Each helper
 * reads the file afresh, and none keeps state between calls.
 */
#include "edits/tests/writer_checks.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <iterator>

#include "exif/exif_reader.h"
#include "exif/file_access.h"
#include "exif/xmp_reader.h"

namespace tavimo::testing {
namespace {

// Stays NaN when the text does not start with a number, so a missing or garbled value fails any
// later comparison.
double Number(const std::string& text) {
  double value = std::nan("");
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Takes the degrees as decimal text and negates them when the reference value starts with the
// negative letter, e.g. 'S' turns 33.25 into -33.25.
double Signed(const exif::TagRecordList& list, std::string_view tag, std::string_view reference, char negative) {
  const double degrees = Number(exif::DegreesTextOf(list, tag));
  const std::string_view ref = exif::ValueAt(list, exif::IndexOf(list, reference));
  return !ref.empty() && ref[0] == negative ? -degrees : degrees;
}

// Follows the camera pointer tags into their sub-directories; kTryNext lets reading continue past
// a pointer that leads nowhere.
exif::TagRecordList ReadAll(const std::string& path) {
  exif::ExifReader reader;
  reader.SetPointerTags(exif::ExifReader::CameraPointerTags());
  const exif::ReadOnlyFile file(path);
  return reader.ReadTags(file, exif::MissingPointer::kTryNext);
}

// Two lowercase digits per byte, high nibble first, so byte 0x2F becomes "2f".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// A packet that fails to parse yields an empty set rather than partial data.
Exiv2::XmpData Decode(const std::string& xmp) {
  Exiv2::XmpData data;
  if (Exiv2::XmpParser::decode(data, xmp) != 0) data.clear();
  return data;
}

}  // namespace

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<edits::Position> ExifPositionOf(const std::string& path) {
  const exif::TagRecordList list = ReadAll(path);
  // Absent only when both coordinate tags are missing; one without the other still yields a
  // position.
  if (exif::IndexOf(list, "0002") < 0 && exif::IndexOf(list, "0004") < 0) return std::nullopt;
  return edits::Position{Signed(list, "0002", "0001", 'S'), Signed(list, "0004", "0003", 'W'), std::nullopt};
}

std::vector<std::string> OtherTagsOf(const std::string& path) {
  // Directory pointers, strip and thumbnail offsets: places in the file.
  static const std::vector<std::string> kOffsets = {"8769", "8825", "A005", "0111", "0201", "014A"};
  // Position tags are expected to change, and offsets move whenever the file is rebuilt. Both are
  // dropped so the remaining lines show only what must stay untouched.
  static const std::vector<std::string> kPosition = {"0000", "0001", "0002", "0003", "0004", "0005", "0006", "0012"};
  const exif::TagRecordList list = ReadAll(path);
  std::vector<std::string> lines;
  for (const exif::TagRecord& record : list.records) {
    if (std::find(kOffsets.begin(), kOffsets.end(), record.tag) != kOffsets.end()) continue;
    if (std::find(kPosition.begin(), kPosition.end(), record.tag) != kPosition.end()) continue;
    // Each line is the tag, type, count and value in hex. Sorting makes the list independent of
    // tag order.
    lines.push_back(record.tag + " " + std::to_string(record.type) + " " + std::to_string(record.num) + " " +
                    Hex(record.value));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::optional<edits::Position> Exiv2PositionOf(const std::string& path) {
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto degrees = [&](const char* key, const char* reference, char negative) {
      const auto value = exif.findKey(Exiv2::ExifKey(key));
      const auto ref = exif.findKey(Exiv2::ExifKey(reference));
      // A coordinate that is not made of three rationals reads as NaN.
      if (value == exif.end() || value->count() != 3) return std::nan("");
      // toFloat is single precision: the rationals are divided here.
      const auto part = [&](long i) {
        const Exiv2::Rational r = value->toRational(i);
        return static_cast<double>(r.first) / static_cast<double>(r.second);
      };
      const double magnitude = part(0) + part(1) / 60 + part(2) / 3600;
      return ref != exif.end() && ref->toString() == std::string(1, negative) ? -magnitude : magnitude;
    };
    // Absence is judged by the latitude tag alone.
    if (exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) == exif.end()) return std::nullopt;
    return edits::Position{degrees("Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S'),
                           degrees("Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W'), std::nullopt};
  } catch (const Exiv2::AnyError&) {
    // Any libexiv2 failure to open or read counts as no position.
    return std::nullopt;
  }
}

std::optional<edits::Position> XmpPositionOf(const std::string& xmp) {
  const exif::XmpFacts facts = exif::ParseXmp(xmp);
  if (!facts.position) return std::nullopt;
  return edits::Position{facts.position->latitude, facts.position->longitude, facts.position->altitude};
}

// Requires the closing xmpmeta tag as well as a clean parse, so a truncated packet that still
// parses is caught.
bool IsWholeXmp(const std::string& xmp) {
  Exiv2::XmpData data;
  return xmp.find("</x:xmpmeta>") != std::string::npos && Exiv2::XmpParser::decode(data, xmp) == 0;
}

std::vector<std::string> OtherXmpOf(const std::string& xmp) {
  std::vector<std::string> lines;
  for (const auto& datum : Decode(xmp)) {
    // GPS properties are dropped so the lines compare everything except the position.
    if (datum.key().starts_with("Xmp.exif.GPS")) continue;
    lines.push_back(datum.key() + "=" + datum.toString());
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> RationalsOf(const std::string& path, const std::string& tag) {
  const exif::TagRecordList list = ReadAll(path);
  const std::string_view value = exif::ValueAt(list, exif::IndexOf(list, tag));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parts;
  // Each rational is 8 bytes, numerator then denominator, in the file's byte order; 24 bytes give
  // 3 pairs, and a trailing partial pair is ignored.
  for (std::size_t at = 0; at + 8 <= value.size(); at += 8) {
    parts.emplace_back(static_cast<std::uint32_t>(exif::ExifReader::ToInteger(value.substr(at, 4), list.byteorder)),
                       static_cast<std::uint32_t>(exif::ExifReader::ToInteger(value.substr(at + 4, 4), list.byteorder)));
  }
  return parts;
}

bool HasTag(const std::string& path, const std::string& tag) { return exif::IndexOf(ReadAll(path), tag) >= 0; }

std::string EmbeddedXmpOf(const std::string& path) {
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    image->writeXmpFromPacket(true);  // the packet as stored, not libexiv2's encoding of it
    return image->xmpPacket();
  } catch (const Exiv2::AnyError&) {
    // An unreadable file gives an empty packet, which holds no position.
    return {};
  }
}

std::vector<std::string> TemporariesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Matches the writer's temporaries by the .tavimo- marker and the .tmp suffix. Names come
      // back in directory order, so callers sort them before comparing; a folder that cannot be
      // opened yields none.
      if (name.find(".tavimo-") != std::string::npos && name.ends_with(".tmp")) names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

}  // namespace tavimo::testing
