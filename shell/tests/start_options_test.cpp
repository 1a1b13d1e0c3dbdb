// What the environment says of how the window starts. Its own program, with
// no thread besides the test's: setting the environment is safe only there.
#include "shell/start_options.h"
#include "shell/desktop.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace tavimo::shell {
namespace {

using testing::ScopedEnv;

// Each case sets TAVIMO_PORT, or unsets it for null. Only a whole decimal number from 0 to 65535
// is taken, and "0" stays 0. "65536", "-1", "80x", "x", the empty text and unset all give
// kDefaultMapPort.
TEST(StartOptions, PortIsTheEnvironmentsWhenItIsOne) {
  struct Case {
    const char* text;  // null: unset
    int port;
  };
  for (const Case& test : {Case{nullptr, kDefaultMapPort}, Case{"", kDefaultMapPort}, Case{"0", 0},
                           Case{"9000", 9000}, Case{"65535", 65535}, Case{"65536", kDefaultMapPort},
                           Case{"-1", kDefaultMapPort}, Case{"80x", kDefaultMapPort}, Case{"x", kDefaultMapPort}}) {
    const ScopedEnv port("TAVIMO_PORT", test.text);
    // The streamed text names the failing case in the report.
    EXPECT_EQ(StartOptionsFromEnvironment().port, test.port) << (test.text ? test.text : "unset");
  }
}

// A key of letters and digits is taken as written. The security code holds quotes, a brace, a
// semicolon and slashes, and is dropped to an empty string rather than kept.
TEST(StartOptions, KeysAreTakenOnlyWhenPlain) {
  {
    const ScopedEnv key("TAVIMO_AMAP_KEY", "abc123");
    const ScopedEnv code("TAVIMO_AMAP_SECURITY_CODE", "x'};alert(1);//");
    const StartOptions options = StartOptionsFromEnvironment();
    EXPECT_EQ(options.amap_key, "abc123");
    EXPECT_EQ(options.amap_security_code, "");
  }
  // The block's variables have been restored by now, so this checks the unset key alone.
  const ScopedEnv key("TAVIMO_AMAP_KEY", nullptr);
  EXPECT_EQ(StartOptionsFromEnvironment().amap_key, "");
}

// Tiles are set only when a URL template is given and the datum is one the layer accepts. An unset
// datum is read as "wgs84" and "gcj02" is kept. "bd09", an ftp template, or a datum without a URL
// give nullopt.
TEST(StartOptions, TileSourceOnlyWhenTheLayerCanUseIt) {
  struct Case {
    const char* url;
    const char* datum;
    std::optional<TileSource> tiles;
  };
  const char* const kTemplate = "http://127.0.0.1:7/{z}/{x}/{y}.png";
  for (const Case& test : {Case{kTemplate, nullptr, TileSource{kTemplate, "wgs84"}},
                           Case{kTemplate, "gcj02", TileSource{kTemplate, "gcj02"}},
                           Case{kTemplate, "bd09", std::nullopt}, Case{"ftp://x/{z}/{x}/{y}", nullptr, std::nullopt},
                           Case{nullptr, "gcj02", std::nullopt}}) {
    const ScopedEnv url("TAVIMO_TILE_URL", test.url);
    const ScopedEnv datum("TAVIMO_TILE_DATUM", test.datum);
    EXPECT_EQ(StartOptionsFromEnvironment().tiles, test.tiles)
        << (test.url ? test.url : "unset") << " " << (test.datum ? test.datum : "unset");
  }
}

// Only the exact codes "en" and "zh" choose a language. "en_US", "fr", the empty text and unset
// all leave it nullopt.
TEST(StartOptions, LanguageIsTheEnvironmentsWhenItNamesOne) {
  struct Case {
    const char* text;  // null: unset
    std::optional<Language> language;
  };
  for (const Case& test : {Case{nullptr, std::nullopt}, Case{"", std::nullopt}, Case{"en", Language::kEnglish},
                           Case{"zh", Language::kChinese}, Case{"fr", std::nullopt}, Case{"en_US", std::nullopt}}) {
    const ScopedEnv language("TAVIMO_LANG", test.text);
    EXPECT_EQ(StartOptionsFromEnvironment().language, test.language) << (test.text ? test.text : "unset");
  }
}

// The folder is passed through as written, with no check that it exists.
TEST(StartOptions, WebFolderIsTheGivenOne) {
  const ScopedEnv web("TAVIMO_WEB_DIR", "/opt/maps/web");
  EXPECT_EQ(StartOptionsFromEnvironment().web_folder, "/opt/maps/web");
}

}  // namespace
}  // namespace tavimo::shell

namespace tavimo::shell {
namespace {

// The arguments hold at most one folder, plus "--track" followed by one or more files. An existing
// folder after the track files is taken as the folder, not as a track. A second folder, an option
// where a file belongs, or an unknown option makes parsing fail with the error text given.
TEST(WindowArguments, AFolderAndTrackFilesInEitherOrder) {
  // gtest's temporary directory, used because the parser tells folder from track by whether the
  // path exists.
  const std::string folder = ::testing::TempDir();  // a folder that exists
  const struct {
    std::vector<std::string> args;
    bool parsed;
    // Reused as the expected error text when the case should fail.
    std::string folder;  // or, when not parsed, the error
    std::vector<std::string> tracks;
  } cases[] = {
      {{}, true, "", {}},
      {{"photos"}, true, "photos", {}},
      {{"photos", "--track", "a.gpx", "b.kml"}, true, "photos", {"a.gpx", "b.kml"}},
      {{"--track", "a.gpx"}, true, "", {"a.gpx"}},
      // An existing folder after the tracks is the folder to show.
      {{"--track", "a.gpx", folder}, true, folder, {"a.gpx"}},
      {{"--track"}, false, "--track needs at least one track file", {}},
      {{"photos", "--track"}, false, "--track needs at least one track file", {}},
      {{"--track", "--zone"}, false, "--track needs at least one track file", {}},
      {{"photos", "more"}, false, "one folder at a time: photos and more", {}},
      {{"photos", "--track", "a.gpx", "--dry-run"}, false, "unknown option --dry-run", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<WindowArguments> parsed = ParseWindowArguments(c.args, &error);
    // ASSERT ends the test at the first case whose success differs, so the wrong branch's fields
    // are never compared.
    ASSERT_EQ(parsed.has_value(), c.parsed) << ::testing::PrintToString(c.args);
    if (!parsed) {
      EXPECT_EQ(error, c.folder) << ::testing::PrintToString(c.args);
      continue;
    }
    EXPECT_EQ(parsed->folder, c.folder) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->tracks, c.tracks) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tavimo::shell
