// The built-in map in the real browser box, with no network: the offline
// layer, the photos' clusters, clicks that zoom or list, and online layers
// from a fake tile server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QSettings>
#include <QTest>
#include <QWebEngineView>

#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/desktop.h"
#include "shell/map_switch.h"
#include "shell/tests/page_scripts.h"
#include "shell/tests/wait_for_scan.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/qt_images.h"
#include "tests/support/scoped_env.h"

namespace tavimo::shell {
namespace {

constexpr testing::GpsFix kBeijing{116.3975, 39.9087};
constexpr testing::GpsFix kShanghaiBund{121.4900, 31.2400};
constexpr testing::GpsFix kShanghaiPudong{121.5000, 31.2350};
constexpr testing::GpsFix kNewYork{-74.0445, 40.6892};

// Tiles of one colour, answered to every request it records; or a 404 to
// every request while `failing` is set.
class FakeTileServer {
 public:
  FakeTileServer() {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(200, 230, 200));
    png_ = testing::EncodePng(tile);
    server_.Get(R"(/tiles/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& request, httplib::Response& response) {
      {
        const std::lock_guard lock(mutex_);
        asked_.push_back(request.path);
        user_agent_ = request.get_header_value("User-Agent");
      }
      if (failing) {
        response.status = 404;
        return;
      }
      response.set_content(png_, "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeTileServer() {
    server_.stop();
    thread_.join();
  }
  std::string Template() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tiles/{z}/{x}/{y}.png"; }
  std::vector<std::string> Asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }
  std::string UserAgent() {
    const std::lock_guard lock(mutex_);
    return user_agent_;
  }

  std::atomic<bool> failing = false;

 private:
  httplib::Server server_;
  std::string png_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::string user_agent_;
};

class BuiltInMap : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    for (const auto& [name, fix] : {std::pair{"beijing/1.jpg", kBeijing}, {"beijing/2.jpg", kBeijing},
                                    {"beijing/3.jpg", kBeijing}, {"shanghai/bund.jpg", kShanghaiBund},
                                    {"shanghai/pudong.jpg", kShanghaiPudong}, {"travel/new-york.jpg", kNewYork}}) {
      testing::PhotoSpec spec;
      spec.gps = fix;
      // A real picture after the EXIF block, so that thumbnails can be made.
      folder_.Write(name, testing::JpegWithExif(testing::PhotoBlock(spec), testing::ColourJpeg(64, 48, Qt::blue).substr(2)));
    }
    folder_.Write("unplaced.jpg", testing::JpegWithoutExif());
  }
  void TearDown() override {
    desktop_.reset();
    QSettings().clear();
  }

  // A window on the built-in map, its page started; false when it did not.
  bool Open() {
    desktop_ = std::make_unique<Desktop>();
    desktop_->Window().resize(1200, 800);
    desktop_->Window().show();
    return QTest::qWaitForWindowExposed(&desktop_->Window()) && WaitForPage();
  }
  // Waits until the page of `layer` has drawn its offline layer.
  bool WaitForPage(const char* layer = "offline") {
    return WaitFor(QStringLiteral("location.search.includes('layer=%1') && window.tavimoMap && "
                                  "tavimoMap.counters().offline === 4 && tavimoMap.labels() > 0")
                       .arg(QLatin1String(layer)));
  }
  // Opens the test's folder and waits until its clusters are drawn at the fitted view.
  bool OpenFolder() {
    const int fits = Counter("fits");
    OnFolderDropped(IntakeOf(desktop_->State()), folder_.Path());
    return WaitForScan(desktop_->State()) && WaitFor(QStringLiteral("tavimoMap.counters().fits > %1").arg(fits)) &&
           WaitForDrawn();
  }
  // Waits until the page has drawn an answer to the newest request.
  bool WaitForDrawn() {
    return WaitFor("tavimoMap.settled()");
  }

  // The page's answers, through the shared helpers.
  QString Js(const QString& script) { return RunScript(desktop_->Window().Browser()->page(), script); }
  bool WaitFor(const QString& condition) {
    return WaitForScript(desktop_->Window().Browser()->page(), condition, 500);
  }
  int Counter(const char* name) { return Js(QStringLiteral("tavimoMap.counters().%1").arg(name)).toInt(); }
  nlohmann::json Clusters() {
    return nlohmann::json::parse(Js("JSON.stringify(tavimoMap.clusters())").toStdString(), nullptr, false);
  }
  // Index of the first cluster `pick` accepts; -1 when none does.
  template <typename Pick>
  int Find(Pick pick) {
    const nlohmann::json clusters = Clusters();
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      if (pick(clusters[i])) return static_cast<int>(i);
    }
    return -1;
  }
  // The photos the list shows, each found by a click on its entry, relative
  // to the folder.
  std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    QListWidget* list = desktop_->Window().PhotoList();
    for (int i = 0; i < list->count(); ++i) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(i)).center());
      names.push_back(desktop_->State().current_photo_path.substr(folder_.Path().size() + 1));
    }
    return names;
  }
  // Waits until the list holds `count` entries.
  bool WaitForList(int count) {
    for (int i = 0; i < 300 && desktop_->Window().PhotoList()->count() != count; ++i) QTest::qWait(10);
    return desktop_->Window().PhotoList()->count() == count;
  }
  void Screenshot(const char* name) {
    QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
    const QString path = QStringLiteral(TAVIMO_ARTEFACTS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(desktop_->Window().grab().save(path));
    std::cout << "screenshot: " << path.toStdString() << '\n';
  }

  testing::TempDir folder_;
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(BuiltInMap, WithoutKeyOrNetworkTheWorldAndEveryPlacedPhotoShow) {
  ASSERT_TRUE(Open()) << "the offline layer did not draw";
  EXPECT_TRUE(desktop_->Window().MapMenu().offline->isChecked());
  EXPECT_EQ(Counter("fits"), 1) << "an empty window shows the whole world";
  EXPECT_EQ(Js("tavimoMap.map.getZoom()"), QStringLiteral("2"));
  EXPECT_EQ(Clusters().size(), 0u);

  ASSERT_TRUE(OpenFolder()) << Js("JSON.stringify(tavimoMap.counters())").toStdString() << " "
                            << desktop_->State().tables.photo_names.size();
  const nlohmann::json clusters = Clusters();
  int photos = 0;
  for (const auto& cluster : clusters) photos += cluster["count"].get<int>();
  EXPECT_EQ(photos, 6) << clusters.dump() << ": every placed photo, the unplaced one not";
  EXPECT_EQ(Js("tavimoMap.map.getBounds().contains([[31.235, -74.0445], [40.6892, 121.5]])"), QStringLiteral("true"))
      << "the view fits the photos";
  EXPECT_EQ(Js("document.querySelectorAll('.leaflet-control-scale').length"), QStringLiteral("1"));
  EXPECT_TRUE(Js("document.querySelector('.leaflet-control-attribution').textContent").contains(QStringLiteral("Natural Earth")));
  EXPECT_EQ(Counter("failures"), 0);
  Screenshot("builtin_offline");
}

TEST_F(BuiltInMap, AGroupZoomsInUntilItSplitsAndASpotOrAPhotoListsItsPhotos) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  // Beijing and Shanghai share a cell at the fitted, continent-wide view.
  const int group = Find([](const nlohmann::json& c) { return c["count"] == 5 && !c["oneSpot"].get<bool>(); });
  ASSERT_GE(group, 0) << Clusters().dump();
  const QString zoom_before = Js("tavimoMap.map.getZoom()");
  Js(QStringLiteral("tavimoMap.open(%1)").arg(group));
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.counters().expand === 1 && tavimoMap.map.getZoom() > %1").arg(zoom_before)));
  ASSERT_TRUE(WaitForDrawn());

  // Three photos taken on one spot never split: a click lists them.
  int beijing = -1;
  for (int step = 0; step < 20 && beijing < 0; ++step) {
    beijing = Find([](const nlohmann::json& c) { return c["count"] == 3 && c["oneSpot"].get<bool>(); });
    if (beijing >= 0) break;
    // The group Beijing's photos are in.
    const int part = Find([](const nlohmann::json& c) { return c["count"] >= 3 && !c["oneSpot"].get<bool>(); });
    ASSERT_GE(part, 0) << Clusters().dump();
    const int expanded = Counter("expand");
    Js(QStringLiteral("tavimoMap.open(%1)").arg(part));
    ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.counters().expand > %1").arg(expanded)));
    ASSERT_TRUE(WaitForDrawn());
  }
  ASSERT_GE(beijing, 0) << Clusters().dump();
  Js(QStringLiteral("tavimoMap.open(%1)").arg(beijing));
  ASSERT_TRUE(WaitFor("tavimoMap.counters().list === 1"));
  ASSERT_TRUE(WaitForList(3));
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"beijing/1.jpg", "beijing/2.jpg", "beijing/3.jpg"}));

  // Shanghai's two photos split when zoomed in far enough; one is then listed alone.

  Js("tavimoMap.map.setView([31.2375, 121.495], 14, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  ASSERT_TRUE(WaitFor("tavimoMap.clusters().length === 2")) << Clusters().dump();
  const int pudong = Find([](const nlohmann::json& c) { return c["count"] == 1 && std::abs(c["lng"].get<double>() - kShanghaiPudong.longitude) < 1e-6; });
  ASSERT_GE(pudong, 0) << Clusters().dump();
  Js(QStringLiteral("tavimoMap.open(%1)").arg(pudong));
  ASSERT_TRUE(WaitFor("tavimoMap.counters().list === 2"));
  ASSERT_TRUE(WaitForList(1));
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"shanghai/pudong.jpg"}));
}

TEST_F(BuiltInMap, HoveringAMarkerShowsThePhotosThumbnailAndName) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  Js("tavimoMap.map.setView([40.6892, -74.0445], 12, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  ASSERT_EQ(Clusters().size(), 1u) << Clusters().dump();
  Js("tavimoMap.describe(0)");
  ASSERT_TRUE(WaitFor("(t => t && t.textContent === 'travel/new-york.jpg')(document.querySelector('.photo-tip .name'))"));
  EXPECT_TRUE(WaitFor("(t => t && t.textContent === '2026-05-01 10:00:00')(document.querySelector('.photo-tip .taken'))"))
      << "the date taken, as the camera's clock showed it";
  EXPECT_TRUE(WaitFor("(t => t && / US · \\d+(\\.\\d)? km$/.test(t.textContent))(document.querySelector('.photo-tip .place'))"))
      << "the nearest place of the bundled table, its country and distance";
  EXPECT_TRUE(WaitFor("(i => i && i.complete && i.naturalWidth > 0)(document.querySelector('.photo-tip img'))"))
      << "the thumbnail came from the program's server";
}

TEST_F(BuiltInMap, AGcj02TileSourceGetsGcj02MarkersOverItsTilesAndFailedTilesSaySoOnce) {
  FakeTileServer tiles;
  const testing::ScopedEnv url("TAVIMO_TILE_URL", tiles.Template().c_str());
  const testing::ScopedEnv datum("TAVIMO_TILE_DATUM", "gcj02");
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  const auto beijing_lng = [this] {
    const int index = Find([](const nlohmann::json& c) { return c["count"] == 3; });
    return index < 0 ? 0.0 : Clusters()[static_cast<std::size_t>(index)]["lng"].get<double>();
  };
  Js("tavimoMap.map.setView([39.91, 116.40], 12, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  const double wgs84_lng = beijing_lng();
  EXPECT_NEAR(wgs84_lng, kBeijing.longitude, 1e-6) << "the offline map is WGS-84";
  EXPECT_TRUE(tiles.Asked().empty()) << "no tile is asked for before an online layer is picked";

  desktop_->Window().MapMenu().custom->trigger();
  ASSERT_TRUE(WaitForPage("custom"));
  EXPECT_EQ(Js("tavimoMap.datum"), QStringLiteral("gcj02"));
  ASSERT_TRUE(WaitFor("tavimoMap.clusters().length > 0"));
  Js("tavimoMap.map.setView([39.91, 116.40], 12, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  const auto point = desktop_->State().tables.map_points.Snapshot()->front();  // beijing/1.jpg
  EXPECT_NEAR(beijing_lng(), point.gcj02.lng, 1e-9) << "the marker moved onto the GCJ-02 tiles";
  EXPECT_GT(beijing_lng() - wgs84_lng, 0.004);
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.leaflet-tile-loaded').length > 0"));
  bool zoom_12 = false;
  for (const std::string& path : tiles.Asked()) zoom_12 = zoom_12 || path.rfind("/tiles/12/", 0) == 0;
  EXPECT_TRUE(zoom_12) << "tiles of the view's zoom were asked for";
  EXPECT_NE(tiles.UserAgent().find(" Tavimo"), std::string::npos) << tiles.UserAgent();
  EXPECT_EQ(Js("document.getElementById('notice').hidden"), QStringLiteral("true"));
  Screenshot("builtin_custom_tiles");

  // Tiles that fail leave the outline under them and one quiet notice.
  tiles.failing = true;
  Js("tavimoMap.map.setView([31.23, 121.47], 9, {animate: false}); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.counters().tileErrors > 1"));
  EXPECT_EQ(Js("document.getElementById('notice').hidden"), QStringLiteral("false"));
  EXPECT_EQ(Js("document.getElementById('notice').textContent"), QStringLiteral("底图瓦片无法加载，显示离线底图"));
  EXPECT_EQ(Counter("offline"), 4);
}

TEST_F(BuiltInMap, OpenStreetMapIsAskedForOnlyWhenPickedAndCredited) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(Js("tavimoMap.tiles"), QString()) << "the offline layer alone asks no tile server";
  EXPECT_EQ(Js("document.querySelectorAll('.leaflet-tile').length"), QStringLiteral("0"));
  desktop_->Window().MapMenu().open_street_map->trigger();
  ASSERT_TRUE(WaitForPage("osm"));
  EXPECT_EQ(Js("tavimoMap.tiles"), QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
  EXPECT_EQ(Js("tavimoMap.datum"), QStringLiteral("wgs84"));
  EXPECT_TRUE(Js("document.querySelector('.leaflet-control-attribution').textContent").contains(QStringLiteral("OpenStreetMap")));
}

TEST_F(BuiltInMap, KeysZoomAndPan) {
  ASSERT_TRUE(Open());
  desktop_->Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&desktop_->Window()));
  QWidget* page = desktop_->Window().Browser()->focusProxy();
  ASSERT_NE(page, nullptr);
  // A click on the map gives it the keyboard, as a user's would.
  QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, QPoint(page->width() / 2, page->height() / 2));
  ASSERT_TRUE(WaitFor("document.activeElement === document.getElementById('map')"));
  const QString zoom = Js("tavimoMap.map.getZoom()");
  QTest::keyClick(page, Qt::Key_Plus);
  EXPECT_TRUE(WaitFor(QStringLiteral("tavimoMap.map.getZoom() === %1 + 1").arg(zoom)));
  ASSERT_TRUE(WaitForDrawn());
  const QString centre = Js("tavimoMap.map.getCenter().lng");
  QTest::keyClick(page, Qt::Key_Right);
  EXPECT_TRUE(WaitFor(QStringLiteral("tavimoMap.map.getCenter().lng > %1").arg(centre)));
}

}  // namespace
}  // namespace tavimo::shell
