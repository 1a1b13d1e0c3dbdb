// The XMP packet inside each container: found where writers put it, and
// nothing when the file ends a byte early or the way to it is broken.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exif/byte_source.h"
#include "exif/file_access.h"
#include "exif/xmp_reader.h"
#include "tests/support/container_builder.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::exif {
namespace {

using namespace std::string_literals;
using testing::Box;
using testing::Deflated;
using testing::HeifWithMimeItem;
using testing::Mp4With;
using testing::Mvhd;
using testing::PngChunk;
using testing::PngWith;
using testing::RiffChunk;
using testing::WebpWith;
using testing::XmpSegment;
using testing::XmpUuid;

// A packet with a text no container header holds by chance.
std::string PacketNamed(std::string_view tag) {
  // The GPS attributes make ParseXmp return a position, which the table test checks on every
  // packet it reads. The tag in UserComment makes each packet's text distinct.
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='12,30N' "
         "exif:GPSLongitude='45,15W' exif:UserComment='" +
         std::string(tag) + "'/></rdf:RDF></x:xmpmeta>";
}

// Builds an iTXt body: keyword, NUL, compression flag and method (1 and 0 when compressed),
// language "en" with its NUL, an empty translated keyword with its NUL, then the text, deflated
// when compressed.
std::string ItxtData(std::string_view keyword, std::string_view text, bool compressed) {
  return std::string(keyword) + '\0' + (compressed ? "\x01\x00"s : "\x00\x00"s) + "en" + '\0' + '\0' +
         (compressed ? Deflated(text) : std::string(text));
}

// IFD0 holds width and length entries (0x0100 and 0x0101) and tag 0x02BC, 700 in decimal, with the
// given type and a count equal to the packet's byte count. The table reads types 7 and 1 and
// refuses type 4.
std::string TiffWithTag700(testing::Order order, std::uint16_t type, std::string_view packet) {
  testing::TiffWriter tiff(order);
  tiff.AddDirectory({tiff.Long(0x0100, 1), tiff.Long(0x0101, 1),
                     testing::Entry{0x02BC, type, static_cast<std::uint32_t>(packet.size()), std::string(packet), {}}});
  return tiff.Bytes();
}

// One container row: the whole file, the packet it must yield, and the bytes used to cut it short.
struct PacketCase {
  std::string name;
  std::string file;
  std::string packet;       // what must be read; empty: nothing
  std::string last_stored;  // the bytes whose last one, cut off, must leave nothing; empty: the packet
};

void PrintTo(const PacketCase& c, std::ostream* out) { *out << c.name; }

std::vector<PacketCase> PacketCases() {
  // Each JPEG continues with ordinary segments after the one under test, so the reader must stop
  // at the packet and not at the end of the file.
  const std::string jfif = testing::JpegWithoutExif().substr(2);  // after FF D8
  const std::string soi = "\xFF\xD8"s;
  const std::string block = testing::PhotoBlock({});
  const std::string jpeg_packet = PacketNamed("jpeg");
  const std::string png_packet = PacketNamed("png");
  const std::string mp4_packet = PacketNamed("mp4");
  // The length counts its own 2 bytes, the 35-byte name with its NUL, and 4 data bytes. The reader
  // must skip this segment and still find the standard packet after it.
  const std::string extended =
      "\xFF\xE1"s + testing::Be16(2 + 35 + 4) + "http://ns.adobe.com/xmp/extension/\0"s + "abcd";
  // Rows put the packet where each format keeps it: a JPEG APP1 segment (after fill bytes FF FF,
  // but not after the scan start FF DA), a PNG iTXt chunk with the XMP keyword only, a WebP chunk
  // after an odd-length chunk, a HEIF item of the right MIME type, an MP4 or CR3 uuid box with the
  // XMP UUID, and an XMP_ atom in udta.
  return {
      {"JpegAfterExif", testing::JpegWithExif(block, XmpSegment(jpeg_packet) + jfif), jpeg_packet, {}},
      {"JpegFirstSegment", soi + XmpSegment(jpeg_packet) + jfif, jpeg_packet, {}},
      {"JpegExtendedSegmentSkipped", soi + extended + XmpSegment(jpeg_packet) + jfif, jpeg_packet, {}},
      {"JpegFillBytesBeforeMarker", soi + "\xFF\xFF"s + XmpSegment(jpeg_packet) + jfif, jpeg_packet, {}},
      {"JpegAfterScanIgnored", soi + "\xFF\xDA\x00\x02"s + XmpSegment(jpeg_packet) + "\xFF\xD9"s, "", {}},
      {"JpegWithoutXmp", testing::JpegWithExif(block), "", {}},
      {"JpegOtherApp1Name", soi + "\xFF\xE1"s + testing::Be16(2 + 8) + "XMP\0abcd"s + jfif, "", {}},
      {"TiffLittleUndefined",
       TiffWithTag700(testing::Order::kLittle, 7, PacketNamed("tiff-ii")),
       PacketNamed("tiff-ii"),
       {}},
      {"TiffBigByte", TiffWithTag700(testing::Order::kBig, 1, PacketNamed("tiff-mm")), PacketNamed("tiff-mm"), {}},
      {"TiffOtherTypeRefused", TiffWithTag700(testing::Order::kLittle, 4, PacketNamed("long")), "", {}},
      {"PngItxt",
       PngWith(
           {PngChunk("tEXt", "Comment\0hello"s), PngChunk("iTXt", ItxtData("XML:com.adobe.xmp", png_packet, false))}),
       png_packet,
       {}},
      {"PngItxtCompressed", PngWith({PngChunk("iTXt", ItxtData("XML:com.adobe.xmp", png_packet, true))}), png_packet,
       Deflated(png_packet)},
      {"PngOtherKeyword", PngWith({PngChunk("iTXt", ItxtData("Description", png_packet, false))}), "", {}},
      {"WebpXmpChunk",
       WebpWith({RiffChunk("VP8X", std::string(10, '\0')), RiffChunk("EXIF", block),
                 RiffChunk("XMP ", PacketNamed("webp"))}),
       PacketNamed("webp"),
       {}},
      {"WebpOddChunkPadded",
       WebpWith({RiffChunk("ICCP", "abc"), RiffChunk("XMP ", PacketNamed("webp-odd"))}),
       PacketNamed("webp-odd"),
       {}},
      {"HeifMimeItem", HeifWithMimeItem("application/rdf+xml", PacketNamed("heif")), PacketNamed("heif"), {}},
      {"HeifOtherMimeType", HeifWithMimeItem("text/plain", PacketNamed("heif-text")), "", {}},
      {"Mp4TopLevelUuid", Mp4With("mp42", Mvhd(0, 0)) + Box("uuid", XmpUuid() + mp4_packet), mp4_packet, {}},
      {"Mp4OtherUuid", Mp4With("mp42", Mvhd(0, 0)) + Box("uuid", std::string(16, 'u') + mp4_packet), "", {}},
      {"QuickTimeUdtaAtom",
       Mp4With("qt  ", Mvhd(0, 0) + Box("udta", Box("XMP_", PacketNamed("mov")))),
       PacketNamed("mov"),
       {}},
      {"Cr3TopLevelUuid",
       testing::Cr3With(block, "") + Box("uuid", XmpUuid() + PacketNamed("cr3")),
       PacketNamed("cr3"),
       {}},
  };
}

class PacketTable : public ::testing::TestWithParam<PacketCase> {};

// Each row is read twice: whole, where the packet must match and parse to a position, and cut one
// byte short inside the stored bytes.
TEST_P(PacketTable, ReadsThePacketAndNothingFromAFileCutInsideIt) {
  const PacketCase& c = GetParam();
  const MemoryBytes whole(c.file);
  const std::optional<std::string> packet = ReadXmpPacket(whole);
  if (c.packet.empty()) {
    EXPECT_FALSE(packet.has_value());
    return;
  }
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(*packet, c.packet);
  EXPECT_TRUE(ParseXmp(*packet).position.has_value());

  // For a compressed iTXt the stored bytes are the deflated text, so the cut has to fall inside
  // them rather than inside the packet.
  const std::string& stored = c.last_stored.empty() ? c.packet : c.last_stored;
  const std::size_t at = c.file.find(stored);
  ASSERT_NE(at, std::string::npos);
  // at + size - 1 drops only the last stored byte: a 300-byte packet stored at offset 100 leaves a
  // 399-byte file.
  const std::string cut = c.file.substr(0, at + stored.size() - 1);
  const MemoryBytes cut_bytes(cut);
  const std::optional<std::string> from_cut = ReadXmpPacket(cut_bytes);
  // A compressed text cut short inflates to less than the packet, never to it.
  if (from_cut) {
    EXPECT_NE(*from_cut, c.packet);
  }
  // Only uncompressed rows must give nothing; a compressed row may inflate to a shorter text,
  // which the check above already keeps from equalling the packet.
  if (c.last_stored.empty()) {
    EXPECT_FALSE(from_cut.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, PacketTable, ::testing::ValuesIn(PacketCases()),
                         [](const auto& row) { return row.param.name; });

// Lengths that claim one byte more than there is, or point outside the file.
struct BrokenCase {
  std::string name;
  std::string file;
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenWays : public ::testing::TestWithParam<BrokenCase> {};

// No broken file may yield a packet, not even a partial one.
TEST_P(BrokenWays, GiveNothing) {
  const MemoryBytes bytes(GetParam().file);
  EXPECT_FALSE(ReadXmpPacket(bytes).has_value());
}

// `file` with the big- or little-endian number of `width` bytes at `at` raised by one.
std::string OneMore(std::string file, std::size_t at, std::size_t width, bool little) {
  // Reads width bytes at `at` in the given order, then adds one.
  std::uint64_t value = little ? LittleEndian(std::string_view(file).substr(at), width)
                               : BigEndian(std::string_view(file).substr(at), width);
  ++value;
  // Writes the value back in the same order: for little-endian, byte i takes bits 8i to 8i+7; for
  // big-endian, the most significant byte comes first.
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = little ? i : width - 1 - i;
    file[at + i] = static_cast<char>((value >> (8 * shift)) & 0xFF);
  }
  return file;
}

// Each file is a well-formed container with one length or offset raised by one, or a start that is
// not a valid container at all.
std::vector<BrokenCase> BrokenCases() {
  const std::string packet = PacketNamed("broken");
  const std::string jpeg = "\xFF\xD8"s + XmpSegment(packet);
  const std::string webp = WebpWith({RiffChunk("XMP ", packet)});
  const std::string mp4 = Mp4With("mp42", Mvhd(0, 0)) + Box("uuid", XmpUuid() + packet);
  const std::string tiff = TiffWithTag700(testing::Order::kLittle, 7, packet);
  const std::string heif = HeifWithMimeItem("application/rdf+xml", packet);
  // Tag 700's count sits 4 bytes into the third entry of IFD0 (at 8: count, then 12-byte entries).
  const std::size_t tiff_count_at = 8 + 2 + 2 * 12 + 4;
  // find gives the packet's first byte inside mdat's data, so the 8-byte mdat header and the
  // 4-byte length lie just before it.
  const std::size_t heif_length_at = heif.find(packet) - 8 - 4;  // the extent's length, just before mdat
  // rfind picks the last uuid, the one wrapping the packet; its big-endian size is the 4 bytes
  // before the type.
  const std::size_t mp4_box_at = mp4.rfind("uuid") - 4;
  // JPEG's 2-byte big-endian length sits at 4, after FF D8 FF E1. WebP's little-endian chunk size
  // sits at 16, after the 12-byte RIFF header and the 4-byte chunk name. TiffEntriesPastTheEnd
  // raises IFD0's offset from 8 to 9, so every entry is read one byte late, and substr keeps the
  // file's length. A length of 1 cannot even cover its own two bytes.
  return {
      {"JpegSegmentLengthOneMore", OneMore(jpeg, 4, 2, false)},
      {"JpegLengthBelowTwo", "\xFF\xD8\xFF\xE1\x00\x01"s + packet},
      {"JpegNoMarker", "\xFF\xD8\x00\x00"s + XmpSegment(packet)},
      {"WebpChunkLengthOneMore", OneMore(webp, 12 + 4, 4, true)},
      {"Mp4BoxSizeOneMore", OneMore(mp4, mp4_box_at, 4, false)},
      {"TiffCountOneMore", OneMore(tiff, tiff_count_at, 4, true)},
      {"TiffEntriesPastTheEnd", OneMore(tiff, 4, 4, true).substr(0, tiff.size())},
      {"HeifExtentOneMore", OneMore(heif, heif_length_at, 4, false)},
      {"Empty", ""},
      {"NotAPhoto", "plain text that is no container at all"},
  };
}

INSTANTIATE_TEST_SUITE_P(Lengths, BrokenWays, ::testing::ValuesIn(BrokenCases()),
                         [](const auto& row) { return row.param.name; });

// The PNG wrapper deflates the packet, so the limit applies to the inflated bytes: the compressed
// `over` must still be refused.
TEST(XmpPacket, SizeLimitHoldsInEveryContainer) {
  // The packet's own bytes count: kMaxXmpBytes is read, one more is not.
  const std::string at_limit = PacketNamed("limit") + std::string(kMaxXmpBytes - PacketNamed("limit").size(), ' ');
  const std::string over = at_limit + " ";
  const std::vector<std::function<std::string(const std::string&)>> wraps = {
      [](const std::string& p) { return WebpWith({RiffChunk("XMP ", p)}); },
      [](const std::string& p) { return Mp4With("mp42", Mvhd(0, 0)) + Box("uuid", XmpUuid() + p); },
      [](const std::string& p) { return HeifWithMimeItem("application/rdf+xml", p); },
      [](const std::string& p) { return TiffWithTag700(testing::Order::kBig, 7, p); },
      [](const std::string& p) { return PngWith({PngChunk("iTXt", ItxtData("XML:com.adobe.xmp", p, true))}); },
  };
  for (std::size_t i = 0; i < wraps.size(); ++i) {
    SCOPED_TRACE("container " + std::to_string(i));
    // Both files differ only by one trailing space in the packet, so the limit alone decides the
    // outcome.
    const std::string fits = wraps[i](at_limit), too_big = wraps[i](over);
    const auto read = ReadXmpPacket(MemoryBytes(fits));
    ASSERT_TRUE(read.has_value());
    // The padded packet comes back whole, with its trailing spaces.
    EXPECT_EQ(read->size(), kMaxXmpBytes);
    EXPECT_FALSE(ReadXmpPacket(MemoryBytes(too_big)).has_value());
  }
}

// ReadXmpPacket also reads through a ReadOnlyFile. A path that does not exist gives nullopt rather
// than an error.
TEST(XmpPacket, ReadFromAnOpenFile) {
  const testing::TempDir dir;
  const std::string packet = PacketNamed("file");
  const std::string path =
      dir.Write("photo.jpg", "\xFF\xD8"s + XmpSegment(packet) + testing::JpegWithoutExif().substr(2));
  const ReadOnlyFile file(path);
  EXPECT_EQ(ReadXmpPacket(file), packet);
  const ReadOnlyFile missing(dir.Path() + "/gone.jpg");
  EXPECT_FALSE(ReadXmpPacket(missing).has_value());
}

}  // namespace
}  // namespace tavimo::exif
