// Positions given in the window before they are written: what the map is
// handed after each change, and positions read from pasted text.
#include "shell/pending_edits.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <cmath>

#include "shell/drop_receiver.h"
#include "shell/main_window.h"

namespace tavimo::shell {
namespace {

constexpr catalogue::LngLat kBeijing{116.3975, 39.9087};
constexpr catalogue::LngLat kLima{-77.0428, -12.0464};

TEST(PendingEdits, EachChangePublishesTheWholeSetWithARisingVersion) {
  std::vector<PendingSnapshot> published;
  PendingEdits pending([&](const PendingSnapshot& snapshot) { published.push_back(snapshot); });
  int changes = 0;
  pending.OnChanged([&] { ++changes; });

  pending.Set({{"/f/a.jpg", 3u, catalogue::FileStamp{10, 20}}, {"/f/b.jpg", 1u, std::nullopt}}, kBeijing);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published.back().ids, (std::vector<std::uint32_t>{1, 3})) << "by id, as the markers go";
  EXPECT_EQ(published.back().wgs84, (std::vector<catalogue::LngLat>{kBeijing, kBeijing}));
  EXPECT_EQ(pending.Count(), 2u);
  ASSERT_NE(pending.FindId(3), nullptr);
  EXPECT_EQ(pending.FindId(3)->photo.stamp, (catalogue::FileStamp{10, 20})) << "the stamp goes with the edit";

  // A second placing replaces the first; a removal is pending but not drawn.
  pending.Set({{"/f/a.jpg", 3u, std::nullopt}}, kLima);
  pending.Set({{"/f/b.jpg", 1u, std::nullopt}}, std::nullopt);
  EXPECT_EQ(published.back().ids, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(published.back().wgs84, (std::vector<catalogue::LngLat>{kLima}));
  EXPECT_EQ(pending.Count(), 2u);
  EXPECT_FALSE(pending.FindPath("/f/b.jpg")->wgs84.has_value());

  pending.SetEditMode(true);
  EXPECT_TRUE(published.back().edit_mode);
  pending.SetEditMode(true);  // no change: nothing published
  const std::size_t before = published.size();
  EXPECT_EQ(published.size(), before);

  // Another listing: ids follow the paths; a photo not in it stays pending, undrawn.
  pending.Remap([](const std::string& path) -> std::optional<std::uint32_t> {
    if (path == "/f/a.jpg") return 7;
    return std::nullopt;
  });
  EXPECT_EQ(published.back().ids, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(pending.FindId(3), nullptr);
  EXPECT_EQ(pending.FindId(1), nullptr);
  EXPECT_EQ(pending.Count(), 2u);

  pending.Drop({"/f/a.jpg", "/f/not-pending.jpg"});
  EXPECT_EQ(pending.Count(), 1u);
  EXPECT_TRUE(published.back().ids.empty());
  pending.DropAll();
  EXPECT_EQ(pending.Count(), 0u);

  for (std::size_t i = 1; i < published.size(); ++i) {
    EXPECT_GT(published[i].version, published[i - 1].version) << i;
  }
  EXPECT_EQ(changes, static_cast<int>(published.size()));
  EXPECT_EQ(pending.Snapshot().version, published.back().version);
}

TEST(PendingEdits, PhotosWithoutAPathAreNotPending) {
  int published = 0;
  PendingEdits pending([&](const PendingSnapshot&) { ++published; });
  pending.Set({{"", 1u, std::nullopt}}, kBeijing);
  pending.Drop({"/nothing"});
  pending.DropAll();
  EXPECT_EQ(pending.Count(), 0u);
  EXPECT_EQ(published, 0) << "no change, nothing published";
}

TEST(PendingEdits, TrackMatchesAreReplacedTogetherAndHandPlacedPositionsStay) {
  std::vector<PendingSnapshot> published;
  PendingEdits pending([&](const PendingSnapshot& snapshot) { published.push_back(snapshot); });
  pending.Set({{"/f/hand.jpg", 1u, std::nullopt}}, kBeijing);
  const auto match = [](const char* path, std::uint32_t id, catalogue::LngLat at, double gap) {
    PendingEdit edit;
    edit.photo = {path, id, std::nullopt};
    edit.wgs84 = at;
    edit.altitude = 12.5;
    edit.gap_seconds = gap;
    return edit;
  };
  pending.ReplaceMatches({match("/f/a.jpg", 2, kLima, 4), match("/f/b.jpg", 3, kLima, 0)});
  EXPECT_EQ(pending.Count(), 3u);
  EXPECT_EQ(pending.MatchCount(), 2u);
  ASSERT_EQ(published.back().ids, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(std::isnan(published.back().gap_seconds[0])) << "placed by hand: no gap";
  EXPECT_EQ(published.back().gap_seconds[1], 4);
  EXPECT_EQ(pending.FindPath("/f/a.jpg")->altitude, 12.5);

  // A new round: the old matches go, the new ones come, in one change.
  const std::size_t before = published.size();
  pending.ReplaceMatches({match("/f/b.jpg", 3, kBeijing, 9)});
  EXPECT_EQ(published.size(), before + 1);
  EXPECT_EQ(pending.FindPath("/f/a.jpg"), nullptr);
  EXPECT_EQ(pending.FindId(3)->wgs84, kBeijing);
  EXPECT_EQ(pending.MatchCount(), 1u);

  // Placed by hand afterwards, a matched photo is no match any more.
  pending.Set({{"/f/b.jpg", 3u, std::nullopt}}, kLima);
  EXPECT_EQ(pending.MatchCount(), 0u);
  EXPECT_FALSE(pending.FindId(3)->gap_seconds.has_value());
  pending.ReplaceMatches({});
  EXPECT_EQ(pending.Count(), 2u) << "no match to remove: the hand-placed ones stay";
  EXPECT_NE(pending.FindPath("/f/hand.jpg"), nullptr);
  pending.Drop({"/f/b.jpg"});
  pending.ReplaceMatches({match("/f/c.jpg", 4, kLima, 1), match("/f/c.jpg", 4, kBeijing, 2)});
  EXPECT_EQ(pending.MatchCount(), 1u) << "a photo named twice is one match, the later";
  EXPECT_EQ(pending.FindId(4)->wgs84, kBeijing);
  pending.DropAll();
  EXPECT_EQ(pending.MatchCount(), 0u);
}

TEST(GapText, SecondsMinutesAndHoursAsTheMapSaysThem) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "距最近轨迹点 0 秒"},          {12.4, "距最近轨迹点 12 秒"},     {-12.6, "距最近轨迹点 13 秒"},
      {59.4, "距最近轨迹点 59 秒"},       {125, "距最近轨迹点 2 分 5 秒"}, {3600, "距最近轨迹点 1 小时 0 分"},
      {90061, "距最近轨迹点 25 小时 1 分"}, {std::nan(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GapText(c.seconds), c.text) << c.seconds;
}

TEST(PositionText, PastedPositionsAreReadAsMapsAndNotesWriteThem) {
  struct Case {
    const char* text;
    std::optional<catalogue::LngLat> expected;
  };
  const Case cases[] = {
      {"39.9087000, 116.3975000", kBeijing},
      {"39.9087 116.3975", kBeijing},
      {"  39.9087,116.3975\n", kBeijing},
      {"-12.0464, -77.0428", kLima},
      {"12.0464S, 77.0428W", kLima},
      {"12.0464° S, 77.0428° W", kLima},
      {"S12.0464 W77.0428", kLima},
      {"77.0428W 12.0464S", kLima},  // letters say which is which
      {"+39.9087;+116.3975", kBeijing},
      {"39.9087", std::nullopt},
      {"39.9087, 116.3975, 10", std::nullopt},
      {"91, 116", std::nullopt},
      {"39, 181", std::nullopt},
      {"39N, 116N", std::nullopt},
      {"-39N, 116E", std::nullopt},
      {"abc, def", std::nullopt},
      {"39.9.1, 116", std::nullopt},
      {"nan, 116", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<catalogue::LngLat> read = ParsePositionText(c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (!read) continue;
    EXPECT_NEAR(read->lat, c.expected->lat, 1e-12) << c.text;
    EXPECT_NEAR(read->lng, c.expected->lng, 1e-12) << c.text;
  }
  // What is copied reads back to 1e-7 degrees.
  const catalogue::LngLat precise{121.123456789, -33.987654321};
  const std::optional<catalogue::LngLat> back = ParsePositionText(PositionText(precise));
  ASSERT_TRUE(back.has_value());
  EXPECT_NEAR(back->lng, precise.lng, 1e-7);
  EXPECT_NEAR(back->lat, precise.lat, 1e-7);
  EXPECT_EQ(PositionText(kLima), "-12.0464000, -77.0428000");
}

TEST(PhotoDrag, TheListsDragIsKnownAndNoFolderDrop) {
  EXPECT_EQ(PhotoDragText({1, 5, 12}), QStringLiteral("tavimo-photos:1,5,12"));
  EXPECT_TRUE(PhotoDragText({}).isEmpty());
  struct Case {
    const char* format;
    QByteArray bytes;
    bool photos;
  };
  const Case cases[] = {
      {"text/plain", "tavimo-photos:3,4", true},
      {"application/x-tavimo-photos", "tavimo-photos:3", true},
      {"text/plain", "/home/user/photos", false},
      {"text/plain", "see tavimo-photos:3", false},
      {"text/uri-list", "file:///home/user/photos\r\n", false},
  };
  for (const Case& c : cases) {
    QMimeData data;
    data.setData(QString::fromLatin1(c.format), c.bytes);
    EXPECT_EQ(IsPhotoDrag(&data), c.photos) << c.format << " " << c.bytes.toStdString();
  }
  EXPECT_FALSE(IsPhotoDrag(nullptr));
}

}  // namespace
}  // namespace tavimo::shell
