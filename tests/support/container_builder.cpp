/*
 * Builds test files byte by byte. Big- and little-endian integer helpers feed box, chunk and
 * header builders, which nest into whole HEIF, CR3, MP4, PNG, WebP and raw files. HeifWithExif
 * splits the Exif payload into pieces and stores them last first in mdat between filler, and iloc
 * points at each piece. Because meta comes before mdat, meta is built once with zero offsets to
 * learn its size, then again with the real ones. HeifTiffAt rebuilds the same file to find where
 * the TIFF header lands. Layouts that cannot be written throw std::invalid_argument, and a failing
 * zlib call throws std::runtime_error.
 */
#include "tests/support/container_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace tavimo::testing {
namespace {

// Keeps the low `width` bytes of `value`, most significant first; value 0x0102 with width 4 gives
// 00 00 01 02, and higher bytes are dropped.
std::string Sized(std::uint64_t value, int width) {
  std::string out;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// zlib's crc32 seeded with 0 is the CRC-32 that PNG chunks carry.
std::uint32_t Crc32(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string Be16(std::uint16_t value) { return Sized(value, 2); }
std::string Be32(std::uint32_t value) { return Sized(value, 4); }
std::string Be64(std::uint64_t value) { return Sized(value, 8); }
// Reverses the big-endian bytes, so 0x11223344 becomes 44 33 22 11, the order RIFF sizes use.
std::string Le32(std::uint32_t value) {
  const std::string be = Be32(value);
  return std::string(be.rbegin(), be.rend());
}

// The size counts the 8-byte header, so a 10-byte payload gives size 18.
std::string Box(std::string_view type, std::string_view payload) {
  return Be32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}

// Size 1 tells a reader that a 64-bit size follows the type, and that size counts the 16 header
// bytes.
std::string LargeBox(std::string_view type, std::string_view payload) {
  return Be32(1) + std::string(type) + Be64(16 + payload.size()) + std::string(payload);
}

// No length is written, so a box built this way only makes sense as the last one in the file.
std::string OpenBox(std::string_view type, std::string_view payload) {
  return Be32(0) + std::string(type) + std::string(payload);
}

// The payload starts 12 bytes into the box: 8 header bytes, the version, then three zero flag
// bytes.
std::string FullBox(std::string_view type, std::uint8_t version, std::string_view payload) {
  return Box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + std::string(payload));
}

// Brands are appended unpadded, so each must already be four characters long.
std::string Ftyp(std::string_view major, const std::vector<std::string>& compatible) {
  std::string payload = std::string(major) + Be32(0);
  for (const std::string& brand : compatible) payload += brand;
  return Box("ftyp", payload);
}

namespace {

// A version-2 entry gets a 16-bit id (a larger id is truncated) and other versions get 32 bits;
// then protection index 0, the item type and an empty name ended by a NUL.
std::string Infe(std::uint8_t version, std::uint32_t id, std::string_view type) {
  const std::string id_field = version == 2 ? Be16(static_cast<std::uint16_t>(id)) : Be32(id);
  return FullBox("infe", version, id_field + Be16(0) + std::string(type) + std::string(1, '\0'));
}

// A size-0 iloc field is absent from the box, so only zero fits; a non-zero value throws instead
// of vanishing.
std::string Field(std::uint64_t value, std::uint8_t size) {
  if (size == 0) {
    if (value != 0) throw std::invalid_argument("a value in a field of size 0");
    return {};
  }
  return Sized(value, size);
}

// The Exif item's payload and how it is split: pieces in payload order.
std::vector<std::string> Pieces(const HeifLayout& layout) {
  // The payload is the prefix length, the prefix, then the TIFF. Each piece is size/extents long
  // and the last takes the rest: 23 bytes in 3 extents gives 7, 7 and 9.
  const std::string payload = Be32(static_cast<std::uint32_t>(layout.prefix.size())) + layout.prefix + layout.tiff;
  std::vector<std::string> pieces;
  const std::size_t step = payload.size() / static_cast<std::size_t>(layout.extents);
  for (int i = 0; i < layout.extents; ++i) {
    const std::size_t from = static_cast<std::size_t>(i) * step;
    pieces.push_back(payload.substr(from, i + 1 == layout.extents ? std::string::npos : step));
  }
  return pieces;
}

constexpr std::string_view kFiller = "filler..";

// mdat's payload: filler, then the pieces last first, each followed by filler.
// `at[i]` is piece i's offset within the payload.
std::string MdatPayload(const std::vector<std::string>& pieces, std::vector<std::uint64_t>& at) {
  // Pieces go in reverse order, so a reader has to follow the iloc offsets. With 8-byte filler and
  // pieces A (7) and B (9), B sits at 8 and A at 25, giving at = {25, 8}.
  std::string payload(kFiller);
  at.assign(pieces.size(), 0);
  for (std::size_t i = pieces.size(); i > 0; --i) {
    at[i - 1] = payload.size();
    payload += pieces[i - 1];
    payload += kFiller;
  }
  return payload;
}

std::string Iloc(const HeifLayout& layout, std::uint64_t mdat_payload_at, const std::vector<std::string>& pieces,
                 const std::vector<std::uint64_t>& at) {
  const std::uint8_t v = layout.iloc_version;
  std::string body;
  // Each byte packs two 4-bit sizes; offset and length sizes of 4 give 0x44. Below version 1 the
  // index nibble stays 0.
  body += static_cast<char>(layout.offset_size << 4 | layout.length_size);
  body += static_cast<char>(layout.base_offset_size << 4 | (v >= 1 ? layout.index_size : 0));
  // Item counts and item ids take 16 bits below version 2 and 32 bits at version 2.
  const auto count = [&](std::uint32_t n) { return v < 2 ? Be16(static_cast<std::uint16_t>(n)) : Be32(n); };
  body += count(2);
  // With a base offset, the extent offsets become relative to the start of mdat's payload; without
  // one they are absolute in the file.
  const std::uint64_t base = layout.base_offset_size != 0 ? mdat_payload_at : 0;
  // Item 1, the image: one extent of the filler.
  body += count(1);
  // Version 1 and later carry a construction method, 0 for the image. Then come data reference 0,
  // the base offset and one extent.
  if (v >= 1) body += Be16(0);
  body += Be16(0) + Field(base, layout.base_offset_size) + Be16(1);
  if (v >= 1) body += Field(0, layout.index_size);
  // The image's one extent covers the leading 8 filler bytes. With length_size 0 the length is
  // omitted and Field is given 0.
  body += Field(mdat_payload_at - base, layout.offset_size) + Field(layout.length_size == 0 ? 0 : kFiller.size(), layout.length_size);
  // Item 2, Exif.
  body += count(2);
  // Only the Exif item takes the layout's construction method.
  if (v >= 1) body += Be16(layout.construction_method);
  body += Be16(0) + Field(base, layout.base_offset_size) + Be16(static_cast<std::uint16_t>(pieces.size()));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Extent indices count up from 0 when index_size is non-zero; otherwise the field is empty.
    if (v >= 1) body += Field(layout.index_size == 0 ? 0 : i, layout.index_size);
    // The extent's absolute position, mdat payload start plus the piece's place in it, less the
    // base.
    body += Field(mdat_payload_at + at[i] - base, layout.offset_size);
    // A length of size 0 means "the rest of the file": only for the last piece stored last.
    body += Field(layout.length_size == 0 ? 0 : pieces[i].size(), layout.length_size);
  }
  // The iloc version goes into the full-box header, and readers use it to decide which of the
  // fields above exist.
  return FullBox("iloc", v, body);
}

std::string HeifMeta(const HeifLayout& layout, std::uint64_t mdat_payload_at, const std::vector<std::string>& pieces,
                     const std::vector<std::uint64_t>& at) {
  // Handler type "pict" between zero pre_defined and reserved words, then an empty name.
  const std::string hdlr = FullBox("hdlr", 0, Be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
  const std::string iinf = FullBox("iinf", 0, Be16(2) + Infe(layout.infe_version, 1, "hvc1") +
                                                  Infe(layout.infe_version, 2, "Exif"));
  const std::string children = hdlr + iinf + Iloc(layout, mdat_payload_at, pieces, at);
  // meta is a full box. Its version and flags are written here as four zeros so that Box or
  // LargeBox can wrap it either way.
  const std::string payload = std::string(4, '\0') + children;
  return layout.large_meta ? LargeBox("meta", payload) : Box("meta", payload);
}

}  // namespace

std::string HeifWithExif(const HeifLayout& layout) {
  // The first brand is the major one and the rest are compatible, so `brands` must not be empty.
  const std::vector<std::string> brands(layout.brands.begin() + 1, layout.brands.end());
  const std::string ftyp = Ftyp(layout.brands.front(), brands);
  const std::vector<std::string> pieces = Pieces(layout);
  std::vector<std::uint64_t> at;
  const std::string mdat_payload = MdatPayload(pieces, at);
  // The meta box's size does not depend on the offsets in it: build it once to learn it.
  const std::size_t meta_size = HeifMeta(layout, 0, pieces, at).size();
  // mdat's payload follows ftyp, meta and mdat's own 8-byte header, which an open mdat also has. A
  // 24-byte ftyp and a 200-byte meta put it at 232.
  const std::uint64_t mdat_payload_at = ftyp.size() + meta_size + 8;
  const std::string meta = HeifMeta(layout, mdat_payload_at, pieces, at);
  return ftyp + meta + (layout.open_mdat ? OpenBox("mdat", mdat_payload) : Box("mdat", mdat_payload));
}

// Builds the same file as HeifWithExif and adds the head length (4 plus the prefix, 10 by default)
// to where the first piece sits.
std::int64_t HeifTiffAt(const HeifLayout& layout) {
  const std::string file = HeifWithExif(layout);
  const std::string payload_head = Be32(static_cast<std::uint32_t>(layout.prefix.size())) + layout.prefix;
  // The TIFF header follows the payload's head within the first piece stored
  // (the payload's first piece), unless the head spans pieces.
  const std::vector<std::string> pieces = Pieces(layout);
  // If the first piece is no longer than the head, the TIFF header does not begin inside it.
  if (pieces.front().size() <= payload_head.size()) throw std::invalid_argument("the head spans extents");
  // The first occurrence of the piece's bytes in the file is taken as its place.
  const std::size_t at = file.find(pieces.front());
  return static_cast<std::int64_t>(at + payload_head.size());
}

std::string HeifWithMimeItem(std::string_view content_type, std::string_view payload) {
  const std::string ftyp = Ftyp("heic", {"mif1", "heic"});
  const std::string image = FullBox("infe", 2, Be16(1) + Be16(0) + "hvc1" + std::string(1, '\0'));
  const std::string mime =
      FullBox("infe", 2, Be16(2) + Be16(0) + "mime" + std::string(1, '\0') + std::string(content_type) + '\0');
  const std::string iinf = FullBox("iinf", 0, Be16(2) + image + mime);
  const std::string hdlr = FullBox("hdlr", 0, Be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
  // The iloc offset is the only varying field and has a fixed width, so building with 0 gives the
  // true meta size.
  const auto meta_with = [&](std::uint32_t offset) {
    // iloc version 0: 4-byte offsets and lengths, no base offset; item 2, one extent.
    const std::string iloc = FullBox("iloc", 0, std::string("\x44\x00", 2) + Be16(1) + Be16(2) + Be16(0) + Be16(1) +
                                                    Be32(offset) + Be32(static_cast<std::uint32_t>(payload.size())));
    return FullBox("meta", 0, hdlr + iinf + iloc);
  };
  const std::size_t meta_size = meta_with(0).size();
  // Absolute offset of mdat's payload: ftyp plus meta plus mdat's 8-byte header.
  const auto payload_at = static_cast<std::uint32_t>(ftyp.size() + meta_size + 8);
  return ftyp + meta_with(payload_at) + Box("mdat", payload);
}

std::string XmpUuid() { return std::string("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16); }

std::string Cr3With(std::string_view cmt1, std::string_view cmt4, std::string_view cmt2) {
  const std::string uuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
  // The fixed bytes above name the box. Inside, CNCV comes first, then CMT1, then CMT2 and CMT4
  // only when non-empty, always in that order.
  std::string canon = uuid + Box("CNCV", "CanonCR3_001/00.09.00/00.00.00") + Box("CMT1", cmt1);
  if (!cmt2.empty()) canon += Box("CMT2", cmt2);
  if (!cmt4.empty()) canon += Box("CMT4", cmt4);
  // mdat holds three dummy bytes, so that a moov followed by mdat is present.
  return Ftyp("crx ", {"crx ", "isom"}) + Box("moov", Box("uuid", canon)) + Box("mdat", "raw");
}

std::string PngChunk(std::string_view type, std::string_view data) {
  const std::string typed = std::string(type) + std::string(data);
  // The length counts only the data, while the CRC covers both the type and the data.
  return Be32(static_cast<std::uint32_t>(data.size())) + typed + Be32(Crc32(typed));
}

std::string PngWith(const std::vector<std::string>& chunks) {
  // The 8-byte PNG signature, then an IHDR for a 1×1, 8-bit RGB image.
  std::string out("\x89PNG\r\n\x1A\n", 8);
  out += PngChunk("IHDR", Be32(1) + Be32(1) + std::string("\x08\x02\x00\x00\x00", 5));
  for (const std::string& chunk : chunks) out += chunk;
  // IEND, with empty data, always closes the file.
  return out + PngChunk("IEND", "");
}

std::string RawProfileText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The length is right-aligned in 8 columns: 100 bytes gives five spaces then "100". std::min
  // keeps the pad count from going negative past 8 digits.
  std::string text = "\nexif\n" + std::string(8 - std::min<std::size_t>(8, std::to_string(bytes.size()).size()), ' ') +
                     std::to_string(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A line break comes before every 36th byte, so each full line holds 72 hex digits.
    if (i % 36 == 0) text += '\n';
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The high nibble comes first, in lower-case hex.
    text += kDigits[c >> 4];
    text += kDigits[c & 0xF];
  }
  return text + "\n";
}

std::string Deflated(std::string_view bytes) {
  // compressBound gives the largest possible output. compress sets `size` to the real length, and
  // the string is then trimmed to it.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uLong>(bytes.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  out.resize(size);
  return out;
}

std::string RiffChunk(std::string_view type, std::string_view data) {
  std::string out = std::string(type) + Le32(static_cast<std::uint32_t>(data.size())) + std::string(data);
  // An odd length gets one zero pad byte that the size field does not count: 5 data bytes make a
  // 14-byte chunk.
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

std::string WebpWith(const std::vector<std::string>& chunks) {
  std::string body = "WEBP";
  body += RiffChunk("VP8X", std::string("\x08\0\0\0\0\0\0\0\0\0", 10));
  for (const std::string& chunk : chunks) body += chunk;
  // The RIFF size counts "WEBP" and every chunk but not the 8-byte RIFF header.
  return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string RafWith(std::string_view jpeg) {
  std::string header = "FUJIFILMCCD-RAW 0201FF383501";
  header += std::string(32, '\0');  // camera name
  // The header is padded to 84 bytes, then come the JPEG's big-endian offset and length and 12
  // more bytes.
  header.resize(84, '\0');
  // 84 + 8 + 12 = 104 is where the JPEG lands, right after the header built here.
  const std::uint32_t at = 84 + 8 + 12;
  header += Be32(at) + Be32(static_cast<std::uint32_t>(jpeg.size()));
  header += std::string(12, '\0');
  return header + std::string(jpeg);
}

std::string Mvhd(std::uint8_t version, std::uint64_t created) {
  std::string body;
  if (version == 1) {
    // Version 1 has 64-bit creation and modification times, timescale 600 and a 64-bit duration of
    // 6000, which is 10 seconds.
    body = Be64(created) + Be64(created) + Be32(600) + Be64(6000);
  } else {
    // Version 0 keeps only the low 32 bits of `created`.
    body = Be32(static_cast<std::uint32_t>(created)) + Be32(static_cast<std::uint32_t>(created)) + Be32(600) +
           Be32(6000);
  }
  body += std::string(80, '\0');  // rate, volume, matrix, next track id and the rest
  return FullBox("mvhd", version, body);
}

std::string UdtaXyz(std::string_view iso6709) {
  // A 16-bit text length, then a fixed 16-bit language code, then the text with no terminator.
  return Box("udta", Box("\xA9xyz", Be16(static_cast<std::uint16_t>(iso6709.size())) + Be16(0x15C7) +
                                        std::string(iso6709)));
}

std::string Loci(std::string_view name, std::int32_t longitude, std::int32_t latitude, std::int32_t altitude) {
  constexpr std::uint16_t kUndetermined = 0x55C4;  // "und", five bits a letter
  // A UTF-16 name is recognised by either byte-order mark and then needs a two-byte terminator.
  const bool utf16 = name.substr(0, 2) == "\xFE\xFF" || name.substr(0, 2) == "\xFF\xFE";
  const std::string terminator(utf16 ? 2 : 1, '\0');
  // The casts keep two's complement, so a negative longitude or latitude is written as it is.
  return FullBox("loci", 0,
                 Be16(kUndetermined) + std::string(name) + terminator + std::string(1, '\0') +
                     Be32(static_cast<std::uint32_t>(longitude)) + Be32(static_cast<std::uint32_t>(latitude)) +
                     Be32(static_cast<std::uint32_t>(altitude)) + std::string("earth\0\0", 7));
}

std::string QuickTimeMeta(std::string_view key, std::string_view value) {
  const std::string hdlr = FullBox("hdlr", 0, Be32(0) + "mdta" + std::string(12, '\0') + std::string(1, '\0'));
  // A second key is listed first, so the key under test gets index 2 rather than 1.
  const std::string other_key = "com.apple.quicktime.make";
  const std::string keys = FullBox("keys", 0, Be32(2) + Be32(static_cast<std::uint32_t>(8 + other_key.size())) +
                                                  "mdta" + other_key + Be32(static_cast<std::uint32_t>(8 + key.size())) +
                                                  "mdta" + std::string(key));
  // Each ilst entry is a box whose type is the 1-based key index, holding a data box with type 1,
  // locale 0, then the text.
  const auto entry = [](std::uint32_t index, std::string_view text) {
    return Box(Be32(index), Box("data", Be32(1) + Be32(0) + std::string(text)));
  };
  // QuickTime's meta is a plain box: no version and flags.
  return Box("meta", hdlr + keys + Box("ilst", entry(1, "Apple") + entry(2, value)));
}

std::string Mp4With(std::string_view brand, std::string_view moov_children) {
  // The brand is both the major brand and a compatible one, next to "isom".
  return Ftyp(brand, {std::string(brand), "isom"}) + Box("moov", moov_children) + Box("mdat", "frames");
}

}  // namespace tavimo::testing
