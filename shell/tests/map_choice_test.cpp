/*
 * Tests for the stored map choice. They check which tile templates are accepted, how a saved
 * choice is loaded depending on the first argument, and how a tile source given at start overrides
 * the kept one without replacing it. They also check that the settings file and its folder are
 * kept private, and how the built-in map address is built from a port, a token and a choice. The
 * tests that use the fixture clear the default QSettings store before and after, so they start
 * without a kept choice.
 */
#include "shell/map_choice.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>


namespace tavimo::shell {
namespace {

// LoadMapChoice and SaveMapChoice read and write the same default QSettings store, so clearing it
// on both sides keeps one test's saved choice out of the next.
class MapChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings().clear(); }
  void TearDown() override { QSettings().clear(); }
};

TEST(TileTemplate, NeedsAWebAddressWithItsThreePlaces) {
  struct Case {
    const char* text;
    bool usable;
  };
  // Accepted cases use http or https and contain all of {z}, {x} and {y}. The rejected cases lack
  // {y}, use a file or javascript scheme, carry a quote, contain a space, or are empty.
  for (const Case& test : {Case{"https://tiles.example/{z}/{x}/{y}.png", true},
                           Case{"http://127.0.0.1:9/t?x={x}&y={y}&z={z}&style=7", true},
                           Case{"https://tiles.example/{z}/{x}.png", false},
                           Case{"file:///tiles/{z}/{x}/{y}.png", false},
                           Case{"javascript:alert(1)//{z}{x}{y}", false},
                           Case{"https://tiles.example/{z}/{x}/{y}.png' onerror='x", false},
                           Case{"https://tiles.example/{z} /{x}/{y}.png", false}, Case{"", false}}) {
    EXPECT_EQ(IsTileTemplate(test.text), test.usable) << test.text;
  }
}

TEST_F(MapChoiceTest, WithoutAChoiceTheKeyDecidesAndAChoiceIsKept) {
  // With nothing saved, false gives the built-in offline map with an empty wgs84 custom source,
  // while true gives the AMap kind.
  EXPECT_EQ(LoadMapChoice(false), (MapChoice{MapKind::kBuiltIn, BaseLayer::kOffline, {"", "wgs84"}}));
  EXPECT_EQ(LoadMapChoice(true).kind, MapKind::kAMap);
  const MapChoice chosen{MapKind::kBuiltIn, BaseLayer::kCustom, {"https://t.example/{z}/{x}/{y}.png", "gcj02"}};
  SaveMapChoice(chosen);
  EXPECT_EQ(LoadMapChoice(true), chosen) << "a choice made outranks the key";
  // Once something is saved, the stored kind is returned even when the argument is false.
  SaveMapChoice({MapKind::kAMap, BaseLayer::kOpenStreetMap, chosen.custom});
  EXPECT_EQ(LoadMapChoice(false), (MapChoice{MapKind::kAMap, BaseLayer::kOpenStreetMap, chosen.custom}));
  EXPECT_FALSE(LoadMapChoice(false).track) << "off until turned on";
  SaveMapChoice({MapKind::kBuiltIn, BaseLayer::kOffline, {}, true});
  EXPECT_TRUE(LoadMapChoice(false).track);
  EXPECT_TRUE(LoadMapChoice(true, false).track) << "kept while the AMap page stands in for the built-in map";
  EXPECT_FALSE(LoadMapChoice(false).heat) << "no heat layer until turned on";
  EXPECT_TRUE(LoadMapChoice(false).markers) << "markers until turned off";
  // The brace order is kind, layer, custom, track, heat, markers; this turns heat on and markers
  // off, the reverse of their defaults.
  SaveMapChoice({MapKind::kBuiltIn, BaseLayer::kOffline, {}, false, true, false});
  EXPECT_TRUE(LoadMapChoice(false).heat);
  EXPECT_FALSE(LoadMapChoice(false).markers);
}

TEST_F(MapChoiceTest, AGivenTileSourceTakesThePlaceOfTheKeptOneWithoutReplacingIt) {
  const TileSource kept{"https://kept.example/{z}/{x}/{y}.png", "wgs84"};
  const TileSource given{"http://127.0.0.1:7/{z}/{x}/{y}.png", "gcj02"};
  SaveMapChoice({MapKind::kBuiltIn, BaseLayer::kCustom, kept});
  // The third argument replaces the custom source for this load only.
  EXPECT_EQ(LoadMapChoice(false, true, given).custom, given);
  // Passing the start source as the second argument lets SaveMapChoice tell it apart from the
  // user's own, so the stored custom source stays the kept one.
  SaveMapChoice({MapKind::kBuiltIn, BaseLayer::kOpenStreetMap, given}, given);
  const MapChoice later = LoadMapChoice(false);
  EXPECT_EQ(later.layer, BaseLayer::kOpenStreetMap) << "the rest of the choice is kept";
  EXPECT_EQ(later.custom, kept) << "the user's own source outlives one given at start";
  SaveMapChoice({MapKind::kBuiltIn, BaseLayer::kCustom, kept});
  // Writing straight to the store under the key "map/tileUrl" mimics a damaged value, which the
  // loader must check against the template rule.
  QSettings().setValue("map/tileUrl", "not a template");
  const MapChoice broken = LoadMapChoice(false);
  EXPECT_EQ(broken.layer, BaseLayer::kOffline) << "a custom layer without a usable source falls back";
  EXPECT_TRUE(broken.custom.url_template.empty());
}

TEST_F(MapChoiceTest, TheSettingsFileIsItsUsersAloneAndALinkInItsPlaceIsReplaced) {
  const std::string file = QFile::encodeName(QSettings().fileName()).toStdString();
  // The folder is everything before the last slash of the settings file path.
  const std::string folder = file.substr(0, file.rfind('/'));
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const std::string elsewhere = folder + "/../elsewhere.conf";
  { std::ofstream(elsewhere) << "someone else's"; }
  std::filesystem::remove(file);
  // The settings file is replaced by a link to a file outside the folder, which must survive
  // unchanged.
  std::filesystem::create_symlink(elsewhere, file);
  const MapChoice chosen{MapKind::kBuiltIn, BaseLayer::kCustom, {"https://t.example/{z}/{x}/{y}.png?key=secret", "wgs84"}};
  SaveMapChoice(chosen);
  EXPECT_EQ(LoadMapChoice(false), chosen);
  struct stat info {};
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link was replaced, not written through";
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "a tile URL may carry its key";
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  std::ifstream kept(elsewhere);
  // The link's target still holds its own text, so the save did not write through the link.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
  std::filesystem::remove(elsewhere);
}

TEST(BuiltInMapAddress, CarriesTokenLayerAndAnEncodedTemplate) {
  EXPECT_EQ(BuiltInMapAddress(8080, "00ff", {MapKind::kBuiltIn, BaseLayer::kOffline, {}}),
            "http://127.0.0.1:8080/map/?token=00ff&layer=offline");
  EXPECT_EQ(BuiltInMapAddress(81, "ab", {MapKind::kBuiltIn, BaseLayer::kOpenStreetMap, {}}),
            "http://127.0.0.1:81/map/?token=ab&layer=osm");
  // The & and the space would split or break the query if the template were not encoded as one
  // value.
  const std::string tiles = "https://t.example/{z}/{x}/{y}.png?key=a&b=c d";
  const QUrl address(QString::fromStdString(
      BuiltInMapAddress(81, "ab", {MapKind::kBuiltIn, BaseLayer::kCustom, {tiles, "gcj02"}})));
  const QUrlQuery query(address);
  EXPECT_EQ(query.queryItemValue("layer").toStdString(), "custom");
  EXPECT_EQ(query.queryItemValue("tiles", QUrl::FullyDecoded).toStdString(), tiles) << "one value, whole";
  EXPECT_EQ(query.queryItemValue("datum").toStdString(), "gcj02");
  // The four items are token, layer, tiles and datum.
  EXPECT_EQ(query.queryItems().size(), 4);
  // Judging by these cases, track=1, heat=1 and markers=0 are appended only when they differ from
  // their defaults.
  EXPECT_EQ(BuiltInMapAddress(81, "ab", {MapKind::kBuiltIn, BaseLayer::kOffline, {}, true}),
            "http://127.0.0.1:81/map/?token=ab&layer=offline&track=1");
  EXPECT_EQ(BuiltInMapAddress(81, "ab", {MapKind::kBuiltIn, BaseLayer::kOffline, {}, false, true, false}),
            "http://127.0.0.1:81/map/?token=ab&layer=offline&heat=1&markers=0");
}

}  // namespace
}  // namespace tavimo::shell
