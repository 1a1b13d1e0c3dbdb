// The built-in map's routes for GPS tracks: "/tracks", "/tracks/lines" and
// "/tracks/pick", through a real server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/map_server.h"
#include "geo/conversion.h"
#include "geo/script_host.h"
#include "tests/support/task_thread.h"
#include "tracks/track_shape.h"

namespace tavimo::bridge {
namespace {

using namespace std::chrono_literals;

// The same place in GCJ-02 as the conversion gives it. Close up, lines and waypoints must match it
// to 1e-8, and a pick sent with it must come back within 1e-7 of kBeijingWgs84.
constexpr catalogue::LngLat kBeijingWgs84{116.3975, 39.9087};
constexpr catalogue::LngLat kBeijingGcj02{116.40374357265176, 39.91010349934476};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMay1 = 1777593600;  // 2026-05-01T00:00:00Z

// A walk of `count` points eastwards from `from`, one every 30 s from kMay1
// (no times: a path), zigzagging north and south by `wiggle` degrees.
std::shared_ptr<const tracks::TrackShape> Walk(const std::string& name, catalogue::LngLat from, std::size_t count,
                                                double wiggle, bool timed,
                                                std::vector<tracks::Waypoint> waypoints = {}) {
  auto file = std::make_shared<tracks::TrackFile>();
  file->name = name;
  file->path = "/tracks/" + name + ".gpx";
  for (std::size_t i = 0; i < count; ++i) {
    // Each point lies 1e-4° east of the one before, so 121 points span 0.012° and 2,001 points
    // span 0.2°.
    file->lng.push_back(from.lng + static_cast<double>(i) * 1e-4);
    // Even points sit on `from.lat` and odd ones `wiggle` degrees north, so a zero `wiggle` gives
    // a straight line along the latitude.
    file->lat.push_back(from.lat + (i % 2 == 0 ? 0 : wiggle));
    file->ele.push_back(kNaN);
    // With 121 timed points the last one is 120 × 30 s = 3600 s after kMay1, which is the `end`
    // the listing test expects.
    file->time.push_back(timed ? kMay1 + 30.0 * static_cast<double>(i) : kNaN);
  }
  // One line covers every point, from index 0 for `count` points. It is a track when timed and a
  // path otherwise, and it takes the walk's name.
  file->lines.push_back({timed ? tracks::LineKind::kTrack : tracks::LineKind::kPath, 0,
                         static_cast<std::uint32_t>(count), name});
  file->waypoints = std::move(waypoints);
  return std::make_shared<const tracks::TrackShape>(file);
}

// One call of the pick_track hook, as the server made it.
struct Picked {
  catalogue::LngLat wgs84;
  double metres;
};

class MapTrackRoutes : public ::testing::Test {
 protected:
  // The page's folder does not exist and its hooks do nothing, so only the track routes matter
  // here. Start(0) must succeed before any request, and later requests reach the server through
  // Port().
  void SetUp() override {
    server_.ServeMapPage("/nonexistent", [](const std::vector<std::uint32_t>&) {},
                         [](std::uint32_t) { return std::optional<MapServer::PhotoSummary>(); });
    ASSERT_TRUE(server_.Start(0));
    // The test's own script host lets GCJ-02 expectations be computed independently of the server.
    geo::LoadConversionScript(host_);
  }
  void HookPicks() {
    MapEditHooks hooks;
    // picked_ is guarded by mutex_, which it shares with TakePicked, because the hook is called by
    // the server and not by the test body.
    hooks.pick_track = [this](catalogue::LngLat wgs84, double metres) {
      const std::lock_guard lock(mutex_);
      picked_.push_back({wgs84, metres});
    };
    server_.SetEditHooks(std::move(hooks));
  }
  // A fresh client per request, with a 5 s read timeout, so a server that never answers fails the
  // test instead of hanging it.
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_read_timeout(5s);
    return client.Get(path);
  }
  nlohmann::json Json(const std::string& path) {
    const httplib::Result result = Get(path);
    EXPECT_TRUE(result) << path;
    // With no response this returns null after recording the failure. A body that is not JSON
    // parses to a discarded value without throwing, so the comparisons fail instead.
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << path;
    return nlohmann::json::parse(result->body, nullptr, false);
  }
  int Status(const std::string& path) {
    const httplib::Result result = Get(path);
    // -1 stands for no response at all, which matches no HTTP status.
    return result ? result->status : -1;
  }
  std::vector<Picked> TakePicked() {
    const std::lock_guard lock(mutex_);
    // Taking the list empties it, so each call sees only the picks made since the last one.
    return std::exchange(picked_, {});
  }
  // Every [lng, lat] of a "/tracks/lines" answer's track `id`.
  static std::vector<catalogue::LngLat> PointsOf(const nlohmann::json& answer, std::uint32_t id) {
    std::vector<catalogue::LngLat> points;
    for (const nlohmann::json& file : answer["lines"]) {
      // The answer groups lines by track id, and each line is an array of [lng, lat] pairs.
      if (file["id"] != id) continue;
      for (const nlohmann::json& line : file["lines"]) {
        for (const nlohmann::json& point : line) points.push_back({point[0].get<double>(), point[1].get<double>()});
      }
    }
    return points;
  }

  catalogue::MapPointStore points_;
  // The server posts its tasks here through the constructor's callback.
  testing::TaskThread gui_;
  geo::ScriptHost host_;
  std::mutex mutex_;
  std::vector<Picked> picked_;
  // Declared last, so it is built after the store, thread and mutex it uses and destroyed before
  // them.
  MapServer server_{points_, [this](std::function<void()> task) { gui_.Post(std::move(task)); },
                    [](const std::string&, const std::string&) {}};
};

TEST_F(MapTrackRoutes, TracksAreListedWithTheirSummaries) {
  // Before anything is published, the listing is version 0 with no tracks.
  EXPECT_EQ(Json("/tracks"), nlohmann::json::parse(R"({"version": 0, "tracks": []})"));
  auto layers = std::make_shared<TrackLayers>();
  layers->version = 5;
  // Id 3, the walk, its start and end texts, and an offset of 8 h. The offset gives start_local =
  // kMay1 + 28800.
  layers->layers.push_back({3, Walk("徒步", kBeijingWgs84, 121, 0, true), "2026-05-01 08:00", "2026-05-01 09:00", 8 * 3600.0});
  // A path with no times gets empty texts and a NaN offset. It must list null start and end and no
  // local clock.
  layers->layers.push_back({4, Walk("路线", {2.35, 48.85}, 11, 0, false), "", "", kNaN});
  server_.PublishTracks(layers);
  const nlohmann::json answer = Json("/tracks");
  ASSERT_EQ(answer["tracks"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["version"], 5);
  const nlohmann::json& walk = answer["tracks"][0];
  EXPECT_EQ(walk["id"], 3);
  EXPECT_EQ(walk["name"], "徒步");
  EXPECT_EQ(walk["start"], kMay1);
  EXPECT_EQ(walk["end"], kMay1 + 3600);
  EXPECT_EQ(walk["start_local"], kMay1 + 8 * 3600) << "on the photos' clock";
  EXPECT_EQ(walk["end_local"], kMay1 + 9 * 3600);
  EXPECT_EQ(walk["start_text"], "2026-05-01 08:00");
  EXPECT_EQ(walk["end_text"], "2026-05-01 09:00");
  EXPECT_EQ(walk["points"], 121);
  // 120 steps of 1e-4° of longitude at 39.9°N: about 1,023 m.
  EXPECT_NEAR(walk["length_m"].get<double>(), 1023, 5);
  ASSERT_EQ(walk["bounds"].size(), 4u);
  EXPECT_NEAR(walk["bounds"][0].get<double>(), 116.3975, 1e-9);
  // Bounds run [west, south, east, north]. East is 116.3975 + 120 × 1e-4 = 116.4095.
  EXPECT_NEAR(walk["bounds"][2].get<double>(), 116.4095, 1e-9);
  // A path without times has none to tell, and no local clock.
  const nlohmann::json& path = answer["tracks"][1];
  EXPECT_TRUE(path["start"].is_null() && path["end"].is_null()) << path.dump();
  EXPECT_FALSE(path.contains("start_local")) << path.dump();
  // Publishing null clears the tracks, and the version field remains.
  server_.PublishTracks(nullptr);
  EXPECT_EQ(Json("/tracks")["tracks"].size(), 0u);
}

TEST_F(MapTrackRoutes, LinesAreSimplifiedForTheZoomCutToTheViewAndInTheDatum) {
  auto layers = std::make_shared<TrackLayers>();
  // Every "/tracks/lines" answer echoes this version.
  layers->version = 2;
  // 2,001 points over 0.2° with a zigzag of about 1 m: a line at a world
  // view, every point close up.
  layers->layers.push_back({7, Walk("长线", kBeijingWgs84, 2001, 1e-5, true,
                                    {{"起点", kBeijingWgs84.lat, kBeijingWgs84.lng, kNaN},
                                     {"远处", 10, 10, kNaN}}),
                            "", "", kNaN});
  server_.PublishTracks(layers);
  // This view holds the whole line, which runs from 116.3975 to 116.5975 east and stays near
  // 39.9087 north.
  const std::string whole = "&west=116&south=39&east=117&north=40.5";
  const nlohmann::json far = Json("/tracks/lines?datum=wgs84&zoom=3" + whole);
  const nlohmann::json near = Json("/tracks/lines?datum=wgs84&zoom=22" + whole);
  EXPECT_EQ(far["version"], 2);
  const std::vector<catalogue::LngLat> coarse = PointsOf(far, 7);
  ASSERT_GE(coarse.size(), 2u) << far.dump();
  EXPECT_LE(coarse.size(), 10u) << "a metre's zigzag is no pixel at zoom 3";
  const std::vector<catalogue::LngLat> fine = PointsOf(near, 7);
  ASSERT_EQ(fine.size(), 2001u) << "every point at the deepest zoom";
  EXPECT_EQ(fine.front(), kBeijingWgs84) << "to a hundred-millionth of a degree there";
  EXPECT_NEAR(fine[1].lat, kBeijingWgs84.lat + 1e-5, 1e-9);
  // At zoom 3 a pixel is a sixth of a degree: a hundredth is plenty.
  EXPECT_NEAR(coarse.front().lng, kBeijingWgs84.lng, 0.005) << "the line keeps its ends";
  EXPECT_NEAR(coarse.front().lat, kBeijingWgs84.lat, 0.005);
  // About 16 bytes per point plus 200 for the rest. Longer coordinate texts at zoom 3 would exceed
  // this.
  EXPECT_LE(far.dump().size(), 200u + 16 * coarse.size()) << "short numbers where a pixel is wide";
  // Close up and off to the east, only the line's part there comes.
  const nlohmann::json part = Json("/tracks/lines?datum=wgs84&zoom=18&west=116.5&south=39.9&east=116.51&north=39.92");
  const std::vector<catalogue::LngLat> cut = PointsOf(part, 7);
  ASSERT_FALSE(cut.empty()) << part.dump();
  EXPECT_LT(cut.size(), 2001u / 2);
  for (const catalogue::LngLat& point : cut) EXPECT_GT(point.lng, 116.49) << "within the view and its margin";
  // The waypoints in the view, the far one left out.
  EXPECT_EQ(far["waypoints"], nlohmann::json::parse(R"([{"id": 7, "name": "起点", "lng": 116.3975, "lat": 39.9087}])"));

  // On a GCJ-02 layer the same simplified points, each converted; the view
  // is given in GCJ-02 too.
  const nlohmann::json shifted = Json("/tracks/lines?datum=gcj02&zoom=3" + whole);
  const std::vector<catalogue::LngLat> converted = PointsOf(shifted, 7);
  ASSERT_EQ(converted.size(), coarse.size()) << shifted.dump();
  for (std::size_t i = 0; i < coarse.size(); ++i) {
    const std::optional<catalogue::LngLat> expected = geo::Wgs84ToGcj02(host_, coarse[i]);
    ASSERT_TRUE(expected);
    // Both rounded to a hundredth: the conversion itself is checked close up, below.
    EXPECT_NEAR(converted[i].lng, expected->lng, 0.011) << i;
    EXPECT_NEAR(converted[i].lat, expected->lat, 0.011) << i;
  }
  // Close up, the conversion shows to the last digit that counts.
  const std::vector<catalogue::LngLat> shifted_fine =
      PointsOf(Json("/tracks/lines?datum=gcj02&zoom=22" + whole), 7);
  ASSERT_EQ(shifted_fine.size(), 2001u);
  EXPECT_NEAR(shifted_fine.front().lng, kBeijingGcj02.lng, 1e-8);
  EXPECT_NEAR(shifted_fine.front().lat, kBeijingGcj02.lat, 1e-8);
  ASSERT_EQ(shifted["waypoints"].size(), 1u);
  EXPECT_EQ(shifted["waypoints"][0]["lng"], kBeijingGcj02.lng);
  EXPECT_EQ(shifted["waypoints"][0]["lat"], kBeijingGcj02.lat);
  // A view across the antimeridian, or one far away, holds none of it.
  EXPECT_EQ(Json("/tracks/lines?datum=wgs84&zoom=5&west=170&south=-10&east=-170&north=10"),
            nlohmann::json::parse(R"({"version": 2, "lines": [{"id": 7, "lines": []}], "waypoints": []})"));
}

TEST_F(MapTrackRoutes, AClickOnATrackReachesItsHookInWgs84) {
  // Until HookPicks installs a hook, a well-formed pick gets 501.
  EXPECT_EQ(Status("/tracks/pick?lng=116.3975&lat=39.9087&datum=wgs84&metres=30"), 501) << "no hook";
  HookPicks();
  EXPECT_EQ(Status("/tracks/pick?lng=116.3975&lat=39.9087&datum=wgs84&metres=30"), 200);
  // A GCJ-02 click must reach the hook turned back to WGS-84, while `metres` passes through
  // unchanged.
  EXPECT_EQ(Status("/tracks/pick?lng=116.40374357265176&lat=39.91010349934476&datum=gcj02&metres=2.5"), 200);
  const std::vector<Picked> picked = TakePicked();
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].wgs84, kBeijingWgs84);
  EXPECT_EQ(picked[0].metres, 30);
  EXPECT_NEAR(picked[1].wgs84.lng, kBeijingWgs84.lng, 1e-7) << "turned back from GCJ-02";
  EXPECT_NEAR(picked[1].wgs84.lat, kBeijingWgs84.lat, 1e-7);
  EXPECT_EQ(picked[1].metres, 2.5);
  // A missing, zero, negative, NaN or repeated `metres`, a latitude or longitude out of range, or
  // a missing datum gives 400. A GCJ-02 point with no WGS-84 source gives 422.
  const std::pair<const char*, int> refused[] = {
      {"lng=116&lat=39&datum=wgs84", 400},
      {"lng=116&lat=39&datum=wgs84&metres=0", 400},
      {"lng=116&lat=39&datum=wgs84&metres=-3", 400},
      {"lng=116&lat=39&datum=wgs84&metres=nan", 400},
      {"lng=116&lat=91&datum=wgs84&metres=3", 400},
      {"lng=181&lat=39&datum=wgs84&metres=3", 400},
      {"lng=116&lat=39&metres=3", 400},
      {"lng=116&lat=39&datum=wgs84&metres=3&metres=4", 400},
      // In the strip by China's western edge no WGS-84 position converts to.
      {"lng=73.6601&lat=39.5&datum=gcj02&metres=3", 422},
  };
  for (const auto& [query, status] : refused) EXPECT_EQ(Status(std::string("/tracks/pick?") + query), status) << query;
  // No refused request may reach the hook.
  EXPECT_TRUE(TakePicked().empty());
}

TEST_F(MapTrackRoutes, ABadViewIsRefused) {
  // The refused views are a missing query, a missing north, zoom 23, a negative zoom, a fractional
  // zoom, an unknown datum, and a west that is not a number.
  for (const char* query : {"", "datum=wgs84&zoom=3&west=1&south=2&east=3", "datum=wgs84&zoom=23&west=1&south=2&east=3&north=4",
                            "datum=wgs84&zoom=-1&west=1&south=2&east=3&north=4",
                            "datum=wgs84&zoom=3.5&west=1&south=2&east=3&north=4",
                            "datum=bd09&zoom=3&west=1&south=2&east=3&north=4",
                            "datum=wgs84&zoom=3&west=x&south=2&east=3&north=4"}) {
    EXPECT_EQ(Status(std::string("/tracks/lines?") + query), 400) << query;
  }
  // Zoom 22 is still accepted, so 22 is the deepest zoom and 23 the first refused.
  EXPECT_EQ(Status("/tracks/lines?datum=wgs84&zoom=22&west=1&south=2&east=3&north=4"), 200);
}

}  // namespace
}  // namespace tavimo::bridge
