/*
 * Runs the program's --export and --convert commands end to end, plus failing output for the
 * printing commands. CSV is compared as exact text, GeoJSON is parsed with nlohmann::json, and GPX
 * and KML are only checked for their root element and the photo path. Tests that depend on the
 * scan cache give it a cache home of their own through XDG_CACHE_HOME.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>
#include <string>

#include "app/tests/run_tavimo.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::app {
namespace {

using testing::GpsFix;
using testing::Order;
using testing::TempDir;

// A JPEG without EXIF still gets a row with no data. A folder argument with a trailing slash
// yields the same relative path, "sub/a.jpg".
TEST(ExportCommand, ScansTheFolderGivenOnTheCommandLine) {
  const TempDir dir;
  dir.Write("sub/a.jpg", testing::JpegWithExif(testing::PhotoBlock({Order::kBig, GpsFix{116.3975, 39.9087}, ""})));
  dir.Write("b.jpg", testing::JpegWithoutExif());
  // A scan cache of its own: the user's may be of another version, and its
  // rebuild would be said on the output.
  const TempDir cache;
  const std::string own_cache = "env XDG_CACHE_HOME='" + cache.Path() + "' ";
  const CommandOutput csv = RunTavimo("--export csv '" + dir.Path() + "'", "", own_cache);
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out,
            "path,taken,longitude,latitude,gcj02_longitude,gcj02_latitude,place,country,region\r\n"
            "b.jpg,,,,,,,,\r\n"
            "sub/a.jpg,2026-05-01T10:00:00,116.3975,39.9087,116.40374357265176,39.91010349934476,Beijing,CN,"
            "Beijing\r\n")
      << "named after the bundled places, borders and regions";
  const CommandOutput geojson = RunTavimo("--export geojson '" + dir.Path() + "/'", "", own_cache);
  EXPECT_EQ(geojson.status, 0);
  const auto feature = nlohmann::json::parse(geojson.out)["features"][0];
  EXPECT_EQ(feature["properties"]["path"], "sub/a.jpg");
  EXPECT_EQ(feature["geometry"]["coordinates"], (nlohmann::json{116.3975, 39.9087})) << "WGS-84";
  for (const std::string format : {"gpx", "kml"}) {
    const CommandOutput xml = RunTavimo("--export " + format + " '" + dir.Path() + "'", "", own_cache);
    EXPECT_EQ(xml.status, 0) << format;
    EXPECT_NE(xml.out.find("<" + format + " "), std::string::npos) << format;
    EXPECT_NE(xml.out.find("sub/a.jpg"), std::string::npos) << format;
  }
}

// Three runs: --no-cache creates no database, the first cached run creates it, the second reads
// it. All three outputs must be equal.
TEST(ExportCommand, KeepsWhatItReadInTheScanCacheUnlessToldNot) {
  const TempDir dir;
  dir.Write("photos/a.jpg", testing::JpegWithExif(testing::PhotoBlock({Order::kBig, GpsFix{116.3975, 39.9087}, ""})));
  const std::string photos = "'" + dir.Path() + "/photos'";
  const std::string database = dir.Path() + "/cache/tavimo/scan-cache.sqlite3";
  const std::string in_cache = "env XDG_CACHE_HOME='" + dir.Path() + "/cache' ";
  const CommandOutput bypassed = RunTavimo("--no-cache --export csv " + photos, "", in_cache);
  EXPECT_EQ(bypassed.status, 0);
  EXPECT_FALSE(std::filesystem::exists(database)) << "--no-cache keeps nothing";
  const CommandOutput first = RunTavimo("--export csv " + photos, "", in_cache);
  EXPECT_TRUE(std::filesystem::exists(database));
  const CommandOutput again = RunTavimo("--export csv " + photos, "", in_cache);
  EXPECT_EQ(first.out, bypassed.out);
  EXPECT_EQ(again.out, bypassed.out) << "the same from the cache";
}

// A missing folder, a plain file, an unknown format and a missing folder argument each exit 2 with
// a "tavimo: " message.
TEST(ExportCommand, RefusesWhatIsNotAFolder) {
  const TempDir dir;
  const std::string file = dir.Write("a.jpg", "");
  for (const std::string& arguments :
       {"--export csv '" + dir.Path() + "/missing'", "--export geojson '" + file + "'", "--export xml '" + dir.Path() + "'",
        std::string("--export csv")}) {
    const CommandOutput run = RunTavimo(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_NE(run.out.find("tavimo: "), std::string::npos) << arguments;
  }
}

TEST(ConvertCommand, ConvertsEachLine) {
  const CommandOutput run = RunTavimo("--convert", "116.3975,39.9087\r\n0,0\n1.#INF,39.9\n2.50,48.50");
  EXPECT_EQ(run.status, 0);
  // CRLF input converts like LF, the unconvertible "1.#INF,39.9" gives an empty line, and "2.50"
  // prints as "2.5".
  EXPECT_EQ(run.out, "116.40374357265176,39.91010349934476\n0,0\n\n2.5,48.5\n");
}

TEST(OutputCommands, AnOutputThatCannotBeWrittenFailsAndSaysWhy) {
  const TempDir dir;
  const std::string photo = dir.Write("photos/a.jpg", testing::JpegWithExif(testing::PhotoBlock(
                                                            {Order::kLittle, GpsFix{116.3975, 39.9087}, ""})));
  // Standard output on a full device; standard error still reaches the test.
  const std::string full = "sh -c 'exec \"$0\" \"$@\" >/dev/full' ";
  const struct {
    std::string arguments;
    std::string input;
  } cases[] = {
      {"--convert", "116.3975,39.9087\n"},  // one line: stdin's read flushes it before the end
      {"--convert", [] {
         // 5000 lines overflow the stdio buffer, so the failure shows up in fwrite itself, not
         // only at the final flush.
         std::string many;  // more than a buffer's worth of output
         for (int i = 0; i < 5000; ++i) many += "116.3975,39.9087\n";
         return many;
       }()},
      {"--inspect '" + photo + "'", ""},
      {"--no-cache --export csv '" + dir.Path() + "/photos'", ""},
  };
  for (const auto& c : cases) {
    const CommandOutput run = RunTavimo(c.arguments, c.input, full);
    EXPECT_EQ(run.status, 1) << c.arguments << ": " << run.out;
    EXPECT_NE(run.out.find("tavimo: cannot write the output: No space left on device"), std::string::npos)
        << c.arguments << ": " << run.out;
  }
}

}  // namespace
}  // namespace tavimo::app
