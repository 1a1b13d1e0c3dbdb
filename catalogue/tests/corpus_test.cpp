// Conformance over real camera files: the position each photo gets in the
// photo table, and whether it goes on the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/folder_scan.h"
#include "exif/xmp_reader.h"
#include "geo/conversion.h"

namespace tavimo::catalogue {
namespace {

// Both corpus folders come from build-time definitions, and each test skips itself when its own
// table or folder is absent instead of failing.
const std::filesystem::path kCorpus = TAVIMO_CORPUS_DIR;
const std::filesystem::path kFormats = TAVIMO_FORMATS_CORPUS_DIR;

// Splits one tab-separated row. An empty field between tabs stays an empty cell, but a trailing
// tab adds no final empty cell, because the last getline extracts nothing and stops.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream split(line);
  for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
  return cells;
}

TEST(CatalogueCorpus, PositionsAndMapMembershipMatchTheTable) {
  if (!std::filesystem::is_regular_file(kCorpus / "expected.tsv")) {
    GTEST_SKIP() << "corpus of real camera files not found at " << kCorpus
                 << "; set TAVIMO_CORPUS_DIR to run the conformance tests";
  }
  exif::ExifReader reader;
  // The reader follows these two tags into further directories. Every test here sets the same
  // pair, so sub-directories are reached the same way in all of them.
  reader.SetPointerTags({"8825", "8769"});
  geo::ScriptHost host;
  // The conversion script must be in the host before ReadPhotoFacts runs, because the GCJ-02
  // position it returns is computed through that host.
  geo::LoadConversionScript(host);
  std::ifstream table(kCorpus / "expected.tsv");
  std::string line;
  // The first row is the header and is read past unchecked.
  std::getline(table, line);
  std::size_t rows = 0;
  while (std::getline(table, line)) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    // A row must have exactly six cells: the file name first, the expected position text fifth and
    // the map answer sixth.
    ASSERT_EQ(cells.size(), 6u) << line;
    const exif::ReadOnlyFile photo((kCorpus / cells[0]).string());
    const PhotoFacts facts = ReadPhotoFacts(reader, host, photo);
    // The table gives what the EXIF block says. A photo whose EXIF has no
    // position but whose XMP packet has one is placed by the packet.
    if (facts.source == PositionSource::kEmbeddedXmp) {
      // Such a row still holds the EXIF answer "0,0", so the position is checked against the
      // packet parsed directly, in WGS-84, to 1e-9 degrees.
      EXPECT_EQ(cells[4], "0,0") << cells[0];
      const auto packet = exif::ReadXmpPacket(photo);
      ASSERT_TRUE(packet.has_value()) << cells[0];
      const auto xmp = exif::ParseXmp(*packet).position;
      ASSERT_TRUE(xmp.has_value()) << cells[0];
      EXPECT_NEAR(facts.wgs84.lng, xmp->longitude, 1e-9) << cells[0];
      EXPECT_NEAR(facts.wgs84.lat, xmp->latitude, 1e-9) << cells[0];
      ++rows;
      continue;
    }
    const LngLat position = facts.gcj02;
    // The expected text is the engine's own number formatting of the GCJ-02 longitude and
    // latitude, joined by a comma.
    EXPECT_EQ(geo::EcmaNumberText(position.lng) + "," + geo::EcmaNumberText(position.lat), cells[4]) << cells[0];
    // A row says "yes" only when the longitude is beyond 1e-7 in size. A point with a longitude of
    // exactly 0 is therefore "no" here, whatever its latitude.
    EXPECT_EQ(std::fabs(position.lng) > 1e-7 ? "yes" : "no", cells[5]) << cells[0];
    ++rows;
  }
  // A cut or nearly empty table would otherwise pass with few or no checks.
  EXPECT_GE(rows, 50u);
}

TEST(CatalogueCorpus, OtherContainersAndVideosGetTheTablesPosition) {
  if (!std::filesystem::is_regular_file(kFormats / "expected.tsv")) {
    GTEST_SKIP() << "corpus of real files in other containers not found at " << kFormats
                 << "; set TAVIMO_FORMATS_CORPUS_DIR to run these conformance tests";
  }
  exif::ExifReader reader;
  reader.SetPointerTags({"8825", "8769"});
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  std::ifstream table(kFormats / "expected.tsv");
  std::string line;
  std::getline(table, line);
  const std::vector<std::string> header = Cells(line);
  // A name missing from the header yields header.size(), one past the last column.
  const auto column = [&header](std::string_view name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t file = column("file");
  const std::size_t latitude = column("latitude");
  const std::size_t longitude = column("longitude");
  ASSERT_LT(longitude, header.size());
  std::size_t located = 0;
  while (std::getline(table, line)) {
    std::vector<std::string> cells = Cells(line);
    // Padding to the header's width lets short rows, such as those ending in empty fields, be
    // indexed; the added cells are empty.
    cells.resize(header.size());
    // Rows without a position (no GPS, a broken or cut file) are the exif
    // conformance test's; here only what a located photo or video becomes.
    if (cells[latitude].empty() || cells[longitude].empty()) continue;
    const PhotoFacts facts = ReadPhotoFacts(reader, host, exif::ReadOnlyFile((kFormats / cells[file]).string()));
    // This table gives WGS-84 degrees, so the check is numeric, to 1e-8, not a text comparison.
    EXPECT_NEAR(facts.wgs84.lat, std::stod(cells[latitude]), 1e-8) << cells[file];
    EXPECT_NEAR(facts.wgs84.lng, std::stod(cells[longitude]), 1e-8) << cells[file];
    // Located unless at 0,0 (no fix): a photo on the prime meridian too.
    const bool no_fix = std::stod(cells[longitude]) == 0 && std::stod(cells[latitude]) == 0;
    EXPECT_EQ(facts.status, no_fix ? PhotoStatus::kNoGps : PhotoStatus::kLocated) << cells[file];
    ++located;
  }
  EXPECT_GE(located, 20u);
}

TEST(CatalogueCorpus, TheScansReadOfFactTagsEqualsAReadOfAllValues) {
  const std::filesystem::path corpora[] = {kCorpus, kFormats, TAVIMO_OUTSIDE_CORPUS_DIR, TAVIMO_XMP_CORPUS_DIR};
  exif::ExifReader reader;
  reader.SetPointerTags({"8825", "8769"});
  const std::vector<std::string>& listed = ScanFactTags();
  std::size_t files = 0;
  std::size_t unread = 0;
  for (const std::filesystem::path& corpus : corpora) {
    if (!std::filesystem::is_directory(corpus)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
      if (!entry.is_regular_file()) continue;
      const exif::ReadOnlyFile file(entry.path().string());
      // Each file is read twice: once with every value, once with only the scan's fact tags, where
      // other values may be left unread.
      const exif::TagRecordList all = reader.ReadTags(file, exif::MissingPointer::kTryNext);
      const exif::TagRecordList some = reader.ReadTags(file, exif::MissingPointer::kTryNext, listed);
      ++files;
      // Restricting the values must not change which records are found, their order, or the
      // thumbnail flag.
      ASSERT_EQ(some.records.size(), all.records.size()) << entry.path();
      EXPECT_EQ(some.thumbnail_in_file, all.thumbnail_in_file) << entry.path();
      for (std::size_t i = 0; i < all.records.size(); ++i) {
        const exif::TagRecord& full = all.records[i];
        const bool wanted = std::find(listed.begin(), listed.end(), full.tag) != listed.end();
        EXPECT_EQ(some.records[i].tag, full.tag) << entry.path();
        // The product is computed in 64 bits so a large count cannot overflow. Listed tags and
        // values of at most 64 bytes must match, while larger ones may be skipped: for example 20
        // items of unit size 8 make 160 bytes.
        if (wanted || std::int64_t{full.num} * exif::ExifReader::UnitSize(full.type) <= 64) {
          EXPECT_EQ(some.records[i].value, full.value) << entry.path() << " " << full.tag;
        } else {
          unread += some.records[i].value.empty() ? 1 : 0;
        }
      }
    }
  }
  // The skip comes after the loop, so one corpus being present is enough for the test to run.
  if (files == 0) GTEST_SKIP() << "none of the corpora was found beside the project (../shared)";
  // At least one large value must stay empty, otherwise the restricted read saves no work.
  EXPECT_GT(unread, 0u) << "the corpora's maker notes and previews stay unread";
}

}  // namespace
}  // namespace tavimo::catalogue
