// The built-in map's routes for placing photos by hand: "/edit/place",
// "/edit/mode" and "/edit/pending", through a real server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "bridge/map_server.h"
#include "tests/support/task_thread.h"

namespace tavimo::bridge {
namespace {

using namespace std::chrono_literals;
using testing::TaskThread;

constexpr catalogue::LngLat kBeijingWgs84{116.3975, 39.9087};
constexpr catalogue::LngLat kBeijingGcj02{116.40374357265176, 39.91010349934476};
constexpr catalogue::LngLat kNewYork{-74.0445, 40.6892};
// Photo 11 has no position: it is known to the window but not on the map.
const std::set<std::uint32_t> kKnownIds = {3, 5, 8, 11};

// One call of a hook.
struct Placed {
  std::vector<std::uint32_t> ids;
  catalogue::LngLat wgs84;
  std::thread::id thread;
};

class MapEditRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.ServeMapPage(
        "/nonexistent", [this](const std::vector<std::uint32_t>& ids) {
          const std::lock_guard lock(mutex_);
          listed_.push_back(ids);
        },
        [this](std::uint32_t id) -> std::optional<MapServer::PhotoSummary> {
          EXPECT_EQ(std::this_thread::get_id(), gui_.Id()) << "the catalogue is the GUI thread's";
          if (kKnownIds.count(id) == 0) return std::nullopt;
          return MapServer::PhotoSummary{std::to_string(id) + ".jpg", "/photos/" + std::to_string(id) + ".jpg", "", ""};
        });
    ASSERT_TRUE(server_.Start(0));
    points_.Replace({{kBeijingGcj02, kBeijingWgs84, 3}, {kNewYork, kNewYork, 5}, {kBeijingGcj02, kBeijingWgs84, 8}});
  }
  void Hook() {
    MapEditHooks hooks;
    hooks.place = [this](std::vector<std::uint32_t> ids, catalogue::LngLat wgs84) {
      const std::lock_guard lock(mutex_);
      placed_.push_back({std::move(ids), wgs84, std::this_thread::get_id()});
    };
    hooks.set_edit_mode = [this](bool on) {
      const std::lock_guard lock(mutex_);
      modes_.push_back(on);
    };
    server_.SetEditHooks(std::move(hooks));
  }
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_read_timeout(5s);
    return client.Get(path);
  }
  nlohmann::json Json(const std::string& path) {
    const httplib::Result result = Get(path);
    EXPECT_TRUE(result) << path;
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << path << ": " << result->body;
    return nlohmann::json::parse(result->body, nullptr, false);
  }
  // The status of a request; a JSON result's code and stat must agree with it.
  int Status(const std::string& path) {
    const httplib::Result result = Get(path);
    if (!result) return -1;
    const nlohmann::json body = nlohmann::json::parse(result->body, nullptr, false);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << path;
    if (result->status != 200 || body.contains("stat")) {
      EXPECT_EQ(body["code"], result->status == 200 ? 0 : result->status) << path << ": " << result->body;
      EXPECT_EQ(body["stat"], result->status == 200) << path;
    }
    return result->status;
  }
  std::vector<Placed> TakePlaced() {
    const std::lock_guard lock(mutex_);
    return std::exchange(placed_, {});
  }
  std::vector<bool> TakeModes() {
    const std::lock_guard lock(mutex_);
    return std::exchange(modes_, {});
  }

  catalogue::MapPointStore points_;
  TaskThread gui_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint32_t>> listed_;
  std::vector<Placed> placed_;
  std::vector<bool> modes_;
  MapServer server_{points_, [this](std::function<void()> task) { gui_.Post(std::move(task)); },
                    [](const std::string&, const std::string&) {}};
};

TEST_F(MapEditRoutes, APlaceReachesTheHookInWgs84OffTheGuiThread) {
  Hook();
  struct Case {
    const char* query;
    std::vector<std::uint32_t> ids;
    catalogue::LngLat wgs84;
    double tolerance;  // 0: exactly
  };
  const Case cases[] = {
      {"ids=3&lng=116.3975&lat=39.9087&datum=wgs84", {3}, kBeijingWgs84, 0},
      // Shown on a GCJ-02 layer at the converted position: back where it came from.
      {"ids=3&lng=116.40374357265176&lat=39.91010349934476&datum=gcj02", {3}, kBeijingWgs84, 1e-7},
      // Outside China both datums are one.
      {"ids=5&lng=-74.0445&lat=40.6892&datum=gcj02", {5}, kNewYork, 0},
      // Several, in any order and repeated: rising, each once; a photo not
      // on the map yet (11) is placed as any other.
      {"ids=11,3,8,3&lng=121.49&lat=31.24&datum=wgs84", {3, 8, 11}, {121.49, 31.24}, 0},
      {"ids=8&lng=-180&lat=-90&datum=wgs84", {8}, {-180, -90}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Status(std::string("/edit/place?") + c.query), 200) << c.query;
    const std::vector<Placed> placed = TakePlaced();
    ASSERT_EQ(placed.size(), 1u) << c.query;
    EXPECT_EQ(placed[0].ids, c.ids) << c.query;
    EXPECT_NE(placed[0].thread, gui_.Id()) << "the hook posts to the GUI thread itself";
    if (c.tolerance == 0) {
      EXPECT_EQ(placed[0].wgs84, c.wgs84) << c.query;
    } else {
      EXPECT_NEAR(placed[0].wgs84.lng, c.wgs84.lng, c.tolerance) << c.query;
      EXPECT_NEAR(placed[0].wgs84.lat, c.wgs84.lat, c.tolerance) << c.query;
    }
  }
  // The page posts its form, as it must for a long list of ids (in pieces
  // of at most 500, each within the form's 8 KiB).
  httplib::Client client("127.0.0.1", server_.Port());
  std::string ids = "3";
  for (int i = 0; i < 499; ++i) ids += ",8";
  const httplib::Params form = {{"ids", ids}, {"lng", "2.5"}, {"lat", "48.5"}, {"datum", "gcj02"}};
  const httplib::Result posted = client.Post("/edit/place", form);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200) << posted->body;
  const std::vector<Placed> placed = TakePlaced();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].ids, (std::vector<std::uint32_t>{3, 8}));
  EXPECT_EQ(placed[0].wgs84, (catalogue::LngLat{2.5, 48.5}));
}

TEST_F(MapEditRoutes, ABadPlaceIsRefusedAndPlacesNothing) {
  Hook();
  const std::pair<const char*, int> cases[] = {
      {"", 400},
      {"lng=116&lat=39&datum=wgs84", 400},
      {"ids=&lng=116&lat=39&datum=wgs84", 400},
      {"ids=3,,5&lng=116&lat=39&datum=wgs84", 400},
      {"ids=3,&lng=116&lat=39&datum=wgs84", 400},
      {"ids=3,x&lng=116&lat=39&datum=wgs84", 400},
      {"ids=-3&lng=116&lat=39&datum=wgs84", 400},
      {"ids=%2B3&lng=116&lat=39&datum=wgs84", 400},
      {"ids=4294967296&lng=116&lat=39&datum=wgs84", 400},
      {"ids=3&ids=5&lng=116&lat=39&datum=wgs84", 400},
      {"ids=3&lat=39&datum=wgs84", 400},
      {"ids=3&lng=abc&lat=39&datum=wgs84", 400},
      {"ids=3&lng=116&lat=nan&datum=wgs84", 400},
      {"ids=3&lng=116&lat=1e999&datum=wgs84", 400},
      {"ids=3&lng=116&lat=90.0001&datum=wgs84", 400},
      {"ids=3&lng=-180.5&lat=39&datum=wgs84", 400},
      {"ids=3&lng=116&lat=39", 400},
      {"ids=3&lng=116&lat=39&datum=bd09", 400},
      // Every id must be a photo the window knows.
      {"ids=3,99&lng=116&lat=39&datum=wgs84", 404},
      {"ids=4294967295&lng=116&lat=39&datum=wgs84", 404},
      // In the strip by China's western edge no WGS-84 position converts to.
      {"ids=3&lng=73.6601&lat=39.5&datum=gcj02", 422},
  };
  for (const auto& [query, status] : cases) {
    EXPECT_EQ(Status(std::string("/edit/place?") + query), status) << query;
  }
  EXPECT_TRUE(TakePlaced().empty());
  const httplib::Result unknown = Get("/edit/place?ids=3,99,98&lng=116&lat=39&datum=wgs84");
  ASSERT_TRUE(unknown);
  EXPECT_NE(unknown->body.find("no photo has id 98"), std::string::npos) << unknown->body << ": the first unknown";
}

TEST_F(MapEditRoutes, TheModeFlipsThroughItsHook) {
  Hook();
  EXPECT_EQ(Status("/edit/mode?on=1"), 200);
  EXPECT_EQ(Status("/edit/mode?on=0"), 200);
  for (const char* bad : {"/edit/mode", "/edit/mode?on=", "/edit/mode?on=2", "/edit/mode?on=true", "/edit/mode?on=1&on=0"}) {
    EXPECT_EQ(Status(bad), 400) << bad;
  }
  EXPECT_EQ(TakeModes(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(TakePlaced().empty());
}

TEST_F(MapEditRoutes, WithoutHooksTheEditRoutesAnswer501AndTheMapIsAsBefore) {
  const std::string clusters = "/clusters?datum=wgs84&zoom=3&west=-180&south=-85&east=180&north=85";
  const std::string before = Get(clusters)->body;
  const std::string cell = Get("/list?datum=wgs84&zoom=0&x=0&y=0")->body;
  for (const char* path : {"/edit/place?ids=3&lng=116&lat=39&datum=wgs84", "/edit/mode?on=1",
                           "/edit/pending?datum=wgs84", "/edit/pending?datum=gcj02&since=0"}) {
    EXPECT_EQ(Status(path), 501) << path;
  }
  // Hooks each open their own route only.
  MapEditHooks place_only;
  place_only.place = [](std::vector<std::uint32_t>, catalogue::LngLat) {};
  server_.SetEditHooks(place_only);
  EXPECT_EQ(Status("/edit/mode?on=1"), 501);
  EXPECT_EQ(Status("/edit/pending?datum=wgs84"), 200);
  MapEditHooks mode_only;
  mode_only.set_edit_mode = [](bool) {};
  server_.SetEditHooks(mode_only);
  EXPECT_EQ(Status("/edit/place?ids=3&lng=116&lat=39&datum=wgs84"), 501);
  // Hooks and an empty view change no answer of the map's.
  Hook();
  server_.PublishPending(std::make_shared<const PendingView>());
  EXPECT_EQ(Get(clusters)->body, before);
  EXPECT_EQ(Get("/list?datum=wgs84&zoom=0&x=0&y=0")->body, cell);
  // A server that cannot describe photos cannot check them: places none.
  catalogue::MapPointStore points;
  MapServer bare(points, [](std::function<void()> task) { task(); }, [](const std::string&, const std::string&) {});
  bare.ServeMapPage("/nonexistent", [](const std::vector<std::uint32_t>&) {});
  bool placed = false;
  bare.SetEditHooks({[&](std::vector<std::uint32_t>, catalogue::LngLat) { placed = true; }, {}, {}});
  ASSERT_TRUE(bare.Start(0));
  httplib::Client client("127.0.0.1", bare.Port());
  EXPECT_EQ(client.Get("/edit/place?ids=3&lng=116&lat=39&datum=wgs84")->status, 501);
  EXPECT_FALSE(placed);
}

TEST_F(MapEditRoutes, PendingPositionsAreAnsweredInTheDatumAskedFor) {
  Hook();
  nlohmann::json none = Json("/edit/pending?datum=wgs84");
  EXPECT_EQ(none, nlohmann::json::parse(R"({"version": 0, "edit_mode": false, "tracks": 0, "changed": true, "pending": []})"));
  auto view = std::make_shared<PendingView>();
  view->ids = {11, 3, 5};
  view->wgs84 = {{121.49, 31.24}, kBeijingWgs84, kNewYork};
  view->edit_mode = true;
  view->version = 4;
  server_.PublishPending(view);
  EXPECT_EQ(Json("/edit/pending?datum=wgs84"), nlohmann::json::parse(R"({"version": 4, "edit_mode": true, "tracks": 0,
      "changed": true, "pending": [{"id": 11, "lng": 121.49, "lat": 31.24}, {"id": 3, "lng": 116.3975, "lat": 39.9087},
      {"id": 5, "lng": -74.0445, "lat": 40.6892}]})"));
  const nlohmann::json gcj02 = Json("/edit/pending?datum=gcj02&since=3");
  ASSERT_EQ(gcj02["pending"].size(), 3u) << gcj02.dump();
  EXPECT_EQ(gcj02["pending"][1], nlohmann::json::parse(R"({"id": 3, "lng": 116.40374357265176, "lat": 39.91010349934476})"));
  EXPECT_EQ(gcj02["pending"][2], nlohmann::json::parse(R"({"id": 5, "lng": -74.0445, "lat": 40.6892})"));
  EXPECT_GT(std::fabs(gcj02["pending"][0]["lng"].get<double>() - 121.49), 1e-3) << "converted";
  // The page's own version: nothing to draw anew.
  EXPECT_EQ(Json("/edit/pending?datum=gcj02&since=4"),
            nlohmann::json::parse(R"({"version": 4, "edit_mode": true, "tracks": 0, "changed": false})"));
  for (const char* bad : {"/edit/pending", "/edit/pending?datum=x", "/edit/pending?datum=wgs84&since=",
                          "/edit/pending?datum=wgs84&since=-1", "/edit/pending?datum=wgs84&since=v4",
                          "/edit/pending?datum=wgs84&since=4&wait=-1", "/edit/pending?datum=wgs84&since=4&wait=25001",
                          "/edit/pending?datum=wgs84&since=4&wait=1.5", "/edit/pending?datum=wgs84&since=4&wait="}) {
    EXPECT_EQ(Status(bad), 400) << bad;
  }
  server_.PublishPending(nullptr);
  EXPECT_EQ(Json("/edit/pending?datum=wgs84&since=4"), none);
}

TEST_F(MapEditRoutes, PhotosWithAPendingPositionLeaveTheirClusters) {
  Hook();
  const std::string world = "/clusters?datum=wgs84&zoom=0&west=-180&south=-85&east=180&north=85";
  const auto count = [&](const std::string& path) { return Json(path)["count"].get<int>(); };
  ASSERT_EQ(count(world), 3);
  const std::string before = Get(world)->body;
  auto view = std::make_shared<PendingView>();
  view->ids = {8, 11};  // 11 is on no cluster
  view->wgs84 = {{2.5, 48.5}, {2.5, 48.5}};
  view->version = 1;
  server_.PublishPending(view);
  for (const char* datum : {"wgs84", "gcj02"}) {
    const nlohmann::json answer =
        Json(std::string("/clusters?datum=") + datum + "&zoom=19&west=116&south=39&east=117&north=40");
    EXPECT_EQ(answer["count"], 2) << datum << ": photo 8 waits elsewhere";
    ASSERT_EQ(answer["clusters"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["clusters"][0]["count"], 1) << datum;
    EXPECT_EQ(answer["clusters"][0]["id"], 3) << datum;
  }
  // Its cell lists only the photo still there.
  const nlohmann::json beijing = Json("/clusters?datum=wgs84&zoom=19&west=116&south=39&east=117&north=40");
  EXPECT_EQ(Status("/list?datum=wgs84&zoom=19&x=" + std::to_string(beijing["clusters"][0]["x"].get<int>()) +
                   "&y=" + std::to_string(beijing["clusters"][0]["y"].get<int>())),
            200);
  {
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(listed_.size(), 1u);
    EXPECT_EQ(listed_[0], (std::vector<std::uint32_t>{3}));
  }
  // Saved or dropped, the photo is back as before.
  server_.PublishPending(std::make_shared<const PendingView>(PendingView{{}, {}, false, 2, {}}));
  EXPECT_EQ(Get(world)->body, before);
}

// Pending view `version`: photos 1, 2, ... at `wgs84`, with `gaps` (parallel, or shorter).
std::shared_ptr<const PendingView> ViewOf(std::uint64_t version, std::vector<catalogue::LngLat> wgs84,
                                          std::vector<double> gaps) {
  auto view = std::make_shared<PendingView>();
  for (std::uint32_t i = 0; i < wgs84.size(); ++i) view->ids.push_back(i + 1);
  view->wgs84 = std::move(wgs84);
  view->gap_seconds = std::move(gaps);
  view->version = version;
  return view;
}

TEST_F(MapEditRoutes, EachPendingItemCarriesItsGapWhenItHasOne) {
  Hook();
  // A photo placed by hand has no gap (NaN); a list shorter than the ids
  // leaves the rest without one.
  server_.PublishPending(ViewOf(2, {{2.5, 48.5}, {2.6, 48.6}, {2.7, 48.7}},
                                {12.5, std::numeric_limits<double>::quiet_NaN()}));
  const nlohmann::json answer = Json("/edit/pending?datum=wgs84");
  ASSERT_EQ(answer["pending"].size(), 3u) << answer.dump();
  EXPECT_EQ(answer["pending"][0], nlohmann::json::parse(R"({"id": 1, "lng": 2.5, "lat": 48.5, "gap": 12.5})"));
  EXPECT_FALSE(answer["pending"][1].contains("gap")) << answer.dump();
  EXPECT_FALSE(answer["pending"][2].contains("gap")) << answer.dump();
}

TEST_F(MapEditRoutes, ALongPollAnswersOnceANewViewOrNewTracksArePublished) {
  Hook();
  server_.PublishPending(ViewOf(7, {{2.5, 48.5}}, {}));
  // Asked without the page's version, or for another one, it answers at once.
  EXPECT_EQ(Json("/edit/pending?datum=wgs84&wait=25000")["changed"], true);
  EXPECT_EQ(Json("/edit/pending?datum=wgs84&since=6&wait=25000")["changed"], true);
  // With nothing new it waits out its time and says so.
  EXPECT_EQ(Json("/edit/pending?datum=wgs84&since=7&wait=50")["changed"], false);

  // Waiting far longer than the client would (5 s), it answers as soon as a view comes.
  auto waiting = std::async(std::launch::async, [this] { return Json("/edit/pending?datum=wgs84&since=7&wait=25000"); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "the poll waits while nothing changes";
  server_.PublishPending(ViewOf(8, {{2.6, 48.6}}, {65}));
  const nlohmann::json moved = waiting.get();
  EXPECT_EQ(moved, nlohmann::json::parse(R"({"version": 8, "edit_mode": false, "tracks": 0, "changed": true,
      "pending": [{"id": 1, "lng": 2.6, "lat": 48.6, "gap": 65.0}]})"));

  // New tracks wake it too, unchanged, with their version: the page asks for them.
  auto tracks = std::async(std::launch::async, [this] { return Json("/edit/pending?datum=wgs84&since=8&wait=25000"); });
  EXPECT_EQ(tracks.wait_for(200ms), std::future_status::timeout);
  server_.PublishTracks(std::make_shared<const TrackLayers>(TrackLayers{{}, 3}));
  EXPECT_EQ(tracks.get(), nlohmann::json::parse(R"({"version": 8, "edit_mode": false, "tracks": 3, "changed": false})"));
}

TEST_F(MapEditRoutes, LongPollsBeyondTheBoundAreAnsweredAtOnce) {
  Hook();
  server_.PublishPending(ViewOf(1, {{2.5, 48.5}}, {}));
  const std::string poll = "/edit/pending?datum=wgs84&since=1&wait=25000";
  std::vector<std::future<int>> waiting;
  for (std::size_t i = 0; i < MapServer::kMaxPendingWaiters; ++i) {
    waiting.push_back(std::async(std::launch::async, [this, poll] {
      httplib::Client client("127.0.0.1", server_.Port());
      client.set_read_timeout(20s);
      const httplib::Result result = client.Get(poll);
      return result ? result->status : -1;
    }));
  }
  // Once the waits are all taken, one more is answered unchanged at once.
  // A probe that came before they were (its own client gives up after a
  // second) takes a wait itself, so the probes soon find them taken.
  bool answered = false;
  for (int probe = 0; probe < 20 && !answered; ++probe) {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_read_timeout(1s);
    const httplib::Result result = client.Get(poll);
    if (!result) continue;
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(nlohmann::json::parse(result->body)["changed"], false) << result->body;
    answered = true;
  }
  EXPECT_TRUE(answered) << "a long poll beyond the bound still waits";
  // The other requests are still served meanwhile.
  EXPECT_EQ(Status("/edit/mode?on=1"), 200);
  server_.PublishPending(ViewOf(2, {{2.5, 48.5}}, {}));
  for (std::future<int>& wait : waiting) EXPECT_EQ(wait.get(), 200);
}

TEST_F(MapEditRoutes, StopEndsEveryLongPoll) {
  Hook();
  server_.PublishPending(ViewOf(1, {{2.5, 48.5}}, {}));
  std::vector<std::future<httplib::Result>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::async(std::launch::async, [this] {
      httplib::Client client("127.0.0.1", server_.Port());
      client.set_read_timeout(20s);
      return client.Get("/edit/pending?datum=wgs84&since=1&wait=25000");
    }));
  }
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  server_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "a long poll pins the server";
  for (auto& wait : waiting) {
    ASSERT_EQ(wait.wait_for(3s), std::future_status::ready);
    const httplib::Result result = wait.get();
    // Answered as things stand, or cut off by the stop: never left hanging.
    if (result) {
      EXPECT_EQ(result->status, 200);
    }
  }
}

}  // namespace
}  // namespace tavimo::bridge
