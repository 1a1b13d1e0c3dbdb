// Every photo of the conformance corpora that is written in place, given a
// position and read back by two other programs: exiftool reads the position
// and lists every other tag unchanged and no new warning; exiv2's command
// line agrees on the position. A photo libexiv2 cannot change safely must be
// refused with the original untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "edits/position_writer.h"
#include "edits/tests/writer_checks.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::edits {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;

constexpr double kTolerance = 1e-7;

std::string QuoteForShell(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The standard output of a command line; nullopt when it cannot be run or
// says nothing.
std::optional<std::string> Output(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk{};
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), got);
  const int status = ::pclose(pipe);
  return status == 0 || !out.empty() ? std::optional(out) : std::nullopt;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[Group] Tag : value" split into its group, tag and value.
struct TagLine {
  std::string group, tag, value;
};

TagLine Split(const std::string& line) {
  TagLine parts;
  const std::size_t close = line.find(']');
  if (line.empty() || line[0] != '[' || close == std::string::npos) return parts;
  parts.group = line.substr(1, close - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> parts.tag;
  const std::size_t colon = line.find(" : ", close);
  if (colon != std::string::npos) parts.value = line.substr(colon + 3);
  return parts;
}

// What may change when a position is written: the position itself (GPS
// group, its XMP form and the composites made of it), the file's size and
// times, and where things sit in the file.
bool MayChange(const TagLine& line) {
  if (line.group == "GPS" || line.group == "System" || line.group == "ExifTool") return true;
  if ((line.group == "Composite" || line.group == "XMP-exif") && line.tag.starts_with("GPS")) return true;
  if (line.group == "XMP-x" && line.tag == "XMPToolkit") return true;
  if (line.group == "File" && line.tag == "ExifByteOrder") return true;  // compared on its own
  return line.tag.find("Offset") != std::string::npos || line.tag.ends_with("Start") ||
         line.tag == "GPSInfo" || line.tag == "ExifOffset";
}

std::optional<double> Number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' ? std::optional(value) : std::nullopt;
}

struct ExiftoolView {
  std::vector<std::string> kept;      // every line that must not change, sorted
  std::vector<std::string> warnings;  // -validate's warnings, sorted
  std::vector<std::string> groups;    // the groups with tags ("IFD0", "GPS", ...)
  std::string byte_order;             // the EXIF block's, empty without one
  std::optional<double> latitude, longitude;
};

std::optional<ExiftoolView> Exiftool(const std::string& path) {
  const auto out = Output("exiftool -a -G1 -s -n " + QuoteForShell(path));
  const auto validated = Output("exiftool -a -G1 -s -validate -warning " + QuoteForShell(path));
  if (!out || !validated) return std::nullopt;
  ExiftoolView view;
  for (const std::string& line : Lines(*out + *validated)) {
    const TagLine parts = Split(line);
    if (!parts.group.empty() && std::find(view.groups.begin(), view.groups.end(), parts.group) == view.groups.end()) {
      view.groups.push_back(parts.group);
    }
    if (parts.group == "File" && parts.tag == "ExifByteOrder") view.byte_order = parts.value;
    if (parts.tag == "Warning") {
      view.warnings.push_back(parts.value);
    } else if (parts.group == "Composite" && parts.tag == "GPSLatitude") {
      view.latitude = Number(parts.value);
    } else if (parts.group == "Composite" && parts.tag == "GPSLongitude") {
      view.longitude = Number(parts.value);
    } else if (parts.tag != "Validate" && !MayChange(parts)) {
      view.kept.push_back(line);
    }
  }
  std::sort(view.kept.begin(), view.kept.end());
  std::sort(view.warnings.begin(), view.warnings.end());
  return view;
}

// exiv2's reading of one GPS rational triple, signed by its reference.
std::optional<double> Exiv2Degrees(const std::string& path, const std::string& name, char negative) {
  const auto value = Output("exiv2 -q -Pv -K Exif.GPSInfo.GPS" + name + " " + QuoteForShell(path));
  const auto reference = Output("exiv2 -q -Pv -K Exif.GPSInfo.GPS" + name + "Ref " + QuoteForShell(path));
  if (!value || !reference) return std::nullopt;
  std::istringstream in(*value);
  double degrees = 0;
  double scale = 1;
  for (std::string part; in >> part; scale *= 60) {
    const std::size_t slash = part.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto numerator = Number(part.substr(0, slash));
    const auto denominator = Number(part.substr(slash + 1));
    if (!numerator || !denominator) return std::nullopt;
    degrees += *numerator / *denominator / scale;
  }
  return reference->find(negative) != std::string::npos ? -degrees : degrees;
}

std::vector<std::string> CorpusPhotos() {
  std::vector<std::string> photos;
  for (const char* root : {TAVIMO_CORPUS_DIR, TAVIMO_FORMATS_CORPUS_DIR}) {
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
      if (entry.is_regular_file() && WritesInPlace(entry.path().string())) photos.push_back(entry.path().string());
    }
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

TEST(WritePositionConformance, ExiftoolAndExiv2ReadTheWrittenPositionAndNothingElseChanged) {
  if (!Output("exiftool -ver") || !Output("exiv2 --version")) {
    GTEST_SKIP() << "exiftool or exiv2 is not installed (packages libimage-exiftool-perl, exiv2)";
  }
  const auto photos = CorpusPhotos();
  if (photos.empty()) GTEST_SKIP() << "no corpus photos at " << TAVIMO_CORPUS_DIR << " or " << TAVIMO_FORMATS_CORPUS_DIR;
  const Position meant{-33.8568123, 151.2152967, 58.25};
  std::vector<std::string> refused;
  std::size_t written = 0;
  for (const std::string& original : photos) {
    SCOPED_TRACE(original);
    testing::TempDir dir;
    const std::string copy = dir.Path() + "/" + fs::path(original).filename().string();
    fs::copy_file(original, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const auto before = Exiftool(copy);
    ASSERT_TRUE(before.has_value());
    const WriteResult result = WritePosition({copy, meant, Target::kFile, false, std::nullopt});
    EXPECT_TRUE(testing::TemporariesIn(dir.Path()).empty());
    if (result.code != WriteCode::kOk) {
      EXPECT_TRUE(result.code == WriteCode::kUnsupported || result.code == WriteCode::kVerifyFailed) << result.reason;
      EXPECT_EQ(Slurp(copy), Slurp(original)) << "a refused photo is untouched";
      refused.push_back(fs::path(original).lexically_relative(fs::path(original).parent_path().parent_path()).string() +
                        ": " + result.reason);
      continue;
    }
    ++written;
    EXPECT_FALSE(result.fell_back);
    const auto after = Exiftool(copy);
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(after->latitude && after->longitude) << "exiftool reads no position";
    EXPECT_NEAR(*after->latitude, meant.latitude, kTolerance);
    EXPECT_NEAR(*after->longitude, meant.longitude, kTolerance);
    if (!before->byte_order.empty()) {
      EXPECT_EQ(after->byte_order, before->byte_order);
    }
    std::vector<std::string> lost, gained;
    std::set_difference(before->kept.begin(), before->kept.end(), after->kept.begin(), after->kept.end(),
                        std::back_inserter(lost));
    std::set_difference(after->kept.begin(), after->kept.end(), before->kept.begin(), before->kept.end(),
                        std::back_inserter(gained));
    EXPECT_TRUE(lost.empty() && gained.empty())
        << "only before: " << ::testing::PrintToString(lost) << "\nonly after: " << ::testing::PrintToString(gained);
    std::vector<std::string> added;
    std::set_difference(after->warnings.begin(), after->warnings.end(), before->warnings.begin(),
                        before->warnings.end(), std::back_inserter(added));
    // A directory the photo did not have (no EXIF block at all, or no GPS
    // directory) is checked for the tags a camera writes in it, which a
    // position alone does not bring: not a fault of the write.
    std::erase_if(added, [&](const std::string& warning) {
      return warning.starts_with("Missing required") && std::none_of(before->groups.begin(), before->groups.end(),
                                                                      [&](const std::string& group) {
                                                                        return warning.find(" " + group + " tag") != std::string::npos;
                                                                      });
    });
    EXPECT_TRUE(added.empty()) << "new warnings: " << ::testing::PrintToString(added);
    const auto latitude = Exiv2Degrees(copy, "Latitude", 'S');
    const auto longitude = Exiv2Degrees(copy, "Longitude", 'W');
    ASSERT_TRUE(latitude && longitude) << "exiv2 reads no position";
    EXPECT_NEAR(*latitude, meant.latitude, kTolerance);
    EXPECT_NEAR(*longitude, meant.longitude, kTolerance);
  }
  std::cout << written << " of " << photos.size() << " photos written; refused:\n";
  for (const std::string& line : refused) std::cout << "  " << line << "\n";
}

}  // namespace
}  // namespace tavimo::edits
