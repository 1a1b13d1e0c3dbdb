#pragma once

// Byte builders for the containers around an EXIF block: boxes (HEIF, AVIF,
// CR3, MP4, QuickTime), PNG and RIFF chunks, and a Fujifilm raw header.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavimo::testing {

std::string Be16(std::uint16_t value);
std::string Be32(std::uint32_t value);
std::string Be64(std::uint64_t value);
std::string Le32(std::uint32_t value);

// A box with a 32-bit size; with size 1 and a 64-bit size (`large`); with
// size 0, "to the end" (`open`).
std::string Box(std::string_view type, std::string_view payload);
std::string LargeBox(std::string_view type, std::string_view payload);
std::string OpenBox(std::string_view type, std::string_view payload);
// A full box: version, 24 bits of flags, then `payload`.
std::string FullBox(std::string_view type, std::uint8_t version, std::string_view payload);
// ftyp with a major brand, minor version 0 and compatible brands.
std::string Ftyp(std::string_view major, const std::vector<std::string>& compatible);

// A HEIF file: ftyp, meta (hdlr, iinf with an image item 1 and the Exif
// item, iloc), then mdat holding the Exif item's payload: a 4-byte
// big-endian offset, `prefix` bytes (Apple writes "Exif\0\0" and offset 6),
// then the TIFF block.
struct HeifLayout {
  std::string tiff;
  std::string prefix = std::string("Exif\0\0", 6);
  std::vector<std::string> brands = {"heic", "mif1", "heic"};  // major first
  std::uint8_t iloc_version = 0;   // 0, 1 or 2
  std::uint8_t offset_size = 4;    // 0, 4 or 8
  std::uint8_t length_size = 4;    // 0, 4 or 8
  std::uint8_t base_offset_size = 0;  // base offset = mdat's payload when not 0
  std::uint8_t index_size = 0;     // versions 1 and 2 only
  std::uint8_t infe_version = 2;   // 2 (16-bit ids) or 3 (32-bit ids)
  std::uint16_t construction_method = 0;
  int extents = 1;                 // the payload split in this many, stored last first
  bool large_meta = false;         // meta with size 1 and a 64-bit size
  bool open_mdat = false;          // mdat with size 0: to the end of the file
};
std::string HeifWithExif(const HeifLayout& layout);
// Where HeifWithExif puts the TIFF header (0-based), for the given layout.
std::int64_t HeifTiffAt(const HeifLayout& layout);

// A HEIF file whose meta box lists an image item 1 and a mime item 2 of
// content type `content_type` (XMP: "application/rdf+xml"), the latter's
// bytes `payload` stored in mdat as one extent.
std::string HeifWithMimeItem(std::string_view content_type, std::string_view payload);
// The 16 bytes naming the uuid box MP4 and QuickTime files keep XMP in.
std::string XmpUuid();

// A Canon CR3: ftyp "crx ", moov holding the Canon uuid box with CMT1 (the
// IFD0 block) and, when not empty, CMT2 (a block whose IFD0 is the Exif
// directory) and CMT4 (a block whose IFD0 is the GPS directory).
std::string Cr3With(std::string_view cmt1, std::string_view cmt4, std::string_view cmt2 = {});

// A PNG chunk (length, type, data, CRC) and a PNG file: signature, IHDR,
// `chunks`, IEND.
std::string PngChunk(std::string_view type, std::string_view data);
std::string PngWith(const std::vector<std::string>& chunks);
// The hex "Raw profile type exif" text older tools wrote: a line end, "exif",
// the length, then the bytes in hex, 36 a line.
std::string RawProfileText(std::string_view bytes);
// zlib-compressed bytes.
std::string Deflated(std::string_view bytes);

// A RIFF chunk (padded to an even length) and a WebP file holding `chunks`.
std::string RiffChunk(std::string_view type, std::string_view data);
std::string WebpWith(const std::vector<std::string>& chunks);

// A Fujifilm raw file whose header points at `jpeg` stored after it.
std::string RafWith(std::string_view jpeg);

// Video parts: mvhd (version 0 with 32-bit times or 1 with 64-bit ones),
// udta/©xyz text, QuickTime moov/meta with a keys and ilst entry.
std::string Mvhd(std::uint8_t version, std::uint64_t created);
std::string UdtaXyz(std::string_view iso6709);
std::string QuickTimeMeta(std::string_view key, std::string_view value);
// A 3GPP loci box: language "und", `name` and its terminator (two NULs after
// a UTF-16 byte-order mark, else one), role 0, then the 16.16 fixed-point
// longitude, latitude and altitude, body "earth" and empty notes.
std::string Loci(std::string_view name, std::int32_t longitude, std::int32_t latitude, std::int32_t altitude);
// An MP4: ftyp `brand` then moov holding `moov_children`, then a small mdat.
std::string Mp4With(std::string_view brand, std::string_view moov_children);

}  // namespace tavimo::testing
