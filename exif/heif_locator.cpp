// Locators of files made of boxes: HEIF and AVIF (the Exif item), Canon CR3
// (CMT1 and CMT4), and the recognition of videos, whose facts video_facts.cpp reads.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "exif/isobmff.h"
#include "exif/locators.h"

namespace tavimo::exif::locators {
namespace {

using isobmff::Box;
using isobmff::BoxList;
using isobmff::FindBox;
using isobmff::FourCc;
using isobmff::ListBoxes;

constexpr std::uint32_t kFtyp = FourCc("ftyp");
constexpr std::uint32_t kMeta = FourCc("meta");
constexpr std::uint32_t kIinf = FourCc("iinf");
constexpr std::uint32_t kInfe = FourCc("infe");
constexpr std::uint32_t kIloc = FourCc("iloc");
constexpr std::uint32_t kExifItem = FourCc("Exif");
constexpr std::uint32_t kMimeItem = FourCc("mime");
constexpr std::string_view kXmpContentType = "application/rdf+xml";
constexpr std::uint32_t kUdta = FourCc("udta");
constexpr std::uint32_t kXmpAtom = FourCc("XMP_");
// The uuid box XMP is kept in by MP4, QuickTime and CR3 files: BE7ACFCB-97A9-42E8-9C71-999491E3AFAC.
constexpr std::string_view kXmpUuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
constexpr std::uint32_t kMoov = FourCc("moov");
// A compact still image (brand mif3) keeps its items in one bit-packed mini box.
constexpr std::uint32_t kMini = FourCc("mini");
constexpr std::uint32_t kUuid = FourCc("uuid");
constexpr std::uint32_t kCmt1 = FourCc("CMT1");
constexpr std::uint32_t kCmt2 = FourCc("CMT2");
constexpr std::uint32_t kCmt4 = FourCc("CMT4");
constexpr std::uint32_t kCanonBrand = FourCc("crx ");

// Brands of HEIF and AVIF still images and sequences.
constexpr std::array kHeifBrands = {FourCc("heic"), FourCc("heix"), FourCc("heim"), FourCc("heis"),
                                    FourCc("hevc"), FourCc("hevx"), FourCc("hevm"), FourCc("hevs"),
                                    FourCc("heif"), FourCc("mif1"), FourCc("mif2"), FourCc("mif3"), FourCc("msf1"),
                                    FourCc("avif"), FourCc("avis"), FourCc("miaf")};
// Top-level boxes an old QuickTime file (no ftyp) may start with.
constexpr std::array kOldMovieStarts = {FourCc("moov"), FourCc("mdat"), FourCc("wide"), FourCc("free"),
                                        FourCc("skip"), FourCc("pnot")};

// The uuid box of CR3's moov holding CMT1 to CMT4: 85c0b687-820f-11e0-8111-f4ce462b6a48.
constexpr std::string_view kCanonUuid(
    "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);

// iinf and iloc are read whole; beyond this they are cut (thousands of items fit).
constexpr std::int64_t kMaxTableBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxExtents = 1024;

// Big-endian fields read one after the other from bytes in memory; a read
// past the end gives 0 and leaves ok() false for good.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}
  // The next `width` bytes (0 to 8) as a number; width 0 reads nothing and gives 0.
  std::uint64_t Take(std::size_t width) {
    if (!ok_ || width > bytes_.size() || at_ > bytes_.size() - width) {
      ok_ = false;
      return 0;
    }
    const std::uint64_t value = BigEndian(bytes_.substr(at_), width);
    at_ += width;
    return value;
  }
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The brands of an ftyp box at the head, major brand first; none without one.
std::vector<std::uint32_t> Brands(std::string_view head) {
  std::vector<std::uint32_t> brands;
  if (head.size() < 16 || BigEndian(head.substr(4), 4) != kFtyp) return brands;
  const auto size = std::min<std::uint64_t>(BigEndian(head, 4), head.size());
  brands.push_back(static_cast<std::uint32_t>(BigEndian(head.substr(8), 4)));
  for (std::uint64_t at = 16; at + 4 <= size; at += 4) {
    brands.push_back(static_cast<std::uint32_t>(BigEndian(head.substr(static_cast<std::size_t>(at)), 4)));
  }
  return brands;
}

bool IsHeifBrand(std::uint32_t brand) {
  return std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
}

ExifLocation Failure(LocateStatus status, std::string reason) {
  ExifLocation where;
  where.status = status;
  where.reason = std::move(reason);
  return where;
}

// The status of a box that is missing from a listing: cut off by the end of
// the file, stopped by a broken box, or simply not there.
ExifLocation Missing(const BoxList& list, const std::string& what) {
  if (list.truncated) return Failure(LocateStatus::kTruncated, what + " (" + list.problem + ")");
  if (!list.problem.empty()) return Failure(LocateStatus::kMalformed, what + " (" + list.problem + ")");
  return Failure(LocateStatus::kAbsent, what);
}

std::string PayloadOf(const ByteSource& file, const Box& box, std::int64_t cap) {
  return file.Read(box.payload, std::min(box.end - box.payload, cap));
}

// The id of the first item in iinf that `wanted` accepts, given the item's
// type and the infe payload after it (the item's name, then for a mime item
// its content type, each ended by a NUL); nothing when none is accepted.
template <typename Wanted>
std::optional<std::uint32_t> ItemIdWhere(std::string_view iinf, const Wanted& wanted) {
  FieldCursor header(iinf);
  const std::uint64_t version = header.Take(1);
  header.Take(3);
  header.Take(version == 0 ? 2 : 4);  // entry count: the boxes themselves are counted instead
  if (!header.ok()) return std::nullopt;
  const MemoryBytes bytes(iinf);
  const BoxList entries = ListBoxes(bytes, static_cast<std::int64_t>(header.at()), bytes.Size(), kMaxEntriesPerLevel);
  for (const Box& entry : entries.boxes) {
    if (entry.type != kInfe) continue;
    const std::string_view payload = iinf.substr(static_cast<std::size_t>(entry.payload),
                                                 static_cast<std::size_t>(entry.end - entry.payload));
    FieldCursor infe(payload);
    const std::uint64_t infe_version = infe.Take(1);
    infe.Take(3);
    // Versions 0 and 1 carry no item type; 2 has a 16-bit id, 3 a 32-bit one.
    if (infe_version < 2) continue;
    const auto id = static_cast<std::uint32_t>(infe.Take(infe_version == 2 ? 2 : 4));
    infe.Take(2);  // protection index
    const auto type = static_cast<std::uint32_t>(infe.Take(4));
    if (infe.ok() && wanted(type, payload.substr(infe.at()))) return id;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ExifItemId(std::string_view iinf) {
  return ItemIdWhere(iinf, [](std::uint32_t type, std::string_view) { return type == kExifItem; });
}

// A mime item holding XMP: its name (often empty), then the content type.
std::optional<std::uint32_t> XmpItemId(std::string_view iinf) {
  return ItemIdWhere(iinf, [](std::uint32_t type, std::string_view rest) {
    if (type != kMimeItem) return false;
    const std::size_t name_end = rest.find('\0');
    if (name_end == std::string_view::npos) return false;
    const std::string_view content = rest.substr(name_end + 1);
    return content.substr(0, content.find('\0')) == kXmpContentType;
  });
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end of the file
};

// Where iloc says an item's bytes are.
struct ItemPlace {
  LocateStatus status = LocateStatus::kFound;
  std::string reason;
  std::uint64_t base_offset = 0;
  std::vector<Extent> extents;
};

bool ValidFieldSize(std::uint64_t size) { return size == 0 || size == 4 || size == 8; }

// The extents of item `id` from iloc's payload (versions 0, 1 and 2).
ItemPlace PlaceOfItem(std::string_view iloc, std::uint32_t id) {
  ItemPlace place;
  const auto fail = [&place](LocateStatus status, std::string reason) {
    place.status = status;
    place.reason = std::move(reason);
    return place;
  };
  FieldCursor c(iloc);
  const std::uint64_t version = c.Take(1);
  c.Take(3);
  if (version > 2) return fail(LocateStatus::kUnsupported, "iloc version " + std::to_string(version));
  const std::uint64_t sizes = c.Take(1);
  const std::uint64_t more_sizes = c.Take(1);
  const std::uint64_t offset_size = sizes >> 4;
  const std::uint64_t length_size = sizes & 0xF;
  const std::uint64_t base_offset_size = more_sizes >> 4;
  const std::uint64_t index_size = version >= 1 ? more_sizes & 0xF : 0;
  if (!ValidFieldSize(offset_size) || !ValidFieldSize(length_size) || !ValidFieldSize(base_offset_size) ||
      !ValidFieldSize(index_size)) {
    return fail(LocateStatus::kMalformed, "iloc field sizes other than 0, 4 and 8");
  }
  const std::uint64_t item_count = c.Take(version < 2 ? 2 : 4);
  // Each item takes at least six bytes, so running out of bytes ends the loop.
  for (std::uint64_t i = 0; i < item_count && c.ok(); ++i) {
    const auto item = static_cast<std::uint32_t>(c.Take(version < 2 ? 2 : 4));
    const std::uint64_t construction_method = version >= 1 ? c.Take(2) & 0xF : 0;
    const std::uint64_t data_reference = c.Take(2);
    const std::uint64_t base_offset = c.Take(base_offset_size);
    const std::uint64_t extent_count = c.Take(2);
    std::vector<Extent> extents;
    for (std::uint64_t e = 0; e < extent_count && c.ok(); ++e) {
      c.Take(index_size);
      Extent extent;
      extent.offset = c.Take(offset_size);
      extent.length = c.Take(length_size);
      if (item == id && extents.size() < kMaxExtents) extents.push_back(extent);
    }
    if (!c.ok()) break;
    if (item != id) continue;
    if (construction_method != 0) {
      return fail(LocateStatus::kUnsupported,
                  "the Exif item is stored by construction method " + std::to_string(construction_method));
    }
    if (data_reference != 0) return fail(LocateStatus::kUnsupported, "the Exif item is stored in another file");
    if (extent_count > kMaxExtents) return fail(LocateStatus::kMalformed, "the Exif item has too many extents");
    if (extents.empty()) return fail(LocateStatus::kMalformed, "the Exif item has no extent");
    place.base_offset = base_offset;
    place.extents = std::move(extents);
    return place;
  }
  if (!c.ok()) return fail(LocateStatus::kTruncated, "iloc ends inside its item list");
  return fail(LocateStatus::kMalformed, "iloc has no entry for item " + std::to_string(id));
}

// A stretch of the payload and where it came from in the file.
struct Piece {
  std::int64_t file_at = 0;
  std::int64_t payload_at = 0;
};

ExifLocation ReadExifItem(const ByteSource& file, const ItemPlace& place) {
  ExifLocation where;
  const auto size = static_cast<std::uint64_t>(file.Size());
  std::string payload;
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < place.extents.size(); ++i) {
    const Extent& extent = place.extents[i];
    if (place.base_offset > size || extent.offset >= size - place.base_offset) {
      return Failure(LocateStatus::kMalformed, "extent " + std::to_string(i + 1) + " of the Exif item starts at " +
                                                   std::to_string(place.base_offset + extent.offset) +
                                                   ", past the end of the file");
    }
    const std::uint64_t at = place.base_offset + extent.offset;
    const std::uint64_t length = extent.length == 0 ? size - at : extent.length;
    const std::uint64_t room = static_cast<std::uint64_t>(kMaxExifPayload) - payload.size();
    const std::uint64_t want = std::min(length, room);
    pieces.push_back({static_cast<std::int64_t>(at), static_cast<std::int64_t>(payload.size())});
    const std::string got = file.Read(static_cast<std::int64_t>(at), static_cast<std::int64_t>(want));
    payload += got;
    if (got.size() < want) {
      where.status = LocateStatus::kTruncated;
      where.reason = "the file ends inside the Exif item";
      break;
    }
    if (want < length) {
      where.reason = "the Exif item is cut at " + std::to_string(kMaxExifPayload) + " bytes";
      break;
    }
  }
  // The payload starts with the big-endian distance from its fifth byte to the TIFF header.
  if (payload.size() < 4) {
    return Failure(LocateStatus::kTruncated, "the Exif item is shorter than its header offset field");
  }
  std::uint64_t tiff = 4 + BigEndian(payload, 4);
  if (tiff >= payload.size()) {
    return Failure(where.status == LocateStatus::kTruncated ? LocateStatus::kTruncated : LocateStatus::kMalformed,
                   "the Exif item's header offset " + std::to_string(tiff - 4) + " points past its " +
                       std::to_string(payload.size()) + " bytes");
  }
  // Some writers put JPEG's "Exif\0\0" where the TIFF header belongs.
  if (std::string_view(payload).substr(static_cast<std::size_t>(tiff), 6) == std::string_view("Exif\0\0", 6)) {
    tiff += 6;
  }
  if (where.status != LocateStatus::kTruncated) where.status = LocateStatus::kFound;
  where.block = payload.substr(static_cast<std::size_t>(tiff));
  std::size_t piece = 0;
  while (piece + 1 < pieces.size() && pieces[piece + 1].payload_at <= static_cast<std::int64_t>(tiff)) ++piece;
  where.tiff_at = pieces[piece].file_at + static_cast<std::int64_t>(tiff) - pieces[piece].payload_at;
  // Offsets in the block address the file only when the rest of it is one extent.
  where.block_in_file = piece + 1 == pieces.size();
  return where;
}

// The bytes of an item, its extents joined; nullopt when one lies outside the
// file, the file ends inside one, or together they hold more than `cap` bytes.
std::optional<std::string> ItemBytes(const ByteSource& file, const ItemPlace& place, std::int64_t cap) {
  const auto size = static_cast<std::uint64_t>(file.Size());
  std::string bytes;
  for (const Extent& extent : place.extents) {
    if (place.base_offset > size || extent.offset >= size - place.base_offset) return std::nullopt;
    const std::uint64_t at = place.base_offset + extent.offset;
    const std::uint64_t length = extent.length == 0 ? size - at : extent.length;
    if (length > static_cast<std::uint64_t>(cap) - bytes.size()) return std::nullopt;
    const std::string got = file.Read(static_cast<std::int64_t>(at), static_cast<std::int64_t>(length));
    if (got.size() != length) return std::nullopt;
    bytes += got;
  }
  return bytes;
}

// A box's payload whole, or nullopt when it is cut or larger than `cap`.
std::optional<std::string> WholePayload(const ByteSource& file, const Box& box, std::int64_t cap) {
  if (box.cut || box.end - box.payload > cap) return std::nullopt;
  std::string bytes = file.Read(box.payload, box.end - box.payload);
  if (static_cast<std::int64_t>(bytes.size()) != box.end - box.payload) return std::nullopt;
  return bytes;
}

}  // namespace

bool IsCr3(std::string_view head) {
  const std::vector<std::uint32_t> brands = Brands(head);
  return std::find(brands.begin(), brands.end(), kCanonBrand) != brands.end();
}

bool IsHeif(std::string_view head) {
  const std::vector<std::uint32_t> brands = Brands(head);
  if (brands.empty()) return false;
  // The major brand decides; a movie's brand list may name HEIF brands too.
  if (IsHeifBrand(brands.front())) return true;
  return std::any_of(brands.begin() + 1, brands.end(), IsHeifBrand) &&
         !std::any_of(brands.begin(), brands.end(), [](std::uint32_t brand) {
           return brand == FourCc("qt  ") || brand == FourCc("mp41") || brand == FourCc("mp42");
         });
}

bool IsVideo(std::string_view head) {
  if (head.size() < 8) return false;
  const auto type = static_cast<std::uint32_t>(BigEndian(head.substr(4), 4));
  if (type == kFtyp) return true;
  return std::find(kOldMovieStarts.begin(), kOldMovieStarts.end(), type) != kOldMovieStarts.end();
}

ExifLocation LocateVideo(const ByteSource&) {
  return Failure(LocateStatus::kAbsent, "a video keeps its position in moov, not in an EXIF block");
}

ExifLocation LocateHeif(const ByteSource& file) {
  const BoxList top = ListBoxes(file, 0, file.Size(), kMaxEntriesPerLevel);
  const Box* meta = FindBox(top, kMeta);
  if (meta == nullptr && FindBox(top, kMini) != nullptr) {
    return Failure(LocateStatus::kUnsupported, "a compact HEIF file (mini box): its Exif is not read");
  }
  if (meta == nullptr) return Missing(top, "no meta box at the top level");
  const BoxList children =
      ListBoxes(file, isobmff::MetaChildrenStart(file, *meta), meta->end, kMaxEntriesPerLevel);
  const Box* iinf = FindBox(children, kIinf);
  if (iinf == nullptr) return Missing(children, "meta has no iinf box");
  const std::optional<std::uint32_t> item = ExifItemId(PayloadOf(file, *iinf, kMaxTableBytes));
  if (!item) {
    return Failure(iinf->cut ? LocateStatus::kTruncated : LocateStatus::kAbsent, "no item of type Exif");
  }
  const Box* iloc = FindBox(children, kIloc);
  if (iloc == nullptr) return Missing(children, "meta has no iloc box");
  const ItemPlace place = PlaceOfItem(PayloadOf(file, *iloc, kMaxTableBytes), *item);
  if (place.status != LocateStatus::kFound) return Failure(place.status, place.reason);
  return ReadExifItem(file, place);
}

ExifLocation LocateCr3(const ByteSource& file) {
  const BoxList top = ListBoxes(file, 0, file.Size(), kMaxEntriesPerLevel);
  const Box* moov = FindBox(top, kMoov);
  if (moov == nullptr) return Missing(top, "no moov box at the top level");
  const BoxList in_moov = ListBoxes(file, moov->payload, moov->end, kMaxEntriesPerLevel);
  const Box* canon = nullptr;
  for (const Box& box : in_moov.boxes) {
    if (box.type == kUuid && box.uuid == kCanonUuid) {
      canon = &box;
      break;
    }
  }
  if (canon == nullptr) return Missing(in_moov, "moov has no Canon metadata box");
  const BoxList metadata = ListBoxes(file, canon->payload, canon->end, kMaxEntriesPerLevel);
  const Box* cmt1 = FindBox(metadata, kCmt1);
  if (cmt1 == nullptr) return Missing(metadata, "the Canon metadata box has no CMT1");
  ExifLocation where;
  where.status = LocateStatus::kFound;
  where.tiff_at = cmt1->payload;
  where.block = PayloadOf(file, *cmt1, kMaxExifPayload);
  if (cmt1->cut) {
    where.status = LocateStatus::kTruncated;
    where.reason = "CMT1 is cut short";
  }
  if (const Box* cmt4 = FindBox(metadata, kCmt4)) {
    where.gps_block = PayloadOf(file, *cmt4, kMaxExifPayload);
    if (cmt4->cut) {
      where.status = LocateStatus::kTruncated;
      where.reason = "CMT4 is cut short";
    }
  } else if (where.reason.empty()) {
    where.reason = metadata.problem.empty() ? "no CMT4 (GPS) box" : "no CMT4 (GPS) box (" + metadata.problem + ")";
  }
  // The Exif directory: the dates taken and their offsets from UTC.
  if (const Box* cmt2 = FindBox(metadata, kCmt2)) {
    where.exif_block = PayloadOf(file, *cmt2, kMaxExifPayload);
    if (cmt2->cut) {
      where.status = LocateStatus::kTruncated;
      where.reason = "CMT2 is cut short";
    }
  }
  return where;
}

std::optional<std::string> XmpOfHeif(const ByteSource& file, std::int64_t cap) {
  const BoxList top = ListBoxes(file, 0, file.Size(), kMaxEntriesPerLevel);
  const Box* meta = FindBox(top, kMeta);
  if (meta == nullptr) return std::nullopt;
  const BoxList children = ListBoxes(file, isobmff::MetaChildrenStart(file, *meta), meta->end, kMaxEntriesPerLevel);
  const Box* iinf = FindBox(children, kIinf);
  const Box* iloc = FindBox(children, kIloc);
  if (iinf == nullptr || iloc == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> item = XmpItemId(PayloadOf(file, *iinf, kMaxTableBytes));
  if (!item) return std::nullopt;
  const ItemPlace place = PlaceOfItem(PayloadOf(file, *iloc, kMaxTableBytes), *item);
  if (place.status != LocateStatus::kFound) return std::nullopt;
  return ItemBytes(file, place, cap);
}

std::optional<std::string> XmpOfBoxes(const ByteSource& file, std::int64_t cap) {
  const BoxList top = ListBoxes(file, 0, file.Size(), kMaxEntriesPerLevel);
  for (const Box& box : top.boxes) {
    if (box.type == kUuid && box.uuid == kXmpUuid) return WholePayload(file, box, cap);
  }
  const Box* moov = FindBox(top, kMoov);
  if (moov == nullptr) return std::nullopt;
  const BoxList in_moov = ListBoxes(file, moov->payload, moov->end, kMaxEntriesPerLevel);
  const Box* udta = FindBox(in_moov, kUdta);
  if (udta == nullptr) return std::nullopt;
  const BoxList in_udta = ListBoxes(file, udta->payload, udta->end, kMaxEntriesPerLevel);
  const Box* xmp = FindBox(in_udta, kXmpAtom);
  if (xmp == nullptr) return std::nullopt;
  return WholePayload(file, *xmp, cap);
}

}  // namespace tavimo::exif::locators
