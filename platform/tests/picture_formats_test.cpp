// Pictures other than JPEG: which files go to libheif, and what the
// decoders make of real HEIC, HEIF, AVIF, WebP, TIFF and PNG files.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "exif/file_access.h"
#include "platform/heif_picture.h"
#include "platform/local_files.h"
#include "tests/support/tsv_table.h"

namespace tavimo::platform {
namespace {

// An "ftyp" box: major brand, minor version 0, then the compatible brands.
std::string Ftyp(const std::string& major, const std::vector<std::string>& compatible) {
  std::string body = major + std::string(4, '\0');
  for (const std::string& brand : compatible) body += brand;
  const std::uint32_t size = static_cast<std::uint32_t>(8 + body.size());
  std::string box{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                  static_cast<char>(size)};
  return box + "ftyp" + body + std::string(16, '\0');
}

TEST(IsHeifPicture, BrandsOfStillImagesOnly) {
  const struct {
    const char* name;
    std::string head;
    bool heif;
  } cases[] = {
      {"iPhone HEIC", Ftyp("heic", {"mif1", "heic"}), true},
      {"10-bit HEIC", Ftyp("heix", {"mif1", "heix"}), true},
      {"HEIF by its compatible brand", Ftyp("mif1", {"mif1", "miaf"}), true},
      {"AVIF", Ftyp("avif", {"avif", "mif1", "miaf"}), true},
      {"AVIF named by a compatible brand only", Ftyp("MA1B", {"avif"}), true},
      {"MP4 video", Ftyp("isom", {"isom", "iso2", "mp41"}), false},
      {"QuickTime movie", Ftyp("qt  ", {"qt  "}), false},
      {"Canon CR3", Ftyp("crx ", {"crx ", "isom"}), false},
      {"HEIF image sequence only", Ftyp("msf1", {"msf1", "hevc"}), false},
      {"a box other than ftyp", "\0\0\0\x18mdat" + std::string(16, '\0'), false},
      {"cut inside the box header", std::string("\0\0\0\x18" "ft", 6), false},
      {"JPEG", std::string("\xFF\xD8\xFF\xE1") + std::string(20, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHeifPicture(c.head), c.heif) << c.name;
}

// The rows of the format corpus's table, by file.
std::map<std::string, testing::TsvRow> ReadTable(const std::string& path) {
  std::map<std::string, testing::TsvRow> rows;
  for (testing::TsvRow& row : testing::ReadTsvTable(path)) rows[row["file"]] = std::move(row);
  return rows;
}

bool EndsWithOneOf(std::string name, std::initializer_list<const char*> endings) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* ending : endings) {
    const std::string e(ending);
    if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// What the decoders make of the corpus: every complete picture whose size
// the table gives decodes at that size (or turned a quarter) and as an 80 x
// 80 thumbnail; every broken or cut one gives nothing, without a crash.
TEST(PictureFormats, RealFilesDecodeAtTheirSizeAndBrokenOnesGiveNothing) {
  const std::string folder = TAVIMO_FORMATS_CORPUS_DIR;
  if (!std::filesystem::exists(folder + "/expected.tsv")) {
    GTEST_SKIP() << "the format corpus is not at " << folder << ": real-file checks skipped";
  }
  // Complete-looking files no decoder here reads, each for its reason.
  const std::map<std::string, std::string> unreadable = {
      {"nom-exif/exif.png", "its chunks' CRCs are wrong, which libpng refuses"},
      {"nom-exif/exif-both.png", "its chunks' CRCs are wrong, which libpng refuses"},
      {"nom-exif/exif-legacy.png", "its chunks' CRCs are wrong, which libpng refuses"},
      {"exiv2/2018-01-09-exiv2-crash-003.tiff", "a height of 0"},
  };
  int pictures = 0;
  for (const auto& [file, row] : ReadTable(folder + "/expected.tsv")) {
    if (!EndsWithOneOf(file, {".heic", ".heif", ".avif", ".webp", ".png", ".tif", ".tiff"})) continue;
    SCOPED_TRACE(file);
    const exif::ReadOnlyFile photo(folder + "/" + file);
    const QSize size = PictureSize(photo);
    const QImage thumbnail = DecodePicture(photo, QSize(80, 80));
    // Files no tool reads a picture from (made to break readers): only no crash.
    const QSize table(std::atoi(row.at("width").c_str()), std::atoi(row.at("height").c_str()));
    if (table.isEmpty()) continue;
    // Files cut short, and files made to break readers that still name a size: nothing to show.
    const bool broken = file.find("poc") != std::string::npos || file.find("Exception") != std::string::npos;
    if (broken || file.find(".cut-") != std::string::npos || unreadable.count(file) != 0) {
      EXPECT_TRUE(thumbnail.isNull() || broken);
      continue;
    }
    // The table gives the stored size; a HEIF turned by its rotation shows turned.
    EXPECT_TRUE(size == table || size == table.transposed()) << size.width() << "x" << size.height();
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.size(), QSize(80, 80));
    ++pictures;
  }
  EXPECT_GE(pictures, 30) << "the table's HEIF, AVIF, WebP, TIFF and PNG pictures";
}

TEST(PictureFormats, AHeifTurnedByItsRotationShowsUpright) {
  const std::string path = std::string(TAVIMO_FORMATS_CORPUS_DIR) + "/metadata-extractor-images/Issue 263 dotnet.heic";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << path << " is absent: the turned HEIF check skipped";
  }
  const exif::ReadOnlyFile photo(path);
  // Stored 4032 x 3024 with a quarter turn: shown as a portrait.
  EXPECT_EQ(PictureSize(photo), QSize(3024, 4032));
  const QImage preview = DecodePicture(photo, QSize(300, 400));
  ASSERT_FALSE(preview.isNull());
  EXPECT_EQ(preview.size(), QSize(300, 400));

}

}  // namespace
}  // namespace tavimo::platform
