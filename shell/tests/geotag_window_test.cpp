// Placing photos by a GPS track in the real window: tracks loaded from the
// menu's path, drops and the start options, drawn through the map server,
// the panel's live matching as the clock offset moves, the alignment by a
// photo and a track point, "覆盖已有位置", saving and undoing the matches.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "edits/position_writer.h"
#include "exif/xmp_reader.h"
#include "shell/desktop.h"
#include "shell/tests/server_requests.h"
#include "shell/tests/wait_for_scan.h"
#include "shell/tests/window_fixture.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/modal_closer.h"
#include "tests/support/qt_images.h"

namespace tavimo::shell {
namespace {

constexpr double kStartLat = 52.52;   // Berlin: Europe/Berlin, UTC+2 in May
constexpr double kStartLng = 13.40;
constexpr double kStepLng = 0.001;    // eastwards, each minute
constexpr std::int64_t kStart = 1777622400;  // 2026-05-01T08:00:00Z
constexpr int kPoints = 21;                  // 08:00 to 08:20
constexpr double kWritten = 1e-7;

// A GPX 1.1 file of the walk above, with altitudes (30 m rising a metre a
// minute) and one point whose latitude cannot be read.
std::string WalkGpx() {
  std::string gpx =
      "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
      "<metadata><name>Berlin walk</name></metadata><trk><trkseg>\n";
  for (int k = 0; k < kPoints; ++k) {
    const std::int64_t t = kStart + 60 * k;
    char point[256];
    std::snprintf(point, sizeof point,
                  "<trkpt lat=\"%.6f\" lon=\"%.6f\"><ele>%d</ele><time>2026-05-01T08:%02d:00Z</time></trkpt>\n",
                  kStartLat, kStartLng + kStepLng * k, 30 + k, static_cast<int>((t - kStart) / 60));
    gpx += point;
  }
  gpx += "<trkpt lat=\"north\" lon=\"13.5\"><time>2026-05-01T08:30:00Z</time></trkpt>\n";
  gpx += "</trkseg></trk></gpx>\n";
  return gpx;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class GeotagWindow : public WindowOnFolder {
 protected:
  void SetUp() override {
    QSettings().clear();
    const std::string picture = testing::ColourJpeg(64, 48, Qt::darkCyan).substr(2);
    testing::PhotoSpec spec;
    const auto photo = [&](const char* name, const char* taken, const char* offset = "") {
      folder_.Write(name, testing::JpegWithExif(testing::PhotoBlock(spec, taken, offset), picture));
    };
    photo("a.jpg", "2026:05:01 10:00:00");            // 08:00:00Z in Berlin: the first point
    photo("b.jpg", "2026:05:01 10:05:30");            // 08:05:30Z: between two points
    photo("c.jpg", "2026:05:01 09:10:00", "+01:00");  // its own offset: 08:10:00Z
    photo("late.jpg", "2026:05:01 14:00:00");         // hours after the track
    spec.gps = testing::GpsFix{116.3975, 39.9087};
    photo("located.jpg", "2026:05:01 10:02:00");  // has a position
    track_dir_.Write("walk.gpx", WalkGpx());
    track_dir_.Write("broken.gpx", "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>");
  }
  Globals& State() { return desktop_->State(); }
  PendingEdits& Pending() { return State().editing->Pending(); }
  std::string PathOf(const char* name) { return folder_.Path() + "/" + name; }
  std::string TrackPath(const char* name) { return track_dir_.Path() + "/" + name; }

  // Loads tracks as the menu does and waits until they are in.
  void LoadTracks(std::vector<std::string> paths) {
    bool done = false;
    State().geotagging->Load(std::move(paths), [&done] { done = true; });
    for (int i = 0; i < 1000 && !done; ++i) QTest::qWait(10);
    ASSERT_TRUE(done) << "tracks loaded within 10 s";
  }
  // Opens the panel and waits until the photos are ready and matched.
  GeotagPanel* OpenPanel() {
    GeotagPanel* panel = State().geotagging->OpenPanel();
    WaitForMatch(panel);
    return panel;
  }
  void WaitForMatch(GeotagPanel* panel) {
    for (int i = 0; i < 1000 && (panel->Preparing() || panel->Tagger() == nullptr); ++i) QTest::qWait(10);
    QTest::qWait(20);  // the match runs on the next turn of the event loop
  }
  std::optional<catalogue::LngLat> PendingAt(const char* name) {
    const PendingEdit* edit = Pending().FindPath(PathOf(name));
    if (edit == nullptr || !edit->wgs84) return std::nullopt;
    return edit->wgs84;
  }
  std::pair<int, std::string> Ask(const std::string& path) { return AskMapServer(State(), path); }
  // Selects the list entry of photo `name` (every photo listed), as a click does.
  void Select(const char* name) {
    ListPhotosWhere(ListingOf(State()), [](std::size_t) { return true; });
    QListWidget* list = desktop_->Window().PhotoList();
    list->clearSelection();
    for (int row = 0; row < list->count(); ++row) {
      const std::int64_t value = platform::ItemValueOf(list->item(row));
      if (State().tables.catalogue.Path(static_cast<std::size_t>(value - 1)) == name) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
      }
    }
  }
  std::string ToolTipOf(const char* name) {
    QListWidget* list = desktop_->Window().PhotoList();
    for (int row = 0; row < list->count(); ++row) {
      const std::int64_t value = platform::ItemValueOf(list->item(row));
      if (State().tables.catalogue.Path(static_cast<std::size_t>(value - 1)) == name) {
        return list->item(row)->data(Qt::ToolTipRole).toString().toStdString();
      }
    }
    return {};
  }
  template <typename T>
  T* Child(const char* name, QWidget* in) {
    T* child = in->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  void Screenshot(QWidget* widget, const char* name) {
    QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
    const QString path = QStringLiteral(TAVIMO_ARTEFACTS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(widget->grab().save(path));
    std::cout << "screenshot: " << path.toStdString() << '\n';
  }
  bool WaitForWriter() {
    for (int i = 0; i < 3000 && State().editing->Session().Saving(); ++i) QTest::qWait(10);
    QTest::qWait(50);
    return !State().editing->Session().Saving() && WaitForScan(State());
  }

  testing::TempDir track_dir_;
};

TEST_F(GeotagWindow, ALoadedTrackIsDrawnAndItsPhotosSlideAlongItAsTheClockIsTuned) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_FALSE(desktop_->Window().FileMenu().clear_tracks->isEnabled());
  ASSERT_NO_FATAL_FAILURE(LoadTracks({TrackPath("walk.gpx")}));
  EXPECT_TRUE(desktop_->Window().FileMenu().clear_tracks->isEnabled());
  const QString notice = desktop_->Window().statusBar()->currentMessage();
  EXPECT_TRUE(notice.contains(QStringLiteral("已载入轨迹：Berlin walk（21 个点，")) &&
              notice.contains(QStringLiteral("已跳过 1 个无效轨迹点")))
      << notice.toStdString();
  EXPECT_EQ(State().tracks->TrackZone(), "Europe/Berlin") << "found offline from the track's first point";

  // The map server hands the track to the page, its times in the track's zone.
  const auto [status, body] = Ask("/tracks");
  ASSERT_EQ(status, 200) << body;
  const nlohmann::json tracks = nlohmann::json::parse(body, nullptr, false);
  ASSERT_EQ(tracks["tracks"].size(), 1u) << body;
  EXPECT_EQ(tracks["tracks"][0]["name"], "Berlin walk");
  EXPECT_EQ(tracks["tracks"][0]["start_text"], "2026-05-01 10:00:00 UTC+02:00") << body;
  EXPECT_EQ(tracks["tracks"][0]["end_text"], "2026-05-01 10:20:00 UTC+02:00") << body;

  GeotagPanel* panel = OpenPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(Child<QComboBox>("geotagZone", panel)->currentText(), QStringLiteral("Europe/Berlin"));
  EXPECT_EQ(Child<QLabel>("geotagCount", panel)->text(),
            QStringLiteral("已匹配 3 / 5 张照片，1 张已有位置，未改动"));
  ASSERT_TRUE(PendingAt("a.jpg") && PendingAt("b.jpg") && PendingAt("c.jpg"));
  EXPECT_NEAR(PendingAt("a.jpg")->lng, kStartLng, 1e-9);
  EXPECT_NEAR(PendingAt("b.jpg")->lng, kStartLng + 5.5 * kStepLng, 1e-9) << "interpolated in time";
  EXPECT_NEAR(PendingAt("c.jpg")->lng, kStartLng + 10 * kStepLng, 1e-9) << "its own offset, not Berlin's";
  EXPECT_FALSE(PendingAt("late.jpg")) << "beyond the extrapolation limit";
  EXPECT_FALSE(PendingAt("located.jpg")) << "a position is left alone";
  EXPECT_NEAR(*Pending().FindPath(PathOf("b.jpg"))->altitude, 35.5, 1e-9);

  // The page gets the matches with their gaps; the list's tooltip says it.
  const auto [pending_status, pending_body] = Ask("/edit/pending?datum=wgs84");
  const nlohmann::json pending = nlohmann::json::parse(pending_body, nullptr, false);
  ASSERT_EQ(pending["pending"].size(), 3u) << pending_body;
  for (const auto& item : pending["pending"]) EXPECT_TRUE(item.contains("gap")) << item.dump();
  Select("b.jpg");
  EXPECT_NE(ToolTipOf("b.jpg").find("距最近轨迹点 30 秒"), std::string::npos) << ToolTipOf("b.jpg");
  Screenshot(panel, "geotag-panel");
  Screenshot(&desktop_->Window(), "geotag-window");

  // Moving the slider moves the markers along the track at once.
  const std::uint64_t version = Pending().Snapshot().version;
  Child<QSlider>("geotagOffsetSlider", panel)->setValue(120);
  QTest::qWait(20);
  EXPECT_GT(Pending().Snapshot().version, version);
  EXPECT_EQ(Child<QSpinBox>("geotagOffset", panel)->value(), 120) << "the spin box follows";
  EXPECT_EQ(Child<QLineEdit>("geotagOffsetText", panel)->text(), QStringLiteral("+0 00:02:00"));
  EXPECT_NEAR(PendingAt("a.jpg")->lng, kStartLng + 2 * kStepLng, 1e-9);
  EXPECT_NEAR(PendingAt("b.jpg")->lng, kStartLng + 7.5 * kStepLng, 1e-9);
  // The text takes days and a sign; the slider moves to show it.
  QLineEdit* text = Child<QLineEdit>("geotagOffsetText", panel);
  text->setText(QStringLiteral("-1 00:00:00"));
  QMetaObject::invokeMethod(text, "editingFinished");
  QTest::qWait(20);
  EXPECT_EQ(panel->Settings().clock_offset, -86400);
  EXPECT_EQ(Child<QSlider>("geotagOffsetSlider", panel)->value(), -86400);
  EXPECT_EQ(Pending().MatchCount(), 0u) << "a day off: every photo out of reach";
  EXPECT_EQ(Child<QLabel>("geotagCount", panel)->text(), QStringLiteral("已匹配 0 / 5 张照片，1 张已有位置，未改动"));
  text->setText(QStringLiteral("nonsense"));
  QMetaObject::invokeMethod(text, "editingFinished");
  EXPECT_EQ(panel->Settings().clock_offset, -86400) << "a text that is no offset changes nothing";
  Child<QSpinBox>("geotagOffset", panel)->setValue(0);
  QTest::qWait(20);
  EXPECT_EQ(Pending().MatchCount(), 3u);

  // A narrower limit: b.jpg 30 s from the nearest point, beyond a 20 s one
  // once the points are more than 20 s apart.
  Child<QSpinBox>("geotagMaxInterpolation", panel)->setValue(20);
  Child<QSpinBox>("geotagMaxExtrapolation", panel)->setValue(20);
  QTest::qWait(20);
  EXPECT_FALSE(PendingAt("b.jpg"));
  EXPECT_TRUE(PendingAt("a.jpg"));
  Child<QSpinBox>("geotagMaxInterpolation", panel)->setValue(1800);
  Child<QSpinBox>("geotagMaxExtrapolation", panel)->setValue(1800);

  // "覆盖已有位置" places the located photo too, and unticked leaves it again.
  Child<QCheckBox>("geotagOverwrite", panel)->setChecked(true);
  QTest::qWait(20);
  ASSERT_TRUE(PendingAt("located.jpg"));
  EXPECT_NEAR(PendingAt("located.jpg")->lng, kStartLng + 2 * kStepLng, 1e-9);
  Child<QCheckBox>("geotagOverwrite", panel)->setChecked(false);
  QTest::qWait(20);
  EXPECT_FALSE(PendingAt("located.jpg"));

  // Another zone reads the camera's clock differently: London is an hour behind.
  Child<QComboBox>("geotagZone", panel)->setCurrentText(QStringLiteral("Europe/London"));
  WaitForMatch(panel);
  EXPECT_FALSE(PendingAt("a.jpg")) << "10:00 in London is 09:00Z, an hour after the track";
  EXPECT_TRUE(PendingAt("c.jpg")) << "its own offset still counts";
  Child<QComboBox>("geotagZone", panel)->setCurrentText(QStringLiteral("Europe/Berlin"));
  WaitForMatch(panel);

  // Saved, the matches are in the sidecars with the track's altitude, and undone one by one.
  ASSERT_EQ(Pending().Count(), 3u);
  ASSERT_TRUE(State().editing->Save());
  ASSERT_TRUE(WaitForWriter());
  const std::string sidecar = edits::SidecarPathFor(PathOf("b.jpg"));
  const exif::XmpFacts facts = exif::ParseXmp(ReadFile(sidecar));
  ASSERT_TRUE(facts.position.has_value()) << ReadFile(sidecar);
  EXPECT_NEAR(facts.position->longitude, kStartLng + 5.5 * kStepLng, kWritten);
  EXPECT_NEAR(facts.position->latitude, kStartLat, kWritten);
  ASSERT_TRUE(facts.position->altitude.has_value());
  EXPECT_NEAR(*facts.position->altitude, 35.5, 0.01);
  WaitForMatch(panel);
  EXPECT_EQ(Pending().Count(), 0u) << "written photos are not matched again";
  EXPECT_EQ(Child<QLabel>("geotagCount", panel)->text(), QStringLiteral("已匹配 0 / 5 张照片，4 张已有位置，未改动"));
  // With "覆盖已有位置", photos already where the track puts them stay as they are.
  Child<QCheckBox>("geotagOverwrite", panel)->setChecked(true);
  QTest::qWait(20);
  EXPECT_EQ(Pending().Count(), 1u) << "only located.jpg, which is elsewhere";
  Child<QCheckBox>("geotagOverwrite", panel)->setChecked(false);
  QTest::qWait(20);
  for (int i = 0; i < 3; ++i) {
    desktop_->Window().EditMenu().undo->trigger();
    for (int wait = 0; wait < 300 && desktop_->Window().statusBar()->currentMessage().isEmpty(); ++wait) QTest::qWait(10);
    ASSERT_TRUE(WaitForScan(State()));
    QTest::qWait(100);
  }
  EXPECT_FALSE(std::filesystem::exists(sidecar)) << "undone: the sidecar made is gone";
  WaitForMatch(panel);
  EXPECT_EQ(Pending().MatchCount(), 3u) << "read again without positions, matched again";

  // "移除轨迹" takes the track and its matches away.
  desktop_->Window().FileMenu().clear_tracks->trigger();
  EXPECT_EQ(Pending().MatchCount(), 0u);
  EXPECT_EQ(State().tracks->Timeline(), nullptr);
  QTest::qWait(50);
  const auto [cleared_status, cleared_body] = Ask("/tracks");
  EXPECT_TRUE(nlohmann::json::parse(cleared_body, nullptr, false)["tracks"].empty()) << cleared_body;
}

TEST_F(GeotagWindow, APhotoAndTheTrackPointWhereItWasTakenSetTheClockOffset) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(LoadTracks({TrackPath("walk.gpx")}));
  GeotagPanel* panel = OpenPanel();
  QPushButton* align = Child<QPushButton>("geotagAlign", panel);
  const catalogue::LngLat tenth_point{kStartLng + 10 * kStepLng, kStartLat};

  // A click on the track without "对齐一张照片" changes nothing.
  Select("b.jpg");
  panel->OnTrackPicked(tenth_point, 50);
  EXPECT_EQ(panel->Settings().clock_offset, 0);

  align->click();
  EXPECT_TRUE(Child<QLabel>("geotagHint", panel)->isVisible());
  // Away from the track: no point there.
  panel->OnTrackPicked({kStartLng, kStartLat + 0.01}, 50);
  EXPECT_EQ(panel->Settings().clock_offset, 0);
  EXPECT_TRUE(align->isChecked());
  // b.jpg was taken at 08:05:30Z by its clock; the point says 08:10:00Z.
  panel->OnTrackPicked({tenth_point.lng + 0.0001, tenth_point.lat}, 50);
  EXPECT_EQ(panel->Settings().clock_offset, 270);
  EXPECT_FALSE(align->isChecked()) << "one alignment per click of the button";
  QTest::qWait(20);
  ASSERT_TRUE(PendingAt("b.jpg"));
  EXPECT_NEAR(PendingAt("b.jpg")->lng, tenth_point.lng, 1e-9) << "the photo sits where it was clicked";
  EXPECT_TRUE(desktop_->Window().statusBar()->currentMessage().contains(QStringLiteral("+0 00:04:30")))
      << desktop_->Window().statusBar()->currentMessage().toStdString();

  // Through the map server, as the page sends a click on the track.
  align->click();
  Select("a.jpg");
  char pick[160];
  std::snprintf(pick, sizeof pick, "/tracks/pick?datum=wgs84&lng=%.6f&lat=%.6f&metres=50", tenth_point.lng,
                tenth_point.lat);
  const auto [status, body] = Ask(pick);
  EXPECT_EQ(status, 200) << body;
  for (int i = 0; i < 100 && panel->Settings().clock_offset == 270; ++i) QTest::qWait(10);
  EXPECT_EQ(panel->Settings().clock_offset, 600) << "a.jpg at 08:00:00Z, the point at 08:10:00Z";
}

TEST_F(GeotagWindow, DroppedTrackFilesAreLoadedBesideTheFolderAndBrokenOnesSaySo) {
  desktop_ = std::make_unique<Desktop>();
  desktop_->Window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop_->Window()));
  // Nothing to match against yet: the panel says how to get a track.
  testing::ModalCloser closer;
  closer.Arm();
  EXPECT_EQ(State().geotagging->OpenPanel()->isVisible(), false);
  EXPECT_TRUE(closer.text.contains(QStringLiteral("载入轨迹"))) << closer.text.toStdString();

  closer.Arm();
  OnNamesDropped(State(), folder_.Path() + "\r\n" + TrackPath("walk.gpx") + "\r\n" + TrackPath("broken.gpx"));
  ASSERT_TRUE(WaitForScan(State()));
  for (int i = 0; i < 1000 && State().tracks->Loading(); ++i) QTest::qWait(10);
  for (int i = 0; i < 300 && closer.closed < 2; ++i) QTest::qWait(10);
  EXPECT_EQ(State().tables.catalogue.size(), 5u) << "the folder is shown";
  ASSERT_EQ(State().tracks->Tracks().size(), 1u) << "the readable track is loaded";
  EXPECT_TRUE(closer.text.contains(QStringLiteral("以下轨迹文件未能载入")) &&
              closer.text.contains(QStringLiteral("broken.gpx：文件格式有误")))
      << closer.text.toStdString();

  // A track dropped alone leaves the folder shown; the same file again replaces its track.
  OnNamesDropped(State(), TrackPath("walk.gpx"));
  for (int i = 0; i < 1000 && State().tracks->Loading(); ++i) QTest::qWait(10);
  EXPECT_EQ(State().tracks->Tracks().size(), 1u);
  EXPECT_EQ(State().tables.catalogue.size(), 5u);
}

TEST(SplitDroppedTracks, TrackFilesGoToTheTracksAndTheRestStaysOneDrop) {
  const DropSplit split = SplitDroppedTracks("/p/trip/\r\n/t/a.gpx\r\n/t/B.KML\r\n/p/x.jpg\r\n/t/c.geojson\r\n");
  EXPECT_EQ(split.tracks, (std::vector<std::string>{"/t/a.gpx", "/t/B.KML", "/t/c.geojson"}));
  EXPECT_EQ(split.rest, "/p/trip/\r\n/p/x.jpg");
  EXPECT_EQ(SplitDroppedTracks("/p/trip").rest, "/p/trip");
  EXPECT_TRUE(SplitDroppedTracks("").tracks.empty());
}

TEST(MatchesToPend, PositionsAndHandPlacedEditsAreLeftAloneUnlessOverwritten) {
  PendingEdits pending(nullptr);
  pending.Set({{"/f/hand.jpg", 4u, std::nullopt}}, catalogue::LngLat{1, 1});
  const auto target = [](const char* path, std::uint32_t id, std::optional<catalogue::LngLat> at) {
    return GeotagTarget{PhotoRef{path, id, std::nullopt}, at};
  };
  const std::vector<GeotagTarget> targets = {
      target("/f/free.jpg", 1, std::nullopt), target("/f/none.jpg", 2, std::nullopt),
      target("/f/there.jpg", 3, catalogue::LngLat{10, 20}), target("/f/hand.jpg", 4, std::nullopt),
      target("/f/same.jpg", 5, catalogue::LngLat{10.000001, 20})};
  const auto at = [](double lng, double lat) {
    tracks::Match match;
    match.kind = tracks::MatchKind::kInterpolated;
    match.lng = lng;
    match.lat = lat;
    match.gap_seconds = 7;
    return match;
  };
  const std::vector<tracks::Match> matches = {at(10, 20), tracks::Match{}, at(11, 21), at(12, 22), at(10, 20)};
  const struct {
    bool overwrite;
    std::vector<std::string> pended;
    GeotagTally tally;
  } cases[] = {
      {false, {"/f/free.jpg"}, {5, 1, 3, 0}},
      // Overwriting: the hand-placed one and the one elsewhere; the one already there needs nothing.
      {true, {"/f/free.jpg", "/f/there.jpg", "/f/hand.jpg"}, {5, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    GeotagTally tally;
    const std::vector<PendingEdit> pend = MatchesToPend(targets, matches, pending, c.overwrite, &tally);
    std::vector<std::string> paths;
    for (const PendingEdit& edit : pend) {
      paths.push_back(edit.photo.path);
      EXPECT_EQ(edit.gap_seconds, 7);
    }
    EXPECT_EQ(paths, c.pended) << c.overwrite;
    EXPECT_EQ(tally.photos, c.tally.photos);
    EXPECT_EQ(tally.matched, c.tally.matched) << c.overwrite;
    EXPECT_EQ(tally.kept, c.tally.kept) << c.overwrite;
  }
}

}  // namespace
}  // namespace tavimo::shell
