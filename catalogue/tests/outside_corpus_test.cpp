// Conformance over files from other projects' test suites that once read
// wrongly: through the scan's own path, each must give the position and date
// taken of the table that ships with them.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/folder_scan.h"
#include "catalogue/taken_time.h"
#include "exif/raw_preview.h"
#include "geo/conversion.h"
#include "tests/support/tsv_table.h"

namespace tavimo::catalogue {
namespace {

// Root of the files from other projects' test suites, set at build time; SetUp skips every test
// here when expected.tsv is not found under it.
const std::filesystem::path kOutside = TAVIMO_OUTSIDE_CORPUS_DIR;
// Absolute tolerance in degrees when a read position is compared with the table.
constexpr double kTolerance = 1e-6;
// The 613-byte JPEG whose header claims 49157 x 27397 pixels: it must read
// without fault; its thumbnail is the window's affair.
constexpr std::string_view kPixelBomb = "6903d4538fd33c8fd0ded32cb30d618e.jpg";
// This and the next two names are matched against the table's file column by suffix, so a row may
// name the file inside a subfolder.
constexpr std::string_view kCompactHeif = "lightning_mini.heif";
constexpr std::string_view kRw2 = "Panasonic.rw2";

// Parses the whole cell as a double, or gives nullopt: "39.9" gives 39.9, "39.9x" fails because
// from_chars stops before the x, and an empty cell fails. std::from_chars also rejects a leading
// '+' or space.
std::optional<double> Number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The size check comes first so that the offset passed to compare cannot wrap below zero;
// "x/Panasonic.rw2" ends with "Panasonic.rw2".
bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class OutsideCorpus : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so a skipped test never configures the reader or loads the
  // script.
  void SetUp() override {
    if (!std::filesystem::is_regular_file(kOutside / "expected.tsv")) {
      GTEST_SKIP() << "files from other projects' test suites not found at " << kOutside
                   << "; set TAVIMO_OUTSIDE_CORPUS_DIR to run these conformance tests";
    }
    reader_.SetPointerTags(exif::ExifReader::CameraPointerTags());
    geo::LoadConversionScript(host_);
    // Each row is read by its column names: file, latitude, longitude and taken.
    rows_ = testing::ReadTsvTable((kOutside / "expected.tsv").string());
  }
  // Goes through ReadPhotoFacts with the fixture's reader and script host, as the scan does,
  // rather than calling the tag reader directly.
  PhotoFacts Read(const std::string& file) {
    return ReadPhotoFacts(reader_, host_, exif::ReadOnlyFile((kOutside / file).string()));
  }
  exif::ExifReader reader_;
  geo::ScriptHost host_;
  std::vector<testing::TsvRow> rows_;
};

TEST_F(OutsideCorpus, PositionsAndDatesMatchTheTable) {
  // This guards against a truncated table, which would otherwise let the loop below pass with few
  // checks.
  ASSERT_GE(rows_.size(), 12u);
  int positions = 0;
  int dates = 0;
  for (const testing::TsvRow& row : rows_) {
    const std::string& file = row.at("file");
    SCOPED_TRACE(file);
    const PhotoFacts facts = Read(file);
    EXPECT_NE(facts.status, PhotoStatus::kUnreadable);
    // A row counts as placed only when both cells parse; a blank or non-numeric cell in either one
    // means no position.
    const std::optional<double> latitude = Number(row.at("latitude"));
    const std::optional<double> longitude = Number(row.at("longitude"));
    if (latitude && longitude) {
      // The reader's values, whatever the map makes of them (the prime meridian's 0 included).
      EXPECT_NEAR(facts.wgs84.lat, *latitude, kTolerance);
      EXPECT_NEAR(facts.wgs84.lng, *longitude, kTolerance);
      ++positions;
    } else {
      // With no position in the table, the reader must leave the pair at exactly 0,0.
      EXPECT_EQ(facts.wgs84, (LngLat{0, 0})) << "no position in the table";
    }
    if (!row.at("taken").empty()) {
      EXPECT_EQ(TakenTimeText(facts.taken, facts.taken_offset), row.at("taken"));
      ++dates;
    }
  }
  // These minimum counts prove that enough rows really compared a position and a date.
  EXPECT_GE(positions, 5);
  EXPECT_GE(dates, 9);
}

TEST_F(OutsideCorpus, ACompactHeifStillIsNoVideo) {
  for (const testing::TsvRow& row : rows_) {
    // Each of the three file tests stops at its first matching row, and fails when no row matches.
    if (!EndsWith(row.at("file"), kCompactHeif)) continue;
    const exif::TagRecordList list = reader_.ReadTags((kOutside / row.at("file")).string());
    EXPECT_EQ(list.container, exif::Container::kHeif) << list.reason;
    return;
  }
  FAIL() << kCompactHeif << " is not in the table";
}

TEST_F(OutsideCorpus, TheRw2sPreviewIsFound) {
  for (const testing::TsvRow& row : rows_) {
    if (!EndsWith(row.at("file"), kRw2)) continue;
    const exif::ReadOnlyFile file((kOutside / row.at("file")).string());
    const exif::RawPreview preview = exif::FindRawPreview(file);
    EXPECT_GT(preview.length, 0);
    // FF D8 is the JPEG start-of-image marker, so the bytes found must begin a JPEG.
    EXPECT_EQ(exif::ReadRawPreview(file, preview).substr(0, 2), "\xFF\xD8");
    return;
  }
  FAIL() << kRw2 << " is not in the table";
}

TEST_F(OutsideCorpus, ThePixelBombReadsWithoutFault) {
  for (const testing::TsvRow& row : rows_) {
    if (!EndsWith(row.at("file"), kPixelBomb)) continue;
    const PhotoFacts facts = Read(row.at("file"));
    EXPECT_EQ(facts.wgs84, (LngLat{0, 0}));
    return;
  }
  FAIL() << kPixelBomb << " is not in the table";
}

}  // namespace
}  // namespace tavimo::catalogue
