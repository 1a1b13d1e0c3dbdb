// The map page in the real browser box, with a fake provider served on
// loopback in place of the provider's scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <httplib.h>

#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <fstream>
#include <thread>

#include "shell/desktop.h"
#include "shell/tests/page_scripts.h"
#include "shell/tests/wait_for_scan.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/loopback.h"

namespace tavimo::shell {
namespace {

// The sample folder comes from a build definition; the tests expect ten map points from it,
// including two Beijing photos at one spot.
const std::string kSamples = TAVIMO_SAMPLES_DIR;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// stream iterator then yields nothing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}


// Tries every way a web page has to read the positions or to make the
// window list photos: a CORS fetch, a form post without CORS, an image.
constexpr const char* kForeignSite = R"(<!doctype html><html><body><script>
  const q = new URLSearchParams(location.search);
  const server = 'http://127.0.0.1:' + q.get('port');
  window.result = 'pending';
  fetch(server + '/', {method: 'POST'})
      .then(r => r.text()).then(t => { window.result = 'read ' + t; }, () => { window.result = 'blocked'; });
  fetch(server + '/data', {method: 'POST', mode: 'no-cors', body: new URLSearchParams({lng: q.get('lng'), lat: q.get('lat')})});
  new Image().src = server + '/data?lng=' + q.get('lng') + '&lat=' + q.get('lat');
</script></body></html>)";

// Installed on the default profile, this redirects every request for webapi.amap.com to the
// loopback server. The path /maps goes to maps.js and any other path to main.js, while requests to
// other hosts pass unchanged.
class FakeProvider : public QWebEngineUrlRequestInterceptor {
 public:
  explicit FakeProvider(int port) : port_(port) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    if (url.host() != QStringLiteral("webapi.amap.com")) return;
    const QString file = url.path() == QStringLiteral("/maps") ? QStringLiteral("/maps.js") : QStringLiteral("/main.js");
    info.redirect(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(file)));
  }

 private:
  int port_;
};

// At suite level, one loopback server serves the fake provider scripts and the foreign site page.
// Each test then builds its own Desktop with a key, so the window opens the AMap page.
class MapView : public ::testing::Test {
 protected:
  // The server is bound before its thread starts, so the port is known for the interceptor and the
  // tests before any request can arrive.
  static void SetUpTestSuite() {
    provider_server_ = new httplib::Server;
    const int port = provider_server_->bind_to_any_port("127.0.0.1");
    for (const char* name : {"maps.js", "main.js"}) {
      const std::string body = ReadFile(std::string(TAVIMO_FAKE_AMAP_DIR) + "/" + name);
      // The lambda captures the script text by value, so each file is read once, here, and served
      // from memory.
      provider_server_->Get(std::string("/") + name, [body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "text/javascript");
      });
    }
    // A page of some web site the user visits, on another loopback origin.
    provider_server_->Get("/site.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kForeignSite, "text/html");
    });
    provider_port_ = port;
    // listen_after_bind blocks until stop is called, so it runs on its own thread.
    provider_thread_ = new std::thread([] { provider_server_->listen_after_bind(); });
    interceptor_ = new FakeProvider(port);
    // The interceptor acts on every page of the default profile, including the foreign site page
    // that a later test loads.
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(interceptor_);
  }
  static void TearDownTestSuite() {
    // stop must come before join, or join would wait on the blocking listen forever.
    provider_server_->stop();
    provider_thread_->join();
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
  }

  void SetUp() override {
    // With a key, and no map chosen before, the window shows the AMap page.
    StartOptions options = StartOptionsFromEnvironment();
    options.amap_key = "0123abcd";
    // Port 0 lets the desktop pick a free port; the check below confirms a real one was chosen.
    options.port = 0;
    desktop_ = std::make_unique<Desktop>(options);
    desktop_->Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop_->Window()));
    ASSERT_GT(desktop_->State().port, 0);
    // fitViews of at least 1 shows the fake script loaded and the page fitted its view once. On
    // failure the message prints the address, content type and whether AMap and $ exist, to tell a
    // missing page from a missing script.
    ASSERT_TRUE(WaitFor("window.__fakeAMap && __fakeAMap.fitViews >= 1"))
        << "the page did not start: " << Js("location.href + ' ' + document.contentType + ' ' + typeof AMap + ' ' + typeof $")
               .toStdString();
  }
  // The desktop is destroyed after each test so the next SetUp starts a fresh window and server.
  void TearDown() override { desktop_.reset(); }

  // The page's answers, through the shared helpers.
  QString Js(const QString& script) { return RunScript(desktop_->Window().Browser()->page(), script); }
  bool WaitFor(const QString& condition) {
    return WaitForScript(desktop_->Window().Browser()->page(), condition);
  }

  std::unique_ptr<Desktop> desktop_;
  // Each test gets its own temporary folder for the photos it builds.
  testing::TempDir dir_;
  static httplib::Server* provider_server_;
  static int provider_port_;
  static std::thread* provider_thread_;
  static FakeProvider* interceptor_;
};

httplib::Server* MapView::provider_server_ = nullptr;
int MapView::provider_port_ = 0;
std::thread* MapView::provider_thread_ = nullptr;
FakeProvider* MapView::interceptor_ = nullptr;

// The fake records what the page asked of it: the container id, the starting center, the control
// position, and no markers before a folder is dropped. The page itself is a local file.
TEST_F(MapView, StartsWithTheMapAndNoMarkers) {
  EXPECT_EQ(Js("__fakeAMap.map.id"), QStringLiteral("container"));
  EXPECT_EQ(Js("JSON.stringify(__fakeAMap.map.options.center)"), QStringLiteral("[116.397428,39.90923]"));
  EXPECT_EQ(Js("__fakeAMap.controls[0].options.position"), QStringLiteral("rt"));
  EXPECT_EQ(Js("__fakeAMap.onMap().length"), QStringLiteral("0"));
  EXPECT_TRUE(desktop_->Window().Browser()->url().isLocalFile());
}

TEST_F(MapView, OneMarkerPerPointAndAClickListsThePhotosThere) {
  OnFolderDropped(IntakeOf(desktop_->State()), kSamples);
  ASSERT_TRUE(WaitForScan(desktop_->State()));
  // Ten markers and a second fitView show the points were drawn and the view was refitted to them.
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().length == 10 && __fakeAMap.fitViews >= 2"));
  EXPECT_EQ(Js("__fakeAMap.onMap()[0].De.icon"), QStringLiteral("./poi-marker-default.png"));
  EXPECT_EQ(Js("__fakeAMap.onMap()[0].De.offset.x + ',' + __fakeAMap.onMap()[0].De.offset.y"), QStringLiteral("-13,-30"));
  // The first point is one of the two Beijing photos taken at the same spot.
  Js("__fakeAMap.click(0)");
  QListWidget* list = desktop_->Window().PhotoList();
  // Polls for up to about 3 seconds, 300 waits of 10 ms, for the click to reach the window's list.
  for (int i = 0; i < 300 && list->count() == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(list->count(), 2);
}

TEST_F(MapView, AMarkerNamesItsFirstPhotoWithDatePlaceAndCountOnceThePointerRestsOnIt) {
  OnFolderDropped(IntakeOf(desktop_->State()), kSamples);
  ASSERT_TRUE(WaitForScan(desktop_->State()));
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().length == 10"));
  // The title includes the place, so the test waits up to about 5 seconds for places to be read
  // before hovering.
  for (int i = 0; i < 500 && !PlacesOf(desktop_->State()); ++i) QTest::qWait(10);
  ASSERT_TRUE(PlacesOf(desktop_->State())) << "the places were not read";
  EXPECT_EQ(Js("__fakeAMap.onMap()[0].getTitle()"), QString()) << "asked for only when the pointer comes";
  // The two Beijing photos share the first marker; the morning's is the first taken.
  Js("__fakeAMap.hover(0)");
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap()[0].getTitle() !== ''"));
  EXPECT_TRUE(WaitFor("/^beijing-tiananmen\\.jpg\\n拍摄于 2026-04-18 09:12:05\\+08:00\\n"
                      "地点 北京, 北京市, CN · \\d+(\\.\\d)? km\\n共 2 张照片$/.test(__fakeAMap.onMap()[0].getTitle())"))
      << Js("__fakeAMap.onMap()[0].getTitle()").toStdString();
  // Hovers every marker in one script; a returned length of 10 shows the loop ran over all of
  // them.
  const QString titles = Js("__fakeAMap.onMap().map(function (m, i) { __fakeAMap.hover(i); return i; }).length");
  ASSERT_EQ(titles, QStringLiteral("10"));
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().every(function (m) { return m.getTitle() !== ''; })"));
  // One marker per photo: the two Beijing markers say the same, and only they have a count.
  EXPECT_EQ(Js("__fakeAMap.onMap().filter(function (m) { return /共/.test(m.getTitle()); })"
               ".map(function (m) { return m.getTitle() === __fakeAMap.onMap()[0].getTitle(); }).join()"),
            QStringLiteral("true,true"));
}

TEST_F(MapView, AboveFiveHundredPointsTheMarkersAreGroupedAndStillList) {
  // 501 photos, the first two at one spot; then 500, drawn one by one again.
  for (int i = 0; i < 501; ++i) {
    // Positions whose texts are no prefix of one another, as a listing matches by prefix.
    const double step = i < 2 ? 0 : i * 1e-3;
    // The files are named p1000 to p1500. From the third photo on, each is moved west by 1e-3
    // times its index, so the last, at i = 500, sits 0.5 degrees west of the first while all share
    // latitude 40.5, which the bounds check below relies on.
    dir_.Write("big/p" + std::to_string(1000 + i) + ".jpg",
               testing::JpegWithExif(
                   testing::PhotoBlock({testing::Order::kLittle, testing::GpsFix{-70.123456 - step, 40.5}, ""})));
  }
  OnFolderDropped(IntakeOf(desktop_->State()), dir_.Path() + "/big");
  ASSERT_TRUE(WaitForScan(desktop_->State()));
  // With 501 points, they go into a marker clusterer instead of onto the map one by one.
  ASSERT_TRUE(WaitFor("__fakeAMap.clusterers && __fakeAMap.clusterers.slice(-1)[0].markers.length == 501"));
  EXPECT_EQ(Js("__fakeAMap.plugins.indexOf('AMap.MarkerClusterer') >= 0"), QStringLiteral("true"));
  EXPECT_EQ(Js("__fakeAMap.onMap().length"), QStringLiteral("0")) << "none drawn one by one";
  EXPECT_EQ(Js("var b = __fakeAMap.bounds; b.southWest[0] < b.northEast[0] - 0.49 && b.southWest[1] == b.northEast[1]"),
            QStringLiteral("true")) << "the view fits every point";
  // A single marker of the groups lists what is at its spot, as the page's own markers do.
  Js("var m = __fakeAMap.clusterers.slice(-1)[0].markers[0]; m.listeners.click.forEach(function (h) { h({target: m}); })");
  QListWidget* list = desktop_->Window().PhotoList();
  for (int i = 0; i < 300 && list->count() == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(list->count(), 2);
  // And its tooltip, as the page's own markers get theirs: the same date, so the first by name.
  Js("var m = __fakeAMap.clusterers.slice(-1)[0].markers[0]; m.listeners.mouseover.forEach(function (h) { h({target: m}); })");
  EXPECT_TRUE(WaitFor("/^p1000\\.jpg\\n拍摄于 2026-05-01 10:00:00\\n(地点 .*\\n)?共 2 张照片$/.test("
                      "__fakeAMap.clusterers.slice(-1)[0].markers[0].getTitle())"))
      << Js("__fakeAMap.clusterers.slice(-1)[0].markers[0].getTitle()").toStdString();

  // Removing p1500, the 501st photo, leaves exactly 500, which are drawn one by one again.
  std::filesystem::remove(dir_.Path() + "/big/p1500.jpg");
  OnFolderDropped(IntakeOf(desktop_->State()), dir_.Path() + "/big");
  ASSERT_TRUE(WaitForScan(desktop_->State()));
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().length == 500"));
  EXPECT_EQ(Js("__fakeAMap.clustersCleared"), QStringLiteral("1")) << "the groups went with the folder";
}

// A second folder holding one photo replaces the first. One marker on the map against 11 created
// shows that the ten earlier ones were taken off, not left behind.
TEST_F(MapView, SecondDrawLeavesOnlyTheNewMarkers) {
  OnFolderDropped(IntakeOf(desktop_->State()), kSamples);
  ASSERT_TRUE(WaitForScan(desktop_->State()));
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().length == 10"));
  dir_.Write("one.jpg", testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{121.49, 31.24}, ""})));
  OnFolderDropped(IntakeOf(desktop_->State()), dir_.Path());
  ASSERT_TRUE(WaitForScan(desktop_->State()));
  // A third fitView marks the redraw for the new folder.
  ASSERT_TRUE(WaitFor("__fakeAMap.fitViews >= 3"));
  EXPECT_EQ(Js("__fakeAMap.onMap().length"), QStringLiteral("1"));
  EXPECT_EQ(Js("__fakeAMap.markers.length"), QStringLiteral("11"));
}

// The drag enter and drop are sent to the focus proxy when there is one, since that widget takes
// the browser's input. The folder is checked right after sendEvent, so the drop opens it at once,
// with a trailing slash added to the path.
TEST_F(MapView, FolderDroppedOnTheMapOpensAndThePageStays) {
  QWebEngineView* browser = desktop_->Window().Browser();
  const QUrl page = browser->url();
  QWidget* target = browser->focusProxy() ? browser->focusProxy() : browser;
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(kSamples))});
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_EQ(desktop_->State().tables.current_folder, kSamples + "/");
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().length == 10"));
  // An unchanged page address shows the browser did not navigate to the dropped folder.
  EXPECT_EQ(browser->url(), page);
}

TEST_F(MapView, NavigationToALocalFolderOpensItInstead) {
  QWebEngineView* browser = desktop_->Window().Browser();
  const QUrl page = browser->url();
  // Navigating the browser to a local folder is turned into opening that folder, and the page
  // stays where it was.
  browser->setUrl(QUrl::fromLocalFile(QString::fromStdString(kSamples)));
  for (int i = 0; i < 300 && desktop_->State().tables.current_folder.empty(); ++i) QTest::qWait(10);
  EXPECT_EQ(desktop_->State().tables.current_folder, kSamples + "/");
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().length == 10"));
  EXPECT_EQ(browser->url(), page);
}

TEST_F(MapView, AWebSiteCannotReadThePositionsNorListPhotos) {
  OnFolderDropped(IntakeOf(desktop_->State()), kSamples);
  ASSERT_TRUE(WaitForScan(desktop_->State()));
  ASSERT_TRUE(WaitFor("__fakeAMap.onMap().length == 10"));
  // The first point's gcj02 coordinates are passed to the site so its requests name a point that
  // really exists.
  const catalogue::LngLat first = desktop_->State().tables.map_points.Snapshot()->front().gcj02;
  QWebEnginePage site(QWebEngineProfile::defaultProfile());
  bool loaded = false;
  QObject::connect(&site, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
  // The site is served from the provider's port, another origin than the desktop's server, which
  // the site targets through the port parameter.
  site.load(QUrl(QStringLiteral("http://127.0.0.1:%1/site.html?port=%2&lng=%3&lat=%4")
                     .arg(provider_port_)
                     .arg(desktop_->State().port)
                     .arg(QString::fromStdString(catalogue::CoordinateText(first.lng)))
                     .arg(QString::fromStdString(catalogue::CoordinateText(first.lat)))));
  for (int i = 0; i < 500 && !loaded; ++i) QTest::qWait(10);
  ASSERT_TRUE(loaded);
  QString result;
  // runJavaScript answers asynchronously, so the inner loop waits for the callback. The outer loop
  // retries up to 300 times while the page still reports pending.
  for (int i = 0; i < 300; ++i) {
    bool done = false;
    site.runJavaScript(QStringLiteral("window.result"), [&](const QVariant& value) {
      result = value.toString();
      done = true;
    });
    while (!done) QTest::qWait(5);
    if (result != QStringLiteral("pending")) break;
    QTest::qWait(10);
  }
  // The CORS fetch must fail outright rather than return the server's text.
  EXPECT_EQ(result.toStdString(), "blocked");
  // Time for the post and the image to arrive and be handed on, were they answered.
  QTest::qWait(500);
  EXPECT_EQ(desktop_->Window().PhotoList()->count(), 0) << "the window listed photos for a web site";
  // Our own page still reads and lists.
  Js("__fakeAMap.click(0)");
  QListWidget* list = desktop_->Window().PhotoList();
  for (int i = 0; i < 300 && list->count() == 0; ++i) QTest::qWait(10);
  EXPECT_EQ(list->count(), 2);
}

}  // namespace
}  // namespace tavimo::shell
