/*
 * Builds test inputs byte by byte. TiffWriter appends a TIFF header and directories to one string,
 * counting every offset from the header's first byte, and Put32 patches a pointer field once the
 * position of what it points at is known. PhotoBlock uses this to lay out IFD0, an optional IFD1
 * with a thumbnail, an optional GPS directory and the Exif directory: it writes zero placeholders
 * first and fills them in afterwards. The JPEG functions wrap payloads in marker segments through
 * Segment, and TempDir gives each test a folder to write the results into.
 */
#include "tests/support/jpeg_builder.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tavimo::testing {

// The header is 8 bytes: the byte-order mark, 42 in that order, then the IFD0 offset, so the
// default of 8 puts IFD0 right after the header.
TiffWriter::TiffWriter(Order order, std::uint32_t ifd0_offset) : order_(order) {
  bytes_ = order == Order::kLittle ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  bytes_ += U32(ifd0_offset);
}

// Builds the big-endian form and swaps it for little-endian: 0x0112 gives 01 12, or 12 01 for
// kLittle.
std::string TiffWriter::U16(std::uint16_t value) const {
  std::string out(2, '\0');
  out[0] = static_cast<char>(value >> 8);
  out[1] = static_cast<char>(value & 0xFF);
  if (order_ == Order::kLittle) std::swap(out[0], out[1]);
  return out;
}

// Same approach for 32 bits: 8 gives 00 00 00 08, reversed to 08 00 00 00 for kLittle.
std::string TiffWriter::U32(std::uint32_t value) const {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  if (order_ == Order::kLittle) return std::string(out.rbegin(), out.rend());
  return out;
}

std::string TiffWriter::Rationals(
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> parts) const {
  std::string out;
  for (const auto& [numerator, denominator] : parts) out += U32(numerator) + U32(denominator);
  return out;
}

Entry TiffWriter::Long(std::uint16_t tag, std::uint32_t value) const {
  return {tag, 4, 1, U32(value), std::nullopt};
}

// Type 3 (SHORT). The two zero bytes pad the 4-byte value field, so the short sits at the field's
// start in either byte order.
Entry TiffWriter::Short(std::uint16_t tag, std::uint16_t value) const {
  return {tag, 3, 1, U16(value) + std::string(2, '\0'), std::nullopt};
}

// Type 5 (RATIONAL). Each part is 8 bytes, so the value never fits inline and always goes to the
// value area.
Entry TiffWriter::Rational3(std::uint16_t tag,
                            std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> parts) const {
  return {tag, 5, 3, Rationals(parts), std::nullopt};
}

// Type 2 (ASCII). The count includes the added NUL: "N" becomes 2 bytes and stays inline, while
// "2026:05:01 10:00:00" becomes 20 bytes and goes to the value area.
Entry TiffWriter::Ascii(std::uint16_t tag, std::string_view text) {
  std::string value(text);
  value += '\0';
  return {tag, 2, static_cast<std::uint32_t>(value.size()), value, std::nullopt};
}

// The value area starts right after the 4-byte next field, and out-of-line values are laid there
// in entry order. For example, a directory at 8 with 3 entries has its next field at 8+2+36=46, so
// its first long value gets offset 50 and the next one gets 50 plus that value's length.
std::uint32_t TiffWriter::AddDirectory(const std::vector<Entry>& entries, std::uint32_t next) {
  const std::uint32_t at = Size();
  std::uint32_t area = NextField(at, entries.size()) + 4;
  std::string values;
  bytes_ += U16(static_cast<std::uint16_t>(entries.size()));
  for (const Entry& entry : entries) {
    bytes_ += U16(entry.tag) + U16(entry.type) + U32(entry.num);
    if (entry.field) {
      bytes_ += U32(*entry.field);
    } else if (entry.value.size() <= 4) {
      std::string inline_value = entry.value;
      inline_value.resize(4, '\0');
      bytes_ += inline_value;
    } else {
      bytes_ += U32(area + static_cast<std::uint32_t>(values.size()));
      values += entry.value;
    }
  }
  bytes_ += U32(next);
  bytes_ += values;
  return at;
}

// Each entry is 12 bytes after the 2-byte count.
std::uint32_t TiffWriter::NextField(std::uint32_t directory, std::size_t entry_count) {
  return directory + 2 + 12 * static_cast<std::uint32_t>(entry_count);
}

// The value field follows an entry's tag, type and count (8 bytes). For entry 1 of a directory at
// 8, that gives 8+2+12+8=30.
std::uint32_t TiffWriter::ValueField(std::uint32_t directory, std::size_t entry) {
  return directory + 2 + 12 * static_cast<std::uint32_t>(entry) + 8;
}

void TiffWriter::Put32(std::uint32_t at, std::uint32_t value) {
  // Only bytes already written can be patched, so the directory holding `at` must be added first.
  if (at + 4 > bytes_.size()) throw std::out_of_range("Put32 past the end of the block");
  bytes_.replace(at, 4, U32(value));
}

void TiffWriter::Append(std::string_view raw) { bytes_ += raw; }

std::uint32_t TiffWriter::Size() const { return static_cast<std::uint32_t>(bytes_.size()); }

const std::string& TiffWriter::Bytes() const { return bytes_; }

namespace {

const std::string kSoi("\xFF\xD8", 2);
const std::string kEoi("\xFF\xD9", 2);

// The big-endian length counts its own two bytes but not the marker: a 6-byte payload gets length
// 8. Anything above 0xFFFF cannot be expressed, so it throws.
std::string Segment(char marker, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size() + 2);
  if (length > 0xFFFF) throw std::length_error("segment longer than 65535 bytes");
  std::string out = "\xFF";
  out += marker;
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length & 0xFF);
  out += payload;
  return out;
}

}  // namespace

std::string JpegWithExif(std::string_view tiff, std::string_view rest) {
  std::string payload("Exif\0\0", 6);
  payload += tiff;
  std::string out = kSoi + Segment('\xE1', payload);
  // With an empty `rest`, the stream ends with EOI right after the APP1 segment.
  out += rest.empty() ? std::string_view(kEoi) : rest;
  return out;
}

std::string JpegWithoutExif() {
  return kSoi + Segment('\xE0', std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)) + kEoi;
}

std::string XmpSegment(std::string_view packet) {
  return Segment('\xE1', std::string("http://ns.adobe.com/xap/1.0/\0", 29) + std::string(packet));
}

std::string JpegClaiming(int width, int height, bool progressive) {
  const auto be16 = [](int value) {
    return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
  };
  // One quantisation table of ones; one grey component, unsampled.
  const std::string quantisation = std::string(1, '\0') + std::string(64, '\x01');
  // Sample precision 8, then height before width, which is the order the frame header uses.
  const std::string frame = std::string(1, '\x08') + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4);
  // A DC table with a single code, "0", for a difference of 0; baseline
  // scans also need an AC table: its single code "0" ends the block.
  std::string tables = std::string("\x00", 1) + std::string("\x01") + std::string(15, '\0') + std::string(1, '\0');
  // Only the baseline scan gets an AC table, because the progressive scan covers the DC band
  // alone.
  if (!progressive) tables += std::string("\x10", 1) + std::string("\x01") + std::string(15, '\0') + std::string(1, '\0');
  // Component 1 with tables 0/0; spectral selection 0..0 for the progressive
  // DC scan, 0..63 for the baseline one; no successive approximation.
  const std::string scan =
      progressive ? std::string("\x01\x01\x00\x00\x00\x00", 6) : std::string("\x01\x01\x00\x00\x3F\x00", 6);
  // Four zero bytes of scan data follow the scan header, then EOI. Nothing else of the claimed
  // picture is present.
  return kSoi + Segment('\xDB', quantisation) + Segment(progressive ? '\xC2' : '\xC0', frame) +
         Segment('\xC4', tables) + Segment('\xDA', scan) + std::string(4, '\0') + kEoi;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ToDms(double degrees) {
  degrees = std::fabs(degrees);
  const double whole = std::floor(degrees);
  const double minutes_exact = (degrees - whole) * 60;
  const double minutes = std::floor(minutes_exact);
  const double seconds = (minutes_exact - minutes) * 60;
  return {{static_cast<std::uint32_t>(whole), 1},
          {static_cast<std::uint32_t>(minutes), 1},
          {static_cast<std::uint32_t>(std::llround(seconds * 10000)), 10000}};
}

std::string PhotoBlock(const PhotoSpec& spec, std::string_view taken, std::string_view offset) {
  TiffWriter w(spec.order);
  // Both pointer values start at 0 and are patched once the GPS and Exif directories exist.
  std::vector<Entry> ifd0 = {TiffWriter::Ascii(0x010F, "Tavimo"), w.Long(0x8825, 0),
                             w.Long(0x8769, 0)};
  // Erasing the GPS pointer, or inserting Orientation at index 1, still leaves the Exif pointer
  // last and the GPS pointer (when present) next to last. The two indices below rely on that.
  if (!spec.gps) ifd0.erase(ifd0.begin() + 1);
  if (spec.orientation != 0) ifd0.insert(ifd0.begin() + 1, w.Short(0x0112, static_cast<std::uint16_t>(spec.orientation)));
  const std::uint32_t ifd0_at = w.AddDirectory(ifd0);
  const std::size_t exif_entry = ifd0.size() - 1;
  const std::size_t gps_entry = exif_entry - 1;

  if (!spec.thumbnail.empty()) {
    // Holds compression 6 and a zero thumbnail offset. IFD0's next field is then pointed here, and
    // entry 1 is pointed at the current end, which is exactly where the thumbnail is appended
    // next.
    const std::uint32_t ifd1_at = w.AddDirectory(
        {w.Short(0x0103, 6), w.Long(0x0201, 0),
         w.Long(0x0202, static_cast<std::uint32_t>(spec.thumbnail.size()))});
    w.Put32(TiffWriter::NextField(ifd0_at, ifd0.size()), ifd1_at);
    w.Put32(TiffWriter::ValueField(ifd1_at, 1), w.Size());
    w.Append(spec.thumbnail);
  }
  if (spec.gps) {
    const auto lat = ToDms(spec.gps->latitude);
    const auto lng = ToDms(spec.gps->longitude);
    // The version entry is type 1 with a count of 4, so its bytes stay inline.
    const std::uint32_t gps_at = w.AddDirectory({
        {0x0000, 1, 4, std::string("\x02\x03\x00\x00", 4), std::nullopt},
        TiffWriter::Ascii(0x0001, spec.gps->latitude < 0 ? "S" : "N"),
        w.Rational3(0x0002, {lat[0], lat[1], lat[2]}),
        TiffWriter::Ascii(0x0003, spec.gps->longitude < 0 ? "W" : "E"),
        w.Rational3(0x0004, {lng[0], lng[1], lng[2]}),
    });
    w.Put32(TiffWriter::ValueField(ifd0_at, gps_entry), gps_at);
  }
  // The Exif directory is written even with no entries, so IFD0's Exif pointer always leads to a
  // directory.
  std::vector<Entry> exif;
  if (!taken.empty()) exif.push_back(TiffWriter::Ascii(0x9003, taken));
  if (!offset.empty()) exif.push_back(TiffWriter::Ascii(0x9011, offset));
  const std::uint32_t exif_at = w.AddDirectory(exif);
  w.Put32(TiffWriter::ValueField(ifd0_at, exif_entry), exif_at);
  return w.Bytes();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavimo-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` ends up holding the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

const std::string& TempDir::Path() const { return path_; }

std::string TempDir::Write(const std::string& name, std::string_view bytes) const {
  const std::filesystem::path full = std::filesystem::path(path_) / name;
  // This throws if the folders cannot be made. An existing file at the path is truncated by
  // ofstream.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

}  // namespace tavimo::testing
