// The locator of each container, chosen by the file's first bytes: where it
// finds the TIFF header, and what the walk then reads there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exif/containers.h"
#include "exif/exif_reader.h"
#include "exif/locators.h"
#include "tests/support/container_builder.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::exif {
namespace {

using namespace std::string_literals;
using testing::Be32;
using testing::Box;
using testing::GpsFix;
using testing::HeifLayout;
using testing::Order;
using testing::PhotoBlock;
using testing::PngChunk;
using testing::RiffChunk;
using testing::TiffWriter;

// Both test readers follow tags 8825 and 8769, so the walk goes from IFD0 into the GPS and Exif
// directories. The degree texts the tests check come from the GPS tags 0001 to 0004 found there.
ExifReader CameraReader() {
  ExifReader reader;
  reader.SetPointerTags({"8825", "8769"});
  return reader;
}

// A block with a position in Beijing, in either byte order.
std::string Beijing(Order order = Order::kLittle) { return PhotoBlock({order, GpsFix{116.3975, 39.9087}, "", 0}); }

// A TIFF block whose IFD0 is a GPS directory, as CR3's CMT4.
std::string GpsOnlyBlock(Order order, double latitude, double longitude) {
  // Each coordinate becomes three RATIONALs (TIFF type 5, count 3), one per part of
  // testing::ToDms. Each part's numerator and denominator are written as U32 in the writer's byte
  // order. The lambda leaves the tag at 0, so the caller sets it afterwards to 0002 or 0004.
  TiffWriter w(order);
  const auto rationals = [&w](double degrees) {
    std::string value;
    for (const auto& [numerator, denominator] : testing::ToDms(degrees)) value += w.U32(numerator) + w.U32(denominator);
    return testing::Entry{0, 5, 3, value, std::nullopt};
  };
  testing::Entry lat = rationals(latitude);
  lat.tag = 0x0002;
  testing::Entry lng = rationals(longitude);
  lng.tag = 0x0004;
  // The hemisphere letters come from the signs of the arguments, so -33.8688 yields "S". The tests
  // then check that reference letter next to the unsigned degree text.
  w.AddDirectory({TiffWriter::Ascii(0x0001, latitude < 0 ? "S" : "N"), lat,
                  TiffWriter::Ascii(0x0003, longitude < 0 ? "W" : "E"), lng});
  return w.Bytes();
}

// IFD0 with a maker and nothing else: CR3's CMT1.
std::string MakerOnlyBlock(Order order) {
  TiffWriter w(order);
  w.AddDirectory({TiffWriter::Ascii(0x010F, "Canon")});
  return w.Bytes();
}

// Overwrites only the first magic.size() bytes. A four-byte magic such as "IIRO" takes the place
// of "II*\0", and the IFD0 offset in bytes 4 to 7 stays as it was. The block's layout is
// unchanged; only the signature differs.
std::string WithMagic(std::string block, std::string_view magic) {
  block.replace(0, magic.size(), magic);
  return block;
}

// Every HEIF case starts from a big-endian Beijing block. `change` adjusts only the box layout, so
// each HEIF row is checked against the same coordinates.
HeifLayout Heif(std::function<void(HeifLayout&)> change = nullptr) {
  HeifLayout layout;
  layout.tiff = Beijing(Order::kBig);
  if (change) change(layout);
  return layout;
}

std::string Png(const std::vector<std::string>& chunks) { return testing::PngWith(chunks); }

// A fixed IDAT chunk. It is placed before or after eXIf to move the block and to check that the
// locator skips chunks it does not need.
const std::string kIdat = PngChunk("IDAT", "\x78\x9C\x63\x60\x00\x00\x00\x02\x00\x01"s);

// One file the locator must accept. It holds the container kind the reader should report, the
// expected header position and whether the block lies in place in the file.
struct ContainerCase {
  std::string name;
  std::string file;
  Container container;
  // A negative value skips the position check; the CR3 rows use -1. Worked example, Jpeg: FF D8
  // (2) + APP1 marker (2) + length (2) + "Exif\0\0" (6) = 12 bytes before the header, so 13.
  std::int64_t off;  // the trailer's 1-based position of the TIFF header
  // False where the block exists only after decoding or assembly, as in the raw-profile text
  // chunks and the multi-extent HEIF items.
  bool thumbnail_in_file = true;
};

// gtest prints a failing parameter with this, so a failure shows the case name instead of dumping
// the file's bytes.
void PrintTo(const ContainerCase& c, std::ostream* out) { *out << c.name; }

std::vector<ContainerCase> ContainerCases() {
  const std::string jpeg = testing::JpegWithExif(Beijing());
  const std::string profile = PngChunk("tEXt", "Raw profile type exif\0"s + testing::RawProfileText(Beijing()));
  // PNG positions start from 33, the 8-byte signature plus a 25-byte IHDR chunk. Add 8 for eXIf's
  // length and type, and 6 more when "Exif\0\0" comes first. WebP positions start from 12 bytes of
  // RIFF header plus an 18-byte chunk. In "WebpOddChunkPaddedBeforeExif" the chunk "odd" takes 8 +
  // 3 + 1 pad byte = 12. The raw-profile rows expect 5: the block is decoded from text, so it has
  // no position in the file.
  std::vector<ContainerCase> cases = {
      {"Jpeg", jpeg, Container::kJpeg, 13},
      {"UnknownKindSearchedForTheMarker", "GIF89a" + jpeg.substr(2), Container::kUnknown, 17},
      {"TiffLittleEndian", Beijing(Order::kLittle), Container::kTiff, 1},
      {"TiffBigEndian", Beijing(Order::kBig), Container::kTiff, 1},
      {"OrfIIRO", WithMagic(Beijing(Order::kLittle), "IIRO"), Container::kTiff, 1},
      {"OrfIIRS", WithMagic(Beijing(Order::kLittle), "IIRS"), Container::kTiff, 1},
      {"OrfMMOR", WithMagic(Beijing(Order::kBig), "MMOR"), Container::kTiff, 1},
      {"Rw2", WithMagic(Beijing(Order::kLittle), "IIU\0"s), Container::kTiff, 1},
      {"Raf", testing::RafWith(jpeg), Container::kRaf, 104 + 12 + 1},
      {"PngExifBeforeIdat", Png({PngChunk("eXIf", Beijing(Order::kBig)), kIdat}), Container::kPng, 33 + 8 + 1},
      {"PngExifAfterIdat", Png({kIdat, PngChunk("eXIf", Beijing())}), Container::kPng,
       33 + static_cast<std::int64_t>(kIdat.size()) + 8 + 1},
      {"PngExifWithJpegPrefix", Png({PngChunk("eXIf", "Exif\0\0"s + Beijing())}), Container::kPng, 33 + 8 + 6 + 1},
      {"PngRawProfileText", Png({PngChunk("tEXt", "Raw profile type exif\0"s + testing::RawProfileText("Exif\0\0"s + Beijing())),
                                 kIdat}),
       Container::kPng, 5, false},
      {"PngRawProfileZtxt",
       Png({PngChunk("zTXt", "Raw profile type exif\0\0"s + testing::Deflated(testing::RawProfileText(Beijing())))}),
       Container::kPng, 5, false},
      {"PngRawProfileItxtCompressed",
       Png({PngChunk("iTXt", "Raw profile type APP1\0\x01\0en\0\0"s +
                                 testing::Deflated(testing::RawProfileText("Exif\0\0"s + Beijing(Order::kBig))))}),
       Container::kPng, 5, false},
      {"PngExifChunkWinsOverProfileText", Png({profile, PngChunk("eXIf", Beijing())}), Container::kPng,
       33 + static_cast<std::int64_t>(profile.size()) + 8 + 1},
      {"WebpExif", testing::WebpWith({RiffChunk("EXIF", Beijing())}), Container::kWebp, 12 + 18 + 8 + 1},
      {"WebpExifWithJpegPrefix", testing::WebpWith({RiffChunk("EXIF", "Exif\0\0"s + Beijing())}), Container::kWebp,
       12 + 18 + 8 + 6 + 1},
      {"WebpOddChunkPaddedBeforeExif", testing::WebpWith({RiffChunk("ICCP", "odd"), RiffChunk("EXIF", Beijing())}),
       Container::kWebp, 12 + 18 + 12 + 8 + 1},
      {"Cr3", testing::Cr3With(MakerOnlyBlock(Order::kLittle), GpsOnlyBlock(Order::kLittle, 39.9087, 116.3975)),
       Container::kCr3, -1},
      {"Cr3GpsBlockInTheOtherByteOrder",
       testing::Cr3With(MakerOnlyBlock(Order::kLittle), GpsOnlyBlock(Order::kBig, 39.9087, 116.3975)), Container::kCr3,
       -1},
  };
  // Each HEIF row varies the iloc version, the field sizes, the brands or the box sizes. All other
  // parts of the default layout stay the same.
  struct HeifRow {
    std::string name;
    HeifLayout layout;
  };
  const std::vector<HeifRow> heif = {
      {"HeicIlocV0Offset4", Heif()},
      {"HeicIlocV0Offset8Length8", Heif([](HeifLayout& s) { s.offset_size = 8, s.length_size = 8; })},
      {"HeicIlocV1Base4Index4", Heif([](HeifLayout& s) { s.iloc_version = 1, s.base_offset_size = 4, s.index_size = 4; })},
      {"HeicIlocV1Offset8Base8", Heif([](HeifLayout& s) { s.iloc_version = 1, s.offset_size = 8, s.base_offset_size = 8; })},
      {"HeicIlocV2Infe3", Heif([](HeifLayout& s) { s.iloc_version = 2, s.infe_version = 3; })},
      {"HeicIlocV2Offset8Index8", Heif([](HeifLayout& s) { s.iloc_version = 2, s.offset_size = 8, s.index_size = 8; })},
      {"HeicLength0RunsToTheEnd", Heif([](HeifLayout& s) { s.length_size = 0; })},
      {"HeicWithoutJpegPrefix", Heif([](HeifLayout& s) { s.prefix.clear(); })},
      {"HeicMetaWith64BitSize", Heif([](HeifLayout& s) { s.large_meta = true; })},
      {"HeicMdatToTheEnd", Heif([](HeifLayout& s) { s.open_mdat = true; })},
      {"AvifBrand", Heif([](HeifLayout& s) { s.brands = {"avif", "mif1", "miaf"}; })},
      {"Mif1UnderAMovieMajorBrand", Heif([](HeifLayout& s) { s.brands = {"iso8", "mif1"}; })},
  };
  for (const HeifRow& row : heif) {
    // The expected position is the builder's own 0-based TIFF offset plus one, which matches the
    // reader's 1-based `off`.
    cases.push_back({row.name, testing::HeifWithExif(row.layout), Container::kHeif, testing::HeifTiffAt(row.layout) + 1});
  }
  // With iloc version 1, the Exif item is split over 2 or 3 extents. The reader must join them, so
  // thumbnail_in_file is expected to be false.
  for (int extents : {2, 3}) {
    const HeifLayout layout = Heif([extents](HeifLayout& s) { s.extents = extents, s.iloc_version = 1; });
    cases.push_back({"HeicExifItemIn" + std::to_string(extents) + "Extents", testing::HeifWithExif(layout),
                     Container::kHeif, testing::HeifTiffAt(layout) + 1, false});
  }
  return cases;
}

class Containers : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(Containers, LocatorFindsTheBlockAndTheWalkItsPosition) {
  const ContainerCase& c = GetParam();
  const TagRecordList list = CameraReader().ReadTagsFromBytes(c.file);
  EXPECT_EQ(list.container, c.container);
  EXPECT_EQ(list.status, LocateStatus::kFound) << list.reason;
  if (c.off >= 0) {
    EXPECT_EQ(list.off, static_cast<double>(c.off));
  }
  EXPECT_EQ(list.thumbnail_in_file, c.thumbnail_in_file);
  EXPECT_EQ(DegreesTextOf(list, "0002"), "39.9087");
  EXPECT_EQ(DegreesTextOf(list, "0004"), "116.3975");
  EXPECT_EQ(ValueAt(list, IndexOf(list, "0001")).substr(0, 1), "N");
  EXPECT_EQ(ValueAt(list, IndexOf(list, "0003")).substr(0, 1), "E");
}

// gtest test names must be identifiers, so every case name uses letters and digits only.
INSTANTIATE_TEST_SUITE_P(Files, Containers, ::testing::ValuesIn(ContainerCases()),
                         [](const ::testing::TestParamInfo<ContainerCase>& row) { return row.param.name; });

TEST(Containers, JpegRecordsAreThoseOfTheMarkerSearch) {
  // The registry's JPEG entry and the catch-all both search for the marker:
  // the same block after FF D8 or after six other bytes.
  const std::string jpeg = testing::JpegWithExif(Beijing(Order::kBig));
  const TagRecordList as_jpeg = CameraReader().ReadTagsFromBytes(jpeg);
  // FF D9 takes the place of FF D8 at the same two bytes, so every offset is kept. The catch-all
  // must then find the same block and give the same values, record by record, while reporting
  // kUnknown.
  const TagRecordList as_other = CameraReader().ReadTagsFromBytes("\xFF\xD9" + jpeg.substr(2));
  ASSERT_EQ(as_jpeg.records.size(), as_other.records.size());
  for (std::size_t i = 0; i < as_jpeg.records.size(); ++i) EXPECT_EQ(as_jpeg.records[i].value, as_other.records[i].value);
  EXPECT_EQ(as_jpeg.container, Container::kJpeg);
  EXPECT_EQ(as_other.container, Container::kUnknown);
}

// The ".jpg" name must not decide the kind; the file's bytes make it HEIF.
TEST(Containers, HeicNamedJpgIsReadAsHeic) {
  const testing::TempDir dir;
  const HeifLayout layout = Heif();
  const std::string path = dir.Write("IMG_0001.jpg", testing::HeifWithExif(layout));
  const TagRecordList list = CameraReader().ReadTags(path);
  EXPECT_EQ(list.container, Container::kHeif);
  EXPECT_EQ(list.off, static_cast<double>(testing::HeifTiffAt(layout) + 1));
  EXPECT_EQ(DegreesTextOf(list, "0002"), "39.9087");
}

// IFD0 pointing at a GPS directory in Beijing, IFD0 starting with `first`.
std::string GpsPointedTo(TiffWriter& w, std::vector<testing::Entry> first) {
  // `first` is taken by value, so the 8825 entry added here never reaches the caller. Its value
  // starts at 0 because the GPS directory's offset is known only after that directory is added.
  // The second Put32 then writes that offset into the last entry of IFD0. Worked numbers: 39 +
  // 54/60 + 31.32/3600 = 39.9087 and 116 + 23/60 + 51/3600 = 116.3975.
  first.push_back(w.Long(0x8825, 0));
  const std::uint32_t ifd0 = w.AddDirectory(first);
  const std::uint32_t gps = w.AddDirectory({TiffWriter::Ascii(0x0001, "N"),
                                            w.Rational3(0x0002, {{39, 1}, {54, 1}, {3132, 100}}),
                                            TiffWriter::Ascii(0x0003, "E"),
                                            w.Rational3(0x0004, {{116, 1}, {23, 1}, {5100, 100}})});
  w.Put32(TiffWriter::ValueField(ifd0, first.size() - 1), gps);
  return w.Bytes();
}

TEST(Containers, TiffDirectoriesBehindTheImageAreRead) {
  // Writers may put IFD0 after megabytes of strips: the walk reads it in place.
  constexpr std::uint32_t kStrips = 6 * 1024 * 1024;
  // 6 MiB of filler follows the 8-byte header, so IFD0 lies beyond 8 + 6 MiB bytes. The file is
  // written to disk so the test uses the path-based ReadTags.
  TiffWriter w(Order::kBig, 8 + kStrips);
  w.Append(std::string(kStrips, '\x55'));
  const testing::TempDir dir;
  const TagRecordList list = CameraReader().ReadTags(dir.Write("far.tif", GpsPointedTo(w, {})));
  EXPECT_EQ(list.container, Container::kTiff);
  EXPECT_EQ(DegreesTextOf(list, "0002"), "39.9087");
  EXPECT_EQ(DegreesTextOf(list, "0004"), "116.3975");
}

TEST(Containers, Rw2CameraTagsAreNotTakenForGpsTags) {
  // Panasonic's IFD0 holds its sensor width as tag 0002, a SHORT.
  TiffWriter w(Order::kLittle);
  // IFD0 holds camera entries 0002 and 0004 as SHORTs, ahead of 8825.
  const std::string file = GpsPointedTo(w, {w.Short(0x0002, 3680), w.Short(0x0004, 8)});
  const std::string rw2 = WithMagic(file, "IIU\0"s);
  const TagRecordList as_rw2 = CameraReader().ReadTagsFromBytes(rw2);
  EXPECT_EQ(DegreesTextOf(as_rw2, "0002"), "39.9087");
  EXPECT_EQ(DegreesTextOf(as_rw2, "0004"), "116.3975");
  // IndexOf counts from 1. For RW2, IFD0's 0002, 0004 and 8825 are records 1 to 3, and the GPS
  // 0001 and 0002 are 4 and 5. So for RW2 the index of "0002" picks the GPS record, while for
  // plain TIFF it picks IFD0's record 1.
  EXPECT_EQ(IndexOf(as_rw2, "0002"), 5);
  EXPECT_EQ(IndexOf(as_rw2, "8825"), 3);
  // Two bytes apart, a plain TIFF's IFD0 record comes first, as it always has.
  const TagRecordList as_tiff = CameraReader().ReadTagsFromBytes(file);
  EXPECT_EQ(IndexOf(as_tiff, "0002"), 1);
  // Without a GPS directory the camera's 0002 is no position.
  TiffWriter plain(Order::kLittle);
  plain.AddDirectory({plain.Short(0x0002, 3680)});
  // With no 8825 pointer, the RW2's only 0002 is the camera's SHORT, and its degree text must be
  // "0".
  EXPECT_EQ(DegreesTextOf(CameraReader().ReadTagsFromBytes(WithMagic(plain.Bytes(), "IIU\0"s)), "0002"), "0");
}

TEST(Containers, Cr3ReadsCmt1ThenCmt4AsTheGpsDirectory) {
  const std::string cmt1 = MakerOnlyBlock(Order::kLittle);
  const std::string file = testing::Cr3With(cmt1, GpsOnlyBlock(Order::kLittle, -33.8688, 151.2093));
  // Five records are expected: 010F from CMT1, then the four GPS tags from CMT4. `off` names
  // CMT1's position, found where its bytes occur in the file.
  const TagRecordList list = CameraReader().ReadTagsFromBytes(file);
  ASSERT_EQ(list.records.size(), 5u);
  EXPECT_EQ(list.records[0].tag, "010F");
  EXPECT_EQ(list.records[1].tag, "0001");
  EXPECT_EQ(list.off, static_cast<double>(file.find(cmt1) + 1));
  EXPECT_EQ(DegreesTextOf(list, "0002"), "33.8688");
  EXPECT_EQ(ValueAt(list, IndexOf(list, "0001")).substr(0, 1), "S");
}

TEST(Containers, Cr3ReadsTheDatesAndTheirOffsetsOfCmt2) {
  // CMT1 with IFD0's DateTime, CMT2 whose IFD0 is the Exif directory with
  // DateTimeOriginal and OffsetTimeOriginal, here in the other byte order.
  TiffWriter cmt1(Order::kLittle);
  cmt1.AddDirectory({TiffWriter::Ascii(0x010F, "Canon"), TiffWriter::Ascii(0x0132, "2021:05:12 12:21:21")});
  TiffWriter cmt2(Order::kBig);
  cmt2.AddDirectory({TiffWriter::Ascii(0x9003, "2021:05:12 12:21:21"), TiffWriter::Ascii(0x9011, "+02:00"),
                     cmt2.Short(0xA002, 6000)});
  // CMT2 is big-endian while CMT1 and CMT4 are little-endian. The expected tag list puts CMT1's
  // records first, then CMT4's, then CMT2's.
  const std::string file = testing::Cr3With(cmt1.Bytes(), GpsOnlyBlock(Order::kLittle, 48.8584, 2.2945), cmt2.Bytes());
  const TagRecordList list = CameraReader().ReadTagsFromBytes(file);
  EXPECT_EQ(list.status, LocateStatus::kFound) << list.reason;
  std::vector<std::string> tags;
  for (const TagRecord& record : list.records) tags.push_back(record.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"010F", "0132", "0001", "0002", "0003", "0004", "9003", "9011", "A002"}));
  // ASCII values keep their closing NUL, so "+02:00" is 7 bytes.
  EXPECT_EQ(ValueAt(list, IndexOf(list, "9011")), std::string("+02:00\0", 7));
  EXPECT_EQ(ExifReader::ToInteger(ValueAt(list, IndexOf(list, "A002")).substr(0, 2), list.byteorder), 6000);
  EXPECT_EQ(DegreesTextOf(list, "0002"), "48.8584");
  // CMT2 cut short by the end of the file.
  const std::string cut = file.substr(0, file.find("CMT2") + 4 + 12);
  EXPECT_EQ(CameraReader().ReadTagsFromBytes(cut).status, LocateStatus::kTruncated);
}

// What a locator reports for a broken or empty container.
struct StatusCase {
  std::string name;
  std::string file;
  LocateStatus status;
  std::string reason;  // a part of the reason
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// Keeps everything before `before` plus `extra` bytes of what follows it.
std::string Cut(const std::string& file, std::string_view before, std::size_t extra) {
  return file.substr(0, file.find(before) + extra);
}

// Each caller swaps in text of the same length, so every box size and offset stays valid and only
// the meaning changes.
std::string Replaced(std::string file, std::string_view what, std::string_view with) {
  return file.replace(file.find(what), what.size(), with);
}

// One more than the boxes or chunks a locator looks at in one level.
std::string TooMany(const std::string& entry) {
  std::string out;
  for (int i = 0; i <= locators::kMaxEntriesPerLevel; ++i) out += entry;
  return out;
}

std::vector<StatusCase> StatusCases() {
  const std::string heic = testing::HeifWithExif(Heif());
  const std::string png = Png({kIdat, PngChunk("eXIf", Beijing())});
  const std::string webp = testing::WebpWith({RiffChunk("EXIF", Beijing())});
  // In "HeicHeaderOffsetPastThePayload", the 4-byte header offset before "Exif" changes from 6 to
  // 0x7F06, past the item. "PngChunkLengthOver2To31" sets IDAT's length to 0x80000000, which is
  // 2147483648 as the reason states. "TiffIfd0PastTheEnd" points IFD0 at byte 255 of an 8-byte
  // file; "TiffHeaderCutShort" stops 2 bytes before the 8-byte header ends.
  return {
      {"HeicCutInsideIloc", Cut(heic, "iloc", 20), LocateStatus::kTruncated, "iloc"},
      {"HeicCutInsideTheExifItem", heic.substr(0, heic.size() - 60), LocateStatus::kTruncated, "ends inside the Exif item"},
      {"HeicCutBeforeTheExifItem", Cut(heic, "mdat", 4), LocateStatus::kMalformed, "past the end of the file"},
      {"HeicNoExifItem", Replaced(heic, "Exif\0"s, "mime\0"s), LocateStatus::kAbsent, "no item of type Exif"},
      {"HeicHeaderOffsetPastThePayload", Replaced(heic, "\0\0\0\x06" "Exif"s, "\0\0\x7F\x06" "Exif"s),
       LocateStatus::kMalformed, "points past"},
      {"HeicNoMetaBox", testing::Ftyp("heic", {"mif1"}) + Box("mdat", "x"), LocateStatus::kAbsent, "no meta box"},
      {"HeicMetaBehindTooManyBoxes", std::string(heic).insert(heic.find("meta") - 4, TooMany(Box("free", ""))),
       LocateStatus::kMalformed, "more than 65536 boxes"},
      {"PngExifBehindTooManyChunks", Png({TooMany(PngChunk("tIME", "")), PngChunk("eXIf", Beijing())}),
       LocateStatus::kMalformed, "more than 65536 chunks"},
      {"PngChunkLengthOver2To31", Replaced(png, Be32(static_cast<std::uint32_t>(kIdat.size() - 12)) + "IDAT", "\x80\0\0\0IDAT"s),
       LocateStatus::kMalformed, "has length 2147483648"},
      {"PngWithoutExif", Png({kIdat}), LocateStatus::kAbsent, "no eXIf chunk"},
      {"PngCutInsideEXif", png.substr(0, png.size() - 40), LocateStatus::kTruncated, "inside the eXIf chunk"},
      {"WebpCutInsideExif", webp.substr(0, webp.size() - 20), LocateStatus::kTruncated, "inside the EXIF chunk"},
      {"WebpWithoutExif", testing::WebpWith({RiffChunk("VP8L", "pixels")}), LocateStatus::kAbsent, "no EXIF chunk"},
      {"TiffIfd0PastTheEnd", "II*\0\xFF\0\0\0"s, LocateStatus::kMalformed, "past the end"},
      {"TiffHeaderCutShort", "MM\0*\0\0"s, LocateStatus::kTruncated, "TIFF header"},
      {"RafJpegOutsideTheFile", testing::RafWith("").substr(0, 100), LocateStatus::kMalformed, "outside the file"},
      {"Cr3WithoutCanonBox", testing::Ftyp("crx ", {}) + Box("moov", Box("trak", "")), LocateStatus::kAbsent,
       "no Canon metadata box"},
      {"VideoHasNoBlock", testing::Mp4With("mp42", testing::Mvhd(0, 1)), LocateStatus::kAbsent, "moov"},
      {"CompactHeifStill", Box("ftyp", "mif3heic") + Box("mini", "\x08\x08\x80\xFF"s), LocateStatus::kUnsupported,
       "compact HEIF"},
  };
}

class Statuses : public ::testing::TestWithParam<StatusCase> {};

// Only a part of the reason is matched, so the wording around it may change without breaking the
// test.
TEST_P(Statuses, LocatorSaysWhyThereIsNoBlock) {
  const StatusCase& c = GetParam();
  const TagRecordList list = CameraReader().ReadTagsFromBytes(c.file);
  EXPECT_EQ(list.status, c.status) << list.reason;
  EXPECT_NE(list.reason.find(c.reason), std::string::npos) << list.reason;
}

INSTANTIATE_TEST_SUITE_P(Files, Statuses, ::testing::ValuesIn(StatusCases()),
                         [](const ::testing::TestParamInfo<StatusCase>& row) { return row.param.name; });

TEST(Containers, HeifConstructionMethodOtherThanZeroIsNotFollowed) {
  const std::string base = testing::HeifWithExif(Heif([](HeifLayout& s) { s.iloc_version = 1; }));
  const std::string idat =
      testing::HeifWithExif(Heif([](HeifLayout& s) { s.iloc_version = 1, s.construction_method = 1; }));
  // Both files have the same size, so construction method 1 is the only difference. The first file
  // proves the layout is otherwise readable.
  ASSERT_EQ(base.size(), idat.size());
  EXPECT_EQ(CameraReader().ReadTagsFromBytes(base).status, LocateStatus::kFound);
  const TagRecordList list = CameraReader().ReadTagsFromBytes(idat);
  EXPECT_EQ(list.status, LocateStatus::kUnsupported);
  EXPECT_TRUE(list.records.empty());
}

TEST(Containers, BoxSizesBelowTheHeaderEndTheListing) {
  const std::string heic = testing::HeifWithExif(Heif());
  // Sizes 2 and 7 are both below a box's 8-byte header. The size field sits in the 4 bytes just
  // before "meta".
  for (std::uint32_t size : {2U, 7U}) {
    std::string broken = heic;
    const std::size_t meta = broken.find("meta") - 4;
    broken.replace(meta, 4, Be32(size));
    const TagRecordList list = CameraReader().ReadTagsFromBytes(broken);
    EXPECT_EQ(list.status, LocateStatus::kMalformed) << size;
    EXPECT_NE(list.reason.find("less than its header"), std::string::npos) << list.reason;
  }
}

// FormatOf picks the first registry entry that matches, and the last entry accepts anything, so an
// empty input is kUnknown. An mp42 major brand listing mif1 is video, whereas the
// "Mif1UnderAMovieMajorBrand" row, with iso8, is read as HEIF. "II+\0" does not carry TIFF's magic
// 42.
TEST(Containers, RegistryEntriesAreTriedInOrderAndTheLastTakesAnything) {
  const auto formats = ContainerFormats();
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats.back().container, Container::kUnknown);
  EXPECT_EQ(FormatOf("").container, Container::kUnknown);
  EXPECT_EQ(FormatOf(testing::Ftyp("crx ", {"isom"})).container, Container::kCr3);
  EXPECT_EQ(FormatOf(testing::Ftyp("mif1", {"heic"})).container, Container::kHeif);
  // A compact still image: major brand mif3, its kind in the minor version, no compatible brands.
  EXPECT_EQ(FormatOf(Box("ftyp", "mif3heic") + Box("mini", "")).container, Container::kHeif);
  EXPECT_EQ(FormatOf(Box("ftyp", "mif3avif")).container, Container::kHeif);
  EXPECT_EQ(FormatOf(testing::Ftyp("mp42", {"isom", "mif1"})).container, Container::kVideo);
  EXPECT_EQ(FormatOf(testing::Ftyp("3gp4", {})).container, Container::kVideo);
  EXPECT_EQ(FormatOf(Box("wide", "") + Box("mdat", "")).container, Container::kVideo);
  EXPECT_EQ(FormatOf("II+\0"s).container, Container::kUnknown);
}

}  // namespace
}  // namespace tavimo::exif
