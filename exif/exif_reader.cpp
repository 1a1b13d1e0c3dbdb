#include "exif/exif_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "exif/decimal_text.h"
#include "exif/locators.h"

namespace tavimo::exif {
namespace {

// An EXIF block, thumbnail included, fits in one APP1 segment of 64 KiB; a
// thumbnail said to be longer is cut there.
constexpr std::int64_t kMaxThumbnailBytes = 64 * 1024;
// A well-formed block holds a handful of directories whose values do not
// overlap. Crafted blocks can chain thousands of overlapping directories or
// point thousands of entries at the same 64 KiB; these bounds keep such a
// walk to a few megabytes instead of gigabytes.
constexpr int kMaxDirectories = 64;
// Records of one block: a camera's directories hold a few hundred entries.
constexpr std::size_t kMaxRecords = std::size_t{1} << 16;
// What the system looks values up for (positions, dates, offsets, the
// thumbnail's place) are a few dozen bytes each: a value of up to
// kSmallValueBytes is always read. A longer one (a maker note, an XMP
// packet, a colour profile of megabytes in a TIFF file) is read only when it
// is at most kMaxValueBytes and the block's kLargeValueBytes still have room
// for it whole; otherwise it is skipped and its record keeps an empty value.
// So no large value can crowd out the small ones stored after it.
constexpr std::int64_t kSmallValueBytes = 64;
constexpr std::int64_t kMaxValueBytes = 64 * 1024;
constexpr std::int64_t kLargeValueBytes = 1 << 20;

// Positions are 1-based, as in the block's description; a start past the end
// or a length of 0 gives nothing, a negative length runs to the end.
std::string_view BufferRange(std::string_view bytes, std::int64_t start, std::int64_t length) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (start < 1 || start > size || length == 0) return {};
  const std::int64_t available = size - start + 1;
  const std::int64_t take = length < 0 ? available : std::min(length, available);
  return bytes.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(take));
}

// Entry and value-area reads: a start below 1 counts as 1, a negative length
// gives nothing.
std::string_view AreaRange(std::string_view bytes, std::int64_t start, std::int64_t length) {
  if (length < 0) return {};
  return BufferRange(bytes, std::max<std::int64_t>(start, 1), length);
}

std::string HexTag(std::int64_t tag) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[tag & 0xF];
    tag >>= 4;
  }
  return out;
}

// A TIFF block the walk reads by 1-based position, with BufferRange's rules.
class MemoryBlock {
 public:
  explicit MemoryBlock(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::string Range(std::int64_t start, std::int64_t length) const {
    return std::string(BufferRange(bytes_, start, length));
  }

 private:
  std::string_view bytes_;
};

// The same for a block that stands in a file from `base` on, `size` bytes
// long (-1: to the file's end): only the directories and values the walk
// asks for are read.
class SourceBlock {
 public:
  SourceBlock(const ByteSource& source, std::int64_t base, std::int64_t size)
      : source_(source), base_(base), size_(std::max<std::int64_t>(source.Size() - base, 0)) {
    if (size >= 0) size_ = std::min(size_, size);
  }
  std::int64_t Size() const { return size_; }
  std::string Range(std::int64_t start, std::int64_t length) const {
    if (start < 1 || start > size_ || length == 0) return {};
    const std::int64_t available = size_ - start + 1;
    return source_.Read(base_ + start - 1, length < 0 ? available : std::min(length, available));
  }

 private:
  const ByteSource& source_;
  std::int64_t base_ = 0;
  std::int64_t size_ = 0;
};

// A directory position already read, or beyond the cap, reads as empty.
class DirectoryGuard {
 public:
  bool Admit(std::int64_t position) {
    if (static_cast<int>(seen_.size()) >= kMaxDirectories) return false;
    return seen_.insert(position).second;
  }

 private:
  std::set<std::int64_t> seen_;
};

// Buffer position of a TIFF offset. Offsets are 32-bit; one of 2^31 or more
// lies past the end of any block.
std::int64_t PositionOf(std::int64_t offset) {
  constexpr std::int64_t kPastEnd = std::int64_t{1} << 32;
  const auto low = static_cast<std::uint32_t>(offset);
  return low >= 0x80000000U ? kPastEnd : std::int64_t{low} + 1;
}

// Whether a value of `total` bytes is read, by the bounds above; `room` is
// what is left of the block's kLargeValueBytes and shrinks by a large value
// admitted. Unbounded (DecodeDirectory) when `room` is null.
bool AdmitValue(std::int64_t total, std::int64_t* room) {
  if (room == nullptr || total <= kSmallValueBytes) return true;
  if (total > kMaxValueBytes || total > *room) return false;
  *room -= total;
  return true;
}

// Whether a record of `tag` gets a value over kSmallValueBytes: every one
// when `long_values_of` is null, else those of the tags it lists.
bool WantsLongValue(const std::vector<std::string>* long_values_of, const std::string& tag) {
  return long_values_of == nullptr ||
         std::find(long_values_of->begin(), long_values_of->end(), tag) != long_values_of->end();
}

// Records of whole 12-byte entries. A value longer than 4 bytes comes from
// `fetch(offset, total)` when AdmitValue lets it and, for a long one, its tag
// is wanted; else it stays empty. A long value not wanted still counts
// against the room, so the values read are those a read of all would give.
template <typename Fetch>
std::vector<TagRecord> DecodeEntries(std::string_view entries, bool little_endian, std::int64_t* room,
                                     const Fetch& fetch, const std::vector<std::string>* long_values_of = nullptr) {
  std::vector<TagRecord> records;
  const std::size_t count = entries.size() / 12;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view entry = entries.substr(12 * i, 12);
    TagRecord record;
    record.tag = HexTag(ExifReader::ToInteger(entry.substr(0, 2), little_endian));
    record.type = static_cast<std::int32_t>(ExifReader::ToInteger(entry.substr(2, 2), little_endian));
    record.num = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(ExifReader::ToInteger(entry.substr(4, 4), little_endian)));
    const std::int64_t total = std::int64_t{record.num} * ExifReader::UnitSize(record.type);
    if (total > 4) {
      const std::int64_t offset = ExifReader::ToInteger(entry.substr(8, 4), little_endian);
      if (AdmitValue(total, room) && (total <= kSmallValueBytes || WantsLongValue(long_values_of, record.tag))) {
        record.value = fetch(offset, total);
      }
    } else {
      record.value.assign(entry.substr(8, 4));
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The value area of a directory: from 1-based block position `first` for
// `size` bytes (what BufferRange gives for it), where its values must lie.
struct Area {
  std::int64_t first = 0;
  std::int64_t size = 0;
};

Area AreaOf(std::int64_t block_size, std::int64_t first, std::int64_t length) {
  if (first < 1 || first > block_size || length == 0) return {first, 0};
  const std::int64_t available = block_size - first + 1;
  return {first, length < 0 ? available : std::min(length, available)};
}

// Walks the directories of a block (MemoryBlock or SourceBlock): IFD0 and
// its chain, then the directories the pointer tags name, in their order.
// `ifd0_records`, when given, gets the number of IFD0's records.
template <typename Block>
TagRecordList Walk(const Block& tiff, double off, const std::vector<std::string>& pointer_tags,
                   std::size_t* ifd0_records = nullptr, MissingPointer missing = MissingPointer::kEndWalk,
                   const std::vector<std::string>* long_values_of = nullptr) {
  TagRecordList list;
  list.off = off;
  list.byteorder = tiff.Range(1, 2) != "MM";
  const bool le = list.byteorder;
  std::size_t queue_next = 0;
  DirectoryGuard guard;
  std::int64_t room = kLargeValueBytes;

  std::int64_t cur = PositionOf(ExifReader::ToInteger(tiff.Range(5, 4), le));
  bool first = true;
  while (true) {
    std::int64_t next = 0;
    if (guard.Admit(cur)) {
      const std::int64_t n = ExifReader::ToInteger(tiff.Range(cur, 2), le);
      const std::int64_t p = cur + 2 + 12 * n;
      next = ExifReader::ToInteger(tiff.Range(p, 4), le);
      // Entries beyond the block's kMaxRecords are not read.
      const auto room_for = static_cast<std::int64_t>(kMaxRecords - list.records.size());
      const std::string entries = tiff.Range(cur + 2, 12 * std::min(n, room_for));
      const Area area = AreaOf(tiff.Size(), p + 4, (next + 1) - (p + 4));
      // A value at or behind the start of the directory's value area is read
      // from the area, cut where the next directory begins. EXIF lets a value
      // stand anywhere in the block, so one stored before the area (before
      // the directory, say) is read where its offset says.
      const auto fetch = [&](std::int64_t offset, std::int64_t total) {
        const std::int64_t at = PositionOf(offset);
        if (at < area.first) return tiff.Range(at, total);
        const std::int64_t start = at - area.first + 1;
        if (start > area.size) return std::string();
        return tiff.Range(at, std::min(total, area.size - start + 1));
      };
      auto records = DecodeEntries(entries, le, &room, fetch, long_values_of);
      list.records.insert(list.records.end(), std::make_move_iterator(records.begin()),
                          std::make_move_iterator(records.end()));
    }
    if (ifd0_records != nullptr && first) *ifd0_records = list.records.size();
    first = false;
    cur = PositionOf(next);
    if (next != 0) continue;
    bool matched = false;
    while (!matched && queue_next < pointer_tags.size()) {
      const std::string& wanted = pointer_tags[queue_next++];
      for (const TagRecord& record : list.records) {
        if (record.tag == wanted) {
          cur = PositionOf(ExifReader::ToInteger(record.value, le));
          matched = true;
        }
      }
      if (missing == MissingPointer::kEndWalk) break;
    }
    if (!matched) break;
  }
  return list;
}

// A value's bytes in the other byte order: each unit of its type reversed
// (a rational's two halves each on their own).
std::string InOtherOrder(std::string value, std::int32_t type) {
  const int unit = type == kTypeRational || type == kTypeSRational ? 4 : ExifReader::UnitSize(type);
  if (unit <= 1) return value;
  for (std::size_t at = 0; at + static_cast<std::size_t>(unit) <= value.size(); at += static_cast<std::size_t>(unit)) {
    std::reverse(value.begin() + static_cast<std::ptrdiff_t>(at),
                 value.begin() + static_cast<std::ptrdiff_t>(at) + unit);
  }
  return value;
}

// Appends the records of a block of CR3's whose IFD0 is a sub-directory
// (CMT4: GPS, CMT2: Exif), in the byte order of the records already there.
void AppendIfd0Block(TagRecordList& list, std::string_view block, const std::vector<std::string>* long_values_of) {
  TagRecordList more = Walk(MemoryBlock(block), list.off, {}, nullptr, MissingPointer::kEndWalk, long_values_of);
  for (TagRecord& record : more.records) {
    if (more.byteorder != list.byteorder) record.value = InOtherOrder(std::move(record.value), record.type);
    list.records.push_back(std::move(record));
  }
}

TagRecordList ReadFrom(const ByteSource& file, const std::vector<std::string>& pointer_tags,
                       MissingPointer missing = MissingPointer::kEndWalk,
                       const std::vector<std::string>* long_values_of = nullptr) {
  const ContainerFormat& format = FormatOf(file.Read(0, kProbeBytes));
  const ExifLocation where = format.locate(file);
  const double off = where.tiff_at >= 0 ? static_cast<double>(where.tiff_at + 1) : 5;
  std::size_t ifd0_records = 0;
  TagRecordList list =
      where.in_place
          ? Walk(SourceBlock(file, where.tiff_at, where.in_place_size), off, pointer_tags, &ifd0_records, missing,
                 long_values_of)
          : Walk(MemoryBlock(where.block), off, pointer_tags, &ifd0_records, missing, long_values_of);
  if (where.camera_tags_in_ifd0) list.camera_tags_end = ifd0_records;
  if (!where.gps_block.empty()) AppendIfd0Block(list, where.gps_block, long_values_of);
  if (!where.exif_block.empty()) AppendIfd0Block(list, where.exif_block, long_values_of);
  list.container = format.container;
  list.status = where.status;
  list.reason = where.reason;
  list.thumbnail_in_file = where.block_in_file;
  return list;
}

// The thumbnail named by the records: `length` bytes at off + start, where
// start and length are the signed values of 0201 and 0202; a negative length
// runs to the end of the file. Never more than kMaxThumbnailBytes.
std::string ThumbnailFrom(const ByteSource& file, const TagRecordList& list) {
  if (!list.thumbnail_in_file) return {};
  const bool le = list.byteorder;
  const auto start = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(ExifReader::ToInteger(ValueAt(list, IndexOf(list, "0201")), le)));
  const auto length = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(ExifReader::ToInteger(ValueAt(list, IndexOf(list, "0202")), le)));
  const std::int64_t position = static_cast<std::int64_t>(list.off) + start;  // 1-based
  if (position < 1 || length == 0) return {};
  const std::int64_t offset = position - 1;
  return file.Read(offset, std::min(length < 0 ? file.Size() - offset : std::int64_t{length}, kMaxThumbnailBytes));
}

// Quotient of two parts of a rational, as IEEE division gives it, without
// dividing by zero in C++.
double Quotient(double numerator, double denominator) {
  if (denominator != 0) return numerator / denominator;
  if (numerator == 0) return std::numeric_limits<double>::quiet_NaN();
  return numerator > 0 ? std::numeric_limits<double>::infinity()
                       : -std::numeric_limits<double>::infinity();
}

}  // namespace

std::int64_t Count(const TagRecordList& list) {
  return static_cast<std::int64_t>(list.records.size()) + 1;
}

std::int64_t IndexOf(const TagRecordList& list, std::string_view tag) {
  constexpr std::string_view kFirstTiffTag = "0100";
  const std::size_t from = tag < kFirstTiffTag ? list.camera_tags_end : 0;
  for (std::size_t i = from; i < list.records.size(); ++i) {
    if (list.records[i].tag == tag) return static_cast<std::int64_t>(i) + 1;
  }
  return -1;
}

const TagRecord* RecordAt(const TagRecordList& list, std::int64_t position) {
  if (position < 1 || position > static_cast<std::int64_t>(list.records.size())) return nullptr;
  return &list.records[static_cast<std::size_t>(position - 1)];
}

std::string_view ValueAt(const TagRecordList& list, std::int64_t position) {
  const TagRecord* record = RecordAt(list, position);
  return record ? std::string_view(record->value) : std::string_view();
}

std::int32_t TypeAt(const TagRecordList& list, std::int64_t position) {
  const TagRecord* record = RecordAt(list, position);
  return record ? record->type : 0;
}

int OrientationOf(const TagRecordList& list) {
  constexpr std::string_view kOrientationTag = "0112";
  const std::int64_t at = IndexOf(list, kOrientationTag);
  if (at < 0) return 1;
  const auto value = ExifReader::ToInteger(ValueAt(list, at).substr(0, 2), list.byteorder);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

std::string DegreesTextOf(const TagRecordList& list, std::string_view tag) {
  const std::int64_t at = IndexOf(list, tag);
  return ExifReader::ToDegreesText(ValueAt(list, at), list.byteorder, at < 0 ? kTypeRational : TypeAt(list, at));
}

TagRecordList ExifReader::ReadTags(const std::string& path) const { return ReadTags(ReadOnlyFile(path)); }

TagRecordList ExifReader::ReadTags(const ReadOnlyFile& file) const { return ReadFrom(FileBytes(file), pointer_tags_); }

TagRecordList ExifReader::ReadTags(const ReadOnlyFile& file, MissingPointer missing) const {
  return ReadFrom(FileBytes(file), pointer_tags_, missing);
}

TagRecordList ExifReader::ReadTags(const ReadOnlyFile& file, MissingPointer missing,
                                   const std::vector<std::string>& long_values_of) const {
  return ReadTags(FileBytes(file), missing, long_values_of);
}

TagRecordList ExifReader::ReadTags(const ByteSource& file, MissingPointer missing,
                                   const std::vector<std::string>& long_values_of) const {
  std::vector<std::string> wanted = long_values_of;
  wanted.insert(wanted.end(), pointer_tags_.begin(), pointer_tags_.end());
  return ReadFrom(file, pointer_tags_, missing, &wanted);
}

TagRecordList ExifReader::ReadTagsFromBytes(std::string_view file) const {
  return ReadFrom(MemoryBytes(file), pointer_tags_);
}

void ExifReader::SetPointerTags(std::vector<std::string> tags) { pointer_tags_ = std::move(tags); }

const std::vector<std::string>& ExifReader::PointerTags() const { return pointer_tags_; }

const std::vector<std::string>& ExifReader::CameraPointerTags() {
  static const std::vector<std::string> tags = {"8825", "8769"};
  return tags;
}

std::int64_t ExifReader::ToInteger(std::string_view bytes, bool little_endian) {
  // Only the last 8 bytes of the byte sequence, most significant first, count:
  // the final 8 read big-endian, the first 8 read little-endian.
  const std::size_t count = std::min<std::size_t>(bytes.size(), 8);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = little_endian ? count - 1 - i : bytes.size() - count + i;
    value = (value << 8) | static_cast<unsigned char>(bytes[at]);
  }
  return static_cast<std::int64_t>(value);
}

std::string ExifReader::ReverseBytes(std::string_view bytes) {
  return std::string(bytes.rbegin(), bytes.rend());
}

std::vector<TagRecord> ExifReader::DecodeDirectory(std::string_view entries, std::string_view area,
                                                   std::int64_t area_start, bool little_endian) {
  const auto fetch = [&](std::int64_t offset, std::int64_t total) {
    return std::string(AreaRange(area, offset - area_start + 2, total));
  };
  return DecodeEntries(entries, little_endian, nullptr, fetch);
}

int ExifReader::UnitSize(std::int64_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

std::string ExifReader::ToDegreesText(std::string_view value, bool little_endian,
                                      std::int64_t type) {
  const std::size_t count = std::min<std::size_t>(value.size() / 4, 6);
  if (count == 0) return "0";
  double numbers[6] = {};
  for (std::size_t i = 0; i < count; ++i) {
    const auto raw = static_cast<std::uint32_t>(ToInteger(value.substr(4 * i, 4), little_endian));
    // RATIONAL parts are unsigned; SRATIONAL and anything else read signed.
    numbers[i] = type == kTypeRational ? static_cast<double>(raw)
                                       : static_cast<double>(static_cast<std::int32_t>(raw));
  }
  // Cameras write 0/0 for a minutes or seconds part they do not use; a part
  // that is missing altogether stays a broken value.
  const auto part = [&](std::size_t i, bool unused_is_zero) {
    const bool stored = count >= 2 * i + 2;
    if (unused_is_zero && stored && numbers[2 * i] == 0 && numbers[2 * i + 1] == 0) return 0.0;
    return Quotient(numbers[2 * i], numbers[2 * i + 1]);
  };
  const double d = part(0, false);
  const double m = part(1, true);
  const double s = part(2, true);
  double degrees = ((s / 60) + m) / 60 + d;
  // Every not-a-number here comes from an invalid operation (0/0, inf - inf).
  if (std::isnan(degrees)) degrees = -std::numeric_limits<double>::quiet_NaN();
  return DecimalText(degrees);
}

std::string ExifReader::ReadThumbnail(const std::string& path) const {
  const ReadOnlyFile file(path);
  const FileBytes bytes(file);
  return ThumbnailFrom(bytes, ReadFrom(bytes, pointer_tags_));
}

std::string ExifReader::ReadThumbnail(const std::string& path, const TagRecordList& records) const {
  return ReadThumbnail(ReadOnlyFile(path), records);
}

std::string ExifReader::ReadThumbnail(const ReadOnlyFile& file, const TagRecordList& records) const {
  return ThumbnailFrom(FileBytes(file), records);
}

std::string ExifReader::ReadThumbnailFromBytes(std::string_view file) const {
  const MemoryBytes bytes(file);
  return ThumbnailFrom(bytes, ReadFrom(bytes, pointer_tags_));
}

}  // namespace tavimo::exif
