#include "exif/raw_preview.h"

#include "exif/isobmff.h"
#include "exif/locators.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace tavimo::exif {
namespace {

constexpr std::uint16_t kImageWidth = 0x0100;
constexpr std::uint16_t kImageLength = 0x0101;
constexpr std::uint16_t kCompression = 0x0103;
constexpr std::uint16_t kStripOffsets = 0x0111;
constexpr std::uint16_t kStripByteCounts = 0x0117;
constexpr std::uint16_t kSubIfds = 0x014A;
constexpr std::uint16_t kJpegOffset = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint16_t kJpegLength = 0x0202;  // JPEGInterchangeFormatLength
constexpr std::uint16_t kExifIfd = 0x8769;
// Panasonic's RW2 keeps its full-size JPEG preview in IFD0 as an UNDEFINED
// value of this tag (JpgFromRaw): its count is the length, its field the offset.
constexpr std::uint16_t kRw2JpgFromRaw = 0x002E;
constexpr std::string_view kRw2Magic("IIU\0", 4);

constexpr std::uint16_t kTypeUndefined = 7;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

constexpr std::int64_t kOldJpeg = 6;
constexpr std::int64_t kJpeg = 7;
constexpr int kMaxEntries = 1024;
constexpr std::size_t kMaxSubIfds = 16;
constexpr std::string_view kStartOfImage("\xFF\xD8", 2);
// A lossless JPEG (start of frame 3) holds raw sensor data, not a picture.
constexpr unsigned char kLosslessFrame = 0xC3;
constexpr std::int64_t kFrameSearchBytes = 64 * 1024;

struct Order {
  bool little = true;
  std::uint32_t U16(std::string_view b, std::size_t at) const {
    const auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
    return little ? (x | (y << 8)) : ((x << 8) | y);
  }
  std::uint32_t U32(std::string_view b, std::size_t at) const {
    return little ? (U16(b, at) | (U16(b, at + 2) << 16)) : ((U16(b, at) << 16) | U16(b, at + 2));
  }
};

// One directory entry's first value (SHORT or LONG), and its values when it
// holds several LONGs (SubIFDs).
struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;           // the first value
  std::uint32_t values_offset = 0;   // where the values are when they do not fit
};

class Walk {
 public:
  explicit Walk(const ByteSource& source) : source_(source) {}

  RawPreview Run() {
    const std::string header = source_.Read(0, 8);
    if (header.size() < 8) return {};
    // TIFF, and the raw formats that change only its magic number: ORF ("RO", "RS") and RW2 ("U").
    if (header.compare(0, 2, "II") == 0) {
      order_.little = true;
    } else if (header.compare(0, 2, "MM") == 0) {
      order_.little = false;
    } else {
      return {};
    }
    rw2_ifd0_ = header.compare(0, 4, kRw2Magic) == 0 ? std::int64_t{order_.U32(header, 4)} : -1;
    std::vector<std::int64_t> pending{order_.U32(header, 4)};
    while (!pending.empty() && visited_.size() < kMaxRawDirectories) {
      const std::int64_t at = pending.back();
      pending.pop_back();
      if (at < 8 || !visited_.insert(at).second) continue;  // out of the file's head, or read already
      Directory(at, pending);
    }
    return best_;
  }

 private:
  void Directory(std::int64_t at, std::vector<std::int64_t>& pending) {
    const std::string count_bytes = source_.Read(at, 2);
    if (count_bytes.size() < 2) return;
    const int count = static_cast<int>(std::min<std::uint32_t>(order_.U16(count_bytes, 0), kMaxEntries));
    const std::string entries = source_.Read(at + 2, std::int64_t{count} * 12 + 4);
    const int whole = static_cast<int>(std::min<std::size_t>(entries.size() / 12, static_cast<std::size_t>(count)));
    std::int64_t jpeg_offset = 0, jpeg_length = 0, strip_offset = 0, strip_length = 0;
    std::int64_t compression = 0, width = 0, height = 0;
    bool one_strip = false;
    for (int i = 0; i < whole; ++i) {
      const std::string_view e(entries.data() + i * 12, 12);
      const Entry entry{static_cast<std::uint16_t>(order_.U16(e, 0)), static_cast<std::uint16_t>(order_.U16(e, 2)),
                        order_.U32(e, 4), order_.U16(e, 2) == kTypeShort ? order_.U16(e, 8) : order_.U32(e, 8),
                        order_.U32(e, 8)};
      if (at == rw2_ifd0_ && entry.tag == kRw2JpgFromRaw && entry.type == kTypeUndefined) {
        Consider(entry.values_offset, entry.count, 0, 0);
        continue;
      }
      const bool numeric = entry.type == kTypeShort || entry.type == kTypeLong || entry.type == kTypeIfd;
      if (!numeric || entry.count == 0) continue;
      switch (entry.tag) {
        case kJpegOffset: jpeg_offset = entry.value; break;
        case kJpegLength: jpeg_length = entry.value; break;
        case kStripOffsets: strip_offset = entry.value; one_strip = entry.count == 1; break;
        case kStripByteCounts: strip_length = entry.value; break;
        case kCompression: compression = entry.value; break;
        case kImageWidth: width = entry.value; break;
        case kImageLength: height = entry.value; break;
        case kExifIfd: pending.push_back(entry.value); break;
        case kSubIfds: SubDirectories(entry, pending); break;
        default: break;
      }
    }
    if (jpeg_length > 0) Consider(jpeg_offset, jpeg_length, 0, 0);
    // A single JPEG strip: a picture unless it is lossless (raw data), whatever
    // the directory says it is (a CR2's IFD0 preview says nothing).
    if (one_strip && (compression == kOldJpeg || compression == kJpeg)) {
      Consider(strip_offset, strip_length, static_cast<int>(width), static_cast<int>(height));
    }
    if (entries.size() >= static_cast<std::size_t>(whole) * 12 + 4 && whole == count) {
      pending.push_back(order_.U32(entries, static_cast<std::size_t>(whole) * 12));  // the next directory
    }
  }

  void SubDirectories(const Entry& entry, std::vector<std::int64_t>& pending) {
    if (entry.count == 1) {
      pending.push_back(entry.value);
      return;
    }
    const std::size_t count = std::min<std::size_t>(entry.count, kMaxSubIfds);
    const std::string offsets = source_.Read(entry.values_offset, static_cast<std::int64_t>(count) * 4);
    for (std::size_t i = 0; i + 4 <= offsets.size(); i += 4) pending.push_back(order_.U32(offsets, i));
  }

  void Consider(std::int64_t offset, std::int64_t length, int width, int height) {
    if (offset <= 0 || length < 4 || length > kMaxRawPreviewBytes || offset + length > source_.Size()) return;
    if (length <= best_.length) return;
    if (source_.Read(offset, 2) != kStartOfImage || Lossless(offset, length)) return;
    best_ = {offset, length, width, height};
  }

  // True when the JPEG stream at `offset` is lossless: raw data, not a picture.
  bool Lossless(std::int64_t offset, std::int64_t length) const {
    const std::string head = source_.Read(offset, std::min(length, kFrameSearchBytes));
    std::size_t at = 2;
    while (at + 4 <= head.size() && static_cast<unsigned char>(head[at]) == 0xFF) {
      const auto marker = static_cast<unsigned char>(head[at + 1]);
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return marker == kLosslessFrame;
      }
      const std::size_t segment = (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
      if (segment < 2) return false;
      at += 2 + segment;
    }
    return false;
  }

  const ByteSource& source_;
  Order order_;
  std::set<std::int64_t> visited_;
  std::int64_t rw2_ifd0_ = -1;  // IFD0's offset in an RW2 file; -1 in any other
  RawPreview best_;
};

constexpr std::string_view kCanonMoovUuid("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
constexpr std::string_view kCanonPreviewUuid("\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16", 16);
constexpr std::uint32_t kPreviewBox = isobmff::FourCc("PRVW");
constexpr std::uint32_t kThumbnailBox = isobmff::FourCc("THMB");
constexpr std::uint32_t kMoovBox = isobmff::FourCc("moov");
constexpr std::uint32_t kUuidBox = isobmff::FourCc("uuid");
constexpr int kMaxBoxes = 1024;
// The JPEG starts within this many bytes of its box's payload (after the
// box's own fields: sizes and a length).
constexpr std::int64_t kJpegSearchBytes = 64;

// The JPEG stream inside the box `box`: from its start-of-image, found near
// the payload's start, to the box's end.
RawPreview JpegInBox(const ByteSource& file, const isobmff::Box& box) {
  if (box.cut) return {};
  const std::string head = file.Read(box.payload, kJpegSearchBytes);
  const std::size_t soi = head.find(kStartOfImage);
  if (soi == std::string::npos) return {};
  const std::int64_t offset = box.payload + static_cast<std::int64_t>(soi);
  const std::int64_t length = box.end - offset;
  if (length < 4 || length > kMaxRawPreviewBytes) return {};
  return {offset, length, 0, 0};
}

// The first box of `type` among the children of the uuid box of `kind` in `list`.
RawPreview JpegUnder(const ByteSource& file, const isobmff::BoxList& list, std::string_view kind,
                     std::uint32_t type, std::int64_t skip) {
  for (const isobmff::Box& box : list.boxes) {
    if (box.type != kUuidBox || box.uuid != kind) continue;
    const isobmff::BoxList children = isobmff::ListBoxes(file, box.payload + skip, box.end, kMaxBoxes);
    if (const isobmff::Box* found = isobmff::FindBox(children, type)) return JpegInBox(file, *found);
  }
  return {};
}

// Enough of a file's head to tell a RAF by its magic.
constexpr std::int64_t kRafHeadBytes = 16;

// A Fujifilm RAF's embedded JPEG, its full-size preview.
RawPreview RafPreview(const ByteSource& file) {
  const std::optional<locators::RafJpeg> embedded = locators::RafEmbeddedJpeg(file);
  if (!embedded) return {};
  const auto [offset, length] = *embedded;
  if (offset <= 0 || length < 4 || length > kMaxRawPreviewBytes || offset + length > file.Size()) return {};
  if (file.Read(offset, 2) != kStartOfImage) return {};
  return {offset, length, 0, 0};
}

}  // namespace

RawPreview FindCr3Preview(const ByteSource& file) {
  const isobmff::BoxList top = isobmff::ListBoxes(file, 0, file.Size(), kMaxBoxes);
  if (top.boxes.empty() || top.boxes.front().type != isobmff::FourCc("ftyp")) return {};
  // The preview's uuid box holds 8 bytes of its own before PRVW.
  constexpr std::int64_t kPreviewUuidFields = 8;
  RawPreview best = JpegUnder(file, top, kCanonPreviewUuid, kPreviewBox, kPreviewUuidFields);
  if (const isobmff::Box* moov = isobmff::FindBox(top, kMoovBox)) {
    const isobmff::BoxList children = isobmff::ListBoxes(file, moov->payload, moov->end, kMaxBoxes);
    const RawPreview thumbnail = JpegUnder(file, children, kCanonMoovUuid, kThumbnailBox, 0);
    if (thumbnail.length > best.length) best = thumbnail;
  }
  return best;
}

RawPreview FindRawPreview(const ReadOnlyFile& file) {
  if (file.Status() != FileStatus::kOk) return {};
  if (file.Read(4, 4) == "ftyp") return FindCr3Preview(FileBytes(file));
  if (locators::IsRaf(file.Read(0, kRafHeadBytes))) return RafPreview(FileBytes(file));
  return Walk(FileBytes(file)).Run();
}

RawPreview FindRawPreviewInBytes(const std::string& bytes) {
  if (bytes.size() >= 8 && bytes.compare(4, 4, "ftyp") == 0) return FindCr3Preview(MemoryBytes(bytes));
  if (locators::IsRaf(std::string_view(bytes).substr(0, static_cast<std::size_t>(kRafHeadBytes)))) return RafPreview(MemoryBytes(bytes));
  return Walk(MemoryBytes(bytes)).Run();
}

std::string ReadRawPreview(const ReadOnlyFile& file, const RawPreview& preview) {
  if (preview.length <= 0 || preview.length > kMaxRawPreviewBytes) return {};
  std::string bytes = file.Read(preview.offset, preview.length);
  return static_cast<std::int64_t>(bytes.size()) == preview.length ? bytes : std::string();
}

}  // namespace tavimo::exif
