#pragma once

// The box structure shared by HEIF, AVIF, CR3, MP4 and QuickTime files: each
// box is a 32-bit big-endian size, a four-letter type, then its payload. A
// size of 1 means a 64-bit size follows the type; a size of 0 means the box
// runs to the end of the box holding it (or of the file). A "uuid" box
// carries 16 more bytes naming its kind.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exif/byte_source.h"

namespace tavimo::exif::isobmff {

// A four-letter box type as the 32-bit number it is stored as.
constexpr std::uint32_t FourCc(const char (&name)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// The four letters of a box type, for messages.
std::string FourCcText(std::uint32_t type);

// One box: where its header starts, where its payload starts and ends.
struct Box {
  std::uint32_t type = 0;
  std::int64_t start = 0;    // first byte of the header
  std::int64_t payload = 0;  // first byte after the header (and a uuid box's 16-byte kind)
  std::int64_t end = 0;      // one past the last byte, cut at the end of the box holding it
  bool cut = false;          // it claims more bytes than the box holding it (or the file) has
  std::string uuid;          // a uuid box's 16-byte kind; empty for other boxes
};

// The boxes one level down, in the order met, and what stopped the listing.
struct BoxList {
  std::vector<Box> boxes;
  // Empty when the listing reached the end cleanly; otherwise why it stopped
  // early (a size below the header's, a header cut by the end, too many boxes).
  std::string problem;
  bool truncated = false;  // the file (or the box holding these) ends inside a box
};

// Boxes stored in [from, end) of `source`, at most `max_boxes` of them.
BoxList ListBoxes(const ByteSource& source, std::int64_t from, std::int64_t end, int max_boxes);

// The first box of `type` in `list`; nullptr when there is none.
const Box* FindBox(const BoxList& list, std::uint32_t type);

// Where the child boxes of a `meta` box start. ISO files make meta a full box
// (4 bytes of version and flags before its children); QuickTime's moov/meta
// is a plain box. Its first child is hdlr either way, which tells them apart.
std::int64_t MetaChildrenStart(const ByteSource& source, const Box& meta);

}  // namespace tavimo::exif::isobmff
