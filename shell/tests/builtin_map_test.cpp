// The built-in map in the real browser box, with no network: the offline
// layer, the photos' clusters, clicks that zoom or list, online layers from
// a fake tile server on loopback, the timeline's span and the track.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QStatusBar>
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

namespace tavimo::shell {
namespace {

// Fixes are given longitude first. The two Shanghai fixes lie about a hundredth of a degree apart,
// so they share a cluster until zoomed in close.
constexpr testing::GpsFix kBeijing{116.3975, 39.9087};
constexpr testing::GpsFix kShanghaiBund{121.4900, 31.2400};
constexpr testing::GpsFix kShanghaiPudong{121.5000, 31.2350};
constexpr testing::GpsFix kNewYork{-74.0445, 40.6892};

// Tiles of one colour, answered to every request it records; or a 404 to
// every request while `failing` is set.
class FakeTileServer {
 public:
  // One 256 by 256 tile is encoded once and served for every matching path.
  FakeTileServer() {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(200, 230, 200));
    png_ = testing::EncodePng(tile);
    // Only paths of the form /tiles/z/x/y.png match; any other path gets no handler.
    server_.Get(R"(/tiles/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& request, httplib::Response& response) {
      {
        // The handler runs on the server's thread, so the recorded paths and user agent are
        // guarded against reads from the test thread.
        const std::lock_guard lock(mutex_);
        asked_.push_back(request.path);
        user_agent_ = request.get_header_value("User-Agent");
      }
      // A request is recorded before the 404 is sent, so Asked also counts requests that failed.
      if (failing) {
        response.status = 404;
        return;
      }
      response.set_content(png_, "image/png");
    });
    // The server binds to loopback on a free port before the listen thread starts, so Template is
    // usable as soon as construction returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeTileServer() {
    // stop makes listen_after_bind return, so the join below cannot hang.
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

  // Atomic, because the test thread sets it while the server thread reads it.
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
    // Settings are cleared before and after each test, so a layer, track or heat choice saved by
    // one test does not reach the next.
    QSettings().clear();
    // Six placed photos: three on one Beijing spot, two close together in Shanghai and one in New
    // York.
    for (const auto& [name, fix] : {std::pair{"beijing/1.jpg", kBeijing}, {"beijing/2.jpg", kBeijing},
                                    {"beijing/3.jpg", kBeijing}, {"shanghai/bund.jpg", kShanghaiBund},
                                    {"shanghai/pudong.jpg", kShanghaiPudong}, {"travel/new-york.jpg", kNewYork}}) {
      testing::PhotoSpec spec;
      spec.gps = fix;
      // A real picture after the EXIF block, so that thumbnails can be made.
      folder_.Write(name, testing::JpegWithExif(testing::PhotoBlock(spec), testing::ColourJpeg(64, 48, Qt::blue).substr(2)));
    }
    // A seventh photo with no EXIF, so it has no position and never appears on the map.
    folder_.Write("unplaced.jpg", testing::JpegWithoutExif());
  }
  void TearDown() override {
    desktop_.reset();
    QSettings().clear();
  }

  // A window on the built-in map, its page started; false when it did not.
  bool Open(StartOptions options = StartOptionsFromEnvironment()) {
    // The default argument is evaluated on each call, so the environment is read fresh for every
    // window.
    desktop_ = std::make_unique<Desktop>(std::move(options));
    desktop_->Window().resize(1200, 800);
    desktop_->Window().show();
    // The page is waited for only once the window is exposed, because && short-circuits.
    return QTest::qWaitForWindowExposed(&desktop_->Window()) && WaitForPage();
  }
  // Waits until the page of `layer` has drawn its offline layer.
  bool WaitForPage(const char* layer = "offline") {
    // Waits until the page's own counters report that the named layer has drawn its offline
    // outlines and labels.
    return WaitFor(QStringLiteral("location.search.includes('layer=%1') && window.tavimoMap && "
                                  "tavimoMap.counters().offline === 4 && tavimoMap.labels() > 0")
                       .arg(QLatin1String(layer)));
  }
  // Opens the test's folder (or `folder`) and waits until its clusters are
  // drawn at the fitted view and its timeline has come.
  bool OpenFolder(const std::string& folder = {}) {
    // Counters are read before the drop, so waiting for them to grow catches this folder's fit and
    // timeline, not an earlier one.
    const int fits = Counter("fits");
    const int timelines = Counter("timelines");
    OnFolderDropped(IntakeOf(desktop_->State()), folder.empty() ? folder_.Path() : folder);
    return WaitForScan(desktop_->State()) && WaitFor(QStringLiteral("tavimoMap.counters().fits > %1").arg(fits)) &&
           WaitFor(QStringLiteral("tavimoMap.counters().timelines > %1").arg(timelines)) && WaitForDrawn();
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
  // A value the page's hook gives, as JSON.
  nlohmann::json Hook(const char* call) {
    // Parsed with exceptions off: bad JSON gives a discarded value instead of throwing, so the
    // failing check prints it.
    return nlohmann::json::parse(Js(QStringLiteral("JSON.stringify(tavimoMap.%1)").arg(QLatin1String(call))).toStdString(),
                                 nullptr, false);
  }
  nlohmann::json Clusters() {
    return nlohmann::json::parse(Js("JSON.stringify(tavimoMap.clusters())").toStdString(), nullptr, false);
  }
  // Index of the first cluster `pick` accepts; -1 when none does.
  template <typename Pick>
  int Find(Pick pick) {
    // Clusters are fetched once, so the index returned refers to that same snapshot.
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
      // Each click makes the entry the current photo. Its name is that path minus the folder and
      // the slash: for folder "/tmp/x", "/tmp/x/beijing/1.jpg" gives substr(7), which is
      // "beijing/1.jpg".
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(i)).center());
      names.push_back(desktop_->State().current_photo_path.substr(folder_.Path().size() + 1));
    }
    return names;
  }
  // Waits until the list holds `count` entries.
  bool WaitForList(int count) {
    // Polls up to 300 times, 10 ms apart, so it gives up after about three seconds.
    for (int i = 0; i < 300 && desktop_->Window().PhotoList()->count() != count; ++i) QTest::qWait(10);
    return desktop_->Window().PhotoList()->count() == count;
  }
  void Screenshot(const char* name) {
    QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
    const QString path = QStringLiteral(TAVIMO_ARTEFACTS_DIR "/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(desktop_->Window().grab().save(path));
    // Prints the path so the test log shows where each screenshot went.
    std::cout << "screenshot: " << path.toStdString() << '\n';
  }

  testing::TempDir folder_;
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(BuiltInMap, WithoutKeyOrNetworkTheWorldAndEveryPlacedPhotoShow) {
  // No key and no tile source: only the bundled offline layer can draw.
  ASSERT_TRUE(Open()) << "the offline layer did not draw";
  EXPECT_TRUE(desktop_->Window().MapMenu().offline->isChecked());
  // The first answer may come after the outlines are drawn: waited for.
  EXPECT_TRUE(WaitFor("tavimoMap.counters().fits === 1 && tavimoMap.settled()")) << "an empty window shows the whole world";
  EXPECT_EQ(Counter("fits"), 1);
  EXPECT_EQ(Js("tavimoMap.map.getZoom()"), QStringLiteral("2"));
  EXPECT_EQ(Clusters().size(), 0u);

  ASSERT_TRUE(OpenFolder()) << Js("JSON.stringify(tavimoMap.counters())").toStdString() << " "
                            << desktop_->State().tables.photo_names.size();
  const nlohmann::json clusters = Clusters();
  int photos = 0;
  // The counts add up to 6 because the photo without EXIF has no position.
  for (const auto& cluster : clusters) photos += cluster["count"].get<int>();
  EXPECT_EQ(photos, 6) << clusters.dump() << ": every placed photo, the unplaced one not";
  // Leaflet takes [lat, lng]. The corners run from Pudong's latitude and New York's longitude
  // (south-west) to New York's latitude and Pudong's longitude (north-east).
  EXPECT_EQ(Js("tavimoMap.map.getBounds().contains([[31.235, -74.0445], [40.6892, 121.5]])"), QStringLiteral("true"))
      << "the view fits the photos";
  // Exactly one scale control, and the offline layer's data is credited.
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
  // Opening a group zooms in and counts an expand, so the zoom must grow past its value before the
  // click.
  Js(QStringLiteral("tavimoMap.open(%1)").arg(group));
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.counters().expand === 1 && tavimoMap.map.getZoom() > %1").arg(zoom_before)));
  ASSERT_TRUE(WaitForDrawn());

  // Three photos taken on one spot never split: a click lists them.
  int beijing = -1;
  // Up to 20 steps, each opening the group still holding at least 3 photos. The loop ends when
  // Beijing's three stand alone as one-spot cluster, which they do because they share a point.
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
  // Opening a one-spot cluster lists its photos in the window instead of zooming, and raises the
  // page's list counter.
  ASSERT_TRUE(WaitFor("tavimoMap.counters().list === 1"));
  ASSERT_TRUE(WaitForList(3));
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"beijing/1.jpg", "beijing/2.jpg", "beijing/3.jpg"}));

  // Shanghai's two photos split when zoomed in far enough; one is then listed alone.

  Js("tavimoMap.map.setView([31.2375, 121.495], 14, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  ASSERT_TRUE(WaitFor("tavimoMap.clusters().length === 2")) << Clusters().dump();
  // Both clusters hold one photo, so Pudong is picked by its longitude.
  const int pudong = Find([](const nlohmann::json& c) { return c["count"] == 1 && std::abs(c["lng"].get<double>() - kShanghaiPudong.longitude) < 1e-6; });
  ASSERT_GE(pudong, 0) << Clusters().dump();
  Js(QStringLiteral("tavimoMap.open(%1)").arg(pudong));
  ASSERT_TRUE(WaitFor("tavimoMap.counters().list === 2"));
  ASSERT_TRUE(WaitForList(1));
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"shanghai/pudong.jpg"}));
}

TEST_F(BuiltInMap, TheSearchBoxListsAPlacesPhotosInTheWindowAndCountsThemInTheStatusBar) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  // The places are read on their own thread, then searched on the server's.
  for (int i = 0; i < 500 && !desktop_->State().places->Search(); ++i) QTest::qWait(10);
  ASSERT_TRUE(desktop_->State().places->Search()) << "the places were not read";
  // Setting value fires no event, so an input event is dispatched for the page's handler to offer
  // matches.
  Js("(() => { const box = document.querySelector('.search-input'); box.focus(); box.value = 'shang';"
     "  box.dispatchEvent(new Event('input')); return 0; })()");
  ASSERT_TRUE(WaitFor("tavimoMap.search().offers.length > 0")) << Hook("search()").dump();
  EXPECT_EQ(Hook("search().offers[0].name"), "上海");
  // The keydown bubbles, so handlers above the box see the Enter too.
  Js("document.querySelector('.search-input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.search().listOffered && tavimoMap.settled()")) << Hook("search()").dump();
  Js("document.querySelector('.search-list').click(); 0");
  ASSERT_TRUE(WaitForList(2));
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"shanghai/bund.jpg", "shanghai/pudong.jpg"}));
  bool counted = false;
  // Any visible status-bar label showing the count of two selected photos passes.
  for (const QLabel* label : desktop_->Window().statusBar()->findChildren<QLabel*>()) {
    counted = counted || (label->isVisible() && label->text() == QStringLiteral("已选择 2 张照片"));
  }
  EXPECT_TRUE(counted) << "the status bar counts them";
  EXPECT_EQ(Counter("failures"), 0);
}

TEST_F(BuiltInMap, HoveringAMarkerShowsThePhotosThumbnailAndName) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  // At zoom 12 over New York only that photo's cluster is in view, so it is cluster 0.
  Js("tavimoMap.map.setView([40.6892, -74.0445], 12, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  ASSERT_EQ(Clusters().size(), 1u) << Clusters().dump();
  Js("tavimoMap.describe(0)");
  ASSERT_TRUE(WaitFor("(t => t && t.textContent === 'travel/new-york.jpg')(document.querySelector('.photo-tip .name'))"));
  EXPECT_TRUE(WaitFor("(t => t && t.textContent === '2026-05-01 10:00:00')(document.querySelector('.photo-tip .taken'))"))
      << "the date taken, as the camera's clock showed it";
  // The place line must end with the country code " US · " and a distance in km, with at most one
  // decimal.
  EXPECT_TRUE(WaitFor("(t => t && / US · \\d+(\\.\\d)? km$/.test(t.textContent))(document.querySelector('.photo-tip .place'))"))
      << "the nearest place of the bundled table, its country and distance";
  EXPECT_TRUE(WaitFor("(i => i && i.complete && i.naturalWidth > 0)(document.querySelector('.photo-tip img'))"))
      << "the thumbnail came from the program's server";
}

TEST_F(BuiltInMap, AGcj02TileSourceGetsGcj02MarkersOverItsTilesAndFailedTilesSaySoOnce) {
  FakeTileServer tiles;
  StartOptions options = StartOptionsFromEnvironment();
  options.tiles = TileSource{tiles.Template(), "gcj02"};
  ASSERT_TRUE(Open(options));
  ASSERT_TRUE(OpenFolder());
  // Reads the longitude of the three-photo Beijing cluster. It gives 0.0 when that cluster is
  // absent, so the nearness checks fail visibly.
  const auto beijing_lng = [this] {
    const int index = Find([](const nlohmann::json& c) { return c["count"] == 3; });
    return index < 0 ? 0.0 : Clusters()[static_cast<std::size_t>(index)]["lng"].get<double>();
  };
  Js("tavimoMap.map.setView([39.91, 116.40], 12, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  const double wgs84_lng = beijing_lng();
  EXPECT_NEAR(wgs84_lng, kBeijing.longitude, 1e-6) << "the offline map is WGS-84";
  // The offline layer draws without the tile server, so nothing has been recorded yet.
  EXPECT_TRUE(tiles.Asked().empty()) << "no tile is asked for before an online layer is picked";

  // Picking the custom layer reloads the page with layer=custom and the source's gcj02 datum.
  desktop_->Window().MapMenu().custom->trigger();
  ASSERT_TRUE(WaitForPage("custom"));
  EXPECT_EQ(Js("tavimoMap.datum"), QStringLiteral("gcj02"));
  ASSERT_TRUE(WaitFor("tavimoMap.clusters().length > 0"));
  Js("tavimoMap.map.setView([39.91, 116.40], 12, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  // The marker must sit on the point's gcj02 longitude, not on the raw fix.
  const auto point = desktop_->State().tables.map_points.Snapshot()->front();  // beijing/1.jpg
  EXPECT_NEAR(beijing_lng(), point.gcj02.lng, 1e-9) << "the marker moved onto the GCJ-02 tiles";
  // At Beijing the GCJ-02 shift moves the marker more than 0.004 degrees east of the WGS-84
  // position.
  EXPECT_GT(beijing_lng() - wgs84_lng, 0.004);
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.leaflet-tile-loaded').length > 0"));
  bool zoom_12 = false;
  // rfind with position 0 tests whether the path starts with "/tiles/12/".
  for (const std::string& path : tiles.Asked()) zoom_12 = zoom_12 || path.rfind("/tiles/12/", 0) == 0;
  EXPECT_TRUE(zoom_12) << "tiles of the view's zoom were asked for";
  // Tile requests carry a user agent with " Tavimo" appended.
  EXPECT_NE(tiles.UserAgent().find(" Tavimo"), std::string::npos) << tiles.UserAgent();
  EXPECT_EQ(Js("document.getElementById('notice').hidden"), QStringLiteral("true"));
  Screenshot("builtin_custom_tiles");

  // Tiles that fail leave the outline under them and one quiet notice.
  tiles.failing = true;
  Js("tavimoMap.map.setView([31.23, 121.47], 9, {animate: false}); 0");
  // Several tile errors must occur, yet the notice below stays the same single text.
  ASSERT_TRUE(WaitFor("tavimoMap.counters().tileErrors > 1"));
  EXPECT_EQ(Js("document.getElementById('notice').hidden"), QStringLiteral("false"));
  EXPECT_EQ(Js("document.getElementById('notice').textContent"), QStringLiteral("底图瓦片无法加载，显示离线底图"));
  // The offline counter is unchanged: the outlines stay under the failed tiles.
  EXPECT_EQ(Counter("offline"), 4);
}

TEST_F(BuiltInMap, OpenStreetMapIsAskedForOnlyWhenPickedAndCredited) {
  ASSERT_TRUE(Open());
  // An empty tiles value means the offline page names no tile server at all.
  EXPECT_EQ(Js("tavimoMap.tiles"), QString()) << "the offline layer alone asks no tile server";
  EXPECT_EQ(Js("document.querySelectorAll('.leaflet-tile').length"), QStringLiteral("0"));
  desktop_->Window().MapMenu().open_street_map->trigger();
  ASSERT_TRUE(WaitForPage("osm"));
  // Picking OpenStreetMap sets its public tile template and the WGS-84 datum, and credits it.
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
  // The plus key zooms in exactly one level.
  EXPECT_TRUE(WaitFor(QStringLiteral("tavimoMap.map.getZoom() === %1 + 1").arg(zoom)));
  ASSERT_TRUE(WaitForDrawn());
  const QString centre = Js("tavimoMap.map.getCenter().lng");
  QTest::keyClick(page, Qt::Key_Right);
  // The right arrow pans east, so the centre's longitude grows.
  EXPECT_TRUE(WaitFor(QStringLiteral("tavimoMap.map.getCenter().lng > %1").arg(centre)));
}

TEST_F(BuiltInMap, AFailedRequestSaysSoQuietlyOnceAndTheMapIsNotSettled) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  EXPECT_EQ(Counter("failures"), 0);
  EXPECT_EQ(Js("document.getElementById('notice').hidden"), QStringLiteral("true"));
  // The program's server gone: the page stays, its questions go unanswered.
  desktop_->State().map_server->Stop();
  Js("tavimoMap.map.setView([31.2375, 121.495], 10, {animate: false}); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.counters().failures > 0"));
  EXPECT_EQ(Js("document.getElementById('notice').hidden"), QStringLiteral("false"));
  EXPECT_EQ(Js("document.getElementById('notice').textContent"), QStringLiteral("无法从 Tavimo 读取照片数据，地图可能不完整"));
  // Without answers the page never reaches the settled state, even though it keeps the old view.
  EXPECT_EQ(Js("tavimoMap.settled()"), QStringLiteral("false")) << "the view asked for was never drawn";
  const int failures = Counter("failures");
  // A second failed view raises the failure count, but the notice text stays the same.
  Js("tavimoMap.map.setView([39.9, 116.4], 8, {animate: false}); 0");
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.counters().failures > %1").arg(failures)));
  EXPECT_EQ(Js("document.getElementById('notice').textContent"), QStringLiteral("无法从 Tavimo 读取照片数据，地图可能不完整"));
}

// A function of a colour "#rrggbb": true when some pixel of the track's
// canvases (lines and arrows) shows it, nearly opaque.
constexpr const char* kCanvasShows =
    "colour => [...document.querySelectorAll('.leaflet-track-pane canvas')].some(canvas => {"
    "  const want = [1, 3, 5].map(i => parseInt(colour.substr(i, 2), 16));"
    "  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;"
    "  for (let i = 0; i < data.length; i += 4) {"
    "    if (data[i + 3] > 180 && want.every((v, k) => Math.abs(data[i + k] - v) < 12)) return true;"
    "  }"
    "  return false; })";

// Photos on three days of a trip: Beijing on 1 May (two on one spot, then
// Shanghai's Bund that evening), Shanghai on 2 May, New York on 4 May; one
// Beijing photo without a date and one photo without a position.
class MapTimeline : public BuiltInMap {
 protected:
  static constexpr std::int64_t kMay1 = 1'777'593'600;  // 2026-05-01 00:00:00, local time
  // Seconds in a day, used to step kMay1 to later days.
  static constexpr std::int64_t kDay = 86'400;
  // A second New York spot, so 4 May has movement for a track line.
  static constexpr testing::GpsFix kTimesSquare{-73.9855, 40.7580};

  // Seven dated photos and one Beijing photo with a position but no date, plus one photo without
  // EXIF, which stays off the map.
  void SetUp() override {
    QSettings().clear();
    const struct {
      const char* name;
      testing::GpsFix fix;
      const char* taken;
    } photos[] = {
        {"beijing/1.jpg", kBeijing, "2026:05:01 08:00:00"},
        {"beijing/2.jpg", kBeijing, "2026:05:01 09:30:00"},
        {"beijing/undated.jpg", kBeijing, ""},
        {"shanghai/bund.jpg", kShanghaiBund, "2026:05:01 21:00:00"},
        {"shanghai/pudong.jpg", kShanghaiPudong, "2026:05:02 10:00:00"},
        {"shanghai/bund-again.jpg", kShanghaiBund, "2026:05:02 16:00:00"},
        {"travel/liberty.jpg", kNewYork, "2026:05:04 11:00:00"},
        {"travel/times-square.jpg", kTimesSquare, "2026:05:04 20:00:00"},
    };
    for (const auto& photo : photos) {
      testing::PhotoSpec spec;
      spec.gps = photo.fix;
      folder_.Write(photo.name, testing::JpegWithExif(testing::PhotoBlock(spec, photo.taken),
                                                      testing::ColourJpeg(64, 48, Qt::blue).substr(2)));
    }
    folder_.Write("unplaced.jpg", testing::JpegWithoutExif());
  }

  // Sets the span to days `first` to `last` of May (both included) and waits
  // until the map has drawn it.
  bool ShowDays(int first, int last) {
    // Days run from local midnight: ShowDays(2, 2) asks for kMay1 + 86400 up to kMay1 + 172800,
    // from the start of 2 May to the start of 3 May.
    Js(QStringLiteral("tavimoMap.setRange(%1, %2)").arg(kMay1 + (first - 1) * kDay).arg(kMay1 + last * kDay));
    return WaitForDrawn();
  }
  int PhotosDrawn() {
    int photos = 0;
    for (const auto& cluster : Clusters()) photos += cluster["count"].get<int>();
    return photos;
  }
  // The centre of element `id` in the browser box, in its pixels.
  QPoint CentreOf(const char* id) {
    const nlohmann::json box = nlohmann::json::parse(
        Js(QStringLiteral("JSON.stringify(document.getElementById('%1').getBoundingClientRect())").arg(QLatin1String(id)))
            .toStdString(),
        nullptr, false);
    // A missing element or unparsable answer gives the null point.
    if (!box.is_object()) return {};
    // The centre is the left edge plus half the width, and likewise for y, rounded to whole
    // pixels.
    return {static_cast<int>(std::lround(box["x"].get<double>() + box["width"].get<double>() / 2)),
            static_cast<int>(std::lround(box["y"].get<double>() + box["height"].get<double>() / 2))};
  }
  // Lists the photos of the cluster at Beijing, its only one at a city's zoom.
  std::vector<std::string> ListBeijing(int count) {
    const int listed = Counter("list");
    Js("tavimoMap.map.setView([39.9087, 116.3975], 12, {animate: false}); 0");
    // At zoom 12 on Beijing only its cluster is in view. A wrong cluster count records a failure
    // and returns empty, so the caller's comparison fails too.
    if (!WaitForDrawn() || Clusters().size() != 1u || Clusters()[0]["count"] != count) {
      ADD_FAILURE() << Clusters().dump();
      return {};
    }
    Js("tavimoMap.open(0)");
    // The list counter must grow past its earlier value, so an old listing does not count.
    if (!WaitFor(QStringLiteral("tavimoMap.counters().list > %1").arg(listed)) || !WaitForList(count)) return {};
    return ListedNames();
  }
};

TEST_F(MapTimeline, ASpanLeavesOnlyItsPhotosOnTheMapAndInAListAndAllBringsEveryOneBack) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  const nlohmann::json timeline = Hook("timeline()");
  EXPECT_EQ(timeline["answer"]["unit"], "day");
  // Buckets: three photos on 1 May, two on 2 May, two on 4 May, and no bucket for 3 May, which has
  // no photos.
  EXPECT_EQ(timeline["answer"]["buckets"],
            (nlohmann::json{{kMay1, 3}, {kMay1 + kDay, 2}, {kMay1 + 3 * kDay, 2}}));
  EXPECT_EQ(timeline["answer"]["undated"], 1);
  EXPECT_TRUE(timeline["range"].is_null());
  EXPECT_FALSE(timeline["empty"].get<bool>());
  // Eight placed photos are counted, the undated one included, while no span is set.
  EXPECT_EQ(Js("tavimoMap.count()"), QStringLiteral("8"));
  EXPECT_EQ(PhotosDrawn(), 8);
  // The all button stays disabled until a span is set.
  EXPECT_EQ(Js("document.getElementById('timeline-all').disabled"), QStringLiteral("true"));

  ASSERT_TRUE(ShowDays(2, 2));
  EXPECT_EQ(PhotosDrawn(), 2) << Clusters().dump();
  for (const auto& cluster : Clusters()) EXPECT_NEAR(cluster["lng"].get<double>(), 121.49, 0.02) << "Shanghai only";
  // Only the two photos from 2 May remain, both in Shanghai.
  EXPECT_EQ(Js("tavimoMap.count()"), QStringLiteral("2"));
  const std::string label = Hook("timeline()")["label"].get<std::string>();
  EXPECT_NE(label.find("2026-05-02"), std::string::npos) << label;
  EXPECT_EQ(label.find("2026-05-01"), std::string::npos) << label;
  EXPECT_NE(label.find("2 张照片"), std::string::npos) << label;
  EXPECT_EQ(Js("document.getElementById('timeline-all').disabled"), QStringLiteral("false"));

  // On 1 May two photos were taken at Beijing's spot: a click lists them,
  // not the one there without a date.
  ASSERT_TRUE(ShowDays(1, 1));
  // The undated Beijing photo belongs to no day, so a span leaves it out.
  EXPECT_EQ(ListBeijing(2), (std::vector<std::string>{"beijing/1.jpg", "beijing/2.jpg"}));
  Screenshot("builtin_timeline_span");

  // The all button clears the span, and the undated photo returns to Beijing's cluster.
  Js("document.getElementById('timeline-all').click()");
  ASSERT_TRUE(WaitForDrawn());
  EXPECT_TRUE(Hook("timeline()")["range"].is_null());
  EXPECT_EQ(ListBeijing(3), (std::vector<std::string>{"beijing/1.jpg", "beijing/2.jpg", "beijing/undated.jpg"}));
  EXPECT_EQ(Js("tavimoMap.count()"), QStringLiteral("8"));
}

TEST_F(MapTimeline, TheHandlesTakeTheKeyboardAndTheChartTheMouse) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  desktop_->Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&desktop_->Window()));
  QWidget* page = desktop_->Window().Browser()->focusProxy();
  ASSERT_NE(page, nullptr);
  const auto range = [this] { return Hook("timeline()")["range"]; };
  const auto span = [](std::int64_t first, std::int64_t last) {
    return nlohmann::json{{"from", kMay1 + (first - 1) * kDay}, {"to", kMay1 + last * kDay}};
  };
  // The axis runs from 1 May to the end of 4 May: the handles sit at its ends.
  const QPoint start = CentreOf("timeline-from");
  const QPoint end = CentreOf("timeline-to");
  ASSERT_GT(end.x() - start.x(), 100);
  const auto dayMiddle = [&](int day) {
    // dayMiddle(d) is start + width × (2d − 1) / 8: with a width of 400, day 2 lies 150 pixels
    // from start.
    return QPoint(start.x() + (end.x() - start.x()) * (2 * day - 1) / 8, start.y());
  };

  // A click on the end handle gives it the keyboard; a step left ends the span a day sooner.
  QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, end);
  ASSERT_TRUE(WaitFor("document.activeElement === document.getElementById('timeline-to')"));
  EXPECT_TRUE(range().is_null()) << "a click on a handle changes nothing";
  // The left arrow moves the end handle back a day, to 1–3 May, which holds 3 + 2 = 5 dated
  // photos.
  QTest::keyClick(page, Qt::Key_Left);
  ASSERT_TRUE(WaitFor("tavimoMap.timeline().range !== null"));
  EXPECT_EQ(range(), span(1, 3));
  ASSERT_TRUE(WaitForDrawn());
  EXPECT_EQ(Js("tavimoMap.count()"), QStringLiteral("5"));

  // A click on a day picks that day.
  QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, dayMiddle(2));
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.timeline().range.from === %1").arg(kMay1 + kDay)));
  EXPECT_EQ(range(), span(2, 2));
  ASSERT_TRUE(WaitForDrawn());
  EXPECT_EQ(PhotosDrawn(), 2);

  // Dragged two days on, the span shows 4 May.
  QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, dayMiddle(2));
  // The move passes through day 3 before reaching day 4, so the page sees a drag rather than a
  // jump.
  QTest::mouseMove(page, dayMiddle(3));
  QTest::mouseMove(page, dayMiddle(4));
  QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, dayMiddle(4));
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.timeline().range.from === %1").arg(kMay1 + 3 * kDay)));
  EXPECT_EQ(range(), span(4, 4));
  ASSERT_TRUE(WaitForDrawn());
  // Two photos from 4 May, both in New York.
  EXPECT_EQ(Js("tavimoMap.count()"), QStringLiteral("2"));
  Screenshot("builtin_timeline_drag");
}

TEST_F(MapTimeline, TheTrackDrawsEachDaysLineWithItsArrowAndFollowsTheSpan) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  const MapMenuActions& menu = desktop_->Window().MapMenu();
  ASSERT_TRUE(menu.track->isEnabled());
  EXPECT_FALSE(menu.track->isChecked());
  EXPECT_EQ(Hook("track()")["on"], false);

  menu.track->trigger();
  // Waits for the track to be on, drawn for the current data, and counted by the page.
  ASSERT_TRUE(WaitFor("tavimoMap.track().on && tavimoMap.track().settled && tavimoMap.counters().tracks > 0"));
  nlohmann::json track = Hook("track()");
  // One line and one arrow per dated day. Its 7 points are the dated photos, leaving out the
  // undated one.
  EXPECT_EQ(track["days"], 3) << track.dump();
  EXPECT_EQ(track["lines"], 3) << "each day moved: one line each";
  EXPECT_EQ(track["arrows"], 3);
  EXPECT_EQ(track["points"], 7) << "the dated photos; not the one without a date";
  // All lines share one canvas.
  EXPECT_EQ(Js("document.querySelectorAll('.leaflet-track-pane canvas.track-lines').length"), QStringLiteral("1"));
  // Each day in a colour of its own, on the map's canvas: China's days close up.
  ASSERT_EQ(track["colours"].size(), 3u);
  EXPECT_NE(track["colours"][0], track["colours"][1]);
  EXPECT_NE(track["colours"][1], track["colours"][2]);
  // A view over eastern China at zoom 5 holds days 1 and 2; day 3, in New York, is out of view, so
  // only those two are checked.
  Js("tavimoMap.map.setView([35.5, 119], 5, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  for (const int day : {0, 1}) {
    EXPECT_TRUE(WaitFor(QStringLiteral("(%1)('%2')").arg(kCanvasShows, QString::fromStdString(track["colours"][day]))))
        << "day " << day + 1 << " is drawn in " << track["colours"][day];
  }
  // Day 1's arrow sits halfway from Beijing to the Bund, where the map puts that spot.
  const QString halfway = QStringLiteral(
      "(() => { const m = tavimoMap.map; const z = m.getZoom();"
      "  const mid = m.project([%1, %2], z).add(m.project([%3, %4], z)).divideBy(2).subtract(m.getPixelBounds().min);"
      "  const canvas = document.querySelector('canvas.track-lines');"
      "  const box = canvas.getBoundingClientRect(), view = m.getContainer().getBoundingClientRect();"
      "  const x = Math.round((mid.x + view.left - box.left) * canvas.width / box.width);"
      "  const y = Math.round((mid.y + view.top - box.top) * canvas.height / box.height);"
      "  const want = [1, 3, 5].map(i => parseInt('%5'.substr(i, 2), 16));"
      "  const data = canvas.getContext('2d').getImageData(x - 1, y - 1, 3, 3).data;"
      "  for (let i = 0; i < data.length; i += 4) {"
      "    if (data[i + 3] > 180 && want.every((v, k) => Math.abs(data[i + k] - v) < 12)) return true;"
      "  }"
      "  return false; })()")
                              .arg(kBeijing.latitude)
                              .arg(kBeijing.longitude)
                              .arg(kShanghaiBund.latitude)
                              .arg(kShanghaiBund.longitude)
                              .arg(QString::fromStdString(track["colours"][0]));
  // The script projects Beijing and the Bund at the current zoom and takes their midpoint. It maps
  // that into the canvas's own pixels, allowing for its scaling, and looks for day 1's colour in
  // the 3 by 3 pixels there.
  EXPECT_TRUE(WaitFor(halfway)) << "day 1's arrow is drawn where its line is halfway";
  Js("tavimoMap.map.setView([34, 120], 6, {animate: false}); 0");
  ASSERT_TRUE(WaitForDrawn());
  // The same check at another zoom and centre shows the arrow is placed from the map's projection,
  // not fixed pixels.
  EXPECT_TRUE(WaitFor(halfway)) << "and stays there at another zoom and centre";
  Screenshot("builtin_track");

  ASSERT_TRUE(ShowDays(1, 1));
  ASSERT_TRUE(WaitFor("tavimoMap.track().settled && tavimoMap.track().days === 1"));
  track = Hook("track()");
  // Only 1 May's three photos remain: two in Beijing and the Bund that evening, giving one arrow.
  EXPECT_EQ(track["points"], 3) << track.dump();
  EXPECT_EQ(track["arrows"], 1);

  // Kept in the settings, and read by a page loaded afresh.
  EXPECT_TRUE(LoadMapChoice(false).track);
  // Switching layer reloads the page, which reads the track from its track=1 parameter.
  menu.open_street_map->trigger();
  ASSERT_TRUE(WaitForPage("osm"));
  EXPECT_EQ(Js("location.search.includes('track=1')"), QStringLiteral("true"));
  EXPECT_EQ(Hook("track()")["on"], true);

  menu.track->trigger();
  ASSERT_TRUE(WaitFor("!tavimoMap.track().on"));
  track = Hook("track()");
  // Turning the track off removes every line and arrow and the canvas itself, and saves the
  // choice.
  EXPECT_EQ(track["lines"], 0);
  EXPECT_EQ(track["arrows"], 0);
  EXPECT_EQ(Js("document.querySelectorAll('canvas.track-lines').length"), QStringLiteral("0"));
  EXPECT_FALSE(LoadMapChoice(false).track);

  // The AMap page has no track.
  menu.amap->trigger();
  // The menu disables the track while that page is shown and enables it again on the built-in map.
  EXPECT_FALSE(menu.track->isEnabled());
  menu.built_in->trigger();
  EXPECT_TRUE(menu.track->isEnabled());
}

TEST_F(MapTimeline, TheMapMenuShowsTheHeatLayerAndTheMarkersEitherOrBoth) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(OpenFolder());
  const MapMenuActions& menu = desktop_->Window().MapMenu();
  EXPECT_FALSE(menu.heat->isChecked());
  EXPECT_TRUE(menu.markers->isChecked());
  // Counts the marker elements drawn on the page.
  const QString markers = QStringLiteral("document.querySelectorAll('.photo-cluster').length");

  menu.heat->trigger();
  ASSERT_TRUE(WaitFor("tavimoMap.heat().on && tavimoMap.heat().settled && tavimoMap.heat().squares > 0"))
      << Hook("heat()").dump();
  // With heat on, the markers remain, so both show.
  EXPECT_NE(Js(markers), QStringLiteral("0")) << "both";
  menu.markers->trigger();
  ASSERT_TRUE(WaitFor(markers + QStringLiteral(" === 0")));
  EXPECT_EQ(Hook("heat()")["on"], true) << "the heat alone";
  Screenshot("builtin_heat");

  // Kept in the settings, and read by a page loaded afresh.
  EXPECT_TRUE(LoadMapChoice(false).heat);
  EXPECT_FALSE(LoadMapChoice(false).markers);
  menu.open_street_map->trigger();
  ASSERT_TRUE(WaitForPage("osm"));
  // The reloaded page takes both choices from its parameters, heat=1 and markers=0.
  EXPECT_EQ(Js("location.search.includes('heat=1&markers=0')"), QStringLiteral("true"));
  ASSERT_TRUE(WaitFor("tavimoMap.heat().on && tavimoMap.heat().settled && tavimoMap.settled()"));
  EXPECT_EQ(Js(markers), QStringLiteral("0"));

  // Back to the defaults: heat off and markers on, so the heat canvas is removed.
  menu.heat->trigger();
  menu.markers->trigger();
  ASSERT_TRUE(WaitFor("!tavimoMap.heat().on && " + markers + " > 0"));
  EXPECT_EQ(Js("document.querySelectorAll('canvas.heat-layer').length"), QStringLiteral("0"));

  // The AMap page has neither.
  menu.amap->trigger();
  // Both heat and markers are disabled while that page is shown; heat is enabled again on the
  // built-in map.
  EXPECT_FALSE(menu.heat->isEnabled());
  EXPECT_FALSE(menu.markers->isEnabled());
  menu.built_in->trigger();
  EXPECT_TRUE(menu.heat->isEnabled());
}

TEST_F(MapTimeline, WithoutADatedPhotoTheBarSaysSoAndStaysSlim) {
  ASSERT_TRUE(Open());
  const auto bar_height = [this] { return Js("document.getElementById('timeline').offsetHeight").toInt(); };
  const auto map_height = [this] { return Js("tavimoMap.map.getSize().y").toInt(); };
  ASSERT_TRUE(WaitFor("tavimoMap.counters().timelines > 0"));
  // An empty window has no dated photo, so the timeline says so.
  EXPECT_TRUE(Hook("timeline()")["empty"].get<bool>()) << "an empty window";
  EXPECT_EQ(Hook("timeline()")["label"], "没有带拍摄日期的照片");
  const int slim = bar_height();
  EXPECT_LT(slim, 30);
  // The map fills the window down to the bar, with no gap or overlap.
  EXPECT_EQ(map_height() + slim, Js("window.innerHeight").toInt()) << "the map ends where the bar begins";

  testing::TempDir undated;
  testing::PhotoSpec spec;
  spec.gps = kNewYork;
  // An empty date string gives placed but undated photos.
  undated.Write("a.jpg", testing::JpegWithExif(testing::PhotoBlock(spec, "")));
  undated.Write("b.jpg", testing::JpegWithExif(testing::PhotoBlock(spec, "")));
  ASSERT_TRUE(OpenFolder(undated.Path()));
  EXPECT_TRUE(Hook("timeline()")["empty"].get<bool>());
  EXPECT_EQ(Hook("timeline()")["answer"]["undated"], 2);
  // Two undated photos keep the bar slim, yet both are drawn on the map.
  EXPECT_EQ(bar_height(), slim);
  EXPECT_EQ(PhotosDrawn(), 2);

  ASSERT_TRUE(OpenFolder());
  ASSERT_TRUE(WaitFor("!tavimoMap.timeline().empty"));
  // With dated photos the bar grows past twice its slim height, and the map shrinks to match.
  EXPECT_GT(bar_height(), 2 * slim);
  ASSERT_TRUE(WaitForDrawn());
  EXPECT_EQ(map_height() + bar_height(), Js("window.innerHeight").toInt()) << "the map made room";
  // The fitted view must now also hold Times Square, at latitude 40.758.
  EXPECT_EQ(Js("tavimoMap.map.getBounds().contains([[31.235, -74.0445], [40.758, 121.5]])"), QStringLiteral("true"))
      << "the photos still fit in the smaller map";

  // A span chosen on one folder ends with the next.
  ASSERT_TRUE(ShowDays(2, 2));
  // Opening another folder clears the span, so both undated photos are drawn.
  ASSERT_TRUE(OpenFolder(undated.Path()));
  EXPECT_TRUE(Hook("timeline()")["range"].is_null());
  EXPECT_EQ(PhotosDrawn(), 2);
}

}  // namespace
}  // namespace tavimo::shell
