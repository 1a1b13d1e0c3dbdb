/*
 * Tests that EXIF tag records are read from JPEG files, from bare TIFF blocks and from memory
 * through ExifReader, and checked with the TagRecordList lookups. Each test builds a block with
 * TiffWriter, usually wraps it with JpegWithExif, and compares the resulting records or their
 * Describe text. A writer places directories first with zero offsets, and Put32 patches the real
 * offsets in afterwards. The tests cover the walk order, where values are placed, the limits on
 * offsets, sizes and counts, and the search for the marker. Only a reader given pointer tags
 * follows the GPS and Exif directories.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "exif/exif_reader.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::exif {
namespace {

using testing::Entry;
using testing::JpegWithExif;
using testing::Order;
using testing::TempDir;
using testing::TiffWriter;

// Two uppercase digits per byte, high nibble first, so byte 0x1A becomes "1A" and the text has
// twice as many characters as the input.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// The block as "tag:type:num:HEX" per record, then "le|be@off".
std::string Describe(const TagRecordList& list) {
  // A true byteorder prints as "le" and a false one as "be"; the offset is cast to an integer, so
  // any fraction is dropped.
  std::string out;
  for (const TagRecord& r : list.records) {
    out += r.tag + ":" + std::to_string(r.type) + ":" + std::to_string(r.num) + ":" + Hex(r.value) + " ";
  }
  out += (list.byteorder ? "le@" : "be@") + std::to_string(static_cast<long long>(list.off));
  return out;
}

// The pointer tags are followed in the order given, and this order sets the walk: the directory
// named by 8825 is read before the one named by 8769.
ExifReader CameraReader() {
  ExifReader reader;
  reader.SetPointerTags({"8825", "8769"});
  return reader;
}

// The documented example, byte for byte: one GPS latitude, big-endian.
const std::string kWorkedExample(
    "\xFF\xD8\xFF\xE1\x00\x4C"
    "Exif\x00\x00"
    "MM\x00\x2A\x00\x00\x00\x08"
    "\x00\x01"
    "\x88\x25\x00\x04\x00\x00\x00\x01\x00\x00\x00\x1A"
    "\x00\x00\x00\x00"
    "\x00\x01"
    "\x00\x02\x00\x05\x00\x00\x00\x03\x00\x00\x00\x2C"
    "\x00\x00\x00\x00"
    "\x00\x00\x00\x27\x00\x00\x00\x01\x00\x00\x00\x36\x00\x00\x00\x01\x00\x00\x0D\x3A\x00\x00\x00\x64",
    80);

// The list holds two records, and Count also counts the trailer, giving 3. The trailer offset 13
// is one past the 12 bytes before the TIFF header: SOI 2, marker 2, length 2 and "Exif\0\0" 6. The
// degrees are 39 + 54/60 + 33.86/3600 = 39.9094055556.
TEST(ReadTags, WorkedExampleGivesThreeItems) {
  const TagRecordList list = CameraReader().ReadTagsFromBytes(kWorkedExample);
  EXPECT_EQ(Describe(list),
            "8825:4:1:0000001A "
            "0002:5:3:0000002700000001000000360000000100000D3A00000064 be@13");
  EXPECT_EQ(Count(list), 3);
  EXPECT_EQ(ExifReader::ToDegreesText(ValueAt(list, IndexOf(list, "0002")), list.byteorder),
            "39.90940555556");
}

// The first directory sits at 8 and has one entry, so its next-IFD field is 8 + 2 + 12 = 22 and
// the next directory starts at 26 (0x1A). The value field is therefore 1A000000 when
// little-endian, and the rationals keep their file byte order.
TEST(ReadTags, WorkedExampleLittleEndianGivesTheSameRecords) {
  TiffWriter w(Order::kLittle);
  const std::uint32_t ifd0 = w.AddDirectory({w.Long(0x8825, 26)});
  ASSERT_EQ(ifd0, 8u);
  ASSERT_EQ(w.AddDirectory({w.Rational3(0x0002, {{39, 1}, {54, 1}, {3386, 100}})}), 26u);
  const TagRecordList list = CameraReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  EXPECT_EQ(Describe(list),
            "8825:4:1:1A000000 "
            "0002:5:3:270000000100000036000000010000003A0D000064000000 le@13");
  EXPECT_EQ(ExifReader::ToDegreesText(ValueAt(list, IndexOf(list, "0002")), true),
            "39.90940555556");
}

// A camera block: IFD0 -> IFD1, then GPS, then Exif.
std::string CameraTiff(Order order) {
  // Pointer values start as 0 and are patched once each target directory has been placed.
  // NextField(ifd0, 3) is the next-IFD link after IFD0's three entries.
  TiffWriter w(order);
  const std::uint32_t ifd0 = w.AddDirectory(
      {TiffWriter::Ascii(0x010F, "Maker"), w.Long(0x8825, 0), w.Long(0x8769, 0)});
  const std::uint32_t ifd1 = w.AddDirectory({w.Long(0x0201, 0), w.Long(0x0202, 0)});
  w.Put32(TiffWriter::NextField(ifd0, 3), ifd1);
  const std::uint32_t gps = w.AddDirectory(
      {TiffWriter::Ascii(0x0001, "N"), w.Rational3(0x0002, {{39, 1}, {54, 1}, {3386, 100}}),
       TiffWriter::Ascii(0x0003, "E"), w.Rational3(0x0004, {{116, 1}, {23, 1}, {4567, 100}})});
  w.Put32(TiffWriter::ValueField(ifd0, 1), gps);
  const std::uint32_t exif = w.AddDirectory({TiffWriter::Ascii(0x9003, "2026:01:01 00:00:00")});
  w.Put32(TiffWriter::ValueField(ifd0, 2), exif);
  return w.Bytes();
}

// Tags in record order, without the trailer.
std::vector<std::string> Tags(const TagRecordList& list) {
  std::vector<std::string> tags;
  for (const TagRecord& r : list.records) tags.push_back(r.tag);
  return tags;
}

// The IFD0 chain, IFD0 then IFD1, comes first, then GPS, then Exif, and this holds in both byte
// orders. ASCII values keep their terminating NUL. The longitude is 116 + 23/60 + 45.67/3600 =
// 116.3960194444.
TEST(ReadTags, BothOrdersWalkIfd0ChainThenGpsThenExif) {
  const std::vector<std::string> expected = {"010F", "8825", "8769", "0201", "0202",
                                             "0001", "0002", "0003", "0004", "9003"};
  for (Order order : {Order::kBig, Order::kLittle}) {
    const TagRecordList list = CameraReader().ReadTagsFromBytes(JpegWithExif(CameraTiff(order)));
    EXPECT_EQ(Tags(list), expected);
    EXPECT_EQ(list.byteorder, order == Order::kLittle);
    EXPECT_EQ(ValueAt(list, IndexOf(list, "010F")), std::string("Maker\0", 6));
    EXPECT_EQ(ValueAt(list, IndexOf(list, "9003")), std::string("2026:01:01 00:00:00\0", 20));
    EXPECT_EQ(ExifReader::ToDegreesText(ValueAt(list, IndexOf(list, "0004")), list.byteorder),
              "116.3960194444");
  }
}

// A default reader has no pointer tags, so 8825 and 8769 appear only as records and their
// directories are not read.
TEST(ReadTags, WithoutPointerTagsReadsIfd0AndItsChainOnly) {
  const TagRecordList list = ExifReader().ReadTagsFromBytes(JpegWithExif(CameraTiff(Order::kBig)));
  EXPECT_EQ(Tags(list), (std::vector<std::string>{"010F", "8825", "8769", "0201", "0202"}));
}

// By default a missing 8825 ends the pointer walk, so the Exif directory is skipped. kTryNext goes
// on to 8769 and reaches 9003.
TEST(ReadTags, AMissingGpsPointerEndsTheWalkUnlessTheNextMayBeTried) {
  const TempDir dir;
  // A camera without GPS: IFD0 names only the Exif directory.
  const exif::ReadOnlyFile without_gps(
      dir.Write("no-gps.jpg", JpegWithExif(testing::PhotoBlock({Order::kLittle, std::nullopt, ""}))));
  const ExifReader reader = CameraReader();
  EXPECT_EQ(Tags(reader.ReadTags(without_gps)), (std::vector<std::string>{"010F", "8769"}));
  EXPECT_EQ(Tags(reader.ReadTags(without_gps, MissingPointer::kEndWalk)), (std::vector<std::string>{"010F", "8769"}));
  EXPECT_EQ(Tags(reader.ReadTags(without_gps, MissingPointer::kTryNext)),
            (std::vector<std::string>{"010F", "8769", "9003"}));
  // With both directories the order is the same either way.
  const exif::ReadOnlyFile with_gps(
      dir.Write("gps.jpg", JpegWithExif(testing::PhotoBlock({Order::kBig, testing::GpsFix{1, 2}, ""}))));
  EXPECT_EQ(Tags(reader.ReadTags(with_gps, MissingPointer::kTryNext)), Tags(reader.ReadTags(with_gps)));
}

// A JPEG without the marker, an empty file, a missing path and a folder all give no records. Only
// the trailer is left, with a little-endian flag and offset 5.
TEST(ReadTags, NoBlockGivesTheTrailerAlone) {
  const ExifReader reader = CameraReader();
  const TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"no-exif", dir.Write("plain.jpg", testing::JpegWithoutExif())},
      {"empty", dir.Write("empty.jpg", "")},
      {"missing", dir.Path() + "/missing.jpg"},
      {"folder", dir.Path()},
  };
  for (const auto& [name, path] : files) {
    const TagRecordList list = reader.ReadTags(path);
    EXPECT_EQ(Describe(list), "le@5") << name;
    EXPECT_EQ(Count(list), 1) << name;
  }
}

TEST(ReadTags, FileAndMemoryGiveTheSameList) {
  const TempDir dir;
  const std::string bytes = JpegWithExif(CameraTiff(Order::kBig));
  const ExifReader reader = CameraReader();
  EXPECT_EQ(Describe(reader.ReadTags(dir.Write("a.jpg", bytes))), Describe(reader.ReadTagsFromBytes(bytes)));
}

// 8769 alone in IFD0 does not lead to its directory, because the walk stops at the first pointer
// tag it cannot find. The IFD1 chain is still read.
TEST(ReadTags, WithoutGpsPointerTheExifDirectoryIsNotRead) {
  TiffWriter w(Order::kBig);
  const std::uint32_t ifd0 = w.AddDirectory({w.Long(0x8769, 0)});
  const std::uint32_t ifd1 = w.AddDirectory({w.Long(0x0201, 0)});
  w.Put32(TiffWriter::NextField(ifd0, 1), ifd1);
  w.Put32(TiffWriter::ValueField(ifd0, 0), w.AddDirectory({TiffWriter::Ascii(0x9003, "x")}));
  const TagRecordList list = CameraReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  EXPECT_EQ(Tags(list), (std::vector<std::string>{"8769", "0201"}));
}

// Both 8825 records are kept, but only the second pointer's directory is walked, so 0001 from the
// first never appears.
TEST(ReadTags, LaterOfTwoGpsPointersWins) {
  TiffWriter w(Order::kLittle);
  const std::uint32_t ifd0 = w.AddDirectory({w.Long(0x8825, 0), w.Long(0x8825, 0)});
  const std::uint32_t first = w.AddDirectory({w.Long(0x0001, 1)});
  const std::uint32_t second = w.AddDirectory({w.Long(0x0002, 2)});
  w.Put32(TiffWriter::ValueField(ifd0, 0), first);
  w.Put32(TiffWriter::ValueField(ifd0, 1), second);
  const TagRecordList list = CameraReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  EXPECT_EQ(Tags(list), (std::vector<std::string>{"8825", "8825", "0002"}));
}

// Which bytes an entry keeps: its own value field up to a total of 4 bytes,
// else num x unit size bytes from the value area.
struct InlineCase {
  // The name is used only for printing and for the test-suite name.
  const char* name;
  std::uint16_t type;
  std::uint32_t num;
  const char* value_hex;
};

// Lets gtest print the case by its name rather than dump its bytes.
void PrintTo(const InlineCase& c, std::ostream* out) { *out << c.name; }

class ValuePlacement : public ::testing::TestWithParam<InlineCase> {};

TEST_P(ValuePlacement, KeepsFieldOrTakesFromArea) {
  TiffWriter w(Order::kBig);
  // The field holds 4E 00 00 00 or, read as an offset, points at the 8 bytes
  // 11..18 that follow the directory.
  const std::uint32_t area = TiffWriter::NextField(8, 1) + 4;
  // The entry has no inline bytes and its offset is set to area, so its value field holds area
  // itself: 8 + 2 + 12 + 4 = 26, or 0000001A in big-endian.
  w.AddDirectory({Entry{0x0001, GetParam().type, GetParam().num, "", area}});
  ASSERT_EQ(w.Size(), area);
  w.Append("\x11\x12\x13\x14\x15\x16\x17\x18");
  const TagRecordList list = ExifReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_EQ(Hex(list.records[0].value), GetParam().value_hex);
}

// A type and count totalling 4 bytes or fewer keep the value field, so two ASCII bytes and two
// shorts both give 0000001A. Five bytes, or one rational of 8, are taken from the area. Two
// rationals ask for 16 bytes but get the 8 the block holds. An unknown type or a count of
// 0xFFFFFFFF keeps the field.
INSTANTIATE_TEST_SUITE_P(
    Totals, ValuePlacement,
    ::testing::Values(InlineCase{"AsciiTwo", 2, 2, "0000001A"}, InlineCase{"OneLong", 4, 1, "0000001A"},
                      InlineCase{"TwoShorts", 3, 2, "0000001A"}, InlineCase{"FourBytes", 1, 4, "0000001A"},
                      InlineCase{"FiveBytes", 1, 5, "1112131415"},
                      InlineCase{"OneRational", 5, 1, "1112131415161718"},
                      InlineCase{"RationalPastArea", 5, 2, "1112131415161718"},
                      InlineCase{"UnknownType", 13, 100, "0000001A"},
                      InlineCase{"NegativeCount", 4, 0xFFFFFFFF, "0000001A"}),
    [](const auto& test) { return std::string(test.param.name); });

// Ascii("N") stores the count 2 with the NUL, and the record keeps all four field bytes, including
// the zero padding.
TEST(ReadTags, AsciiOfTwoKeepsItsPaddingBytes) {
  TiffWriter w(Order::kLittle);
  w.AddDirectory({TiffWriter::Ascii(0x0001, "N")});
  const TagRecordList list = ExifReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  EXPECT_EQ(Describe(list), "0001:2:2:4E000000 le@13");
}

TEST(ReadTags, ValueAreaEndsWhereTheNextDirectoryBegins) {
  // IFD0's 8-byte values: one inside its area, one running into IFD1, one at IFD1.
  TiffWriter w(Order::kBig);
  // The area is the 12 bytes between IFD0's next-IFD link and IFD1. The first rational fits, the
  // second starts 8 bytes in and is cut to the 4 bytes before IFD1, and the third starts at IFD1,
  // so it gets nothing.
  const std::uint32_t area = TiffWriter::NextField(8, 3) + 4;
  const std::uint32_t ifd1 = area + 12;
  w.AddDirectory({Entry{0x0001, 5, 1, "", area}, Entry{0x0002, 5, 1, "", area + 8},
                  Entry{0x0003, 5, 1, "", ifd1}},
                 ifd1);
  w.Append("AAAAAAAABBBB");
  ASSERT_EQ(w.AddDirectory({w.Long(0x0004, 4)}), ifd1);
  const TagRecordList list = ExifReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  EXPECT_EQ(Tags(list), (std::vector<std::string>{"0001", "0002", "0003", "0004"}));
  EXPECT_EQ(list.records[0].value, "AAAAAAAA");
  EXPECT_EQ(list.records[1].value, "BBBB");
  EXPECT_EQ(list.records[2].value, "");
}

TEST(ReadTags, DirectlyFollowingDirectoryLeavesAnEmptyArea) {
  TiffWriter w(Order::kLittle);
  // IFD1 begins where IFD0's value area would begin, so the 6 bytes of type 7 have no room and the
  // record keeps an empty value.
  const std::uint32_t ifd1 = TiffWriter::NextField(8, 1) + 4;
  w.AddDirectory({Entry{0x0001, 7, 6, "", ifd1}}, ifd1);
  w.AddDirectory({w.Long(0x0002, 2)});
  const TagRecordList list = ExifReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  ASSERT_EQ(Tags(list), (std::vector<std::string>{"0001", "0002"}));
  EXPECT_EQ(list.records[0].value, "");
}

TEST(ReadTags, TruncatedDirectoryYieldsItsWholeEntries) {
  TiffWriter w(Order::kBig);
  w.AddDirectory({w.Long(0x0001, 1), w.Long(0x0002, 2), w.Long(0x0003, 3)});
  // Promise five entries, keep two and a half.
  std::string block = w.Bytes();
  block[9] = 5;
  block.resize(8 + 2 + 12 * 2 + 6);
  const TagRecordList list = ExifReader().ReadTagsFromBytes(JpegWithExif(block));
  EXPECT_EQ(Describe(list), "0001:4:1:00000001 0002:4:1:00000002 be@13");
}

TEST(ReadTags, SegmentLengthPastTheEndStopsAtTheLastByte) {
  std::string file = JpegWithExif(CameraTiff(Order::kLittle));
  // A length of 0xFFFF points past the file, and the read stops at the last byte. The resize drops
  // the final two bytes, so the block runs to the end. All 10 records are still found, and with
  // the trailer Count is 11.
  file[4] = '\xFF';
  file[5] = '\xFF';
  file.resize(file.size() - 2);  // no end-of-image: the block runs to the end
  const TagRecordList list = CameraReader().ReadTagsFromBytes(file);
  EXPECT_EQ(Count(list), 11);
}

TEST(ReadTags, ShortSegmentCutsTheBlock) {
  // A segment length of 8 leaves no TIFF data at all.
  std::string file = JpegWithExif(CameraTiff(Order::kBig));
  // A length of 8 covers only the two length bytes and "Exif\0\0". No TIFF header remains, so the
  // byte order stays little-endian and the trailer offset is still 13.
  file[4] = 0;
  file[5] = 8;
  EXPECT_EQ(Describe(CameraReader().ReadTagsFromBytes(file)), "le@13");
}

TEST(ReadTags, SelfLoopingChainEnds) {
  TiffWriter w(Order::kLittle);
  // The next-IFD link points back to offset 8, so the walk reads the directory once and stops.
  w.AddDirectory({w.Long(0x0001, 1)}, 8);
  const TagRecordList list = CameraReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  EXPECT_EQ(Tags(list), (std::vector<std::string>{"0001"}));
}

TEST(ReadTags, PointerBackToIfd0DoesNotRepeatIt) {
  TiffWriter w(Order::kBig);
  // Both pointers name IFD0 at offset 8, which has already been read, so no records are repeated.
  w.AddDirectory({w.Long(0x8825, 8), w.Long(0x8769, 8)});
  const TagRecordList list = CameraReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  EXPECT_EQ(Tags(list), (std::vector<std::string>{"8825", "8769"}));
}

TEST(ReadTags, OffsetsOfTwoToThe31OrMoreReadNothing) {
  // The same offset is used as a pointer, as a value offset and as the next-IFD link. None of them
  // is followed, so the type-7 value stays empty.
  for (std::uint32_t offset : {0x80000000U, 0xFFFFFFFEU, 0xFFFFFFFFU}) {
    TiffWriter w(Order::kBig);
    w.AddDirectory({w.Long(0x8825, offset), Entry{0x0001, 7, 8, "", offset}}, offset);
    const TagRecordList list = CameraReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
    ASSERT_EQ(Tags(list), (std::vector<std::string>{"8825", "0001"})) << offset;
    EXPECT_EQ(list.records[1].value, "") << offset;
  }
  // A header whose first-IFD offset is 0xFFFFFFFF gives no records, but its big-endian order is
  // still reported.
  TiffWriter header_only(Order::kBig, 0xFFFFFFFF);
  EXPECT_EQ(Describe(CameraReader().ReadTagsFromBytes(JpegWithExif(header_only.Bytes()))), "be@13");
}

TEST(ReadTags, MarkerFarBehindTheHeadIsFound) {
  // Far behind the head, and straddling the boundaries of the reads behind it.
  const std::string block = JpegWithExif(CameraTiff(Order::kLittle)).substr(2);
  const ExifReader reader = CameraReader();
  const TempDir dir;
  // With a lead of 16*1024 - 9, "Exif" starts at 2 + lead + 4 = 16381, so its six bytes span
  // 16381..16386 and cross 16384. The third lead crosses 16 KiB + 256 KiB in the same way. The
  // offset is 2 + lead + 10 + 1.
  for (std::size_t lead : {std::size_t{100}, std::size_t{16 * 1024 - 9}, std::size_t{16 * 1024 + 256 * 1024 - 9},
                           std::size_t{3'000'000}}) {
    const std::string file = std::string("\xFF\xD8", 2) + std::string(lead, '\x55') + block;
    const TagRecordList list = reader.ReadTags(dir.Write("far.jpg", file));
    EXPECT_EQ(Count(list), 11) << lead;
    EXPECT_EQ(list.off, static_cast<double>(2 + lead + 10 + 1)) << lead;
  }
}

TEST(ReadTags, FirstMarkerDecidesEvenOutsideAnApp1Segment) {
  // "Exif\0\0" inside a comment before the real block: its two preceding
  // bytes read as the length, here 0x0000, so the block is empty.
  std::string file = std::string("\xFF\xD8\xFF\xFE\x00\x00", 6) + std::string("Exif\0\0", 6) +
                     JpegWithExif(CameraTiff(Order::kBig)).substr(2);
  // The empty block still fixes the offset at 13: SOI 2, the FFFE marker 2, length 2 and
  // "Exif\0\0" 6, plus 1. The real APP1 block after it is not read.
  EXPECT_EQ(Describe(CameraReader().ReadTagsFromBytes(file)), "le@13");
}

TEST(ReadTags, MarkerAtTheVeryStartGivesNoBlock) {
  std::string file = std::string("Exif\0\0", 6) + CameraTiff(Order::kBig);
  // With no two bytes before the marker there is no length, so no block is read. The offset is 6 +
  // 1 = 7.
  EXPECT_EQ(Describe(CameraReader().ReadTagsFromBytes(file)), "le@7");
}

TEST(ReadTags, OverlappingValuesAreBounded) {
  // 2000 entries that each name the same 40,000 bytes would copy 80 MB;
  // the walk copies at most a megabyte of such values per block, each whole.
  TiffWriter w(Order::kLittle);
  // Every entry points at the same 40,000 bytes after the directory. The one-megabyte budget
  // allows 26 whole copies (1,040,000 bytes), which is between 2^19 and 2^20. The first entry is
  // always kept.
  const std::uint32_t area = TiffWriter::NextField(8, 2000) + 4;
  std::vector<Entry> entries(2000, Entry{0x0001, 7, 40000, "", area});
  w.AddDirectory(entries);
  w.Append(std::string(40000, 'v'));
  const TagRecordList list = ExifReader().ReadTagsFromBytes(JpegWithExif(w.Bytes()));
  ASSERT_EQ(list.records.size(), 2000u);
  std::size_t total = 0;
  for (const TagRecord& r : list.records) {
    total += r.value.size();
    EXPECT_TRUE(r.value.empty() || r.value.size() == 40000u);
  }
  EXPECT_LE(total, std::size_t{1} << 20);
  EXPECT_GT(total, std::size_t{1} << 19);
  EXPECT_EQ(list.records[0].value.size(), 40000u);
}

// GPS rationals stored before the GPS directory, as EXIF allows, and behind
// it other data that the directory's value area starts with.
std::string ValuesBeforeGpsDirectory(Order order) {
  TiffWriter w(order);
  const std::uint32_t ifd0 = w.AddDirectory({w.Long(0x8825, 0), w.Long(0x8769, 0)});
  // Each value is placed at w.Size() before its directory is added, so its offset comes before the
  // GPS directory.
  const std::uint32_t latitude_at = w.Size();
  w.Append(w.Rationals({{51, 1}, {28, 1}, {404400, 10000}}));
  const std::uint32_t longitude_at = w.Size();
  w.Append(w.Rationals({{0, 1}, {0, 1}, {54000, 10000}}));
  const std::uint32_t date_at = w.Size();
  w.Append(std::string("2024:03:02 11:22:33\0", 20));
  const std::uint32_t gps = w.AddDirectory({TiffWriter::Ascii(0x0001, "N"), Entry{0x0002, 5, 3, "", latitude_at},
                                            TiffWriter::Ascii(0x0003, "W"), Entry{0x0004, 5, 3, "", longitude_at}});
  w.Put32(TiffWriter::ValueField(ifd0, 0), gps);
  // These rationals follow the GPS directory and fill the start of its value area. The GPS offsets
  // still point backwards, and the test checks that the earlier values are the ones read.
  w.Append(w.Rationals({{12, 1}, {30, 1}, {0, 1}}));
  w.Put32(TiffWriter::ValueField(ifd0, 1), w.AddDirectory({Entry{0x9003, 2, 20, "", date_at}}));
  return w.Bytes();
}

TEST(ReadTags, ValuesStoredBeforeTheirDirectoryAreReadWhereTheyAre) {
  for (const Order order : {Order::kBig, Order::kLittle}) {
    const std::string tiff = ValuesBeforeGpsDirectory(order);
    for (const std::string& file : {JpegWithExif(tiff), tiff}) {
      const TagRecordList list = CameraReader().ReadTagsFromBytes(file);
      // 51 + 28/60 + 40.44/3600 = 51.4779, and 5.4/3600 = 0.0015. The same result comes both from
      // the JPEG and from the bare TIFF.
      EXPECT_EQ(DegreesTextOf(list, "0002"), "51.4779");
      EXPECT_EQ(DegreesTextOf(list, "0004"), "0.0015");
      EXPECT_EQ(ValueAt(list, IndexOf(list, "9003")), std::string("2024:03:02 11:22:33\0", 20));
    }
  }
}

TEST(ReadTags, LargeValuesNeverHideTheSmallOnesAfterThem) {
  // A TIFF file's IFD0 with large values ahead of the GPS pointer: a colour
  // profile of 2 MiB, then twenty of 60 KiB (more than a megabyte together),
  // one of 5,000 bytes (more than the megabyte has left) and one of 64 bytes.
  TiffWriter w(Order::kLittle);
  // Values given as inline strings are written to the value area by TiffWriter, and the block is
  // read as a bare TIFF.
  std::vector<Entry> entries{Entry{0x8773, 7, 2u << 20, std::string(2u << 20, 'i'), std::nullopt}};
  for (int i = 0; i < 20; ++i) entries.push_back(Entry{0xC000, 7, 60u << 10, std::string(60u << 10, 'x'), std::nullopt});
  entries.push_back(Entry{0xC001, 7, 5000, std::string(5000, 'y'), std::nullopt});
  entries.push_back(Entry{0xC002, 7, 64, std::string(64, 'z'), std::nullopt});
  entries.push_back(w.Long(0x8825, 0));
  const std::uint32_t ifd0 = w.AddDirectory(entries);
  w.Put32(TiffWriter::ValueField(ifd0, entries.size() - 1),
          w.AddDirectory({w.Rational3(0x0002, {{39, 1}, {54, 1}, {3386, 100}})}));
  const TagRecordList list = CameraReader().ReadTagsFromBytes(w.Bytes());
  // 23 IFD0 entries plus the one GPS record; no record is dropped, and only some values are.
  ASSERT_EQ(list.records.size(), entries.size() + 1);
  EXPECT_EQ(list.records[0].value, "");  // longer than any value the walk keeps
  std::size_t kept = 0;
  for (std::size_t i = 1; i <= 20; ++i) kept += list.records[i].value.empty() ? 0 : 1;
  // 17 x 61,440 = 1,044,480 bytes fits within 1,048,576, but an 18th would not. The 4,096 bytes
  // left cannot hold 5,000 but do hold 64. The 2 MiB value is never charged to the budget.
  EXPECT_EQ(kept, 17u);  // 17 x 60 KiB fit in a megabyte
  EXPECT_EQ(list.records[21].value, "");
  EXPECT_EQ(list.records[22].value, std::string(64, 'z'));
  EXPECT_EQ(DegreesTextOf(list, "0002"), "39.90940555556");
}

TEST(ReadTags, RecordsOfOneBlockAreBounded) {
  // Two directories of 65,535 entries each: the block keeps the first 65,536.
  TiffWriter w(Order::kBig);
  // Two chained directories of 65,535 entries hold 131,070 records in all, and reading stops after
  // 65,536.
  const std::vector<Entry> entries(65535, w.Long(0x0001, 1));
  const std::uint32_t first = w.AddDirectory(entries);
  w.Put32(TiffWriter::NextField(first, entries.size()), w.AddDirectory(entries));
  EXPECT_EQ(ExifReader().ReadTagsFromBytes(w.Bytes()).records.size(), 65536u);
}

TEST(TagRecordList, LookupsGiveEmptyValuesOutsideTheRecords) {
  const TagRecordList list = CameraReader().ReadTagsFromBytes(kWorkedExample);
  // Positions are one-based: 8825 is 1 and 0002 is 2. A partial tag such as "88" does not match,
  // and a missing tag gives -1.
  EXPECT_EQ(IndexOf(list, "0002"), 2);
  EXPECT_EQ(IndexOf(list, "0004"), -1);
  EXPECT_EQ(IndexOf(list, "88"), -1);
  // Position 0, negative positions, the trailer position 3 and anything beyond all give an empty
  // value, type 0 and a null record.
  for (std::int64_t position : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{3}, std::int64_t{99}}) {
    EXPECT_EQ(ValueAt(list, position), "") << position;
    EXPECT_EQ(TypeAt(list, position), 0) << position;
    EXPECT_EQ(RecordAt(list, position), nullptr) << position;
  }
  EXPECT_EQ(TypeAt(list, 2), 5);
}

TEST(ExifReader, CopiesKeepTheirOwnPointerTags) {
  // Changing the original afterwards must leave the copy's list as it was.
  ExifReader reader = CameraReader();
  const ExifReader copy = reader;
  reader.SetPointerTags({});
  EXPECT_EQ(copy.PointerTags(), (std::vector<std::string>{"8825", "8769"}));
  EXPECT_TRUE(reader.PointerTags().empty());
}

}  // namespace
}  // namespace tavimo::exif
