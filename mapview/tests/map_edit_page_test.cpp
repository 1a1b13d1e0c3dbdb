// The built-in map page in a real browser box, served by the map server on
// loopback (tiles from a fake tile server there too): photos dropped from
// the list, a marker dragged while "编辑位置" is on, the pending positions
// the window publishes drawn as hollow markers (thousands of them, moving
// along a GPS track as the clock offset changes), the GPS tracks, and the
// search box flying to a place and listing its photos.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QWebEngineView>

#include <cmath>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "bridge/map_server.h"
#include "catalogue/place_search.h"
#include "geo/conversion.h"
#include "geo/script_host.h"
#include "tracks/track_shape.h"

namespace tavimo::mapview {
namespace {

constexpr catalogue::LngLat kBeijingWgs84{116.3975, 39.9087};
constexpr catalogue::LngLat kBeijingGcj02{116.40374357265176, 39.91010349934476};
constexpr catalogue::LngLat kShanghaiWgs84{121.4905, 31.2404};
constexpr catalogue::LngLat kShanghaiGcj02{121.49496625571157, 31.238414170741756};
// Photos 3 and 8 in Beijing, 5 in Shanghai; 11 has no position yet.
const std::set<std::uint32_t> kKnownIds = {3, 5, 8, 11};

// Tiles of one colour for every address asked.
class FakeTileServer {
 public:
  FakeTileServer() {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(214, 226, 204));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    png_ = buffer.data().toStdString();
    server_.Get(R"(/tiles/(\d+)/(\d+)/(\d+)\.png)",
                [this](const httplib::Request&, httplib::Response& response) { response.set_content(png_, "image/png"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeTileServer() {
    server_.stop();
    thread_.join();
  }
  std::string Template() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tiles/{z}/{x}/{y}.png"; }

 private:
  httplib::Server server_;
  std::string png_;
  int port_ = 0;
  std::thread thread_;
};

struct Placed {
  std::vector<std::uint32_t> ids;
  catalogue::LngLat wgs84;
};

// The layer a test runs on: the offline one in WGS-84, or GCJ-02 tiles.
struct Layer {
  const char* name;
  bool gcj02;
};

void PrintTo(const Layer& layer, std::ostream* out) { *out << layer.name; }

class MapEditPage : public ::testing::TestWithParam<Layer> {
 protected:
  void SetUp() override {
    geo::LoadConversionScript(host_);
    server_.ServeMapPage(
        TAVIMO_BUILD_WEB_DIR,
        [this](const std::vector<std::uint32_t>& ids) {
          const std::lock_guard lock(mutex_);
          listed_.push_back(ids);
        },
        [](std::uint32_t id) -> std::optional<bridge::MapServer::PhotoSummary> {
          if (kKnownIds.count(id) == 0) return std::nullopt;
          return bridge::MapServer::PhotoSummary{std::to_string(id) + ".jpg", "", "", ""};
        });
    bridge::MapEditHooks hooks;
    hooks.place = [this](std::vector<std::uint32_t> ids, catalogue::LngLat wgs84) {
      const std::lock_guard lock(mutex_);
      placed_.push_back({std::move(ids), wgs84});
    };
    hooks.set_edit_mode = [this](bool on) {
      const std::lock_guard lock(mutex_);
      modes_.push_back(on);
    };
    hooks.pick_track = [this](catalogue::LngLat wgs84, double metres) {
      const std::lock_guard lock(mutex_);
      picks_.push_back({{}, wgs84});
      pick_metres_ = metres;
    };
    server_.SetEditHooks(std::move(hooks));
    points_.Replace({{kBeijingGcj02, kBeijingWgs84, 3}, {kShanghaiGcj02, kShanghaiWgs84, 5},
                     {kBeijingGcj02, kBeijingWgs84, 8}});
    ASSERT_TRUE(server_.Start(0));
    view_.resize(1000, 700);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    QString address = QStringLiteral("http://127.0.0.1:%1/map/?token=%2&layer=%3")
                          .arg(server_.Port())
                          .arg(QString::fromStdString(server_.AccessToken()))
                          .arg(QLatin1String(GetParam().gcj02 ? "custom" : "offline"));
    if (GetParam().gcj02) address += QStringLiteral("&datum=gcj02&tiles=") + QString::fromStdString(tiles_.Template());
    view_.setUrl(QUrl(address));
    ASSERT_TRUE(WaitFor("window.tavimoMap && tavimoMap.counters().offline > 0 && tavimoMap.edits().offered === true && "
                        "tavimoMap.clusters().length === 2 && tavimoMap.settled()"))
        << "the page did not start: " << Js("JSON.stringify(window.tavimoMap && tavimoMap.counters())").toStdString();
  }

  // The text of `script`'s value; empty when the page gives none within 5 s
  // (the answer may still come later, into a result of its own).
  QString Js(const QString& script) {
    struct Answer {
      QString text;
      bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    view_.page()->runJavaScript(script, [answer](const QVariant& value) {
      answer->text = value.toString();
      answer->done = true;
    });
    for (int i = 0; i < 500 && !answer->done; ++i) QTest::qWait(10);
    return answer->text;
  }
  bool WaitFor(const QString& condition) {
    for (int i = 0; i < 300; ++i) {
      if (Js("!!(" + condition + ")") == QStringLiteral("true")) return true;
      QTest::qWait(20);
    }
    return false;
  }
  nlohmann::json JsonOf(const QString& script) {
    return nlohmann::json::parse(Js("JSON.stringify(" + script + ")").toStdString(), nullptr, false);
  }
  // Waits until a hook was called `count` times in all, and gives its calls.
  std::vector<Placed> WaitForPlaced(std::size_t count) {
    for (int i = 0; i < 250; ++i) {
      {
        const std::lock_guard lock(mutex_);
        if (placed_.size() >= count) return placed_;
      }
      QTest::qWait(20);
    }
    const std::lock_guard lock(mutex_);
    return placed_;
  }
  // How many times the place hook was called, some time after the page could have called it.
  std::size_t PlacedSoon() {
    QTest::qWait(400);
    const std::lock_guard lock(mutex_);
    return placed_.size();
  }
  std::vector<bool> Modes() {
    const std::lock_guard lock(mutex_);
    return modes_;
  }
  // The WGS-84 position the page's position `shown` (in the layer's datum) stands for.
  catalogue::LngLat Wgs84Of(catalogue::LngLat shown) {
    if (!GetParam().gcj02) return shown;
    const std::optional<catalogue::LngLat> wgs84 = geo::Gcj02ToWgs84(host_, shown);
    EXPECT_TRUE(wgs84);
    return wgs84.value_or(shown);
  }
  // Checks the hook's position against the page's, in the layer's datum.
  void ExpectShownAt(catalogue::LngLat wgs84, catalogue::LngLat shown) {
    if (GetParam().gcj02) {
      const std::optional<catalogue::LngLat> converted = geo::Wgs84ToGcj02(host_, wgs84);
      ASSERT_TRUE(converted);
      EXPECT_NEAR(converted->lng, shown.lng, geo::kInverseTolerance);
      EXPECT_NEAR(converted->lat, shown.lat, geo::kInverseTolerance);
      EXPECT_GT(std::fabs(wgs84.lng - shown.lng), 1e-3) << "turned back from GCJ-02";
    } else {
      EXPECT_EQ(wgs84.lng, shown.lng);
      EXPECT_EQ(wgs84.lat, shown.lat);
    }
  }
  void Publish(std::vector<std::uint32_t> ids, std::vector<catalogue::LngLat> wgs84, bool edit_mode) {
    ++version_;
    server_.PublishPending(std::make_shared<const bridge::PendingView>(
        bridge::PendingView{std::move(ids), std::move(wgs84), edit_mode, version_, {}}));
    Js("tavimoMap.pollEdits(); 0");
  }
  void Screenshot(const std::string& name) {
    QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
    const QString path = QStringLiteral(TAVIMO_ARTEFACTS_DIR "/%1-%2.png")
                             .arg(QString::fromStdString(name), QLatin1String(GetParam().name));
    EXPECT_TRUE(view_.grab().save(path));
    std::cout << "screenshot: " << path.toStdString() << '\n';
  }
  // Index among the markers drawn of the cluster of photo `id` alone; -1 when none.
  int SingleMarkerOf(std::uint32_t id) {
    const nlohmann::json clusters = JsonOf("tavimoMap.clusters()");
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      if (clusters[i]["firstId"] == id && clusters[i]["count"] == 1) return static_cast<int>(i);
    }
    return -1;
  }
  // Drags marker `index` by about (dx, dy) pixels with the mouse, as a
  // person would: press, move a little and then on, release after the map
  // drew the move. Gives the position, in the layer's datum, of the marker's
  // anchor when it was let go.
  catalogue::LngLat DragMarker(int index, int dx, int dy) {
    Js(QStringLiteral("(() => { const icon = document.querySelectorAll('.photo-cluster')[%1];"
                      "  const at = icon.getBoundingClientRect();"
                      "  const x = at.left + at.width / 2, y = at.top + at.height / 2;"
                      "  const fire = (type, cx, cy) => (document.elementFromPoint(cx, cy) || document.body)"
                      "      .dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, clientX: cx,"
                      "                                          clientY: cy, button: 0, buttons: 1, view: window}));"
                      "  window.tavimoDragEnd = () => { fire('mouseup', x + %2, y + %3);"
                      "    const ll = tavimoMap.map.layerPointToLatLng(L.DomUtil.getPosition(icon));"
                      "    return [ll.lng, ll.lat]; };"
                      "  fire('mousedown', x, y); fire('mousemove', x + 4, y); fire('mousemove', x + %2, y + %3);"
                      "  return 0; })()")
           .arg(index)
           .arg(dx)
           .arg(dy));
    QTest::qWait(150);
    const nlohmann::json end = JsonOf("tavimoDragEnd()");
    if (!end.is_array() || end.size() != 2) return {std::nan(""), std::nan("")};
    return {end[0].get<double>(), end[1].get<double>()};
  }

  geo::ScriptHost host_;
  FakeTileServer tiles_;
  catalogue::MapPointStore points_;
  bridge::MapServer server_{points_,
                            [](std::function<void()> task) {
                              QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
                            },
                            [](const std::string&, const std::string&) {}};
  QWebEngineView view_;
  std::mutex mutex_;
  std::vector<Placed> placed_;
  std::vector<std::vector<std::uint32_t>> listed_;  // what the page had the window list
  std::vector<bool> modes_;
  std::vector<Placed> picks_;
  double pick_metres_ = 0;
  std::uint64_t version_ = 0;
};

TEST_P(MapEditPage, PhotosDroppedFromTheListArePlacedWhereTheyFall) {
  // A drop at a whole pixel of the map, as the window's drag gives it.
  const QString drop = QStringLiteral(
      "(() => { const map = tavimoMap.map; const box = map.getContainer().getBoundingClientRect();"
      "  const data = new DataTransfer(); data.setData('text/plain', %1);"
      "  const at = {dataTransfer: data, clientX: box.left + 420, clientY: box.top + 300, bubbles: true, cancelable: true};"
      "  const over = new DragEvent('dragover', at); map.getContainer().dispatchEvent(over);"
      "  const drop = new DragEvent('drop', at); map.getContainer().dispatchEvent(drop);"
      "  const ll = map.containerPointToLatLng([420, 300]);"
      "  return [over.defaultPrevented, drop.defaultPrevented, ll.lng, ll.lat]; })()");
  const nlohmann::json dropped = JsonOf(drop.arg(QStringLiteral("'tavimo-photos:11,3,11'")));
  ASSERT_TRUE(dropped.is_array() && dropped.size() == 4) << dropped.dump();
  EXPECT_EQ(dropped[0], true) << "the map takes the drag";
  EXPECT_EQ(dropped[1], true) << "and its drop";
  const std::vector<Placed> placed = WaitForPlaced(1);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].ids, (std::vector<std::uint32_t>{3, 11}));
  ExpectShownAt(placed[0].wgs84, {dropped[2].get<double>(), dropped[3].get<double>()});

  // Text from elsewhere is no photos: the page leaves it alone.
  for (const char* text : {"'hello'", "'tavimo-photos:3,x'", "''"}) {
    const nlohmann::json other = JsonOf(drop.arg(QLatin1String(text)));
    ASSERT_TRUE(other.is_array() && other.size() == 4) << text;
    EXPECT_EQ(other[1], false) << text;
  }
  EXPECT_EQ(PlacedSoon(), 1u) << "nothing more was placed";
  EXPECT_EQ(Js("tavimoMap.counters().drops"), QStringLiteral("1"));
  EXPECT_EQ(Js("tavimoMap.counters().failures"), QStringLiteral("0"));

  // By China's western edge lies a strip that, on a GCJ-02 layer, no WGS-84
  // position shows at: a drop there is refused and said so; on a WGS-84
  // layer it is a place like any other.
  Js("tavimoMap.map.setView([39.5, 73.6615], 19, {animate: false}); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.settled()"));
  const nlohmann::json strip = JsonOf(drop.arg(QStringLiteral("'tavimo-photos:5'")));
  ASSERT_TRUE(strip.is_array() && strip.size() == 4) << strip.dump();
  EXPECT_EQ(strip[1], true);
  if (GetParam().gcj02) {
    EXPECT_TRUE(WaitFor("tavimoMap.counters().failures === 1"));
    EXPECT_EQ(Js("document.getElementById('notice').textContent"), QStringLiteral("照片未能放到这个位置"));
    EXPECT_EQ(PlacedSoon(), 1u);
  } else {
    const std::vector<Placed> more = WaitForPlaced(2);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1].ids, (std::vector<std::uint32_t>{5}));
    EXPECT_NEAR(more[1].wgs84.lng, 73.6615, 1e-3);
  }
}

TEST_P(MapEditPage, ABoxDrawnWithShiftListsThePhotosWithinItAndSaysHowMany) {
  const catalogue::LngLat beijing = GetParam().gcj02 ? kBeijingGcj02 : kBeijingWgs84;
  const double zoom_before = JsonOf("tavimoMap.map.getZoom()").get<double>();
  // Shift and a drag from above left of Beijing's marker to below right of it.
  const QString draw = QStringLiteral(
      "(() => { const map = tavimoMap.map; const box = map.getContainer().getBoundingClientRect();"
      "  const at = map.latLngToContainerPoint([%2, %1]);"
      "  const fire = (type, x, y) => { const cx = box.left + x, cy = box.top + y;"
      "    (document.elementFromPoint(cx, cy) || document.body).dispatchEvent(new MouseEvent(type, {bubbles: true,"
      "      cancelable: true, clientX: cx, clientY: cy, button: 0, buttons: 1, shiftKey: true, view: window})); };"
      "  fire('mousedown', at.x - 25, at.y - 25); fire('mousemove', at.x, at.y); fire('mousemove', at.x + 25, at.y + 25);"
      "  fire('mouseup', at.x + 25, at.y + 25); return 0; })()")
                           .arg(beijing.lng, 0, 'g', 17)
                           .arg(beijing.lat, 0, 'g', 17);
  Js(draw);
  ASSERT_TRUE(WaitFor("tavimoMap.selection().notice === '已选择 2 张照片'"))
      << JsonOf("tavimoMap.selection()").dump();
  {
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(listed_.size(), 1u);
    EXPECT_EQ(listed_[0], (std::vector<std::uint32_t>{3, 8}));
  }
  EXPECT_EQ(JsonOf("tavimoMap.selection().boxes"), 1);
  EXPECT_EQ(JsonOf("tavimoMap.map.getZoom()").get<double>(), zoom_before) << "Shift and a drag no longer zoom";
  EXPECT_EQ(JsonOf("tavimoMap.selection().drawn"), true) << "the box stays drawn";
  Screenshot("box-select");
  Js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 0");
  EXPECT_EQ(JsonOf("tavimoMap.selection().drawn"), false) << "until Esc";
}

// The bundled places, read once for every test that searches them.
std::shared_ptr<const catalogue::PlaceSearch> BundledPlaces() {
  static const std::shared_ptr<const catalogue::PlaceSearch> search = [] {
    std::string error;
    std::optional<catalogue::PlaceIndex> index =
        catalogue::PlaceIndex::FromFile(TAVIMO_BUILD_WEB_DIR "/data/places.tsv", error);
    EXPECT_TRUE(index) << error;
    return std::make_shared<const catalogue::PlaceSearch>(
        index ? std::make_shared<const catalogue::PlaceIndex>(std::move(*index)) : nullptr);
  }();
  return search;
}

TEST_P(MapEditPage, TheSearchBoxFliesToAPlaceOrCoordinatesAndListsThePhotosThere) {
  const auto type = [&](const QString& text) {
    Js("(() => { const box = document.querySelector('.search-input'); box.focus(); box.select(); return 0; })()");
    QTest::keyClick(view_.focusProxy(), Qt::Key_Backspace);
    QTest::keyClicks(view_.focusProxy(), text);
  };
  const auto key = [&](Qt::Key pressed) { QTest::keyClick(view_.focusProxy(), pressed); };
  // Near `at` (in the layer's datum), the view stands still and the ring fits in it.
  const auto flown_to = [](catalogue::LngLat at) {
    return QStringLiteral("(() => { const map = tavimoMap.map, c = map.getCenter(), s = tavimoMap.search();"
                          "  return s.chosen !== null && Math.abs(c.lng - %1) < 1e-3 && Math.abs(c.lat - %2) < 1e-3 &&"
                          "    tavimoMap.settled(); })()")
        .arg(at.lng, 0, 'g', 17)
        .arg(at.lat, 0, 'g', 17);
  };
  const catalogue::LngLat beijing_place{116.3972, 39.9075};
  catalogue::LngLat beijing_shown = beijing_place;
  if (GetParam().gcj02) beijing_shown = geo::Wgs84ToGcj02(host_, beijing_place).value_or(beijing_place);
  const catalogue::LngLat shanghai = GetParam().gcj02 ? kShanghaiGcj02 : kShanghaiWgs84;

  // While the places are read the box says so, quietly.
  type(QStringLiteral("Beij"));
  ASSERT_TRUE(WaitFor("tavimoMap.search().message === '地名仍在载入，请稍后再试'")) << JsonOf("tavimoMap.search()").dump();
  EXPECT_EQ(JsonOf("tavimoMap.search().offers"), nlohmann::json::array());
  EXPECT_EQ(Js("document.getElementById('notice').hidden"), QStringLiteral("true")) << "no notice of a failure";

  // Places that could not be read are said to be so.
  server_.SetPlaceSearch([] { return bridge::MapServer::PlaceSearchState(nullptr, true); });
  type(QStringLiteral("Beiji"));
  ASSERT_TRUE(WaitFor("tavimoMap.search().message === '无法读取地名数据，无法按名称搜索地点'"))
      << JsonOf("tavimoMap.search()").dump();
  EXPECT_EQ(JsonOf("tavimoMap.search().offers"), nlohmann::json::array());

  // Once they are, Beijing comes first, named in Chinese beside its own name.
  server_.SetPlaceSearch(BundledPlaces);
  type(QStringLiteral("Beij"));
  ASSERT_TRUE(WaitFor("tavimoMap.search().offers.length > 1")) << JsonOf("tavimoMap.search()").dump();
  EXPECT_EQ(JsonOf("tavimoMap.search().offers[0]"),
            (nlohmann::json{{"name", "北京"}, {"other", "Beijing"}, {"where", "北京市 · CN"}}));
  EXPECT_EQ(JsonOf("tavimoMap.search().message"), "");
  Screenshot("search-offers");
  // Down moves to the second offer and Up back to the first; Enter flies there.
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_TRUE(WaitFor("tavimoMap.search().active === 1"));
  key(Qt::Key_Up);
  EXPECT_TRUE(WaitFor("tavimoMap.search().active === 0"));
  key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor(flown_to(beijing_shown))) << JsonOf("[tavimoMap.search(), tavimoMap.map.getCenter()]").dump();
  EXPECT_EQ(JsonOf("tavimoMap.search().offers"), nlohmann::json::array()) << "the offers close";
  EXPECT_EQ(JsonOf("tavimoMap.search().text"), "北京");
  // A ring of 25 km for a city of eleven million, all in view.
  const nlohmann::json chosen = JsonOf("tavimoMap.search().chosen");
  EXPECT_NEAR(chosen["km"].get<double>(), 25.4, 0.1);
  EXPECT_EQ(JsonOf("tavimoMap.map.getZoom()"), 10);
  EXPECT_EQ(JsonOf("tavimoMap.search().listOffered"), true);
  QTest::qWait(300);  // the ring drawn anew at the zoom reached
  Screenshot("search-beijing");
  // Its photos are listed as a box's are: Beijing's, not Shanghai's.
  Js("document.querySelector('.search-list').click(); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.selection().notice === '已选择 2 张照片'")) << JsonOf("tavimoMap.selection()").dump();
  {
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(listed_.size(), 1u);
    EXPECT_EQ(listed_[0], (std::vector<std::uint32_t>{3, 8}));
  }

  // Coordinates (WGS-84, latitude first) fly there directly.
  type(QStringLiteral("31.2404N, 121.4905E"));
  ASSERT_TRUE(WaitFor("tavimoMap.search().offers.length === 1"));
  EXPECT_EQ(JsonOf("tavimoMap.search().offers[0].name"), "前往 31.2404, 121.4905");
  key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor(flown_to(shanghai))) << JsonOf("[tavimoMap.search(), tavimoMap.map.getCenter()]").dump();
  EXPECT_EQ(JsonOf("tavimoMap.map.getZoom()"), 15);
  Js("document.querySelector('.search-list').click(); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.selection().notice === '已选择 1 张照片'")) << JsonOf("tavimoMap.selection()").dump();
  {
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(listed_.size(), 2u);
    EXPECT_EQ(listed_[1], (std::vector<std::uint32_t>{5}));
  }

  // Out of range is refused quietly; Esc closes the offers, then forgets the place.
  type(QStringLiteral("91, 10"));
  ASSERT_TRUE(WaitFor("tavimoMap.search().message.startsWith('坐标超出范围')")) << JsonOf("tavimoMap.search()").dump();
  type(QStringLiteral("Shang"));
  ASSERT_TRUE(WaitFor("tavimoMap.search().offers.length > 0"));
  EXPECT_EQ(JsonOf("tavimoMap.search().offers[0].name"), "上海");
  key(Qt::Key_Escape);
  EXPECT_TRUE(WaitFor("tavimoMap.search().offers.length === 0"));
  EXPECT_EQ(JsonOf("tavimoMap.search().text"), "Shang") << "the text stays";
  EXPECT_EQ(JsonOf("tavimoMap.search().listOffered"), true);
  key(Qt::Key_Escape);
  EXPECT_TRUE(WaitFor("!tavimoMap.search().listOffered"));
  EXPECT_EQ(Js("tavimoMap.counters().failures"), QStringLiteral("0"));
}

TEST_P(MapEditPage, ALateAnswerToAnOlderTextIsDropped) {
  // The first search held back until released, and the page giving up no
  // request: the answer to "Sha" comes after the one to "Bei", and must not
  // replace its offers.
  std::mutex held_mutex;
  std::condition_variable released_changed;
  int calls = 0;
  bool released = false;
  server_.SetPlaceSearch([&] {
    std::unique_lock lock(held_mutex);
    if (calls++ == 0) released_changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    return BundledPlaces();
  });
  const auto release = [&] {
    {
      const std::lock_guard lock(held_mutex);
      released = true;
    }
    released_changed.notify_all();
  };
  const auto calls_made = [&] {
    const std::lock_guard lock(held_mutex);
    return calls;
  };
  Js("window.AbortController.prototype.abort = function () { return undefined; }; 0");
  const auto type = [&](const char* text) {
    Js(QStringLiteral("(() => { const box = document.querySelector('.search-input'); box.focus(); box.value = '%1';"
                      "  box.dispatchEvent(new Event('input')); return 0; })()")
           .arg(QLatin1String(text)));
  };
  type("Sha");
  for (int i = 0; i < 200 && calls_made() < 1; ++i) QTest::qWait(10);
  type("Bei");
  const bool answered = WaitFor("tavimoMap.search().offers.length > 0");
  release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(JsonOf("tavimoMap.search().offers[0].name"), "北京");
  EXPECT_EQ(calls_made(), 2);
  QTest::qWait(400);
  EXPECT_EQ(JsonOf("tavimoMap.search().offers[0].name"), "北京") << "the answer to \"Sha\" is dropped";
}

// The pixel of the canvas of class `canvas` at `lng`, `lat` (in the map's
// datum, any turn of the world), `dx` pixels east, as [r, g, b, a].
QString CanvasPixelAt(const char* canvas, double lng, double lat, int dx = 0) {
  return QStringLiteral(
             "(() => { const map = tavimoMap.map; const canvas = document.querySelector('canvas.%4');"
             "  if (!canvas) return null;"
             "  const at = map.latLngToContainerPoint([%2, %1]); const box = map.getContainer().getBoundingClientRect();"
             "  const own = canvas.getBoundingClientRect(); const ratio = canvas.width / own.width;"
             "  const x = Math.round((box.left + at.x + %3 - own.left) * ratio), y = Math.round((box.top + at.y - own.top) * ratio);"
             "  return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data); })()")
      .arg(lng, 0, 'g', 17)
      .arg(lat, 0, 'g', 17)
      .arg(dx)
      .arg(QLatin1String(canvas));
}

QString HeatPixelAt(double lng, double lat, int dx = 0) { return CanvasPixelAt("heat-layer", lng, lat, dx); }

TEST_P(MapEditPage, TheOutlinesFillLandAndLakesOnEveryCopyOfTheWorldAtEveryZoom) {
  ASSERT_TRUE(WaitFor("tavimoMap.counters().offline === 4"));
  const nlohmann::json land = {243, 240, 232, 255};
  const nlohmann::json lake = {185, 211, 228, 255};
  const nlohmann::json clear = {0, 0, 0, 0};
  const struct {
    const char* where;
    double centre_lng, centre_lat;
    int zoom;
    double lng, lat;
    nlohmann::json colour;
  } cases[] = {
      {"Beijing, the world", 0, 20, 2, 116.4, 39.9, land},
      {"Beijing, a city", 116.4, 39.9, 9, 116.4, 39.9, land},
      {"Beijing, a street", 116.4, 39.9, 19, 116.4, 39.9, land},
      {"the Pacific", 0, 20, 2, -150, 0, clear},
      {"the Caspian, a hole in the land", 50, 42, 5, 50.5, 42, clear},
      {"Lake Baikal", 108, 53, 6, 108.4, 53.7, lake},
      // Across the antimeridian: the copies of the world east and west.
      {"Alaska, one world east", 180, 50, 2, 210, 64, land},
      {"Beijing, one world west", -200, 30, 2, 116.4 - 360, 39.9, land},
  };
  for (const auto& c : cases) {
    Js(QStringLiteral("tavimoMap.map.setView([%1, %2], %3, {animate: false}); 0")
           .arg(c.centre_lat, 0, 'g', 17).arg(c.centre_lng, 0, 'g', 17).arg(c.zoom));
    ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.map.getZoom() === %1 && tavimoMap.settled()").arg(c.zoom)));
    EXPECT_EQ(JsonOf(CanvasPixelAt("offline-outlines", c.lng, c.lat)), c.colour) << c.where;
  }
  Screenshot("outlines-antimeridian");

  // A zoom animation scales the drawing rather than hiding it, and the
  // drawing after it is at scale 1 again.
  Js("tavimoMap.map.setView([39.9, 116.4], 4, {animate: false}); tavimoMap.map.setZoom(5); 0");
  ASSERT_TRUE(WaitFor("document.querySelector('canvas.offline-outlines').style.transform.includes('scale(2)')"));
  EXPECT_EQ(Js("document.querySelector('canvas.offline-outlines').style.visibility"), QStringLiteral("visible"));
  ASSERT_TRUE(WaitFor("tavimoMap.map.getZoom() === 5 && "
                      "!document.querySelector('canvas.offline-outlines').style.transform.includes('scale')"));
  EXPECT_EQ(JsonOf(CanvasPixelAt("offline-outlines", 116.4, 39.9)), land);
}

TEST_P(MapEditPage, TheHeatLayerShowsWhereThePhotosAreWithOrWithoutTheMarkers) {
  const catalogue::LngLat beijing = GetParam().gcj02 ? kBeijingGcj02 : kBeijingWgs84;
  EXPECT_EQ(JsonOf("tavimoMap.heat().on"), false) << "off unless asked for";
  Js("tavimoLayers({heat: true}); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.heat().settled && tavimoMap.heat().drawn > 0")) << JsonOf("tavimoMap.heat()").dump();
  EXPECT_EQ(JsonOf("tavimoMap.heat().squares"), 2) << "Beijing's square and Shanghai's";
  const nlohmann::json hot = JsonOf(HeatPixelAt(beijing.lng, beijing.lat));
  ASSERT_TRUE(hot.is_array()) << hot.dump();
  EXPECT_GT(hot[3].get<int>(), 100) << "Beijing, the busiest square, is strong: " << hot.dump();
  EXPECT_GT(hot[0].get<int>(), hot[2].get<int>()) << "and red rather than blue: " << hot.dump();
  EXPECT_EQ(JsonOf(HeatPixelAt(beijing.lng, beijing.lat, 150))[3], 0) << "nothing where there are no photos";
  EXPECT_GT(JsonOf("document.querySelectorAll('.photo-cluster').length").get<int>(), 0) << "the markers stay";

  // The heat alone, then the markers alone.
  Js("tavimoLayers({markers: false}); 0");
  EXPECT_EQ(JsonOf("document.querySelectorAll('.photo-cluster').length"), 0);
  EXPECT_EQ(JsonOf("tavimoMap.heat().markers"), false);
  Js(QStringLiteral("tavimoMap.map.setView([%2, %1], tavimoMap.map.getZoom() + 1, {animate: false}); 0")
         .arg(beijing.lng, 0, 'g', 17)
         .arg(beijing.lat, 0, 'g', 17));
  ASSERT_TRUE(WaitFor("tavimoMap.heat().settled && tavimoMap.settled()"));
  EXPECT_GT(JsonOf(HeatPixelAt(beijing.lng, beijing.lat))[3].get<int>(), 100) << "redrawn where Beijing is after a zoom";
  EXPECT_EQ(JsonOf("document.querySelectorAll('.photo-cluster').length"), 0) << "a new answer keeps them hidden";
  Screenshot("heat-layer");
  Js("tavimoLayers({heat: false, markers: true}); 0");
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.photo-cluster').length > 0"))
      << Js("JSON.stringify([tavimoMap.heat(), tavimoMap.clusters().length, tavimoMap.counters()])").toStdString();
  EXPECT_EQ(JsonOf("document.querySelector('canvas.heat-layer') === null"), true);
}

TEST_P(MapEditPage, InEnglishThePageShowsNoChineseText) {
  view_.setUrl(QUrl(view_.url().toString() + QStringLiteral("&lang=en")));
  ASSERT_TRUE(WaitFor("document.documentElement.lang === 'en' && window.tavimoMap && tavimoMap.edits().offered === true && "
                      "tavimoMap.clusters().length === 2 && tavimoMap.settled() && tavimoMap.timeline().answer !== null"));
  // Every text shown, every title and label, the tooltip of a marker and
  // the search box's offers.
  server_.SetPlaceSearch(BundledPlaces);
  Js("(() => { const box = document.querySelector('.search-input'); box.value = 'Beij';"
     "  box.dispatchEvent(new Event('input')); return 0; })()");
  ASSERT_TRUE(WaitFor("tavimoMap.search().offers.length > 0"));
  EXPECT_EQ(JsonOf("tavimoMap.search().offers[0]"),
            (nlohmann::json{{"name", "Beijing"}, {"other", ""}, {"where", "Beijing · CN"}}));
  Js("tavimoMap.describe(0); 0");
  ASSERT_TRUE(WaitFor("document.querySelector('.photo-tip .name') && "
                      "document.querySelector('.photo-tip .name').textContent !== ''"));
  const QString texts = Js(
      "[document.body.innerText, document.documentElement.lang,"
      " ...Array.from(document.querySelectorAll('[title]'), (e) => e.title),"
      " ...Array.from(document.querySelectorAll('[aria-label]'), (e) => e.getAttribute('aria-label'))].join('\\n')");
  ASSERT_FALSE(texts.isEmpty());
  static const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
  EXPECT_FALSE(kChinese.match(texts).hasMatch()) << texts.toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Edit positions"))) << texts.toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("\nen"))) << "the document says its language";
}

TEST_P(MapEditPage, AMarkerMovesOnlyWhileEditingIsOn) {
  const int shanghai = SingleMarkerOf(5);
  ASSERT_GE(shanghai, 0) << JsonOf("tavimoMap.clusters()").dump();
  // Off at first: a drag of the marker moves the map, never the photo.
  EXPECT_EQ(Js("document.querySelector('.edit-toggle').getAttribute('aria-pressed')"), QStringLiteral("false"));
  EXPECT_EQ(Js("document.querySelector('.edit-toggle').textContent"), QStringLiteral("编辑位置"));
  DragMarker(shanghai, 80, -60);
  EXPECT_EQ(PlacedSoon(), 0u);

  // The control, clicked with the mouse, asks the window to turn it on.
  ASSERT_TRUE(WaitFor("tavimoMap.settled()"));
  const nlohmann::json button = JsonOf(
      "(() => { const r = document.querySelector('.edit-toggle').getBoundingClientRect();"
      " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  ASSERT_TRUE(button.is_array()) << button.dump();
  QTest::mouseClick(view_.focusProxy(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(static_cast<int>(button[0].get<double>()), static_cast<int>(button[1].get<double>())));
  for (int i = 0; i < 100 && Modes().empty(); ++i) QTest::qWait(20);
  EXPECT_EQ(Modes(), (std::vector<bool>{true}));
  ASSERT_TRUE(WaitFor("tavimoMap.edits().on"));
  Publish({}, {}, true);  // what the window does once it turned the mode on
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.edits().version === %1 && tavimoMap.settled()").arg(version_)));
  EXPECT_EQ(Js("document.querySelector('.edit-toggle').getAttribute('aria-pressed')"), QStringLiteral("true"));

  const int moved = SingleMarkerOf(5);
  ASSERT_GE(moved, 0);
  const catalogue::LngLat end = DragMarker(moved, 80, -60);
  const std::vector<Placed> placed = WaitForPlaced(1);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].ids, (std::vector<std::uint32_t>{5}));
  ExpectShownAt(placed[0].wgs84, end);

  // A group's marker never moves: photos 3 and 8 stay where they are.
  const nlohmann::json clusters = JsonOf("tavimoMap.clusters()");
  int group = -1;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (clusters[i]["count"] == 2) group = static_cast<int>(i);
  }
  ASSERT_GE(group, 0) << clusters.dump();
  DragMarker(group, 60, 60);
  EXPECT_EQ(PlacedSoon(), 1u);

  // The window keeps the move pending: the photo's hollow marker shows at
  // its new place, its own marker is gone.
  Publish({5}, {placed[0].wgs84}, true);
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.edits().version === %1 && tavimoMap.settled() && "
                                     "document.querySelectorAll('.photo-pending').length === 1")
                          .arg(version_)));
  EXPECT_EQ(SingleMarkerOf(5), -1);
  const nlohmann::json pending = JsonOf("tavimoMap.edits().pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NEAR(pending[0]["lng"].get<double>(), end.lng, 1e-7);
  EXPECT_NEAR(pending[0]["lat"].get<double>(), end.lat, 1e-7);
  Screenshot("map-edit-moved");

  // The control turns it off again.
  Js("document.querySelector('.edit-toggle').click(); 0");
  for (int i = 0; i < 100 && Modes().size() < 2; ++i) QTest::qWait(20);
  EXPECT_EQ(Modes(), (std::vector<bool>{true, false}));
  EXPECT_EQ(Js("tavimoMap.counters().failures"), QStringLiteral("0"));
}

TEST_P(MapEditPage, PendingPositionsAreDrawnHollowInsteadOfTheirMarkers) {
  // Photo 8 moves from Beijing to Shanghai's east; 11 gets its first place.
  const catalogue::LngLat east_of_shanghai{122.3, 31.0};
  const catalogue::LngLat hangzhou{120.16, 30.27};
  Publish({8, 11}, {east_of_shanghai, hangzhou}, false);
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.edits().version === %1 && tavimoMap.settled() && "
                                     "document.querySelectorAll('.photo-pending').length === 2")
                          .arg(version_)));
  // Beijing's group keeps photo 3 alone.
  EXPECT_GE(SingleMarkerOf(3), 0) << JsonOf("tavimoMap.clusters()").dump();
  EXPECT_EQ(Js("tavimoMap.count()"), QStringLiteral("2"));
  // Each where the layer shows its WGS-84 position.
  const nlohmann::json pending = JsonOf("tavimoMap.edits().pending");
  ASSERT_EQ(pending.size(), 2u) << pending.dump();
  for (std::size_t i = 0; i < 2; ++i) {
    const catalogue::LngLat wgs84 = i == 0 ? east_of_shanghai : hangzhou;
    const catalogue::LngLat shown{pending[i]["lng"].get<double>(), pending[i]["lat"].get<double>()};
    EXPECT_EQ(pending[i]["id"], i == 0 ? 8 : 11);
    const catalogue::LngLat back = Wgs84Of(shown);
    EXPECT_NEAR(back.lng, wgs84.lng, 1e-7);
    EXPECT_NEAR(back.lat, wgs84.lat, 1e-7);
  }
  // The rings stand at those positions on screen, hollow.
  const nlohmann::json rings = JsonOf(
      "Array.from(document.querySelectorAll('.photo-pending')).map((ring) => {"
      "  const r = ring.getBoundingClientRect(); const s = getComputedStyle(ring);"
      "  return [r.left + r.width / 2, r.top + r.height / 2, s.backgroundColor, s.borderTopWidth]; })");
  const nlohmann::json expected = JsonOf(
      "tavimoMap.edits().pending.map((p) => { const c = tavimoMap.map.latLngToContainerPoint([p.lat, p.lng]);"
      "  return [c.x, c.y]; })");
  ASSERT_EQ(rings.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(rings[i][0].get<double>(), expected[i][0].get<double>(), 1.5);
    EXPECT_NEAR(rings[i][1].get<double>(), expected[i][1].get<double>(), 1.5);
    EXPECT_EQ(rings[i][2], "rgba(0, 0, 0, 0)") << "hollow";
    EXPECT_EQ(rings[i][3], "3px");
  }
  // Not draggable while editing is off.
  EXPECT_EQ(Js("document.querySelectorAll('.photo-pending.leaflet-marker-draggable').length"), QStringLiteral("0"));
  Screenshot("map-edit-pending");

  // Saved or dropped: no ring, and the photos are back in their clusters.
  Publish({}, {}, false);
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.edits().version === %1 && tavimoMap.settled() && "
                                     "document.querySelectorAll('.photo-pending').length === 0")
                          .arg(version_)));
  EXPECT_EQ(Js("tavimoMap.count()"), QStringLiteral("3"));
  EXPECT_EQ(SingleMarkerOf(3), -1);
  EXPECT_EQ(Js("tavimoMap.counters().failures"), QStringLiteral("0"));
}

// A walk through Beijing's west of kWalkPoints points, one every 30 s.
constexpr std::size_t kWalkPoints = 2001;
constexpr double kWalkStart = 1777593600;  // 2026-05-01T00:00:00Z
catalogue::LngLat WalkPoint(std::size_t i) {
  const double step = static_cast<double>(i);
  return {116.30 + step * 1e-4, 39.90 + 0.02 * std::sin(step / 300)};
}
std::shared_ptr<const tracks::TrackShape> Walk() {
  auto file = std::make_shared<tracks::TrackFile>();
  file->name = "西山徒步";
  for (std::size_t i = 0; i < kWalkPoints; ++i) {
    file->lng.push_back(WalkPoint(i).lng);
    file->lat.push_back(WalkPoint(i).lat);
    file->ele.push_back(std::nan(""));
    file->time.push_back(kWalkStart + 30.0 * static_cast<double>(i));
  }
  file->lines.push_back({tracks::LineKind::kTrack, 0, static_cast<std::uint32_t>(kWalkPoints), ""});
  file->waypoints.push_back({"山顶", WalkPoint(1000).lat, WalkPoint(1000).lng, std::nan("")});
  return std::make_shared<const tracks::TrackShape>(file);
}
constexpr std::size_t kManyPhotos = 10'000;

TEST_P(MapEditPage, TracksAndThousandsOfPendingPositionsFollowWhatTheWindowPublishes) {
  auto layers = std::make_shared<bridge::TrackLayers>();
  layers->version = 1;
  const std::shared_ptr<const tracks::TrackShape> walk = Walk();
  layers->layers.push_back({2, walk, "2026-05-01 08:00", "2026-05-02 00:40", 8 * 3600.0});
  server_.PublishTracks(layers);
  // The page hears of new tracks through its waiting request, unasked.
  ASSERT_TRUE(WaitFor("tavimoMap.gps().version === 1 && tavimoMap.gps().settled && tavimoMap.gps().drawn.lines > 0"))
      << JsonOf("tavimoMap.gps()").dump();
  const nlohmann::json gps = JsonOf("tavimoMap.gps()");
  EXPECT_EQ(gps["drawn"]["waypoints"], 1);
  EXPECT_EQ(gps["drawn"]["colours"].size(), 1u);
  EXPECT_EQ(gps["spans"], 1) << "the track's span is on the timeline";
  EXPECT_EQ(Js("document.body.classList.contains('timeline-empty')"), QStringLiteral("false"));
  // Close up (the timeline's showing fitted the map to the photos again).
  Js("tavimoMap.map.setView([39.91, 116.40], 12, {animate: false}); 0");
  ASSERT_TRUE(WaitFor("tavimoMap.settled() && tavimoMap.gps().settled && tavimoMap.map.getZoom() === 12"));

  // The track's canvas is painted where the walk goes, not beside it.
  const QString pixel = QStringLiteral(
      "((lat, lng, dx, cls) => { const c = document.querySelector('canvas.' + cls);"
      "  const r = c.getBoundingClientRect(); const m = tavimoMap.map.getContainer().getBoundingClientRect();"
      "  const p = tavimoMap.map.latLngToContainerPoint([lat, lng]); const k = c.width / r.width;"
      "  return Array.from(c.getContext('2d').getImageData(Math.round((p.x + dx + m.left - r.left) * k),"
      "                                                    Math.round((p.y + m.top - r.top) * k), 1, 1).data); })");
  // Where the page shows a WGS-84 position: in the layer's datum.
  const auto shown = [&](catalogue::LngLat wgs84) {
    return GetParam().gcj02 ? geo::Wgs84ToGcj02(host_, wgs84).value_or(wgs84) : wgs84;
  };
  const catalogue::LngLat on_track = shown(WalkPoint(600));
  const auto paint = [&](catalogue::LngLat at, int dx, const char* canvas) {
    return JsonOf(pixel + QStringLiteral("(%1, %2, %3, '%4')").arg(at.lat, 0, 'g', 17).arg(at.lng, 0, 'g', 17)
                              .arg(dx).arg(QLatin1String(canvas)));
  };
  EXPECT_EQ(paint(on_track, 0, "gps-lines")[3], 255) << "on the line";
  EXPECT_EQ(paint({on_track.lng, on_track.lat - 0.02}, 0, "gps-lines")[3], 0) << "beside it";

  // Pointed at, the track names itself; clicked, the window hears where.
  const nlohmann::json box = JsonOf("(() => { const r = tavimoMap.map.getContainer().getBoundingClientRect();"
                                    " return [r.left, r.top]; })()");
  const auto screen = [&](catalogue::LngLat at) {
    const nlohmann::json p = JsonOf(QStringLiteral("tavimoMap.map.latLngToContainerPoint([%1, %2])")
                                        .arg(at.lat, 0, 'g', 17).arg(at.lng, 0, 'g', 17));
    return QPoint(static_cast<int>(std::lround(p["x"].get<double>() + box[0].get<double>())),
                  static_cast<int>(std::lround(p["y"].get<double>() + box[1].get<double>())));
  };
  QTest::mouseMove(view_.focusProxy(), screen(on_track));
  ASSERT_TRUE(WaitFor("document.querySelector('.gps-tip') !== null"));
  QTest::qWait(100);
  Screenshot("map-track");
  EXPECT_EQ(Js("Array.from(document.querySelectorAll('.gps-tip-name, .gps-tip-line')).map((d) => d.textContent)"
               ".join('|')"),
            QStringLiteral("西山徒步|2026-05-01 08:00 – 2026-05-02 00:40|%1 公里")
                .arg(walk->Summary().length_m / 1000, 0, 'f', 1));
  QTest::mouseClick(view_.focusProxy(), Qt::LeftButton, Qt::NoModifier, screen(on_track));

  for (int i = 0; i < 100; ++i) {
    {
      const std::lock_guard lock(mutex_);
      if (!picks_.empty()) break;
    }
    QTest::qWait(20);
  }
  {
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(picks_.size(), 1u);
    // Within a pixel or two of the point, at about 29 m a pixel.
    EXPECT_NEAR(picks_[0].wgs84.lng, WalkPoint(600).lng, 1e-3);
    EXPECT_NEAR(picks_[0].wgs84.lat, WalkPoint(600).lat, 1e-3);
    EXPECT_NEAR(pick_metres_, 8 * 29.3, 5) << "eight pixels at zoom 12 and 39.9°N";
  }
  QTest::mouseMove(view_.focusProxy(), QPoint(20, 650));

  // Ten thousand photos matched along the walk, then the clock offset moves
  // them all forward along it: the page's waiting request brings each view.
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < kManyPhotos; ++id) ids.push_back(100 + id);
  const auto publish_along = [&](std::size_t shift) {
    auto view = std::make_shared<bridge::PendingView>();
    view->ids = ids;
    for (std::size_t i = 0; i < kManyPhotos; ++i) {
      view->wgs84.push_back(WalkPoint((i * 7 + shift) % kWalkPoints));
      view->gap_seconds.push_back(static_cast<double>(i % 200));
    }
    view->version = ++version_;
    const auto published = std::chrono::system_clock::now();
    server_.PublishPending(view);
    return std::chrono::duration_cast<std::chrono::milliseconds>(published.time_since_epoch()).count();
  };
  publish_along(0);
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.pendingDrawn().version === %1").arg(version_)));
  EXPECT_EQ(Js("tavimoMap.pendingDrawn().count"), QStringLiteral("10000"));
  EXPECT_EQ(Js("document.querySelectorAll('.photo-pending').length"), QStringLiteral("0")) << "on one canvas";
  const catalogue::LngLat first = shown(WalkPoint(0));
  EXPECT_GT(paint(first, 8, "pending-rings")[3].get<int>(), 0) << "the ring of photo 0";
  const std::int64_t sent = publish_along(40);
  ASSERT_TRUE(WaitFor(QStringLiteral("tavimoMap.pendingDrawn().version === %1").arg(version_)));
  const std::int64_t drawn = JsonOf("tavimoMap.pendingDrawn().at").get<std::int64_t>();
  std::cout << "10,000 pending positions moved and drawn " << drawn - sent << " ms after they were published (drawing "
            << Js("tavimoMap.pendingDrawn().ms").toStdString() << " ms)\n";
  const nlohmann::json moved = JsonOf("tavimoMap.edits().pending[0]");
  EXPECT_NEAR(moved["lng"].get<double>(), shown(WalkPoint(40)).lng, 1e-9);
  EXPECT_NEAR(moved["lat"].get<double>(), shown(WalkPoint(40)).lat, 1e-9);
  EXPECT_EQ(moved["gap"], 0);
  EXPECT_EQ(paint(shown(WalkPoint(40)), 8, "pending-rings")[3], 255) << "photo 0's ring in its new place";

  // The ring pointed at gets a marker of its own saying how far the track is.
  const catalogue::LngLat last = shown(WalkPoint(2000));
  QTest::mouseMove(view_.focusProxy(), screen(last));
  ASSERT_TRUE(WaitFor("document.querySelectorAll('.photo-pending').length === 1"));
  EXPECT_TRUE(Js("document.querySelector('.photo-pending').title").startsWith(QStringLiteral("位置尚未保存\n距最近轨迹点 ")))
      << Js("document.querySelector('.photo-pending').title").toStdString();
  Screenshot("map-track-pending");

  // The track unloaded: its lines, its waypoint and its span go.
  server_.PublishTracks(std::make_shared<const bridge::TrackLayers>(bridge::TrackLayers{{}, 2}));
  // (The timeline, now empty, fits the map to the photos again.)
  ASSERT_TRUE(WaitFor("tavimoMap.gps().version === 2 && tavimoMap.gps().settled && tavimoMap.settled()"));
  const nlohmann::json gone = JsonOf("tavimoMap.gps()");
  EXPECT_EQ(gone["drawn"]["lines"], 0) << gone.dump();
  EXPECT_EQ(gone["drawn"]["waypoints"], 0);
  EXPECT_EQ(gone["spans"], 0);
  EXPECT_EQ(paint(on_track, 0, "gps-lines")[3], 0);
  EXPECT_EQ(Js("tavimoMap.counters().failures"), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Layers, MapEditPage, ::testing::Values(Layer{"wgs84", false}, Layer{"gcj02", true}),
                         [](const ::testing::TestParamInfo<Layer>& layer) { return std::string(layer.param.name); });

}  // namespace
}  // namespace tavimo::mapview
