// The built-in map page at scale, in Qt WebEngine: 100,000 and 1,000,000
// points served by Tavimo's own server. Prints the time from opendraw() (as
// the window calls it) to the clusters drawn, the time of one zoom step in
// and out, and the page's JavaScript heap. Needs a display (xvfb-run) and
// the built-in map's files (TAVIMO_WEB_DIR, else build/web).
// Usage: map_page_bench [POINTS...]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bridge/map_server.h"

namespace {

// The text of `script`'s value in the page; a script must not end on the
// map object itself, which the browser would copy out whole.
QString Js(QWebEngineView& view, const QString& script) {
  QString result;
  bool done = false;
  view.page()->runJavaScript(script, [&](const QVariant& value) {
    result = value.toString();
    done = true;
  });
  while (!done) QTest::qWait(1);
  return result;
}

// Milliseconds until `condition` holds in the page; -1 after 60 s.
qint64 MillisecondsUntil(QWebEngineView& view, const QString& condition) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 60'000) {
    if (Js(view, "!!(" + condition + ")") == QStringLiteral("true")) return clock.elapsed();
    QTest::qWait(2);
  }
  return -1;
}

tavimo::catalogue::PointList Library(std::size_t count) {
  std::mt19937 random(7);
  const double cities[][2] = {{116.40, 39.90}, {121.47, 31.23}, {-74.00, 40.71}, {2.35, 48.86}, {139.69, 35.69}};
  std::normal_distribution<double> near(0.0, 0.05);
  std::uniform_real_distribution<double> lng(-170, 170), lat(-60, 70);
  tavimo::catalogue::PointList points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& city = cities[(i / 5) % 5];
    const tavimo::catalogue::LngLat at = i % 5 == 0 ? tavimo::catalogue::LngLat{lng(random), lat(random)}
                                                    : tavimo::catalogue::LngLat{city[0] + near(random),
                                                                                city[1] + near(random)};
    points.push_back({at, at, static_cast<std::uint32_t>(i)});
  }
  return points;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* web = std::getenv("TAVIMO_WEB_DIR");
  const std::string folder = web != nullptr ? web : TAVIMO_BUILD_WEB_DIR;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
  if (sizes.empty()) sizes = {100'000, 1'000'000};

  tavimo::catalogue::MapPointStore points;
  tavimo::bridge::MapServer server(points, [](std::function<void()> task) { task(); },
                                   [](const std::string&, const std::string&) {});
  server.ServeMapPage(folder, [](const std::vector<std::uint32_t>&) {});
  if (!server.Start(0)) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  QWebEngineView view;
  view.resize(920, 632);
  view.show();
  view.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/map/?token=%2&layer=offline")
                       .arg(server.Port())
                       .arg(QString::fromStdString(server.AccessToken()))));
  if (MillisecondsUntil(view, "window.tavimoMap && tavimoMap.counters().offline > 0") < 0) {
    std::fprintf(stderr, "the page did not start\n");
    return 1;
  }
  for (const std::size_t size : sizes) {
    points.Replace(Library(size));
    const QString drawn = QStringLiteral("tavimoMap.counters().drawn");
    const int before = Js(view, drawn).toInt();
    Js(view, QStringLiteral("opendraw()"));
    // Drawn once for the answer, and again at the fitted view.
    const qint64 first = MillisecondsUntil(view, QStringLiteral("%1 >= %2 && tavimoMap.clusters().length > 0")
                                                     .arg(drawn)
                                                     .arg(before + 2));
    const QString clusters = Js(view, QStringLiteral("tavimoMap.clusters().length"));
    int mark = Js(view, drawn).toInt();
    Js(view, QStringLiteral("tavimoMap.map.zoomIn(1, {animate: false}); 0"));
    const qint64 zoom_in = MillisecondsUntil(view, QStringLiteral("%1 > %2").arg(drawn).arg(mark));
    mark = Js(view, drawn).toInt();
    Js(view, QStringLiteral("tavimoMap.map.zoomOut(1, {animate: false}); 0"));
    const qint64 zoom_out = MillisecondsUntil(view, QStringLiteral("%1 > %2").arg(drawn).arg(mark));
    const double heap_mb = Js(view, QStringLiteral("performance.memory ? performance.memory.usedJSHeapSize : 0"))
                               .toDouble() / (1024.0 * 1024.0);
    std::printf("%zu points: drawn %lld ms after opendraw() (%s clusters); zoom step in %lld ms, out %lld ms; "
                "JS heap %.1f MB\n",
                size, static_cast<long long>(first), clusters.toUtf8().constData(), static_cast<long long>(zoom_in),
                static_cast<long long>(zoom_out), heap_mb);
    std::fflush(stdout);
  }
  // The yardstick, in the same page: one DOM marker per photo, as a page
  // without clusters draws them, for 10,000 photos of the same library.
  points.Replace({});
  Js(view, QStringLiteral("opendraw(); 0"));
  MillisecondsUntil(view, QStringLiteral("tavimoMap.settled() && tavimoMap.clusters().length === 0"));
  constexpr int kMarkers = 10'000;
  const tavimo::catalogue::PointList sample = Library(kMarkers);
  QString positions = QStringLiteral("[");
  for (const auto& point : sample) positions += QStringLiteral("[%1,%2],").arg(point.wgs84.lat).arg(point.wgs84.lng);
  positions += QStringLiteral("]");
  Js(view, QStringLiteral("window.yardstick = null; tavimoMap.map.setView([39.9, 116.4], 9, {animate: false}); "
                          "requestAnimationFrame(() => { const start = performance.now(); "
                          "window.plain = L.layerGroup(%1.map(p => L.marker(p))).addTo(tavimoMap.map); "
                          "requestAnimationFrame(() => { window.yardstick = performance.now() - start; }); }); 0")
               .arg(positions));
  MillisecondsUntil(view, QStringLiteral("window.yardstick !== null"));
  const QString plain_drawn = Js(view, QStringLiteral("Math.round(window.yardstick)"));
  Js(view, QStringLiteral("window.yardstick = null; requestAnimationFrame(() => { const start = performance.now(); "
                          "tavimoMap.map.zoomIn(1, {animate: false}); "
                          "requestAnimationFrame(() => { window.yardstick = performance.now() - start; }); }); 0"));
  MillisecondsUntil(view, QStringLiteral("window.yardstick !== null"));
  const QString plain_zoom = Js(view, QStringLiteral("Math.round(window.yardstick)"));
  std::printf("yardstick, one DOM marker per photo, %d photos: drawn %s ms; zoom step in %s ms\n", kMarkers,
              plain_drawn.toUtf8().constData(), plain_zoom.toUtf8().constData());
  server.Stop();
  return 0;
}
