#include "exif/raw_preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/container_builder.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/tsv_table.h"

namespace tavimo::exif {
namespace {

using testing::Order;
using testing::TiffWriter;

constexpr std::uint16_t kCompression = 0x0103;
constexpr std::uint16_t kStripOffsets = 0x0111;
constexpr std::uint16_t kStripByteCounts = 0x0117;
constexpr std::uint16_t kSubIfds = 0x014A;
constexpr std::uint16_t kJpegOffset = 0x0201;
constexpr std::uint16_t kJpegLength = 0x0202;
constexpr std::uint16_t kTypeLong = 4;
constexpr unsigned char kBaseline = 0xC0;
constexpr unsigned char kLossless = 0xC3;

// A JPEG stream of `length` bytes: start of image, the frame marker, filler.
std::string Stream(std::size_t length, unsigned char frame = kBaseline) {
  std::string bytes("\xFF\xD8\xFF", 3);
  bytes += static_cast<char>(frame);
  bytes += std::string("\x00\x08", 2);
  bytes.resize(length, '\x11');
  return bytes;
}

// Where a fixture keeps its pictures.
struct Layout {
  std::size_t ifd0_pair = 0;          // a JPEGInterchangeFormat pair in IFD0, of this length (0: none)
  std::size_t sub_pair = 0;           // the same in the first SubIFD
  std::size_t sub_strip = 0;          // a single JPEG strip in the second SubIFD
  unsigned char strip_frame = kBaseline;
  std::size_t ifd1_pair = 0;          // a pair in the directory chained after IFD0
  bool loop = false;                  // IFD1 names IFD0 as its next
  std::int64_t stretch = 0;           // added to the SubIFD pair's length, past the file's end
  std::string soi = "\xFF\xD8";       // the first bytes written of each stream
};

struct Built {
  std::string bytes;
  std::int64_t ifd0_pair = -1, sub_pair = -1, sub_strip = -1, ifd1_pair = -1;  // stream offsets
};

Built Build(Order order, const Layout& layout) {
  TiffWriter w(order);
  const auto pair = [&w](std::size_t length) {
    return std::vector<testing::Entry>{w.Long(kJpegOffset, 0), w.Long(kJpegLength, static_cast<std::uint32_t>(length))};
  };
  std::vector<testing::Entry> ifd0;
  if (layout.ifd0_pair > 0) ifd0 = pair(layout.ifd0_pair);
  ifd0.push_back({kSubIfds, kTypeLong, 2, w.U32(0) + w.U32(0), std::nullopt});
  const std::uint32_t dir0 = w.AddDirectory(ifd0);
  const std::uint32_t sub_offsets = w.Size() - 8;  // the two SubIFD offsets are the last value written
  std::vector<testing::Entry> sub0;
  if (layout.sub_pair > 0) sub0 = pair(layout.sub_pair);
  const std::uint32_t dir_sub0 = w.AddDirectory(sub0.empty() ? std::vector<testing::Entry>{w.Short(0x0100, 8)} : sub0);
  const std::uint32_t dir_sub1 = w.AddDirectory({w.Short(kCompression, 7), w.Long(kStripOffsets, 0),
                                                 w.Long(kStripByteCounts, static_cast<std::uint32_t>(layout.sub_strip))});
  w.Put32(sub_offsets, dir_sub0);
  w.Put32(sub_offsets + 4, dir_sub1);
  std::vector<testing::Entry> ifd1 = layout.ifd1_pair > 0 ? pair(layout.ifd1_pair) : std::vector<testing::Entry>{w.Short(0x0100, 8)};
  const std::uint32_t dir1 = w.AddDirectory(ifd1, layout.loop ? dir0 : 0);
  w.Put32(TiffWriter::NextField(dir0, ifd0.size()), dir1);

  Built built;
  const auto place = [&](std::uint32_t directory, std::size_t entry, std::size_t length, unsigned char frame) {
    const std::uint32_t at = w.Size();
    std::string stream = Stream(length, frame);
    stream.replace(0, 2, layout.soi);
    w.Append(stream);
    w.Put32(TiffWriter::ValueField(directory, entry), at);
    return static_cast<std::int64_t>(at);
  };
  if (layout.ifd0_pair > 0) built.ifd0_pair = place(dir0, 0, layout.ifd0_pair, kBaseline);
  if (layout.sub_pair > 0) {
    built.sub_pair = place(dir_sub0, 0, layout.sub_pair, kBaseline);
    if (layout.stretch != 0) w.Put32(TiffWriter::ValueField(dir_sub0, 1), static_cast<std::uint32_t>(layout.sub_pair + layout.stretch));
  }
  if (layout.sub_strip > 0) built.sub_strip = place(dir_sub1, 1, layout.sub_strip, layout.strip_frame);
  if (layout.ifd1_pair > 0) built.ifd1_pair = place(dir1, 0, layout.ifd1_pair, kBaseline);
  built.bytes = w.Bytes();
  return built;
}

TEST(FindRawPreview, TheLargestPictureWherePreviewsAreKept) {
  const struct {
    const char* name;
    Layout layout;
    std::int64_t Built::*expected;  // null: no preview
    std::size_t length;
  } cases[] = {
      {"JpgFromRaw in a SubIFD beats IFD0's thumbnail", {.ifd0_pair = 600, .sub_pair = 5000}, &Built::sub_pair, 5000},
      {"PreviewImage in IFD0 beats IFD1's thumbnail", {.ifd0_pair = 3000, .ifd1_pair = 900}, &Built::ifd0_pair, 3000},
      {"a JPEG strip in a SubIFD", {.ifd0_pair = 600, .sub_strip = 4000}, &Built::sub_strip, 4000},
      {"a lossless strip is raw data, passed over", {.ifd0_pair = 600, .sub_strip = 9000, .strip_frame = kLossless},
       &Built::ifd0_pair, 600},
      {"IFD1 chained back to IFD0: read once", {.ifd0_pair = 700, .ifd1_pair = 800, .loop = true}, &Built::ifd1_pair, 800},
      {"a length one byte past the end", {.ifd0_pair = 600, .sub_pair = 5000, .stretch = 1}, &Built::ifd0_pair, 600},
      {"streams that do not start a JPEG", {.ifd0_pair = 600, .sub_pair = 5000, .soi = "\xFF\xD9"}, nullptr, 0},
      {"no picture at all", {}, nullptr, 0},
  };
  for (const Order order : {Order::kLittle, Order::kBig}) {
    for (const auto& c : cases) {
      const Built built = Build(order, c.layout);
      const RawPreview found = FindRawPreviewInBytes(built.bytes);
      SCOPED_TRACE(std::string(c.name) + (order == Order::kLittle ? " (II)" : " (MM)"));
      EXPECT_EQ(found.length, static_cast<std::int64_t>(c.length));
      if (c.expected != nullptr) {
        EXPECT_EQ(found.offset, built.*c.expected);
      }
    }
  }
}

TEST(FindRawPreview, PanasonicRw2KeepsItsPreviewInIfd0Tag002E) {
  // IFD0 with a 700-byte thumbnail pair and, as an UNDEFINED value of tag
  // 002E, a 5000-byte JPEG: RW2's magic "IIU\0" makes the latter count.
  TiffWriter w(Order::kLittle);
  const std::vector<testing::Entry> ifd0{{0x002E, 7, 5000, "", 0u}, w.Long(kJpegOffset, 0), w.Long(kJpegLength, 700)};
  const std::uint32_t dir0 = w.AddDirectory(ifd0);
  const std::uint32_t preview_at = w.Size();
  w.Append(Stream(5000));
  w.Put32(TiffWriter::ValueField(dir0, 0), preview_at);
  const std::uint32_t thumbnail_at = w.Size();
  w.Append(Stream(700));
  w.Put32(TiffWriter::ValueField(dir0, 1), thumbnail_at);
  std::string rw2 = w.Bytes();
  rw2.replace(0, 4, std::string("IIU\0", 4));
  const RawPreview found = FindRawPreviewInBytes(rw2);
  EXPECT_EQ(found.offset, preview_at);
  EXPECT_EQ(found.length, 5000);
  // In a plain TIFF file the tag means nothing: the thumbnail is all there is.
  EXPECT_EQ(FindRawPreviewInBytes(w.Bytes()).length, 700);
  // A preview said to run past the end of the file is passed over.
  std::string stretched = rw2;
  stretched.replace(TiffWriter::ValueField(dir0, 0) - 4, 4, w.U32(static_cast<std::uint32_t>(rw2.size())));
  EXPECT_EQ(FindRawPreviewInBytes(stretched).length, 700);
}

TEST(FindRawPreview, FilesThatAreNoTiffHaveNone) {
  const Built built = Build(Order::kLittle, {.ifd0_pair = 600});
  ASSERT_EQ(FindRawPreviewInBytes(built.bytes).length, 600);
  for (const std::string& bytes : {testing::JpegWithExif(built.bytes), std::string("II*"), std::string()}) {
    EXPECT_EQ(FindRawPreviewInBytes(bytes).length, 0);
  }
  // IFD0 pointing past the end, or into the header.
  for (const std::uint32_t ifd0 : {0u, 4u, 0xFFFFFFF0u}) {
    std::string bytes = built.bytes;
    TiffWriter order(Order::kLittle);
    bytes.replace(4, 4, order.U32(ifd0));
    EXPECT_EQ(FindRawPreviewInBytes(bytes).length, 0) << ifd0;
  }
}

TEST(FindRawPreview, ReadsTheBytesFromTheFile) {
  const Built built = Build(Order::kBig, {.sub_pair = 5000});
  testing::TempDir dir;
  const std::string path = dir.Write("photo.nef", built.bytes);
  const ReadOnlyFile file(path);
  const RawPreview preview = FindRawPreview(file);
  ASSERT_EQ(preview.offset, built.sub_pair);
  EXPECT_EQ(ReadRawPreview(file, preview), Stream(5000));
  EXPECT_EQ(ReadRawPreview(file, RawPreview{preview.offset, preview.length + 1}), "") << "cut short";
}

// A CR3 built box by box: the preview's uuid box with PRVW, and moov's
// Canon uuid box with THMB, each JPEG behind a few fields of its box.
std::string Cr3With(std::size_t preview, std::size_t thumbnail, bool cut_preview = false) {
  using testing::Box;
  const std::string preview_uuid("\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16", 16);
  const std::string canon_uuid("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
  std::string file = testing::Ftyp("crx ", {"crx ", "isom"});
  std::string moov_children = Box("CMT1", "II*\0");
  if (thumbnail > 0) moov_children += Box("THMB", std::string(16, '\x01') + Stream(thumbnail));
  file += Box("moov", Box("uuid", canon_uuid + moov_children));
  if (preview > 0) {
    std::string prvw = Box("PRVW", std::string(16, '\x02') + Stream(preview));
    if (cut_preview) prvw.replace(0, 4, std::string("\x7F\xFF\xFF\xFF", 4));  // claims 2 GiB
    file += Box("uuid", preview_uuid + std::string(8, '\0') + prvw);
  }
  return file + Box("mdat", "sensor data");
}

TEST(FindRawPreview, ACr3sPreviewOrElseItsThumbnail) {
  const struct {
    const char* name;
    std::string file;
    std::size_t length;
  } cases[] = {
      {"preview and thumbnail", Cr3With(9000, 3000), 9000},
      {"thumbnail only", Cr3With(0, 3000), 3000},
      {"a preview box claiming more than the file", Cr3With(9000, 3000, true), 3000},
      {"neither", Cr3With(0, 0), 0},
  };
  for (const auto& c : cases) {
    const RawPreview found = FindRawPreviewInBytes(c.file);
    EXPECT_EQ(found.length, static_cast<std::int64_t>(c.length)) << c.name;
    if (c.length > 0) {
      EXPECT_EQ(c.file.substr(static_cast<std::size_t>(found.offset), c.length), Stream(c.length)) << c.name;
    }
  }
}

TEST(FindRawPreview, ARafsEmbeddedJpeg) {
  const std::string raf = testing::RafWith(Stream(5000));
  const RawPreview found = FindRawPreviewInBytes(raf);
  ASSERT_EQ(found.length, 5000);
  EXPECT_EQ(raf.substr(static_cast<std::size_t>(found.offset)), Stream(5000));
  // The same header, its JPEG one byte longer than the file holds.
  std::string cut = raf;
  cut.replace(88, 4, std::string("\0\0\x13\x89", 4));
  EXPECT_EQ(FindRawPreviewInBytes(cut).length, 0);
}

// Real raw and TIFF files: a preview found is one the table names (by its
// length, as PreviewImageLength, JpgFromRawLength or the thumbnail's), or a
// whole JPEG stream the table leaves out (a DNG's small IFD0 picture).
TEST(FindRawPreview, RealFilesGiveOnlyThePreviewsTheyName) {
  const std::string table_path = std::string(TAVIMO_FORMATS_CORPUS_DIR) + "/expected.tsv";
  if (!std::filesystem::exists(table_path)) {
    GTEST_SKIP() << "the format corpus is not at " << TAVIMO_FORMATS_CORPUS_DIR << ": real-file checks skipped";
  }
  int found = 0;
  for (const testing::TsvRow& row : testing::ReadTsvTable(table_path)) {
    const std::string& file = row.at("file");
    const std::string named = row.at("thumbnail_0201_0202") + " " + row.at("preview");
    if (!std::filesystem::exists(std::string(TAVIMO_FORMATS_CORPUS_DIR) + "/" + file)) continue;
    const ReadOnlyFile photo(std::string(TAVIMO_FORMATS_CORPUS_DIR) + "/" + file);
    const RawPreview preview = FindRawPreview(photo);
    if (preview.length == 0) continue;
    ++found;
    const std::string length = std::to_string(preview.length);
    const std::string bytes = ReadRawPreview(photo, preview);
    // Whole: it ends with an end-of-image, perhaps followed by a box's padding
    // or, in an RW2, the few dozen bytes its JpgFromRaw field holds beyond it.
    const std::size_t tail = bytes.size() > 128 ? bytes.size() - 128 : 0;
    const bool whole = bytes.find("\xFF\xD9", tail) != std::string::npos;
    // A CR3's THMB box: the JPEG is the box less its header and fields.
    const std::size_t box_at = named.find("THMB box ");
    const long long box = box_at == std::string::npos ? 0 : std::atoll(named.c_str() + box_at + 9);
    const bool in_box = box > 0 && box - preview.length >= 0 && box - preview.length <= 32;
    EXPECT_TRUE(whole || in_box || named.find("=" + length) != std::string::npos ||
                named.find("+" + length) != std::string::npos)
        << file << ": a preview of " << length << " bytes, the table names " << named;
  }
  EXPECT_GE(found, 4) << "the Sony ARW's, the Leica DNG's and two CR3s' previews";
}

}  // namespace
}  // namespace tavimo::exif
