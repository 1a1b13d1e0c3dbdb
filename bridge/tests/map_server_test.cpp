/*
 * Tests the local map bridge server end to end by starting a MapServer on a loopback port and
 * talking to it through httplib clients or raw socket exchanges. The checks cover the points it
 * serves, the /data listings it hands to a GUI thread, and the way it refuses requests. A fixture
 * wires the server to a point store, a TaskThread standing in for the GUI thread, and a callback
 * that records each listing as "lng|lat" under a mutex. Tests compare Listed() before and after a
 * request to see whether a listing happened. Free tests drive PointsJson, TrimCoordinate,
 * JudgeAccess and the token helpers directly, and raw exchanges send what a client library would
 * not, such as malformed heads, odd methods and oversized or ambiguous bodies.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/map_server.h"
#include "bridge/page_access.h"
#include "tests/support/loopback.h"
#include "tests/support/task_thread.h"

namespace tavimo::bridge {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::BodyOf;
using testing::RawExchange;
using testing::StatusOf;
using testing::TaskThread;

// A connection that stays open without a request, or sends one slowly.
class OpenConnection {
 public:
  // Connects at once and keeps the descriptor; a negative descriptor marks a failed connect, as
  // Connected() reads it. Nothing is sent until Send is called, so the server sees a connection
  // with no request.
  explicit OpenConnection(int port) : sock_(testing::ConnectLoopback(port)) {}
  // Closing on destruction lets tests hold hundreds of these in a vector and release them all when
  // the test ends.
  ~OpenConnection() { ::close(sock_); }
  // Copying is deleted so two objects never close the same descriptor.
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  bool Connected() const { return sock_ >= 0; }
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
  // test process.
  void Send(const std::string& bytes) { ::send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  int sock_;
};

class MapServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the server choose its port; tests read the chosen one back through Port() and
  // Host().
  void SetUp() override { ASSERT_TRUE(server_.Start(0)); }
  // Five-second timeouts bound a test that meets a stuck server instead of letting it wait
  // indefinitely.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", server_.Port());
    client.set_connection_timeout(5s);
    client.set_read_timeout(5s);
    return client;
  }

  catalogue::MapPointStore points_;
  // Stands in for the GUI thread. The server posts listing tasks here, and tests compare its Id()
  // with the thread the listing ran on.
  TaskThread gui_;
  // Guards listed_ and listed_on_, which the listing callback writes on gui_ while test threads
  // read them.
  std::mutex listed_mutex_;
  std::vector<std::string> listed_;
  std::thread::id listed_on_;
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  // Joins every listing with a trailing semicolon, so listings 1|2 and 3|4 give "1|2;3|4;". A test
  // can then check that exactly one entry was appended by comparing with the earlier text plus one
  // entry.
  std::string Listed() {
    const std::lock_guard lock(listed_mutex_);
    std::string all;
    for (const std::string& item : listed_) all += item + ";";
    return all;
  }

  // Declared last, so it is built after the store, the task thread and the listing state it refers
  // to, and destroyed before them. No server thread can then reach a member already gone. The
  // first callback hands tasks to gui_, and the second records each listing.
  MapServer server_{points_, [this](std::function<void()> task) { gui_.Post(std::move(task)); },
                    [this](const std::string& lng, const std::string& lat) {
                      // Runs on whichever thread executes the posted task, so it stores that
                      // thread's id for the GUI-thread check.
                      const std::lock_guard lock(listed_mutex_);
                      listed_.push_back(lng + "|" + lat);
                      listed_on_ = std::this_thread::get_id();
                    }};
};

// Checks that POST to / serves the current point list as JSON, which is empty until Replace. A
// form body is ignored, and GET must give the same bytes.
TEST_F(MapServerTest, PointsAreEmptyBeforeAScanThenTheScansPoints) {
  auto client = Client();
  auto before = client.Post("/");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  EXPECT_EQ(before->body, "[]");
  // The last two stand on the prime meridian (a longitude within 1e-7 of
  // zero): the built-in map shows them, the AMap page's points do not.
  points_.Replace({{{116.40374357265176, 39.91010349934476}, {}, 0}, {{-74.0445, 40.6892}, {}, 1},
                   {{1.5e-7, 0}, {}, 2}, {{1e-7, 5}, {}, 3}, {{0, 7}, {}, 4}});
  auto after = client.Post("/", "ignored=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(after);
  // Only the first three points remain: 1.5e-7 is kept while 1e-7 and 0 are dropped, and latitude
  // 0 appears as 0.0.
  EXPECT_EQ(after->body, "[[116.40374357265176,39.91010349934476],[-74.0445,40.6892],[1.5e-07,0.0]]");
  const auto parsed = nlohmann::json::parse(after->body);
  // Parsing back yields exactly the stored double, so coordinates are written with enough digits
  // to round-trip.
  EXPECT_EQ(parsed[0][0].get<double>(), 116.40374357265176);
  auto get = client.Get("/");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, after->body);
}

// Checks the CORS grant and the JSON type on points and /data answers, the four keys of a /data
// success, and 404 for any other path.
TEST_F(MapServerTest, AnswersCarryTheirHeaders) {
  auto client = Client();
  auto points = client.Get("/");
  ASSERT_TRUE(points);
  EXPECT_EQ(points->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(points->get_header_value("Content-Type"), "application/json");
  auto data = client.Post("/data", "lng=1&lat=2", "application/x-www-form-urlencoded");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->get_header_value("Access-Control-Allow-Origin"), "*");
  const auto success = nlohmann::json::parse(data->body);
  EXPECT_EQ(success["stat"], true);
  EXPECT_TRUE(success.contains("code") && success.contains("message") && success.contains("data"));
  EXPECT_EQ(client.Get("/other")->status, 404);
}

// Positions pass through TrimCoordinate before listing: 17 decimals become 10, and a 13-digit
// integer text becomes 123456789. GET query parameters are read like POST form fields.
TEST_F(MapServerTest, DataListsTheTrimmedPositionOnTheGuiThread) {
  auto client = Client();
  ASSERT_TRUE(client.Post("/data", "lng=116.40374357265176&lat=39.91010349934476", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(client.Post("/data", "lng=1234567890123&lat=-73", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(client.Get("/data?lng=1.5&lat=2.25"));
  const std::lock_guard lock(listed_mutex_);
  EXPECT_EQ(listed_, (std::vector<std::string>{"116.4037435726|39.9101034993", "123456789|-73", "1.5|2.25"}));
  // The listing callback must have run on the task thread, not on the server's connection thread.
  EXPECT_EQ(listed_on_, gui_.Id());
}

TEST(PointsJson, TheAMapPageGetsThePointsOffThePrimeMeridian) {
  // Each point carries two coordinate pairs, an index and a time. PointsJson is expected to use
  // the first pair (116.5, not 116.49), to drop the point at longitude 0 and to keep -0.0015.
  const catalogue::PointList points = {{{0, 7}, {0, 7}, 0, catalogue::kUnknownTime},
                                       {{116.5, 39.5}, {116.49, 39.49}, 1, catalogue::kUnknownTime},
                                       {{-0.0015, 51.4779}, {-0.0015, 51.4779}, 2, catalogue::kUnknownTime}};
  EXPECT_EQ(PointsJson(points), "[[116.5,39.5],[-0.0015,51.4779]]");
  EXPECT_EQ(PointsJson({}), "[]");
}

// Trimming works on the text, not on a parsed number: a leading dot, an exponent and a sign stay
// as written, and ten characters are kept after the point. For example, -0.00000012345678901 keeps
// 0000001234.
TEST(TrimCoordinate, KeepsAtMostTenDecimals) {
  const std::pair<const char*, const char*> cases[] = {
      {"116.40374357265176", "116.4037435726"}, {"39.5", "39.5"}, {"-73", "-73"},
      {"1234567890123", "123456789"},           {"", ""},         {"0.1234567890", "0.1234567890"},
      {".12345678901", ".1234567890"},          {"1e-7", "1e-7"}, {"-0.00000012345678901", "-0.0000001234"},
  };
  // Streaming the input makes a failing case name itself.
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(TrimCoordinate(text), trimmed) << text;
}

// A scanner thread replaces the list in a loop while 8 clients read it 25 times each. A reader
// that saw part of one list and part of another would fail the check below.
TEST_F(MapServerTest, ConcurrentReadersSeeOnlyWholeLists) {
  std::atomic<bool> done = false;
  std::thread scanner([&] {
    for (int n = 0; !done; n = (n + 1) % 40) {
      // Each list holds n copies of the point (n, n), so every point's longitude equals the list's
      // size; n runs from 0 to 39 and then wraps to 0.
      points_.Replace(catalogue::PointList(static_cast<std::size_t>(n), {{double(n), double(n)}, {}, 0}));
    }
  });
  std::atomic<int> torn = 0;
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      auto client = Client();
      for (int i = 0; i < 25; ++i) {
        auto response = client.Get("/");
        if (!response) continue;
        ++answered;
        const auto list = nlohmann::json::parse(response->body);
        for (const auto& point : list) {
          // A point whose longitude differs from the number of points received came from a
          // different list than its neighbours.
          if (point[0].get<double>() != static_cast<double>(list.size())) ++torn;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  done = true;
  scanner.join();
  // 200 is 8 clients times 25 requests, so not one request may fail outright.
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(torn, 0);
}

TEST_F(MapServerTest, ForeignHostIsRefused) {
  auto client = Client();
  // Refuses a foreign name, a foreign name with port 80, our address or name with another port,
  // another loopback address, and a name with a trailing dot. Each gets a JSON 403 that contains
  // no point list.
  for (const char* host : {"evil.example", "evil.example:80", "127.0.0.1:1", "localhost:1", "127.0.0.2", "localhost."}) {
    auto response = client.Get("/", {{"Host", host}});
    ASSERT_TRUE(response) << host;
    EXPECT_EQ(response->status, 403) << host;
    EXPECT_EQ(response->body.find('['), std::string::npos) << host;
    EXPECT_EQ(nlohmann::json::parse(response->body)["code"], 403) << host;
  }
  // Our own names, with this port or none.
  for (const std::string& host : {"localhost:" + std::to_string(server_.Port()), std::string("127.0.0.1"),
                                  std::string("localhost")}) {
    auto local = client.Get("/", {{"Host", host}});
    ASSERT_TRUE(local) << host;
    EXPECT_EQ(local->status, 200) << host;
  }
}

// A second server on a taken port must fail to start and report port 0, and a server already
// started must refuse a second Start.
TEST(MapServer, PortInUseIsReported) {
  catalogue::MapPointStore points;
  MapServer first(points, [](std::function<void()>) {}, [](const std::string&, const std::string&) {});
  ASSERT_TRUE(first.Start(0));
  MapServer second(points, [](std::function<void()>) {}, [](const std::string&, const std::string&) {});
  EXPECT_FALSE(second.Start(first.Port()));
  EXPECT_EQ(second.Port(), 0);
  EXPECT_FALSE(first.Start(0)) << "started once only";
}

TEST(MapServer, StopWhileAHandlerWaitsReturnsPromptly) {
  catalogue::MapPointStore points;
  // A GUI thread that never gets to the task, as during shutdown.
  std::vector<std::function<void()>> never_run;
  std::mutex posted_mutex;
  MapServer server(
      points,
      [&](std::function<void()> task) {
        const std::lock_guard lock(posted_mutex);
        never_run.push_back(std::move(task));
      },
      [](const std::string&, const std::string&) { ADD_FAILURE() << "listed after the hand-off closed"; }, 60s);
  ASSERT_TRUE(server.Start(0));
  std::thread request([&] {
    httplib::Client client("127.0.0.1", server.Port());
    auto response = client.Post("/data", "lng=1&lat=2", "application/x-www-form-urlencoded");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503) << "not listed, so not a success";
  });
  // Spins until the handler has posted its task, so Stop is known to come after the hand-off
  // began.
  while (true) {
    const std::lock_guard lock(posted_mutex);
    if (!never_run.empty()) break;
  }
  const auto start = std::chrono::steady_clock::now();
  server.Stop();
  request.join();
  // This is far below the 60 s hand-off timeout, so the wait was cut short by Stop rather than by
  // timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The task, run late, sees the closed hand-off and lists nothing.
  never_run[0]();
}

}  // namespace
}  // namespace tavimo::bridge

namespace tavimo::bridge {
namespace {

using namespace std::chrono_literals;

// Each case is sent to / and then to /data with the same headers and optional token. Requests with
// no page signal, or with Sec-Fetch-Site none, pass with a grant to all. Any Origin or other
// Sec-Fetch-Site value needs the exact token, and then the grant names that origin.
TEST_F(MapServerTest, WebPagesNeedTheTokenWhileDirectCallersDoNot) {
  points_.Replace({{{116.4, 39.9}, {}, 0}});
  const std::string token = server_.AccessToken();
  std::string wrong = token;
  // Changes the last character to one it cannot already be: a token ending in 0 gets 1 and any
  // other ending gets 0. The wrong token therefore differs from the real one in exactly one place.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string own_origin = "http://" + Host();
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string token;
    int status;
    const char* allow_origin;  // nullptr: no CORS grant
  };
  const Case cases[] = {
      {"curl", {}, "", 200, "*"},
      {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, "", 200, "*"},
      {"a web site", {{"Origin", "https://photos.example"}, {"Sec-Fetch-Site", "cross-site"}}, "", 403, nullptr},
      {"a web site guessing", {{"Origin", "https://photos.example"}}, wrong, 403, nullptr},
      {"a sandboxed frame", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, "", 403, nullptr},
      {"an image or a link", {{"Sec-Fetch-Site", "cross-site"}}, "", 403, nullptr},
      {"same origin without token", {{"Sec-Fetch-Site", "same-origin"}}, "", 403, nullptr},
      {"our written page", {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, token, 200, "null"},
      {"a page we serve", {{"Origin", own_origin}, {"Sec-Fetch-Site", "same-origin"}}, token, 200, own_origin.c_str()},
      {"a token and no page", {}, wrong, 200, "*"},
  };
  auto client = Client();
  for (const Case& c : cases) {
    // An empty token means no query at all, rather than an empty token= parameter.
    const std::string query = c.token.empty() ? "" : "?token=" + c.token;
    auto points = client.Post("/" + query, c.headers, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(points) << c.name;
    EXPECT_EQ(points->status, c.status) << c.name;
    // The stored point's text appears in the body exactly when the request is allowed, so a
    // refusal carries no points.
    EXPECT_EQ(points->body.find("116.4") != std::string::npos, c.status == 200) << c.name;
    // A refusal has no Access-Control-Allow-Origin header at all, while an allowed request carries
    // the expected value.
    EXPECT_EQ(points->has_header("Access-Control-Allow-Origin"), c.allow_origin != nullptr) << c.name;
    if (c.allow_origin != nullptr) {
      EXPECT_EQ(points->get_header_value("Access-Control-Allow-Origin"), c.allow_origin) << c.name;
    }

    const std::string before = Listed();
    auto data = client.Post("/data" + query, c.headers, "lng=116.4&lat=39.9", "application/x-www-form-urlencoded");
    ASSERT_TRUE(data) << c.name;
    EXPECT_EQ(data->status, c.status) << c.name;
    // A change in Listed() proves the listing reached the callback; a refused /data must leave it
    // unchanged.
    EXPECT_EQ(Listed() != before, c.status == 200) << c.name << ": a refused request lists nothing";
  }
}

// A raw OPTIONS preflight from origin null with the token gets 204 and echoes the requested method
// and headers plus the private-network grant. The same preflight with a wrong token gets 403 and
// no Access-Control-Allow header of any kind.
TEST_F(MapServerTest, PreflightsAreAnsweredForOurPagesOnly) {
  const std::string request_head = "OPTIONS /data?token=" + server_.AccessToken() +
                                   " HTTP/1.1\r\nHost: " + Host() +
                                   "\r\nOrigin: null\r\nAccess-Control-Request-Method: POST\r\n"
                                   "Access-Control-Request-Headers: content-type\r\n"
                                   "Access-Control-Request-Private-Network: true\r\n\r\n";
  const std::string ours = RawExchange(server_.Port(), request_head);
  EXPECT_EQ(StatusOf(ours), 204) << ours;
  for (const char* header : {"Access-Control-Allow-Origin: null", "Access-Control-Allow-Methods: POST",
                             "Access-Control-Allow-Headers: content-type", "Access-Control-Allow-Private-Network: true"}) {
    EXPECT_NE(ours.find(header), std::string::npos) << header;
  }
  // Every method is answered, so every method is allowed.
  std::string any_method = request_head;
  // "Method: " is 8 characters, so find plus 8 lands on POST, and its 4 characters become FOO.
  any_method.replace(any_method.find("Method: POST") + 8, 4, "FOO");
  const std::string allowed = RawExchange(server_.Port(), any_method);
  EXPECT_EQ(StatusOf(allowed), 204) << allowed;
  // The requested method is echoed back as allowed, whatever it is.
  EXPECT_NE(allowed.find("Access-Control-Allow-Methods: FOO\r\n"), std::string::npos) << allowed;
  std::string foreign = request_head;
  // Overwrites the 32-character token in place, leaving the rest of the head unchanged.
  foreign.replace(foreign.find("token=") + 6, 32, std::string(32, '0'));
  const std::string refused = RawExchange(server_.Port(), foreign);
  EXPECT_EQ(StatusOf(refused), 403) << refused;
  EXPECT_EQ(refused.find("Access-Control-Allow"), std::string::npos) << refused;
}

// Sends the same routes with standard, unrouted and unregistered methods, including lowercase
// post. All must behave like GET for points, listing, 404 and the access rules.
TEST_F(MapServerTest, EveryMethodIsAnsweredAlike) {
  points_.Replace({{{116.4, 39.9}, {}, 0}});
  const std::string host = " HTTP/1.1\r\nHost: " + Host() + "\r\n";
  // Builds a raw request from the method, the target, the request line's end with our Host header,
  // any extra header lines, and the blank line that ends the head.
  const auto ask = [&](const std::string& method, const std::string& target, const std::string& headers = "") {
    return RawExchange(server_.Port(), method + " " + target + host + headers + "\r\n");
  };
  // Those the library knows and routes, those it knows and does not, and unregistered ones.
  for (const std::string method :
       {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE", "CONNECT", "FOO", "M-SEARCH", "post"}) {
    const std::string points = ask(method, "/");
    EXPECT_EQ(StatusOf(points), 200) << method << ": " << points;
    EXPECT_EQ(BodyOf(points), "[[116.4,39.9]]") << method;
    EXPECT_NE(points.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << method;
    EXPECT_NE(points.find("Content-Type: application/json\r\n"), std::string::npos) << method;

    const std::string before = Listed();
    const std::string data = ask(method, "/data?lng=1.5&lat=2.25");
    EXPECT_EQ(StatusOf(data), 200) << method << ": " << data;
    EXPECT_NE(BodyOf(data).find("\"stat\":true"), std::string::npos) << method;
    // Each method must append exactly one listing, read from the query string.
    EXPECT_EQ(Listed(), before + "1.5|2.25;") << method;

    EXPECT_EQ(StatusOf(ask(method, "/other")), 404) << method;
    // Who may ask is decided as for any other method.
    EXPECT_EQ(StatusOf(ask(method, "/", "Origin: https://photos.example\r\n")), 403) << method;
    const std::string ours = ask(method, "/?token=" + server_.AccessToken(), "Origin: null\r\n");
    EXPECT_EQ(StatusOf(ours), 200) << method;
    EXPECT_NE(ours.find("Access-Control-Allow-Origin: null\r\n"), std::string::npos) << method;
  }
  // 14 is the length of [[116.4,39.9]], so HEAD reports the body's size while sending none.
  const std::string head = ask("HEAD", "/");
  EXPECT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(head.find("Content-Length: 14\r\n"), std::string::npos) << head;
  EXPECT_EQ(BodyOf(head), "") << "a head without the body";
  // Not a method at all.
  EXPECT_EQ(StatusOf(ask("G(T", "/")), 400);
  // A parenthesis or a control byte cannot appear in a method token, so these request lines are
  // malformed and get 400.
  EXPECT_EQ(StatusOf(ask("G\x01T", "/")), 400);
}

// Two Host headers in either order, or none under HTTP/1.1, get 400 and never the point list, even
// when one of the two is ours.
TEST_F(MapServerTest, TwoHostHeadersAreRefused) {
  const std::string host = Host();
  for (const std::string& hosts : {"Host: " + host + "\r\nHost: evil.example\r\n",
                                   "Host: evil.example\r\nHost: " + host + "\r\n", std::string()}) {
    const std::string answer = RawExchange(server_.Port(), "GET / HTTP/1.1\r\n" + hosts + "\r\n");
    EXPECT_EQ(StatusOf(answer), 400) << hosts;
    EXPECT_EQ(answer.find("[]"), std::string::npos) << hosts;
  }
}

// Each missing or empty field lists as the empty text, so lng=1 alone gives 1|. Names that merely
// start with lng or lat are ignored.
TEST_F(MapServerTest, DataWithoutAPositionHandsOnEmptyTexts) {
  // A text not given, or given empty, reads as the empty text: as a prefix
  // it matches every photo.
  const std::pair<const char*, const char*> cases[] = {
      {"", "|"},           {"lng=1", "1|"},      {"lat=2", "|2"},         {"lng=&lat=", "|"},
      {"lng=1&lat=", "1|"}, {"lng=&lat=2", "|2"}, {"lngx=1&laty=2", "|"},
  };
  auto client = Client();
  for (const auto& [body, listed] : cases) {
    const std::string before = Listed();
    auto response = client.Post("/data", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(response) << body;
    EXPECT_EQ(response->status, 200) << body;
    EXPECT_EQ(nlohmann::json::parse(response->body)["stat"], true) << body;
    EXPECT_EQ(Listed(), before + listed + ";") << body;
  }
  // Two values for one field: which one would be meant?
  for (const char* body : {"lng=1&lng=2&lat=3", "lng=1&lat=3&lat=4"}) {
    const std::string before = Listed();
    auto response = client.Post("/data", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(response) << body;
    // A repeated field is refused with 400 and a message about the repetition, and nothing is
    // listed.
    EXPECT_EQ(response->status, 400) << body;
    const auto refusal = nlohmann::json::parse(response->body);
    EXPECT_EQ(refusal["stat"], false) << body;
    EXPECT_EQ(refusal["code"], 400) << body;
    EXPECT_NE(refusal["message"].get<std::string>().find("more than once"), std::string::npos) << body;
    EXPECT_EQ(Listed(), before) << body << ": nothing listed";
  }
}

// Checks that Content-Length and Transfer-Encoding are judged from the head for any method. The
// limit is 65536 bytes: larger declared or chunked bodies get 413, conflicting or invalid framing
// gets 400, and an unknown coding gets 501.
TEST_F(MapServerTest, BodiesAreFramedBeforeTheyAreRead) {
  const std::string head = "POST / HTTP/1.1\r\nHost: " + Host() + "\r\n";
  const std::string other = "FOO / HTTP/1.1\r\nHost: " + Host() + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // 0x10001 is 65537 bytes, one more than the 64 KiB limit, sent as a single chunk.
  const std::string big_chunk = "10001\r\n" + std::string(0x10001, 'x') + "\r\n0\r\n\r\n";
  // A declared length of 100000000 must get 413 although no body ever arrives, so the limit is
  // applied from the head alone.
  const Case cases[] = {
      {"no length and no coding: no body, answered at once", head + "\r\n", 200},
      {"a body of the size allowed", head + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'a'), 200},
      {"a declared length over 64 KiB, body never sent", head + "Content-Length: 100000000\r\n\r\n", 413},
      {"one byte over", head + "Content-Length: 65537\r\n\r\n", 413},
      {"a chunked body over 64 KiB", head + "Transfer-Encoding: chunked\r\n\r\n" + big_chunk, 413},
      {"a small chunked body", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200},
      {"two lengths", head + "Content-Length: 0\r\nContent-Length: 5\r\n\r\n", 400},
      {"a length beside chunked coding", head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a length that is no number", head + "Content-Length: -1\r\n\r\n", 400},
      {"an unknown coding", head + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"any method: a length over 64 KiB", other + "Content-Length: 65537\r\n\r\n", 413},
      {"any method: a length beside chunked coding", other + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"any method: an unknown coding", other + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"any method: a body of the size allowed", other + "Content-Length: 3\r\n\r\nabc", 200},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOf(RawExchange(server_.Port(), c.request)), c.status) << c.name;
}

// The JSON result of a refusal in a raw answer; null when it has none.
nlohmann::json RefusalOf(const std::string& answer) {
  // Passing false for exceptions makes parse return a discarded value for a body that is not JSON,
  // instead of throwing.
  return nlohmann::json::parse(BodyOf(answer), nullptr, false);
}

// Heads a parser could split two ways get 400. These include blanks before a colon, folded lines,
// NUL, bare CR or LF-only line ends, control bytes and names that are not tokens. A head over 32
// KiB or a line over 8 KiB gets 431, a chunked body over 64 KiB gets 413, and each refusal carries
// the JSON result with its status as code.
TEST_F(MapServerTest, HeadsThatCouldBeReadTwoWaysAreRefused) {
  const std::string line = "POST /data HTTP/1.1\r\nHost: " + Host() + "\r\n";
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a blank before the colon of Transfer-Encoding",
       line + "Transfer-Encoding : chunked\r\n\r\n9\r\nlng=1&lat\r\n2\r\n=2\r\n0\r\n\r\n", 400},
      {"a blank before the colon of Content-Length", line + "Content-Length :9\r\n\r\nlng=1&lat", 400},
      {"a tab before a colon", line + "Origin\t: null\r\n\r\n", 400},
      {"a folded line", line + "Origin: https://photos.example\r\n evil.example\r\n\r\n", 400},
      {"a folded line after the host", "GET / HTTP/1.1\r\nHost: " + Host() + "\r\n\tx\r\n\r\n", 400},
      {"a NUL in a value", line + "X-Note: a"s + '\0' + "b\r\n\r\n", 400},
      {"a NUL in a name", line + "X-No"s + '\0' + "te: ab\r\n\r\n", 400},
      {"a bare CR in a value", line + "X-Note: a\rTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a line ended by LF alone", line + "X-Note: a\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a request line ended by LF alone", "GET / HTTP/1.1\nHost: " + Host() + "\r\n\r\n", 400},
      {"a control character in a value", line + "Origin: nu\x01ll\r\n\r\n", 400},
      {"DEL in a value", line + "Origin: nu\x7Fll\r\n\r\n", 400},
      {"a line without a colon", line + "Origin null\r\n\r\n", 400},
      {"a name that is no token", line + "Ori(gin): null\r\n\r\n", 400},
      {"an empty name", line + ": null\r\n\r\n", 400},
      {"a head over 32 KiB", line + "X-Pad: " + std::string(33 * 1024, 'a') + "\r\n\r\n", 431},
      {"a header line over 8 KiB", line + "X-Pad: " + std::string(8 * 1024, 'a') + "\r\n\r\n", 431},
      {"a head over 32 KiB in many lines", line + [] {
         // 400 lines of about 92 bytes make roughly 36,800 bytes, over 32 KiB, while each line
         // stays far below the 8 KiB line limit.
         std::string lines;
         for (int i = 0; i < 400; ++i) lines += "X-Pad-" + std::to_string(i) + ": " + std::string(80, 'a') + "\r\n";
         return lines;
       }() + "\r\n", 431},
      {"a chunked body of 200 KB", line + "Transfer-Encoding: chunked\r\n\r\n" + [] {
         std::string chunks;
         // 25 chunks of 0x2000 (8192) bytes total 204,800 bytes; the next case sends the same
         // amount as one chunk of 0x32000.
         for (int i = 0; i < 25; ++i) chunks += "2000\r\n" + std::string(0x2000, 'x') + "\r\n";
         return chunks + "0\r\n\r\n";
       }(), 413},
      {"a chunked body of 200 KB in one chunk",
       line + "Transfer-Encoding: chunked\r\n\r\n32000\r\n" + std::string(0x32000, 'x') + "\r\n0\r\n\r\n", 413},
      {"a chunked body of 64 KiB in 1-byte chunks", line + "Transfer-Encoding: chunked\r\n\r\n" + [] {
         std::string chunks;
         // 65537 one-byte chunks carry one byte more than 64 KiB of data. This checks that the
         // limit is reached across many small chunks, not only within one.
         for (int i = 0; i < 65537; ++i) chunks += "1\r\nx\r\n";
         return chunks + "0\r\n\r\n";
       }(), 413},
  };
  for (const Case& c : cases) {
    const std::string answer = RawExchange(server_.Port(), c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    const nlohmann::json refusal = RefusalOf(answer);
    EXPECT_EQ(refusal["stat"], false) << c.name;
    EXPECT_EQ(refusal["code"], c.status) << c.name;
    EXPECT_TRUE(refusal["message"].is_string() && !refusal["message"].get<std::string>().empty()) << c.name;
  }
  // None of the refused /data requests may have reached the listing callback.
  EXPECT_EQ(Listed(), "") << "nothing listed";

  // Sound heads next to them: values with blanks around them, tabs within,
  // bytes above ASCII, an empty value, a head just within 32 KiB.
  std::string pad;
  // Each line takes 4011 bytes: 9 for the name and separator, 4000 for the value and 2 for CRLF.
  // Eight of them make 32,088 bytes, so the whole head stays just under 32 KiB and each line under
  // 8 KiB.
  for (int i = 0; i < 8; ++i) pad += "X-Pad-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
  for (const std::string& fields : {std::string("X-Note: \t a\tb c \t\r\n"), std::string("X-Note: caf\xC3\xA9\r\n"),
                                    std::string("X-Empty:\r\n"), pad}) {
    const std::string before = Listed();
    // The body lng=1&lat names lat with no value, so it lists as 1|, the same as an empty lat.
    const std::string answer = RawExchange(server_.Port(), line + form + fields + "Content-Length: 9\r\n\r\nlng=1&lat");
    EXPECT_EQ(StatusOf(answer), 200) << fields.substr(0, 40) << ": " << answer.substr(0, 200);
    EXPECT_EQ(Listed(), before + "1|;") << fields.substr(0, 40);
  }
}

// Only the server's own connection handling gives 431 for a head over
// 32 KiB and reads a chunked body only up to its limit: the library's would
// read the head up to the body's budget and the body to its end.
TEST_F(MapServerTest, TheServersOwnConnectionHandlingIsInUse) {
  // 40 KiB of header value goes over the 32 KiB head limit. The first exchange ends the head, and
  // the second never does.
  const std::string head = "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nX-Pad: " + std::string(40 * 1024, 'a');
  EXPECT_EQ(StatusOf(RawExchange(server_.Port(), head + "\r\n\r\n")), 431);
  // The 431 comes once 32 KiB are in, before the head has ended.
  EXPECT_EQ(StatusOf(RawExchange(server_.Port(), head)), 431);
}

// Every refusal must have a JSON content type and a body of exactly stat false, the status as
// code, a non-empty message and null data. This holds whether it comes from routing, host checks,
// access, framing or the request line.
TEST_F(MapServerTest, EveryFailureCarriesTheJsonResult) {
  const std::string host = "Host: " + Host() + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"no such route", "GET /other HTTP/1.1\r\n" + host + "\r\n", 404},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"a foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"a web page without the token", "GET / HTTP/1.1\r\n" + host + "Origin: https://photos.example\r\n\r\n", 403},
      {"two lengths", "POST /data HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"an unknown coding", "POST /data HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"a length over 64 KiB", "POST /data HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n\r\n", 413},
      {"a request line the library refuses", "G(T / HTTP/1.1\r\n" + host + "\r\n", 400},
  };
  for (const Case& c : cases) {
    const std::string answer = RawExchange(server_.Port(), c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << ": " << answer;
    EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos) << c.name;
    const nlohmann::json refusal = RefusalOf(answer);
    // Reusing the answer's own message makes this compare every other key and reject any extra
    // key.
    EXPECT_EQ(refusal, (nlohmann::json{{"stat", false}, {"code", c.status}, {"message", refusal["message"]},
                                       {"data", nullptr}}))
        << c.name << ": " << BodyOf(answer);
    EXPECT_TRUE(refusal["message"].is_string() && !refusal["message"].get<std::string>().empty()) << c.name;
  }
  // A HEAD request's refusal has no body.
  const std::string head = RawExchange(server_.Port(), "HEAD / HTTP/1.1\r\n" + host + "X-A : b\r\n\r\n");
  // The blank before the colon in X-A : b makes this head malformed. The 400 is sent with no body
  // because the method is HEAD.
  EXPECT_EQ(StatusOf(head), 400) << head;
  EXPECT_EQ(BodyOf(head), "");
}

// Pins the exact bytes of the success body, with keys in alphabetical order and no whitespace.
TEST_F(MapServerTest, DataAnswersTheStandardSuccessExactly) {
  auto client = Client();
  auto data = client.Post("/data", "lng=1&lat=2", "application/x-www-form-urlencoded");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 200);
  EXPECT_EQ(data->body, R"({"code":0,"data":null,"message":"","stat":true})");
  EXPECT_EQ(data->get_header_value("Access-Control-Allow-Origin"), "*");
}

// A header that is present counts as a page signal even when its value is empty or blank. Header
// values are compared without percent-decoding, and HTTP/1.0 may omit Host while HTTP/1.1 may not.
TEST_F(MapServerTest, PresentHeadersCountEvenWhenEmpty) {
  points_.Replace({{{116.4, 39.9}, {}, 0}});
  const std::string host = "Host: " + Host() + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"an empty Origin", "GET / HTTP/1.1\r\n" + host + "Origin:\r\n\r\n", 403},
      {"an Origin of blanks", "GET / HTTP/1.1\r\n" + host + "Origin:  \t \r\n\r\n", 403},
      {"an empty Sec-Fetch-Site", "GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site:\r\n\r\n", 403},
      {"an empty Origin on /data", "POST /data?lng=1&lat=2 HTTP/1.1\r\n" + host + "Origin:\r\n\r\n", 403},
      {"an empty Origin with the token",
       "GET /?token=" + server_.AccessToken() + " HTTP/1.1\r\n" + host + "Origin:\r\n\r\n", 200},
      {"an encoded Origin is not decoded", "GET / HTTP/1.1\r\n" + host + "Origin: %6eull\r\n\r\n", 403},
      {"an encoded host is not decoded", "GET / HTTP/1.1\r\nHost: 127.0.0.1%3a" + std::to_string(server_.Port()) +
                                             "\r\n\r\n", 403},
      {"HTTP/1.0 without a host", "GET / HTTP/1.0\r\n\r\n", 200},
      {"HTTP/1.0 without a host, from a page", "GET / HTTP/1.0\r\nOrigin: https://photos.example\r\n\r\n", 403},
      {"HTTP/1.0 naming a foreign host", "GET / HTTP/1.0\r\nHost: evil.example\r\n\r\n", 403},
      {"HTTP/1.1 without a host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"a host without a port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"localhost without a port", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    const std::string before = Listed();
    const std::string answer = RawExchange(server_.Port(), c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.name << ": " << answer;
    // Points appear only in allowed answers to /, since /data answers with the success object
    // instead.
    EXPECT_EQ(BodyOf(answer).find("116.4") != std::string::npos, c.status == 200 && c.request.find("/data") == std::string::npos)
        << c.name;
    const bool with_token = c.request.find("token=") != std::string::npos;
    // Only allowed requests carrying no token get the grant to all; requests with the token must
    // not get it.
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin: *\r\n") != std::string::npos, c.status == 200 && !with_token)
        << c.name << ": a CORS grant to all for requests from no page only";
    // Refused requests must not list anything; allowed /data requests may.
    if (c.status != 200) {
      EXPECT_EQ(Listed(), before) << c.name;
    }
  }
}

// Holds 300 silent connections against a pool of 256 workers, and expects a fresh request queued
// behind them to be answered in under 2 s.
TEST(MapServer, IdleConnectionsFillingThePoolAreClosedSooner) {
  catalogue::MapPointStore points;
  MapServer server(points, [](std::function<void()>) {}, [](const std::string&, const std::string&) {});
  ASSERT_TRUE(server.Start(0));
  // More idle connections than there are workers (256): the last ones wait
  // for a worker, as does the request after them.
  std::vector<std::unique_ptr<OpenConnection>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<OpenConnection>(server.Port()));
    ASSERT_TRUE(idle.back()->Connected()) << i;
  }
  const auto start = std::chrono::steady_clock::now();
  // The 6 s limit lets the exchange outlast the 5 s idle timeout, so a slow answer shows up in
  // took rather than as no answer.
  const std::string answer =
      RawExchange(server.Port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n", 6s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  // Idle connections are closed after 5 s when the workers are few; this
  // request came well before that.
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST(MapServer, ListingNotTakenInTimeIsUnavailableAndWithdrawn) {
  catalogue::MapPointStore points;
  std::vector<std::function<void()>> late;
  std::mutex late_mutex;
  int listed = 0;
  MapServer server(
      points,
      [&](std::function<void()> task) {
        const std::lock_guard lock(late_mutex);
        late.push_back(std::move(task));
      },
      [&](const std::string&, const std::string&) { ++listed; }, 200ms);
  ASSERT_TRUE(server.Start(0));
  httplib::Client client("127.0.0.1", server.Port());
  auto response = client.Post("/data", "lng=1&lat=2", "application/x-www-form-urlencoded");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(nlohmann::json::parse(response->body)["stat"], false);
  // The GUI thread gets to it after the answer: the withdrawn listing stays undone.
  for (auto& task : late) task();
  // The late task ran but found its listing withdrawn.
  EXPECT_EQ(listed, 0);
}

// The first listing blocks the GUI thread, a second request queues behind it, and a third replaces
// the second. The second is therefore answered at once with a message containing replaced, and
// only the first and third reach the callback.
TEST(MapServer, ListingsWaitingForABusyWindowAreReplacedByTheNewest) {
  catalogue::MapPointStore points;
  TaskThread gui;
  std::mutex mutex;
  std::condition_variable changed;
  // Set by the test to let the first listing callback return and free the GUI thread.
  bool release = false;
  int posted = 0;
  std::vector<std::string> listed;
  MapServer server(
      points,
      [&](std::function<void()> task) {
        gui.Post(std::move(task));
        const std::lock_guard lock(mutex);
        ++posted;
        changed.notify_all();
      },
      [&](const std::string& lng, const std::string&) {
        // Records the longitude and notifies before blocking, so the test can see that the first
        // listing is running.
        std::unique_lock lock(mutex);
        listed.push_back(lng);
        changed.notify_all();
        // The first listing keeps the window busy until released.
        changed.wait(lock, [&] { return release; });
      });
  ASSERT_TRUE(server.Start(0));
  // Status and whether the answer says the listing was replaced.
  const auto post = [&](const char* lng) {
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(10s);
    auto response = client.Post("/data", std::string("lng=") + lng + "&lat=1", "application/x-www-form-urlencoded");
    // Reduces an answer to its status, plus " replaced" when the body says so, or to "no answer"
    // when the request failed; for example "200 replaced".
    return response ? std::to_string(response->status) + (response->body.find("replaced") != std::string::npos ? " replaced" : "")
                    : std::string("no answer");
  };
  const auto wait_until = [&](auto done) {
    std::unique_lock lock(mutex);
    changed.wait(lock, done);
  };
  std::string first_result;
  std::string second_result;
  std::thread first([&] { first_result = post("1"); });
  // The GUI thread is now busy with listing 1, so later tasks queue behind it.
  wait_until([&] { return listed.size() == 1; });
  std::thread second([&] { second_result = post("2"); });
  // Two posted tasks means the second request's listing is queued, so the third request arrives
  // while it waits and replaces it.
  wait_until([&] { return posted == 2; });
  std::thread third([&] { EXPECT_EQ(post("3"), "200"); });
  second.join();
  // This is checked before release, so the replaced request must have been answered without the
  // GUI thread.
  EXPECT_EQ(second_result, "200 replaced") << "answered while the window is still busy";
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  third.join();
  first.join();
  EXPECT_EQ(first_result, "200");
  // Listing 2 was withdrawn when listing 3 replaced it, so it never ran.
  EXPECT_EQ(listed, (std::vector<std::string>{"1", "3"}));
}

// Sixty connections that send nothing, ten of them stopping after a request line, must not delay a
// fresh request or a Stop by 2 s or more.
TEST(MapServer, IdleAndSlowClientsHoldUpNoOne) {
  catalogue::MapPointStore points;
  MapServer server(points, [](std::function<void()>) {}, [](const std::string&, const std::string&) {});
  ASSERT_TRUE(server.Start(0));
  std::vector<std::unique_ptr<OpenConnection>> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(std::make_unique<OpenConnection>(server.Port()));
  for (int i = 0; i < 10; ++i) {
    // An unfinished head that never gets its blank line.
    idle[static_cast<std::size_t>(i)]->Send("GET / HTTP/1.1\r\n");  // and never more
  }
  for (const auto& connection : idle) ASSERT_TRUE(connection->Connected());
  // With a worker per connection the request is answered at once; with a
  // fixed pool of eight it waited for the idle ones to time out.
  const std::string answer =
      RawExchange(server.Port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n", 2s);
  EXPECT_EQ(StatusOf(answer), 200);
  const auto start = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "idle connections do not hold up the stop";
}

// Drives JudgeAccess directly for port 8080. A request is kDirect when it has no page signal and
// names our address or name with this port or none. It is kBadHost when it has two Hosts, or none
// under HTTP/1.1. It is kOwnPage when a page signal comes with the exact token and a local host,
// and kForbidden otherwise.
TEST(PageAccess, JudgesByHostOriginAndToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    RequestOrigin request;
    Access access;
  };
  // Each RequestOrigin gives the Host values, then Origin and Sec-Fetch-Site (empty braces mean
  // absent, quotes mean present but empty), then the query's token, and optionally true for an
  // HTTP/1.0 request.
  const Case cases[] = {
      {"curl", {{"127.0.0.1:8080"}, {}, {}, ""}, Access::kDirect},
      {"localhost", {{"localhost:8080"}, {}, {}, ""}, Access::kDirect},
      {"user typed it", {{"127.0.0.1:8080"}, {}, "none", ""}, Access::kDirect},
      {"no host", {{}, {}, {}, ""}, Access::kBadHost},
      {"two hosts", {{"127.0.0.1:8080", "127.0.0.1:8080"}, {}, {}, ""}, Access::kBadHost},
      {"rebound name", {{"evil.example:8080"}, {}, {}, ""}, Access::kForbidden},
      {"other port", {{"127.0.0.1:8081"}, {}, {}, ""}, Access::kForbidden},
      {"host without port", {{"127.0.0.1"}, {}, {}, ""}, Access::kDirect},
      {"localhost without port", {{"localhost"}, {}, {}, ""}, Access::kDirect},
      {"HTTP/1.0 without host", {{}, {}, {}, "", true}, Access::kDirect},
      {"HTTP/1.0 naming a foreign host", {{"evil.example"}, {}, {}, "", true}, Access::kForbidden},
      {"HTTP/1.0 with two hosts", {{"127.0.0.1", "127.0.0.1"}, {}, {}, "", true}, Access::kBadHost},
      {"HTTP/1.0 page without token", {{}, "https://a.example", {}, "", true}, Access::kForbidden},
      {"empty origin", {{"127.0.0.1:8080"}, "", {}, ""}, Access::kForbidden},
      {"empty fetch site", {{"127.0.0.1:8080"}, {}, "", ""}, Access::kForbidden},
      {"empty origin with the token", {{"127.0.0.1:8080"}, "", {}, token}, Access::kOwnPage},
      {"a port-like suffix", {{"127.0.0.1:8080x"}, {}, {}, ""}, Access::kForbidden},
      {"foreign origin", {{"127.0.0.1:8080"}, "https://a.example", {}, ""}, Access::kForbidden},
      {"foreign origin, user fetch site", {{"127.0.0.1:8080"}, "https://a.example", "none", ""}, Access::kForbidden},
      {"null origin", {{"127.0.0.1:8080"}, "null", "cross-site", ""}, Access::kForbidden},
      {"cross-site image", {{"127.0.0.1:8080"}, {}, "cross-site", ""}, Access::kForbidden},
      {"same-site", {{"127.0.0.1:8080"}, {}, "same-site", ""}, Access::kForbidden},
      {"short token", {{"127.0.0.1:8080"}, "null", {}, token.substr(1)}, Access::kForbidden},
      {"token one byte off", {{"127.0.0.1:8080"}, "null", {}, token.substr(0, 31) + "e"}, Access::kForbidden},
      {"our page", {{"127.0.0.1:8080"}, "null", "cross-site", token}, Access::kOwnPage},
      {"our served page", {{"localhost:8080"}, {}, "same-origin", token}, Access::kOwnPage},
      {"our page, foreign host", {{"evil.example:8080"}, "null", {}, token}, Access::kForbidden},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeAccess(c.request, 8080, token), c.access) << c.name;
  // An empty server token never lets a page in, even when the request's token is empty too.
  EXPECT_EQ(JudgeAccess({{"127.0.0.1:8080"}, "null", {}, ""}, 8080, ""), Access::kForbidden) << "no token, no page";
}

// New tokens are 32 lowercase hex characters and differ between calls, and SameSecret matches only
// strings that are whole and equal.
TEST(PageAccess, TokensAreFreshHexAndComparedWhole) {
  const std::string a = NewAccessToken();
  const std::string b = NewAccessToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(SameSecret(a, a));
  EXPECT_FALSE(SameSecret(a, b));
  EXPECT_FALSE(SameSecret(a, a.substr(0, 31)));
  EXPECT_FALSE(SameSecret("", a));
  EXPECT_TRUE(SameSecret("", ""));
}

}  // namespace
}  // namespace tavimo::bridge
