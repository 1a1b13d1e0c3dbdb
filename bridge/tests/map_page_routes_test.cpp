/*
 * Runs a real map server on loopback and checks its page and data routes from the outside. Each
 * fixture writes a small page folder, with a file outside it and a link inside it that points out,
 * and hands the folder to the server with three callbacks: one lists ids, one describes a photo
 * and one makes a thumbnail. It then starts the server on a free port and loads three points. The
 * server posts its catalogue work to the TaskThread `gui_`, so the callbacks can check which
 * thread runs them. Data requests carry the server's access token through `WithToken`, while the
 * page's own files are served without it. `TimedRoutes` swaps in dated points for the span,
 * timeline, spot and track tests.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "bridge/map_server.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/task_thread.h"

namespace tavimo::bridge {
namespace {

using namespace std::chrono_literals;
using testing::TaskThread;
using testing::TempDir;

// One Beijing spot given in both datums: each point carries the position a GCJ-02 layer shows and
// the WGS-84 one, and the tests expect the server's conversion to turn one into the other.
constexpr catalogue::LngLat kBeijingWgs84{116.3975, 39.9087};
constexpr catalogue::LngLat kBeijingGcj02{116.40374357265176, 39.91010349934476};
// New York lies outside China, so the same value serves as both its GCJ-02 and its WGS-84
// position.
constexpr catalogue::LngLat kNewYork{-74.0445, 40.6892};

// Shared setup for the page and data route tests. Each test gets a fresh temporary folder, point
// store, GUI thread and server.
class MapPageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_.Write("web/index.html", "<!doctype html><title>map</title>");
    pages_.Write("web/js/map.js", "var x = 1;");
    pages_.Write("secret.txt", "not for the page");
    // A link inside the served folder that points at a file outside it. The link must never be
    // sent, even though its target is a readable regular file.
    std::filesystem::create_symlink(pages_.Path() + "/secret.txt", pages_.Path() + "/web/link.txt");
    // The folder is listed here, before the start. The three callbacks are the listing hook, the
    // describer and the thumbnail maker, in that order.
    server_.ServeMapPage(
        pages_.Path() + "/web",
        [this](const std::vector<std::uint32_t>& ids) {
          const std::lock_guard lock(mutex_);
          listed_.push_back(ids);
          // The thread is recorded so tests can assert that listing happens on the GUI thread and
          // not on a server thread.
          listed_on_ = std::this_thread::get_id();
        },
        [this](std::uint32_t id) -> std::optional<MapServer::PhotoSummary> {
          EXPECT_EQ(std::this_thread::get_id(), gui_.Id()) << "the catalogue is the GUI thread's";
          // Only photo 3 is described. Every other id gives nullopt, which the routes answer with
          // 404.
          if (id != 3) return std::nullopt;
          // The name and path hold a byte that is not UTF-8, so the tests can check that the JSON
          // answer carries a replacement mark in its place.
          return MapServer::PhotoSummary{"trip/caf\xE9.jpg", "/photos/trip/caf\xE9.jpg", "2026-04-18 09:12:05+08:00",
                                         "Beijing, CN · 0.9 km"};
        },
        [](const std::string& path) { return path == "/photos/trip/caf\xE9.jpg" ? std::string("\x89PNG-ish") : ""; });
    // Port 0 lets the system pick a free port, which `Port()` reports afterwards.
    ASSERT_TRUE(server_.Start(0));
    // Written after the folder was listed, so "/map/later.js" must be answered 404 even though the
    // file exists on disk.
    pages_.Write("web/later.js", "added after the start");
    // Photos 3 and 8 share one spot in Beijing, so zoomed out they form a single cluster of two
    // next to New York's single photo.
    points_.Replace({{kBeijingGcj02, kBeijingWgs84, 3}, {kNewYork, kNewYork, 5}, {kBeijingGcj02, kBeijingWgs84, 8}});
  }
  // A 5 s read timeout makes a server that never answers fail the test instead of hanging it.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_read_timeout(5s);
    return client;
  }
  // Headers of a request made by a page on another site.
  static httplib::Headers FromAWebSite() {
    return {{"Origin", "https://example.com"}, {"Sec-Fetch-Site", "cross-site"}};
  }
  // This only appends "&token=...", so every path passed in must already contain "?". That is why
  // bare routes are written as "/timeline?" or "/places?".
  std::string WithToken(const std::string& path) const { return path + "&token=" + server_.AccessToken(); }
  // Parsing with exceptions off turns a bad body into a discarded value, so the following
  // expectations fail instead of throwing out of the test.
  nlohmann::json Json(const httplib::Result& result) {
    EXPECT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    return nlohmann::json::parse(result->body, nullptr, false);
  }

  TempDir pages_;
  catalogue::MapPointStore points_;
  TaskThread gui_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint32_t>> listed_;
  std::thread::id listed_on_;
  // Declared last, so it is destroyed first: the server stops before the GUI thread it posts to
  // and the point store it reads go away.
  MapServer server_{points_, [this](std::function<void()> task) { gui_.Post(std::move(task)); },
                    [](const std::string&, const std::string&) {}};
};

// The page's files need no token and no particular origin. Anything outside the listed files, and
// the photo data without a token, is refused.
TEST_F(MapPageRoutes, ThePagesFilesAreServedToAnyoneAndNothingElse) {
  httplib::Client client = Client();
  // The same answers are expected with no headers at all and with headers a page on another site
  // would send.
  for (const auto& headers : {httplib::Headers{}, FromAWebSite()}) {
    const auto index = client.Get("/map/", headers);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, "<!doctype html><title>map</title>");
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const auto script = client.Get("/map/js/map.js", headers);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "var x = 1;");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  }
  // A traversal, the outward link, the file added after the start, a folder without an index.html,
  // a missing name, a percent-encoded traversal, and a path that only starts with "/map".
  for (const char* path : {"/map/../secret.txt", "/map/link.txt", "/map/later.js", "/map/js/", "/map/nothing",
                           "/map/%2e%2e/secret.txt", "/mapper"}) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
  }
  // "/map" without its slash is redirected to "/map/" with the query kept. The page's relative
  // links then resolve below "/map/", and the token is not lost on the way.
  const auto bare = client.Get("/map?token=abc");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 302);
  EXPECT_EQ(bare->get_header_value("Location"), "/map/?token=abc");
  // The photos' data stays behind the token.
  const auto clusters = client.Get("/clusters?datum=wgs84&zoom=0&west=-180&south=-85&east=180&north=85", FromAWebSite());
  ASSERT_TRUE(clusters);
  EXPECT_EQ(clusters->status, 403);
}

// The page is only served when the Host header names this server. A foreign name, or the loopback
// address with another port, gets a JSON 403 without the page.
TEST_F(MapPageRoutes, ThePagesFilesAreForThisServersNamesOnly) {
  httplib::Client client = Client();
  for (const char* host : {"evil.example", "evil.example:80", "127.0.0.1:1"}) {
    const auto answer = client.Get("/map/", {{"Host", host}});
    ASSERT_TRUE(answer) << host;
    EXPECT_EQ(answer->status, 403) << host;
    // The refusal must not leak the page, which is why the body is checked for its title.
    EXPECT_EQ(answer->body.find("<title>"), std::string::npos) << host;
    EXPECT_EQ(nlohmann::json::parse(answer->body)["code"], 403) << host;
  }
  // "localhost" without a port is accepted, as is the loopback address with this server's own
  // port.
  for (const std::string& host : {std::string("localhost"), "127.0.0.1:" + std::to_string(server_.Port())}) {
    const auto answer = client.Get("/map/js/map.js", {{"Host", host}});
    ASSERT_TRUE(answer) << host;
    EXPECT_EQ(answer->status, 200) << host;
  }
}

// The folder stays open and each name is opened from it one step at a time. Swapping a file, or a
// parent folder, for a link after the listing must therefore give 404 and never the link target's
// content.
TEST_F(MapPageRoutes, AFileOrFolderReplacedByALinkAfterTheStartIsNotFollowed) {
  pages_.Write("web/css/map.css", "body {}");
  pages_.Write("elsewhere/map.css", "not the page's");
  pages_.Write("elsewhere/map.js", "not the page's either");
  // The server lists the page's files when it is given its folder.
  MapServer server(points_, [](std::function<void()> task) { task(); }, [](const std::string&, const std::string&) {});
  server.ServeMapPage(pages_.Path() + "/web", [](const std::vector<std::uint32_t>&) {});
  ASSERT_TRUE(server.Start(0));
  httplib::Client client("127.0.0.1", server.Port());
  // Both files are served before anything is replaced, so a later 404 can only come from the
  // replacement.
  ASSERT_EQ(client.Get("/map/css/map.css")->body, "body {}");
  ASSERT_EQ(client.Get("/map/js/map.js")->body, "var x = 1;");
  namespace fs = std::filesystem;
  fs::remove(pages_.Path() + "/web/css/map.css");
  // The file is swapped for a link to a regular file outside the page.
  fs::create_symlink(pages_.Path() + "/elsewhere/map.css", pages_.Path() + "/web/css/map.css");
  fs::rename(pages_.Path() + "/web/js", pages_.Path() + "/js-moved");
  // The whole js folder is moved away and a folder link takes its place. The target folder holds a
  // file of the same name, so only the refusal to follow the link keeps it from being served.
  fs::create_directory_symlink(pages_.Path() + "/elsewhere", pages_.Path() + "/web/js");
  for (const char* path : {"/map/css/map.css", "/map/js/map.js"}) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
    // A 404 is not enough on its own: the body must not carry the content of either outside file.
    EXPECT_EQ(answer->body.find("not the page"), std::string::npos) << path;
  }
  // A file replaced by another regular file is the page's own update.
  fs::remove(pages_.Path() + "/web/css/map.css");
  // The name was listed at the start, and it is opened again on each request, so new content under
  // an old name is served at once.
  pages_.Write("web/css/map.css", "body { margin: 0 }");
  EXPECT_EQ(client.Get("/map/css/map.css")->body, "body { margin: 0 }");
}

// Each route refuses missing, malformed, duplicated or out-of-range parameters with 400 and the
// JSON result, whether it is asked by GET or by POST.
TEST_F(MapPageRoutes, EveryRouteRefusesBadParametersWithTheJsonResult) {
  httplib::Client client = Client();
  const std::string cell = "datum=wgs84&zoom=0&x=0&y=0";
  const std::string world = "datum=wgs84&zoom=3&west=-180&south=-85&east=180&north=85";
  const char* cases[] = {
      // "/clusters"
      "/clusters?", "/clusters?datum=wgs84", "/clusters?datum=bd09&zoom=3&west=-180&south=-85&east=180&north=85",
      "/clusters?datum=&zoom=3&west=-180&south=-85&east=180&north=85",
      "/clusters?datum=wgs84&zoom=3.5&west=-180&south=-85&east=180&north=85",
      "/clusters?datum=wgs84&zoom=0x3&west=-180&south=-85&east=180&north=85",
      "/clusters?datum=wgs84&zoom=3&west=&south=-85&east=180&north=85",
      "/clusters?datum=wgs84&zoom=3&west=-180&south=inf&east=180&north=85",
      "/clusters?datum=wgs84&zoom=3&west=-180&south=-85&east=1e999&north=85",
      "/clusters?datum=wgs84&zoom=3&west=-180&south=-85&east=180&north=%2085",
      "/clusters?datum=wgs84&datum=gcj02&zoom=3&west=-180&south=-85&east=180&north=85",
      // "/heat"
      "/heat?", "/heat?datum=wgs84&zoom=3&west=-180&south=-85&east=180", "/heat?datum=osm&zoom=3&west=0&south=0&east=1&north=1",
      // "/expand" and "/list"
      "/expand?", "/expand?datum=wgs84&zoom=20&x=0&y=0", "/expand?datum=wgs84&zoom=-1&x=0&y=0",
      "/expand?datum=wgs84&zoom=0&x=1.5&y=0", "/expand?datum=wgs84&zoom=0&x=0", "/expand?datum=wgs84&zoom=0&x=0&y=+1",
      "/list?", "/list?datum=gcj02&zoom=0&x=0&y=99999999999999999999", "/list?datum=x&zoom=0&x=0&y=0",
      // "/select"
      "/select?", "/select?datum=wgs84&west=0&south=0&east=1", "/select?datum=wgs84&west=0&south=2&east=1&north=1",
      "/select?datum=wgs84&west=x&south=0&east=1&north=1",
      // "/track"
      "/track?", "/track?datum=WGS84",
      // "/photo" and "/thumb"
      "/photo?", "/photo?id=abc", "/thumb?id=0x8", "/photo?id=1&id=2",
      // "/spot"
      "/spot?", "/spot?lng=x&lat=1", "/spot?lng=1", "/spot?lng=1&lat=", "/spot?lng=nan&lat=1", "/spot?lng=0x1p3&lat=1",
      "/spot?lng=1,5&lat=1",
      // "/places"
      "/places?", "/places?q=", "/places?q=a&q=b", "/places?q=a&datum=bd09", "/places?datum=wgs84",
      // "/near"
      "/near?", "/near?lng=116&lat=39&datum=wgs84", "/near?lng=116&lat=39&km=0&datum=wgs84",
      "/near?lng=116&lat=39&km=-1&datum=wgs84", "/near?lng=116&lat=39&km=100.5&datum=wgs84",
      "/near?lng=116&lat=39&km=nan&datum=wgs84", "/near?lng=116&lat=91&km=5&datum=wgs84",
      "/near?lng=-181&lat=39&km=5&datum=wgs84", "/near?lng=116&lat=39&km=5", "/near?lng=116&km=5&datum=wgs84",
      // "/convert"
      "/convert?", "/convert?lng=116&lat=39", "/convert?lng=181&lat=39&datum=gcj02", "/convert?lng=116&lat=x&datum=wgs84",
  };
  std::vector<std::string> paths(std::begin(cases), std::end(cases));
  // A place query one character longer than `kMaxPlaceQuery` is refused.
  paths.push_back("/places?q=" + std::string(MapServer::kMaxPlaceQuery + 1, 'a'));
  // A span's faults, on every route that takes one.
  for (const std::string& route : {"/clusters?" + world, "/heat?" + world, "/expand?" + cell, "/list?" + cell,
                                   std::string("/track?datum=gcj02"), std::string("/near?lng=116&lat=39&km=5&datum=wgs84")}) {
    for (const char* span : {"&from=x", "&to=", "&from=5&to=5", "&from=1&from=2"}) paths.push_back(route + span);
  }
  for (const std::string& path : paths) {
    for (const bool post : {false, true}) {
      // The POST sends an empty body and keeps every parameter in the query. A route must read its
      // parameters from the query either way.
      const auto answer = post ? client.Post(WithToken(path), "", "text/plain") : client.Get(WithToken(path));
      ASSERT_TRUE(answer) << path;
      EXPECT_EQ(answer->status, 400) << path;
      EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << path;
      const nlohmann::json refusal = nlohmann::json::parse(answer->body, nullptr, false);
      EXPECT_EQ(refusal["stat"], false) << path << ": " << answer->body;
      EXPECT_EQ(refusal["code"], 400) << path;
      EXPECT_TRUE(refusal["message"].is_string() && !refusal["message"].get<std::string>().empty()) << path;
    }
  }
  const std::lock_guard lock(mutex_);
  // `listed_` is read under the same mutex the listing hook writes it with.
  EXPECT_TRUE(listed_.empty()) << "a refused listing lists nothing";
}

// A server given only the listing callback has no describer and no thumbnail maker, so "/photo"
// and "/thumb" answer 501. A malformed id is still 400, so the id is checked before the missing
// maker is reported.
TEST(PhotoRoutes, PhotosAndThumbnailsNeedTheirMakers) {
  catalogue::MapPointStore points;
  MapServer server(points, [](std::function<void()> task) { task(); }, [](const std::string&, const std::string&) {});
  server.ServeMapPage("/nonexistent", [](const std::vector<std::uint32_t>&) {});
  ASSERT_TRUE(server.Start(0));
  httplib::Client client("127.0.0.1", server.Port());
  for (const char* path : {"/photo?id=1", "/thumb?id=1"}) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 501) << path;
    EXPECT_EQ(nlohmann::json::parse(answer->body)["code"], 501) << path;
  }
  EXPECT_EQ(client.Get("/photo?id=x")->status, 400) << "a bad id is a bad id all the same";
}

// The poster keeps every task and runs none, and the fourth constructor argument limits the wait
// to 200 ms. Each request therefore gives up and answers 503 instead of blocking.
TEST(PhotoRoutes, APhotoTheWindowDoesNotDescribeInTimeIsUnavailable) {
  catalogue::MapPointStore points;
  std::mutex mutex;
  std::vector<std::function<void()>> never_run;
  MapServer server(
      points,
      [&](std::function<void()> task) {
        const std::lock_guard lock(mutex);
        never_run.push_back(std::move(task));
      },
      [](const std::string&, const std::string&) {}, 200ms);
  server.ServeMapPage(
      "/nonexistent", [](const std::vector<std::uint32_t>&) {},
      [](std::uint32_t) -> std::optional<MapServer::PhotoSummary> { return MapServer::PhotoSummary{"a", "b", "", ""}; },
      [](const std::string&) { return std::string("png"); });
  ASSERT_TRUE(server.Start(0));
  httplib::Client client("127.0.0.1", server.Port());
  for (const char* path : {"/photo?id=1", "/thumb?id=1"}) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 503) << path;
    EXPECT_EQ(nlohmann::json::parse(answer->body)["code"], 503) << path;
  }
  // Run late, the tasks find no one waiting.
  const std::lock_guard lock(mutex);
  // The tasks are run while the server still exists, after their requests were answered. Running
  // them then must not disturb anything.
  for (auto& task : never_run) task();
}

TEST_F(MapPageRoutes, ClustersAreAnsweredInTheDatumAskedFor) {
  httplib::Client client = Client();
  // At zoom 12 Beijing and New York fall in different cells, while the two Beijing photos, at one
  // spot, stay in one cluster.
  const std::string world = "&zoom=12&west=-180&south=-85&east=180&north=85";
  for (const auto& [datum, beijing] : {std::pair{"wgs84", kBeijingWgs84}, std::pair{"gcj02", kBeijingGcj02}}) {
    const nlohmann::json answer =
        Json(client.Get(WithToken("/clusters?datum=" + std::string(datum) + world), FromAWebSite()));
    EXPECT_EQ(answer["count"], 3);
    EXPECT_EQ(answer["zoom"], 12);
    // Bounds are [west, south, east, north]. Here that is New York's longitude, Beijing's
    // latitude, Beijing's longitude and New York's latitude, with Beijing's values taken in the
    // datum asked for.
    EXPECT_EQ(answer["bounds"], (nlohmann::json{kNewYork.lng, beijing.lat, beijing.lng, kNewYork.lat})) << datum;
    ASSERT_EQ(answer["clusters"].size(), 2u);
    for (const auto& cluster : answer["clusters"]) {
      // Seven keys per cluster: count, lng, lat, id, oneSpot, x and y.
      EXPECT_EQ(cluster.size(), 7u) << cluster.dump();
      if (cluster["count"] == 2) {
        EXPECT_EQ(cluster["lng"], beijing.lng) << datum;
        EXPECT_EQ(cluster["lat"], beijing.lat) << datum;
        EXPECT_EQ(cluster["id"], 3) << "the first photo's id";
        EXPECT_EQ(cluster["oneSpot"], true) << "one spot";
      } else {
        EXPECT_EQ(cluster["id"], 5);
        EXPECT_EQ(cluster["oneSpot"], true);
      }
      EXPECT_TRUE(cluster["x"].is_number_integer() && cluster["y"].is_number_integer()) << cluster.dump();
    }
  }
  const nlohmann::json first = Json(client.Get(WithToken("/clusters?datum=wgs84" + world)));
  // Replacing the points counts as another folder, so the generation must rise and an empty store
  // must answer null bounds.
  points_.Replace({});
  const nlohmann::json emptied = Json(client.Get(WithToken("/clusters?datum=wgs84" + world)));
  EXPECT_EQ(emptied["count"], 0);
  EXPECT_TRUE(emptied["bounds"].is_null());
  EXPECT_GT(emptied["generation"], first["generation"]) << "another folder";
  // These carry no token and no cross-site headers. Each is still answered 400 for its parameters:
  // the first lacks the view's bounds, and the others have a bad datum, a bad zoom or a NaN edge.
  for (const char* query : {"/clusters?datum=wgs84&zoom=0", "/clusters?datum=bd09&zoom=0&west=0&south=0&east=1&north=1",
                            "/clusters?datum=wgs84&zoom=x&west=0&south=0&east=1&north=1",
                            "/clusters?datum=wgs84&zoom=1&west=nan&south=0&east=1&north=1"}) {
    const auto answer = client.Get(query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << query;
  }
}

// The counts of a "/heat" answer's flat list of column, row and count.
std::vector<int> HeatCounts(const nlohmann::json& answer) {
  std::vector<int> counts;
  const nlohmann::json& cells = answer["cells"];
  for (std::size_t i = 2; i < cells.size(); i += 3) counts.push_back(cells[i].get<int>());
  std::sort(counts.begin(), counts.end());
  return counts;
}

TEST_F(MapPageRoutes, TheHeatLayerCountsTheViewsSquaresInTheDatumAskedFor) {
  httplib::Client client = Client();
  for (const auto& [datum, beijing] : {std::pair{"wgs84", kBeijingWgs84}, std::pair{"gcj02", kBeijingGcj02}}) {
    const nlohmann::json world =
        Json(client.Get(WithToken("/heat?datum=" + std::string(datum) + "&zoom=12&west=-180&south=-85&east=180&north=85")));
    EXPECT_EQ(world["zoom"], 12);
    // Each heat square is 8 pixels on a side, at every zoom these tests use.
    EXPECT_EQ(world["cellPixels"], 8);
    ASSERT_EQ(world["cells"].size() % 3, 0u) << world.dump();
    EXPECT_EQ(HeatCounts(world), (std::vector<int>{1, 2})) << datum;
    // Beijing's two photos are in the square of its position, in the datum asked for.
    const double across = 256.0 * 4096 / 8;
    // The column is the longitude's share of 360° times the columns across. For WGS-84 Beijing
    // that is (116.3975 + 180) / 360 × 131072, about 107915.
    const auto column = static_cast<std::int64_t>(std::floor((beijing.lng + 180) / 360 * across));
    // A view 0.02° wide around Beijing must hold one square, so the answer is exactly one column,
    // row and count triple.
    const nlohmann::json near = Json(client.Get(WithToken("/heat?datum=" + std::string(datum) + "&zoom=12&west=" +
                                                           std::to_string(beijing.lng - 0.01) + "&south=39&east=" +
                                                           std::to_string(beijing.lng + 0.01) + "&north=41")));
    ASSERT_EQ(near["cells"].size(), 3u) << near.dump();
    EXPECT_EQ(near["cells"][0], column) << datum;
    EXPECT_EQ(near["cells"][2], 2) << datum;
  }
  points_.Replace({});
  // With no points the cells are an empty array, not null and not missing.
  EXPECT_EQ(Json(client.Get(WithToken("/heat?datum=wgs84&zoom=0&west=-180&south=-85&east=180&north=85")))["cells"],
            nlohmann::json::array());
}

TEST_F(MapPageRoutes, ACellIsExpandedOrListedByIdsOnTheGuiThread) {
  httplib::Client client = Client();
  // The Beijing cluster is the one holding two photos, and its cell coordinates are read from the
  // answer instead of being computed here.
  const nlohmann::json world =
      Json(client.Get(WithToken("/clusters?datum=wgs84&zoom=0&west=-180&south=-85&east=180&north=85")));
  nlohmann::json beijing;
  for (const auto& cluster : world["clusters"]) {
    if (cluster["count"] == 2) beijing = cluster;
  }
  ASSERT_FALSE(beijing.is_null());
  // The token is added by hand because this query is reused, unchanged, for both "/expand" and
  // "/list".
  const std::string cell = "?datum=wgs84&zoom=0&x=" + beijing["x"].dump() + "&y=" + beijing["y"].dump() +
                           "&token=" + server_.AccessToken();
  const nlohmann::json expansion = Json(client.Get("/expand" + cell));
  // Both photos share one spot, so no zoom can split them. The expansion gives no zoom, and its
  // bounds shrink to that single point.
  EXPECT_TRUE(expansion["zoom"].is_null()) << "one spot: listed, not split";
  EXPECT_EQ(expansion["bounds"], (nlohmann::json{kBeijingWgs84.lng, kBeijingWgs84.lat, kBeijingWgs84.lng,
                                                 kBeijingWgs84.lat}));
  // The listing is posted as a form with an empty body. The ids reach the hook in rising order,
  // and the hook runs on the GUI thread.
  const nlohmann::json listed = Json(client.Post("/list" + cell, "", "application/x-www-form-urlencoded"));
  EXPECT_EQ(listed["stat"], true);
  {
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(listed_.size(), 1u);
    EXPECT_EQ(listed_[0], (std::vector<std::uint32_t>{3, 8}));
    EXPECT_EQ(listed_on_, gui_.Id());
  }
  // A cell with no photos has nothing to fit, so its bounds are null.
  const nlohmann::json nowhere = Json(client.Get(WithToken("/expand?datum=wgs84&zoom=5&x=0&y=0")));
  EXPECT_TRUE(nowhere["bounds"].is_null());
  // A zoom out of range is refused before anything is listed.
  const auto bad = client.Post(WithToken("/list?datum=wgs84&zoom=99&x=0&y=0"), "", "text/plain");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(MapPageRoutes, ABoxDrawnOnTheMapListsItsPhotosOnTheGuiThreadAndCountsThem) {
  httplib::Client client = Client();
  // A box 0.1° to each side of Beijing, which holds photos 3 and 8 and neither New York photo.
  const std::string around_beijing = "&west=" + std::to_string(kBeijingWgs84.lng - 0.1) +
                                     "&south=" + std::to_string(kBeijingWgs84.lat - 0.1) +
                                     "&east=" + std::to_string(kBeijingWgs84.lng + 0.1) +
                                     "&north=" + std::to_string(kBeijingWgs84.lat + 0.1);
  const nlohmann::json picked = Json(client.Post(WithToken("/select?datum=wgs84" + around_beijing), "", "text/plain"));
  EXPECT_EQ(picked["stat"], true);
  EXPECT_EQ(picked["data"]["count"], 2);
  {
    const std::lock_guard lock(mutex_);
    ASSERT_EQ(listed_.size(), 1u);
    EXPECT_EQ(listed_[0], (std::vector<std::uint32_t>{3, 8}));
    EXPECT_EQ(listed_on_, gui_.Id());
  }
  // An empty stretch of sea lists nothing, and says so.
  const nlohmann::json none =
      Json(client.Post(WithToken("/select?datum=wgs84&west=-40&south=-40&east=-30&north=-30"), "", "text/plain"));
  EXPECT_EQ(none["data"]["count"], 0);
}

TEST_F(MapPageRoutes, PlacesAreFoundByNameOnceThePlacesAreRead) {
  httplib::Client client = Client();
  // Before any place source is set, the answer says not ready and gives an empty list, whatever
  // the query.
  const nlohmann::json unset = Json(client.Get(WithToken("/places?q=Beij")));
  EXPECT_EQ(unset, (nlohmann::json{{"ready", false}, {"places", nlohmann::json::array()}}));
  // While the places are being read the source has no search yet.
  std::shared_ptr<const catalogue::PlaceSearch> search;
  std::mutex search_mutex;
  // The source is called on a server thread, so it reads the shared pointer under its own mutex.
  // The pointer stays null until the table below is built.
  server_.SetPlaceSearch([&] {
    const std::lock_guard lock(search_mutex);
    return search;
  });
  EXPECT_EQ(Json(client.Get(WithToken("/places?q=Beij"))), unset);
  // A table that could not be read is said to be so, not to be loading.
  server_.SetPlaceSearch([] { return MapServer::PlaceSearchState(nullptr, true); });
  EXPECT_EQ(Json(client.Get(WithToken("/places?q=Beij"))),
            (nlohmann::json{{"ready", false}, {"unreadable", true}, {"places", nlohmann::json::array()}}));
  server_.SetPlaceSearch([&] {
    const std::lock_guard lock(search_mutex);
    return search;
  });
  {
    // Columns as the expected answers read them: name, country, region code, longitude, latitude,
    // population and Chinese name. The last row's name holds a byte that is not UTF-8.
    catalogue::PlaceIndex index = catalogue::PlaceIndex::FromTsv(
            "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\t北京\n"
            "Beijiao\tCN\t30\t113.2167\t22.9167\t50000\t北滘\n"
            "Paris\tFR\t11\t2.3488\t48.8534\t2138551\t巴黎\n"
            "Paris\tUS\tTX\t-95.5555\t33.6609\t24782\t\n"
            "Z\xFCrich\tCH\tZH\t8.55\t47.3667\t341730\t\n");
    // Regions are keyed by country and region code, with a name and an optional Chinese name.
    // FR.11 is left out on purpose.
    index.SetRegions("CN.22\tBeijing\t北京市\nUS.TX\tTexas\n");
    const std::lock_guard lock(search_mutex);
    search = std::make_shared<const catalogue::PlaceSearch>(std::make_shared<const catalogue::PlaceIndex>(std::move(index)));
  }
  const nlohmann::json beijing = {{"name", "Beijing"},  {"chinese", "北京"},        {"country", "CN"},
                                  {"region", "22"},     {"region_name", "Beijing"}, {"region_chinese", "北京市"},
                                  {"lng", 116.3972},    {"lat", 39.9075},           {"population", 11716620}};
  // The prefix "Beij" finds both Beijing and Beijiao, and the larger population comes first here,
  // as it does for the two Parises.
  const nlohmann::json found = Json(client.Get(WithToken("/places?q=Beij")));
  EXPECT_EQ(found["ready"], true);
  ASSERT_EQ(found["places"].size(), 2u) << found.dump();
  EXPECT_EQ(found["places"][0], beijing);
  EXPECT_EQ(found["places"][1]["name"], "Beijiao");
  // A percent-encoded query, with a datum given, finds Beijing alone.
  EXPECT_EQ(Json(client.Get(WithToken("/places?q=%E5%8C%97%E4%BA%AC&datum=wgs84")))["places"],
            nlohmann::json::array({beijing}));
  // A leading space and capital letters still match both places called Paris.
  const nlohmann::json paris = Json(client.Get(WithToken("/places?q=%20PARIS")))["places"];
  ASSERT_EQ(paris.size(), 2u);
  EXPECT_EQ(paris[1]["chinese"], "") << "a place without a Chinese name";
  EXPECT_EQ(paris[1]["region"], "TX");
  EXPECT_EQ(paris[1]["region_name"], "Texas");
  EXPECT_EQ(paris[1]["region_chinese"], "");
  // A region the table does not name gives an empty region name, not a missing key.
  EXPECT_EQ(paris[0]["region_name"], "") << "a region the table does not name";
  EXPECT_EQ(Json(client.Get(WithToken("/places?q=Lima")))["places"], nlohmann::json::array());
  // A name that is not UTF-8 is answered with a replacement mark.
  EXPECT_EQ(Json(client.Get(WithToken("/places?q=Z")))["places"][0]["name"], "Z\uFFFDrich");
  // On a GCJ-02 layer, Beijing stands where the layer draws it; Paris is
  // outside China, where the datums agree.
  const nlohmann::json shifted = Json(client.Get(WithToken("/places?q=Beijing&datum=gcj02")))["places"][0];
  // The GCJ-02 offset barely changes over the 0.0003° between the table's Beijing and the test's
  // own point, so the same offset added to the table's position must match within 1e-4.
  EXPECT_NEAR(shifted["lng"].get<double>(), 116.3972 + (kBeijingGcj02.lng - kBeijingWgs84.lng), 1e-4);
  EXPECT_NEAR(shifted["lat"].get<double>(), 39.9075 + (kBeijingGcj02.lat - kBeijingWgs84.lat), 1e-4);
  EXPECT_EQ(Json(client.Get(WithToken("/places?q=paris&datum=gcj02")))["places"][0]["lng"], 2.3488);
  // The places are for this run's pages only.
  const auto refused = client.Get("/places?q=Beij", FromAWebSite());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

TEST_F(MapPageRoutes, ATypedPositionIsShownInTheLayersDatum) {
  httplib::Client client = Client();
  const std::string beijing = "/convert?lng=116.3975&lat=39.9087";
  // With the WGS-84 datum the typed position comes back unchanged.
  EXPECT_EQ(Json(client.Get(WithToken(beijing + "&datum=wgs84"))), (nlohmann::json{{"lng", 116.3975}, {"lat", 39.9087}}));
  const nlohmann::json shown = Json(client.Get(WithToken(beijing + "&datum=gcj02")));
  EXPECT_NEAR(shown["lng"].get<double>(), kBeijingGcj02.lng, 1e-9);
  EXPECT_NEAR(shown["lat"].get<double>(), kBeijingGcj02.lat, 1e-9);
  // Outside China the GCJ-02 conversion leaves the position as it was.
  EXPECT_EQ(Json(client.Get(WithToken("/convert?lng=-74.0445&lat=40.6892&datum=gcj02"))),
            (nlohmann::json{{"lng", -74.0445}, {"lat", 40.6892}}));
}

TEST_F(MapPageRoutes, ATooltipSaysWhenThePositionCameFromXmp) {
  httplib::Client client = Client();
  // Sidecar and embedded XMP positions add a "source" key to the tooltip, while an EXIF position
  // adds none.
  const std::pair<catalogue::PositionSource, const char*> sources[] = {
      {catalogue::PositionSource::kSidecar, ",\"source\":\"sidecar\""},
      {catalogue::PositionSource::kEmbeddedXmp, ",\"source\":\"xmp\""},
      {catalogue::PositionSource::kExif, ""},
  };
  for (const auto& [source, key] : sources) {
    // Point entries are shown position, WGS-84 position, id, time and source. Only photo 3 carries
    // the source under test.
    points_.Replace({{kNewYork, kNewYork, 1}, {kBeijingGcj02, kBeijingWgs84, 3, catalogue::kUnknownTime, source}});
    const auto photo = client.Get(WithToken("/photo?id=3"));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->body, "{\"id\":3,\"name\":\"trip/caf\xEF\xBF\xBD.jpg\",\"place\":\"Beijing, CN · 0.9 km\"" +
                               std::string(key) + ",\"taken\":\"2026-04-18 09:12:05+08:00\"}");
  }
  // A photo that is not on the map says nothing about a source.
  points_.Replace({{kNewYork, kNewYork, 1, catalogue::kUnknownTime, catalogue::PositionSource::kSidecar}});
  const auto off_map = client.Get(WithToken("/photo?id=3"));
  ASSERT_TRUE(off_map);
  EXPECT_FALSE(nlohmann::json::parse(off_map->body).contains("source"));
}

TEST_F(MapPageRoutes, ATooltipGetsThePhotosNameAndThumbnail) {
  httplib::Client client = Client();
  // With the token, a cross-site request for a photo's summary is answered.
  const auto photo = client.Get(WithToken("/photo?id=3"), FromAWebSite());
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->status, 200);
  EXPECT_EQ(photo->body,
            "{\"id\":3,\"name\":\"trip/caf\xEF\xBF\xBD.jpg\",\"place\":\"Beijing, CN · 0.9 km\","
            "\"taken\":\"2026-04-18 09:12:05+08:00\"}")
      << "bytes that are no UTF-8 replaced";
  const auto thumbnail = client.Get(WithToken("/thumb?id=3"));
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->status, 200);
  EXPECT_EQ(thumbnail->body, "\x89PNG-ish");
  // The thumbnail bytes come back unchanged, with an image/png media type.
  EXPECT_EQ(thumbnail->get_header_value("Content-Type"), "image/png");
  // Only plain decimal digits within 32 bits name a photo; the id used is
  // the one answered.
  const std::pair<const char*, int> ids[] = {
      {"4", 404},   {"03", 200},  {"abc", 400}, {".5e1", 400}, {"0x8", 400},       {"-1", 400},  {"4294967296", 400},
      {"1e3", 400}, {"%201", 400}, {"1%20", 400}, {"+3", 400},  {"99999999999", 400}, {"", 400},   {"3.0", 400},
  };
  for (const auto& [id, status] : ids) {
    for (const std::string route : {"/photo", "/thumb"}) {
      const auto answer = client.Get(WithToken(route + "?id=" + id));
      ASSERT_TRUE(answer) << route << " " << id;
      EXPECT_EQ(answer->status, status) << route << " " << id;
      // The id in the answer is the number that was parsed, so "03" answers with an id of 3.
      if (status == 200 && route == "/photo") {
        EXPECT_EQ(nlohmann::json::parse(answer->body)["id"], 3) << id;
      }
      if (status != 200) {
        const auto refusal = nlohmann::json::parse(answer->body, nullptr, false);
        EXPECT_EQ(refusal["stat"], false) << route << " " << id;
        EXPECT_EQ(refusal["code"], status) << route << " " << id;
        EXPECT_FALSE(refusal["message"].get<std::string>().empty()) << route << " " << id;
      }
    }
  }
  // A request with no id parameter at all is refused just like a malformed one.
  const auto no_id = client.Get(WithToken("/photo?x=1"));
  ASSERT_TRUE(no_id);
  EXPECT_EQ(no_id->status, 400);
  const auto refused = client.Get("/thumb?id=3", FromAWebSite());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403) << "without the token";
}

TEST_F(MapPageRoutes, AnswersAreSentUncompressedWhateverTheBrowserAccepts) {
  // A large cluster answer, as a browser asks for it.
  catalogue::PointList many;
  // 20000 points spread over the world give a large cluster answer, the kind a server might choose
  // to compress.
  for (std::uint32_t i = 0; i < 20'000; ++i) {
    const catalogue::LngLat at{-170.0 + 340.0 * i / 20'000, -60.0 + 120.0 * (i % 97) / 97};
    many.push_back({at, at, i});
  }
  points_.Replace(std::move(many));
  httplib::Client client = Client();
  // Automatic decompression is turned off, so any Content-Encoding the server sent would show, and
  // the body length is what went over the wire.
  client.set_decompress(false);
  for (const std::string& path :
       {WithToken("/clusters?datum=wgs84&zoom=6&west=-180&south=-85&east=180&north=85"), std::string("/map/js/map.js")}) {
    const auto answer = client.Get(path, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_FALSE(answer->has_header("Content-Encoding")) << path << ": " << answer->get_header_value("Content-Encoding");
    // A Content-Length equal to the body's length shows the answer went out whole and unencoded,
    // for data and for page files alike.
    EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size())) << path;
  }
}

// Photos of two days and one without a date: Beijing on 1 May (id 3) and
// without a date (id 8), New York on 2 May (id 5) and Beijing again, later
// that day (id 9).
class TimedRoutes : public MapPageRoutes {
 protected:
  static constexpr std::int64_t kMay1 = 1'777'593'600;  // 2026-05-01 00:00:00, local time
  static constexpr std::int64_t kDay = 86'400;
  void SetUp() override {
    MapPageRoutes::SetUp();
    // This replaces the three fixture points. Photo 8 is given the unknown time, so no span
    // includes it.
    points_.Replace({{kBeijingGcj02, kBeijingWgs84, 3, kMay1 + 9 * 3600},
                     {kNewYork, kNewYork, 5, kMay1 + kDay + 8 * 3600},
                     {kBeijingGcj02, kBeijingWgs84, 8, catalogue::kUnknownTime},
                     {kBeijingGcj02, kBeijingWgs84, 9, kMay1 + kDay + 20 * 3600}});
  }
  // "&from=...&to=..." of a span given in seconds after 1 May's midnight.
  static std::string Span(std::int64_t from, std::int64_t to) {
    // For example, Span(0, kDay) gives from = kMay1 and to = kMay1 + 86400, which is the first day
    // alone.
    return "&from=" + std::to_string(kMay1 + from) + "&to=" + std::to_string(kMay1 + to);
  }
  // A copy is returned under the lock, so the caller can compare it while server threads go on
  // writing.
  std::vector<std::vector<std::uint32_t>> Listed() {
    const std::lock_guard lock(mutex_);
    return listed_;
  }
};

TEST_F(TimedRoutes, ATimeSpanFiltersClustersExpansionsAndListings) {
  httplib::Client client = Client();
  const std::string world = "/clusters?datum=wgs84&zoom=0&west=-180&south=-85&east=180&north=85";
  // Without a span all four photos count. Span(0, kDay) holds only photo 3 at 09:00. The second
  // day holds photos 5 and 9. The undated photo 8 is counted only when there is no span, and a
  // span before every photo gives a count of 0 with null bounds.
  const struct {
    std::string span;
    int count;
    nlohmann::json bounds;
    std::uint32_t beijing;  // photos in Beijing's cluster; 0 for none
  } cases[] = {
      {"", 4, {kNewYork.lng, kBeijingWgs84.lat, kBeijingWgs84.lng, kNewYork.lat}, 3},
      {Span(0, kDay), 1, {kBeijingWgs84.lng, kBeijingWgs84.lat, kBeijingWgs84.lng, kBeijingWgs84.lat}, 1},
      {Span(kDay, 2 * kDay), 2, {kNewYork.lng, kBeijingWgs84.lat, kBeijingWgs84.lng, kNewYork.lat}, 1},
      {Span(0, 2 * kDay), 3, {kNewYork.lng, kBeijingWgs84.lat, kBeijingWgs84.lng, kNewYork.lat}, 2},
      {"&from=" + std::to_string(kMay1 + kDay), 2, {kNewYork.lng, kBeijingWgs84.lat, kBeijingWgs84.lng, kNewYork.lat}, 1},
      {"&to=" + std::to_string(kMay1 + kDay), 1, {kBeijingWgs84.lng, kBeijingWgs84.lat, kBeijingWgs84.lng, kBeijingWgs84.lat}, 1},
      {Span(-kDay, 0), 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    const nlohmann::json answer = Json(client.Get(WithToken(world + c.span)));
    EXPECT_EQ(answer["count"], c.count) << c.span;
    EXPECT_EQ(answer["bounds"], c.bounds) << c.span;
    std::uint32_t beijing = 0;
    for (const auto& cluster : answer["clusters"]) {
      // The Beijing cluster is found by its longitude, because the WGS-84 value is returned
      // exactly.
      if (cluster["lng"] == kBeijingWgs84.lng) beijing = cluster["count"];
    }
    EXPECT_EQ(beijing, c.beijing) << c.span;
    // substr(9) drops "/clusters", leaving the same query for "/heat". The heat counts must add up
    // to the clusters' count under every span.
    const std::vector<int> heat = HeatCounts(Json(client.Get(WithToken("/heat" + world.substr(9) + c.span))));
    EXPECT_EQ(std::accumulate(heat.begin(), heat.end(), 0), c.count) << c.span;
  }

  // A click on Beijing's cluster within 2 May lists photo 9 alone, and a
  // cell whose photos are all out of the span has nothing to expand.
  const nlohmann::json may2 = Json(client.Get(WithToken(world + Span(kDay, 2 * kDay))));
  nlohmann::json beijing;
  for (const auto& cluster : may2["clusters"]) {
    if (cluster["lng"] == kBeijingWgs84.lng) beijing = cluster;
  }
  ASSERT_FALSE(beijing.is_null()) << may2.dump();
  // Within the second day, photo 9 is the first photo of the cluster, since photo 3 falls outside
  // the span.
  EXPECT_EQ(beijing["id"], 9) << "the first photo within the span";
  const std::string cell = "?datum=wgs84&zoom=0&x=" + beijing["x"].dump() + "&y=" + beijing["y"].dump();
  EXPECT_EQ(Json(client.Get(WithToken("/expand" + cell + Span(kDay, 2 * kDay))))["bounds"],
            (nlohmann::json{kBeijingWgs84.lng, kBeijingWgs84.lat, kBeijingWgs84.lng, kBeijingWgs84.lat}));
  // A span with no photo in the cell leaves nothing to expand, so the bounds are null.
  EXPECT_TRUE(Json(client.Get(WithToken("/expand" + cell + Span(3 * kDay, 4 * kDay))))["bounds"].is_null());
  // Three listings of the same cell: the second day alone, both days, and no span. They give {9},
  // {3, 9} and {3, 8, 9}, the undated photo 8 only in the last.
  Json(client.Post(WithToken("/list" + cell + Span(kDay, 2 * kDay)), "", "text/plain"));
  Json(client.Post(WithToken("/list" + cell + Span(0, 2 * kDay)), "", "text/plain"));
  Json(client.Post(WithToken("/list" + cell), "", "text/plain"));
  EXPECT_EQ(Listed(), (std::vector<std::vector<std::uint32_t>>{{9}, {3, 9}, {3, 8, 9}}));
}

TEST_F(TimedRoutes, APlaceListsThePhotosWithinItsRadiusAsABoxDoes) {
  httplib::Client client = Client();
  const auto near = [&](const std::string& query) {
    return Json(client.Post(WithToken("/near?" + query), "", "text/plain"));
  };
  // A point 1.3 km east of the photos' spot, and Tongzhou, 22 km east.
  const struct {
    std::string query;
    int count;
    std::vector<std::uint32_t> listed;
  } cases[] = {
      {"lng=116.4125&lat=39.9087&km=2&datum=wgs84", 3, {3, 8, 9}},
      {"lng=116.4125&lat=39.9087&km=1&datum=wgs84", 0, {}},
      {"lng=116.6570&lat=39.9097&km=25&datum=wgs84", 3, {3, 8, 9}},
      {"lng=116.6570&lat=39.9097&km=20&datum=wgs84", 0, {}},
      {"lng=116.4125&lat=39.9087&km=2&datum=wgs84" + Span(kDay, 2 * kDay), 1, {9}},
      {"lng=116.4125&lat=39.9087&km=100&datum=wgs84" + Span(0, kDay), 1, {3}},
      // The same point as a GCJ-02 layer shows it: the same photos (taken
      // as WGS-84, it would stand 1.8 km from their spot).
      {"lng=116.41874&lat=39.91010&km=1.5&datum=gcj02", 3, {3, 8, 9}},
      {"lng=-74.0445&lat=40.6892&km=2&datum=gcj02", 1, {5}},
  };
  // Every case is expected to reach the hook, an empty listing included, in the same order as the
  // cases.
  std::vector<std::vector<std::uint32_t>> listed;
  for (const auto& c : cases) {
    const nlohmann::json answer = near(c.query);
    EXPECT_EQ(answer["stat"], true) << c.query;
    EXPECT_EQ(answer["data"]["count"], c.count) << c.query;
    listed.push_back(c.listed);
  }
  EXPECT_EQ(Listed(), listed) << "each listing goes to the window, an empty one too";
  // A GCJ-02 point that no WGS-84 position converts to is refused with 422.
  const auto nowhere = client.Post(WithToken("/near?lng=73.6601&lat=39.5&km=2&datum=gcj02"), "", "text/plain");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->status, 422) << "no WGS-84 position converts to it";
  // The refused request lists nothing, so the hook's count is unchanged.
  EXPECT_EQ(Listed().size(), listed.size());
}

TEST_F(TimedRoutes, ABadSpanIsAnswered400AndListsNothing) {
  httplib::Client client = Client();
  const std::string world = "/clusters?datum=wgs84&zoom=0&west=-180&south=-85&east=180&north=85";
  const std::string cell = "?datum=wgs84&zoom=0&x=0&y=0";
  for (const std::string& span :
       {std::string("&from=x"), std::string("&to=1.5"), std::string("&from="), std::string("&from=10&to=10"),
        std::string("&from=20&to=10"), std::string("&from=nan"), std::string("&to=1e300")}) {
    for (const std::string& path : {world, "/expand" + cell, "/list" + cell, std::string("/track?datum=wgs84")}) {
      const auto answer = client.Post(WithToken(path + span), "", "text/plain");
      ASSERT_TRUE(answer) << path << span;
      EXPECT_EQ(answer->status, 400) << path << span;
    }
  }
  EXPECT_TRUE(Listed().empty());
}

TEST_F(TimedRoutes, TheTimelineCountsEveryPointByItsDateWhateverTheSpan) {
  httplib::Client client = Client();
  // The timeline ignores the span it is given and counts every point: one undated photo, one photo
  // on the first day and two on the second.
  const nlohmann::json timeline = Json(client.Get(WithToken("/timeline?from=0&to=1"), FromAWebSite()));
  EXPECT_EQ(timeline["unit"], "day");
  EXPECT_EQ(timeline["undated"], 1);
  EXPECT_EQ(timeline["buckets"], (nlohmann::json{{kMay1, 1}, {kMay1 + kDay, 2}}));
  // Appending a point 400 days later keeps the generation. The dates then stretch far enough that
  // the buckets switch from days to months.
  points_.Append({{kNewYork, kNewYork, 12, kMay1 + 400 * kDay}});
  const nlohmann::json grown = Json(client.Get(WithToken("/timeline?")));
  EXPECT_EQ(grown["generation"], timeline["generation"]) << "a scan adding photos is the same folder";
  EXPECT_EQ(grown["unit"], "month");
  EXPECT_EQ(grown["buckets"], (nlohmann::json{{kMay1, 3}, {1'811'808'000, 1}})) << "May 2026 and June 2027";
  // Replacing the points starts a new generation with no buckets and no undated photos.
  points_.Replace({});
  const nlohmann::json emptied = Json(client.Get(WithToken("/timeline?")));
  EXPECT_GT(emptied["generation"], timeline["generation"]);
  EXPECT_EQ(emptied["undated"], 0);
  EXPECT_EQ(emptied["buckets"], nlohmann::json::array());
  const auto refused = client.Get("/timeline", FromAWebSite());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403) << "without the token";
}

TEST_F(TimedRoutes, ASpotTellsHowManyPhotosAreThereAndWhichWasTakenFirst) {
  httplib::Client client = Client();
  const auto spot = [&client, this](const std::string& lng, const std::string& lat) {
    return client.Get(WithToken("/spot?lng=" + lng + "&lat=" + lat), FromAWebSite());
  };
  // Positions as the AMap page has them: as "/" writes them.
  const nlohmann::json positions = Json(client.Post("/?token=" + server_.AccessToken(), "", "text/plain"));
  ASSERT_EQ(positions.size(), 4u);
  const std::string beijing_lng = positions[0][0].dump();
  const std::string beijing_lat = positions[0][1].dump();
  // Beijing's spot holds photos 3, 8 and 9, and the earliest dated one, photo 3, is named.
  EXPECT_EQ(Json(spot(beijing_lng, beijing_lat)), (nlohmann::json{{"count", 3}, {"id", 3}}));
  EXPECT_EQ(Json(spot(positions[1][0].dump(), positions[1][1].dump())), (nlohmann::json{{"count", 1}, {"id", 5}}));

  // Dated before undated, the earliest first, whatever the order of the list.
  const struct {
    catalogue::PointList points;
    std::uint32_t first;
  } orders[] = {
      {{{kBeijingGcj02, kBeijingWgs84, 8, catalogue::kUnknownTime},
        {kBeijingGcj02, kBeijingWgs84, 9, kMay1 + kDay},
        {kBeijingGcj02, kBeijingWgs84, 3, kMay1}},
       3},
      {{{kBeijingGcj02, kBeijingWgs84, 9, kMay1}, {kBeijingGcj02, kBeijingWgs84, 3, kMay1}}, 9},
      {{{kBeijingGcj02, kBeijingWgs84, 8, catalogue::kUnknownTime}, {kBeijingGcj02, kBeijingWgs84, 4, catalogue::kUnknownTime}},
       8},
  };
  for (const auto& order : orders) {
    points_.Replace(order.points);
    EXPECT_EQ(Json(spot(beijing_lng, beijing_lat))["id"], order.first);
  }

  // A longitude 1e-9 away from the spot, or a spot with no photos, gives 404. A malformed or NaN
  // coordinate gives 400.
  for (const auto& [lng, lat, status] : {std::tuple{nlohmann::json(kBeijingGcj02.lng + 1e-9).dump(), beijing_lat, 404},
                                         std::tuple{std::string("0"), std::string("0"), 404},
                                         std::tuple{std::string("x"), beijing_lat, 400},
                                         std::tuple{beijing_lng, std::string(""), 400},
                                         std::tuple{std::string("nan"), beijing_lat, 400}}) {
    const auto answer = spot(lng, lat);
    ASSERT_TRUE(answer) << lng << "," << lat;
    EXPECT_EQ(answer->status, status) << lng << "," << lat;
  }
  // The same spot asked from another site without the token is refused.
  const auto refused = client.Get("/spot?lng=" + beijing_lng + "&lat=" + beijing_lat, FromAWebSite());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403) << "without the token";
}

TEST_F(TimedRoutes, TheTrackJoinsTheDatedPhotosDayByDayInTheDatumAskedFor) {
  httplib::Client client = Client();
  const auto point = [](catalogue::LngLat at) { return nlohmann::json{at.lng, at.lat}; };
  const nlohmann::json wgs84 = Json(client.Get(WithToken("/track?datum=wgs84"), FromAWebSite()));
  // Points are grouped by day and ordered by time within each day. The undated photo 8 is left out
  // of the track.
  EXPECT_EQ(wgs84["days"],
            (nlohmann::json{{{"day", "2026-05-01"}, {"points", {point(kBeijingWgs84)}}},
                            {{"day", "2026-05-02"}, {"points", {point(kNewYork), point(kBeijingWgs84)}}}}));
  // The same track in GCJ-02 shows Beijing at its converted position, and the generation does not
  // depend on the datum.
  const nlohmann::json gcj02 = Json(client.Get(WithToken("/track?datum=gcj02" + Span(kDay, 2 * kDay))));
  EXPECT_EQ(gcj02["days"],
            (nlohmann::json{{{"day", "2026-05-02"}, {"points", {point(kNewYork), point(kBeijingGcj02)}}}}));
  EXPECT_EQ(gcj02["generation"], wgs84["generation"]);
  // A span from noon of the first day to noon of the second keeps only New York's photo at 08:00.
  // Photo 3 at 09:00 and photo 9 at 20:00 fall outside it.
  EXPECT_EQ(Json(client.Get(WithToken("/track?datum=wgs84" + Span(12 * 3600, kDay + 12 * 3600))))["days"],
            (nlohmann::json{{{"day", "2026-05-02"}, {"points", {point(kNewYork)}}}}));
  for (const char* path : {"/track?", "/track?datum=bd09"}) {
    const auto answer = client.Get(WithToken(path));
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 400) << path;
  }

  // A scan adding photos puts them where they belong in the track; another
  // folder's points, even more of them than before, make a track of their own.
  points_.Append({{kNewYork, kNewYork, 12, kMay1 - 3600}, {kBeijingGcj02, kBeijingWgs84, 13, kMay1 + 10 * 3600}});
  EXPECT_EQ(Json(client.Get(WithToken("/track?datum=wgs84")))["days"],
            (nlohmann::json{{{"day", "2026-04-30"}, {"points", {point(kNewYork)}}},
                            {{"day", "2026-05-01"}, {"points", {point(kBeijingWgs84), point(kBeijingWgs84)}}},
                            {{"day", "2026-05-02"}, {"points", {point(kNewYork), point(kBeijingWgs84)}}}}));
  catalogue::PointList other;
  // Eight New York photos a second apart, all on one day. After the replace, the track must hold
  // only these points.
  for (std::uint32_t id = 0; id < 8; ++id) other.push_back({kNewYork, kNewYork, id, kMay1 + 30 * kDay + id});
  points_.Replace(other);
  EXPECT_EQ(Json(client.Get(WithToken("/track?datum=wgs84")))["days"],
            (nlohmann::json{{{"day", "2026-05-31"}, {"points", nlohmann::json(8, point(kNewYork))}}}));
}

}  // namespace
}  // namespace tavimo::bridge
