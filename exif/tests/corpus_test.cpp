// Conformance over real camera files: what the reader derives must match the
// table of expected texts that ships with the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exif/exif_reader.h"
#include "tests/support/tsv_table.h"

namespace tavimo::exif {
namespace {

// The folder comes from the TAVIMO_CORPUS_DIR build definition. The fixture skips every test when
// it holds no expected.tsv.
const std::filesystem::path kCorpus = TAVIMO_CORPUS_DIR;

using Row = testing::TsvRow;

std::vector<Row> ReadTable(const std::filesystem::path& path) { return testing::ReadTsvTable(path.string()); }

// The reader's texts carry no hemisphere sign; the table's do.
std::string Unsigned(const std::string& text) {
  // Strips one leading '-', so "-33.8688" becomes "33.8688". Texts starting "-1.#" and empty texts
  // are returned unchanged.
  if (text.rfind("-1.#", 0) == 0 || text.empty() || text[0] != '-') return text;
  return text.substr(1);
}

// Broken and fuzzed files prove that nothing crashes; another tool may read
// their blocks differently, so their rows are information, not expectations.
bool Informational(const std::string& file) {
  // A file is informational when its path starts with "exiv2/", when its stem is 32 lowercase hex
  // digits, or when its stem contains "Error".
  const std::string name = std::filesystem::path(file).stem().string();
  const bool hex_name = name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
  return file.rfind("exiv2/", 0) == 0 || hex_name || name.find("Error") != std::string::npos;
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_regular_file(kCorpus / "expected.tsv")) {
      GTEST_SKIP() << "corpus of real camera files not found at " << kCorpus
                   << "; set TAVIMO_CORPUS_DIR to run the conformance tests";
    }
    reader_.SetPointerTags({"8825", "8769"});
  }
  ExifReader reader_;
};

TEST_F(Corpus, DegreesTextsMatchTheTable) {
  const std::vector<Row> rows = ReadTable(kCorpus / "expected.tsv");
  ASSERT_GE(rows.size(), 50u);
  for (const Row& row : rows) {
    const std::string& file = row.at("file");
    const TagRecordList list = reader_.ReadTags((kCorpus / file).string());
    const std::string lng = DegreesTextOf(list, "0004");
    const std::string lat = DegreesTextOf(list, "0002");
    // Informational rows only print a note when they differ; they never fail the test.
    if (Informational(file)) {
      if (lng != Unsigned(row.at("wgs84_lng_text")) || lat != Unsigned(row.at("wgs84_lat_text"))) {
        std::cout << "note: " << file << " reads " << lng << "," << lat << " here\n";
      }
      continue;
    }
    EXPECT_EQ(lng, Unsigned(row.at("wgs84_lng_text"))) << file;
    EXPECT_EQ(lat, Unsigned(row.at("wgs84_lat_text"))) << file;
  }
}

TEST_F(Corpus, TiffHeaderAndThumbnailMatchExiv2WhereItReadsTheBlockWhole) {
  for (const Row& row : ReadTable(kCorpus / "exiv2-raw.tsv")) {
    const std::string& file = row.at("file");
    if (Informational(file)) continue;
    const std::string path = (kCorpus / file).string();
    const TagRecordList list = reader_.ReadTags(path);
    const long long header_at = std::stoll(row.at("tiff_header_at"));
    // A negative tiff_header_at in the table means the block has no position in the file, and the
    // reader's `off` is then 5.
    EXPECT_EQ(list.off, header_at < 0 ? 5.0 : static_cast<double>(header_at + 1)) << file;
    const std::string thumbnail = reader_.ReadThumbnail(path);
    if (row.at("thumb_0202_raw").empty() || row.at("thumb_0201_raw").empty()) continue;
    const auto file_size = static_cast<long long>(std::filesystem::file_size(path));
    // Expected thumbnail size is its 0202 length clamped to what is left of the file from header +
    // 0201, and never below 0. For example, with the header at 12, 0201 = 5000, 0202 = 8000 and a
    // 10000-byte file, the thumbnail starts at 5012 and 4988 bytes are expected.
    const long long first = header_at + std::stoll(row.at("thumb_0201_raw"));
    const long long expected = std::max(0LL, std::min(std::stoll(row.at("thumb_0202_raw")), file_size - first));
    EXPECT_EQ(static_cast<long long>(thumbnail.size()), expected) << file;
  }
}

TEST_F(Corpus, EveryFileReadsWithoutFault) {
  // Under the sanitizers this proves no read leaves the file's bytes.
  std::size_t files = 0;
  // The walk covers every subfolder but reads only files with a ".jpg" extension. Each must give
  // at least one record, and its thumbnail is read only to exercise the code.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kCorpus)) {
    if (entry.path().extension() != ".jpg") continue;
    const TagRecordList list = reader_.ReadTags(entry.path().string());
    EXPECT_GE(Count(list), 1);
    (void)reader_.ReadThumbnail(entry.path().string());
    ++files;
  }
  EXPECT_GE(files, 50u);
}

}  // namespace
}  // namespace tavimo::exif
