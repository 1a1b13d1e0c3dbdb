/*
 * Splits a byte range into the consecutive boxes of one level. It reads each header to learn where
 * that box ends and the next one starts, and it stops at the first header it cannot use, recording
 * why in the list. Going one level deeper means listing again over a box's [payload, end).
 * MetaChildrenStart finds that start for meta, and FindBox picks a box by its type.
 */
#include "exif/isobmff.h"

#include <algorithm>

namespace tavimo::exif::isobmff {
namespace {

constexpr std::uint32_t kUuid = FourCc("uuid");
constexpr std::uint32_t kHdlr = FourCc("hdlr");
constexpr std::int64_t kHeaderBytes = 8;
constexpr std::int64_t kLargeHeaderBytes = 16;
constexpr std::int64_t kUuidBytes = 16;
constexpr std::int64_t kFullBoxBytes = 4;  // version and flags

std::string At(std::int64_t offset) { return " at " + std::to_string(offset); }

}  // namespace

std::string FourCcText(std::uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>((type >> shift) & 0xFF);
    // Bytes outside printable ASCII show as '?', and 0x66747970 gives "ftyp".
    text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return text;
}

BoxList ListBoxes(const ByteSource& source, std::int64_t from, std::int64_t end, int max_boxes) {
  BoxList list;
  end = std::min(end, source.Size());
  std::int64_t at = from;
  while (at < end) {
    if (static_cast<int>(list.boxes.size()) >= max_boxes) {
      list.problem = "more than " + std::to_string(max_boxes) + " boxes in one level";
      break;
    }
    // The read never goes past end, so a header that straddles end comes back short and is
    // reported as cut.
    const std::string header = source.Read(at, std::min(kLargeHeaderBytes, end - at));
    if (static_cast<std::int64_t>(header.size()) < kHeaderBytes) {
      list.truncated = true;
      list.problem = "a box header cut short" + At(at);
      break;
    }
    Box box;
    box.start = at;
    box.type = static_cast<std::uint32_t>(BigEndian(header.substr(4), 4));
    const std::uint64_t size32 = BigEndian(header, 4);
    std::uint64_t size = size32;
    std::int64_t header_bytes = kHeaderBytes;
    // A size of 1 means the real size is the 64-bit field after the type and the header is 16
    // bytes, so the payload starts at at+16.
    if (size32 == 1) {
      if (static_cast<std::int64_t>(header.size()) < kLargeHeaderBytes) {
        list.truncated = true;
        list.problem = "a 64-bit box size cut short" + At(at);
        break;
      }
      size = BigEndian(std::string_view(header).substr(8), 8);
      header_bytes = kLargeHeaderBytes;
    } else if (size32 == 0) {
      size = static_cast<std::uint64_t>(end - at);  // to the end of the box holding it
    }
    if (box.type == kUuid) header_bytes += kUuidBytes;
    // A size that cannot hold its own header ends the listing as a problem, but not as truncation.
    if (size < static_cast<std::uint64_t>(header_bytes)) {
      list.problem = "box '" + FourCcText(box.type) + "'" + At(at) + " has size " + std::to_string(size) +
                     ", less than its header";
      break;
    }
    // A box claiming more than is left is still kept, cut at end. For example, a box at 100 with
    // end 130 and size 40 gets an end of 130.
    if (size > static_cast<std::uint64_t>(end - at)) {
      box.end = end;
      box.cut = true;
      list.truncated = true;
      list.problem = "box '" + FourCcText(box.type) + "'" + At(at) + " claims " + std::to_string(size) +
                     " bytes, " + std::to_string(end - at) + " are left";
    } else {
      box.end = at + static_cast<std::int64_t>(size);
    }
    if (box.end - at < header_bytes) break;  // cut inside its own header: nothing to read in it
    if (box.type == kUuid) box.uuid = source.Read(at + header_bytes - kUuidBytes, kUuidBytes);
    box.payload = at + header_bytes;
    list.boxes.push_back(std::move(box));
    // Nothing can follow a cut box in this range.
    if (list.boxes.back().cut) break;
    at = list.boxes.back().end;
  }
  return list;
}

const Box* FindBox(const BoxList& list, std::uint32_t type) {
  for (const Box& box : list.boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

std::int64_t MetaChildrenStart(const ByteSource& source, const Box& meta) {
  const std::string first = source.Read(meta.payload, 8);
  // Tests the first child's type field. A short read counts as a full box, so its children are
  // taken to start 4 bytes in.
  const bool plain = first.size() == 8 && BigEndian(std::string_view(first).substr(4), 4) == kHdlr;
  return plain ? meta.payload : meta.payload + kFullBoxBytes;
}

}  // namespace tavimo::exif::isobmff
