// Conformance over real files in containers other than a plain JPEG: the
// position the reader finds must match the table that ships with them.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exif/containers.h"
#include "exif/exif_reader.h"
#include "tests/support/tsv_table.h"

namespace tavimo::exif {
namespace {

const std::filesystem::path kFormats = TAVIMO_FORMATS_CORPUS_DIR;
// The table's degrees are rounded to 10 decimals; the reader's texts to 13 digits.
constexpr double kTolerance = 1e-8;

using Row = testing::TsvRow;

std::vector<Row> ReadTable(const std::filesystem::path& path) { return testing::ReadTsvTable(path.string()); }

std::optional<double> Number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Signed degrees of a GPS tag, as the scan reads them: negated for a
// reference starting with `negative`. Nothing without the tag or for a broken value.
std::optional<double> SignedDegrees(const TagRecordList& list, std::string_view tag, std::string_view reference,
                                    char negative) {
  const std::string text = DegreesTextOf(list, tag);
  const std::optional<double> value = Number(text);
  if (!value || IndexOf(list, tag) < 0) return std::nullopt;
  const std::string_view ref = ValueAt(list, IndexOf(list, reference));
  return !ref.empty() && ref[0] == negative ? -*value : *value;
}

struct Position {
  std::optional<double> latitude;
  std::optional<double> longitude;
  double off = 5;
};

Position Read(const std::string& path) {
  ExifReader reader;
  reader.SetPointerTags({"8825", "8769"});
  const TagRecordList list = reader.ReadTags(path);
  Position position{SignedDegrees(list, "0002", "0001", 'S'), SignedDegrees(list, "0004", "0003", 'W'), list.off};
  if (list.container == Container::kVideo) {
    const VideoFacts video = ReadVideoFacts(ReadOnlyFile(path));
    if (video.position) {
      position.latitude = video.position->latitude;
      position.longitude = video.position->longitude;
    }
  }
  return position;
}

class FormatsCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_regular_file(kFormats / "expected.tsv") ||
        !std::filesystem::is_regular_file(kFormats / "MANIFEST.tsv")) {
      GTEST_SKIP() << "corpus of real files in other containers not found at " << kFormats
                   << "; set TAVIMO_FORMATS_CORPUS_DIR to run these conformance tests";
    }
    for (const Row& row : ReadTable(kFormats / "MANIFEST.tsv")) manifest_[row.at("file")] = row;
  }
  std::map<std::string, Row> manifest_;
};

TEST_F(FormatsCorpus, PositionsMatchTheTable) {
  const std::vector<Row> rows = ReadTable(kFormats / "expected.tsv");
  ASSERT_GE(rows.size(), 80u);
  int compared = 0;
  int located = 0;
  for (const Row& row : rows) {
    const std::string& file = row.at("file");
    ASSERT_TRUE(manifest_.count(file)) << file;
    const Row& facts = manifest_.at(file);
    const Position read = Read((kFormats / file).string());
    // Cut and broken files prove that nothing crashes, hangs or reads out of
    // bounds (under the sanitizers); what is left of them is not a promise.
    if (facts.at("role") != "intact") {
      std::cout << "note: " << file << " (" << facts.at("role") << ") read without fault\n";
      continue;
    }
    const std::optional<double> latitude = Number(row.at("latitude"));
    const std::optional<double> longitude = Number(row.at("longitude"));
    ++compared;
    if (!latitude || !longitude) {
      // No position in the table: a GPS directory without one, or none at all.
      // The reader may still see a broken value (0/0 rationals), never a place.
      EXPECT_FALSE(read.latitude && read.longitude && (*read.latitude != 0 || *read.longitude != 0))
          << file << " reads " << *read.latitude << "," << *read.longitude;
      continue;
    }
    ++located;
    ASSERT_TRUE(read.latitude && read.longitude) << file << " gives no position";
    EXPECT_NEAR(*read.latitude, *latitude, kTolerance) << file;
    EXPECT_NEAR(*read.longitude, *longitude, kTolerance) << file;
  }
  EXPECT_GE(compared, 45);
  EXPECT_GE(located, 20);
}

TEST_F(FormatsCorpus, TiffHeaderIsWhereTheTableSays) {
  for (const auto& [file, facts] : manifest_) {
    if (facts.at("role") != "intact") continue;
    const long long header_at = std::stoll(facts.at("exif_tiff_header_at"));
    const Position read = Read((kFormats / file).string());
    // -1: no block in the file, hex text included; the trailer then says 5.
    EXPECT_EQ(read.off, header_at < 0 ? 5.0 : static_cast<double>(header_at + 1)) << file;
  }
}

}  // namespace
}  // namespace tavimo::exif
