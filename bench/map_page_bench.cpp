// The built-in map page at scale, in Qt WebEngine: 100,000 and 1,000,000
// points served by Tavimo's own server. Prints the time from opendraw() (as
// the window calls it) to the clusters drawn and to the timeline shown, the
// time of one zoom step in and out, and the page's JavaScript heap; then the
// time from a change of the timeline's span (one month of the three years
// the photos span) to its clusters drawn, beside the time back to every
// photo, a drag of the span, the heat layer's pans and zoom steps beside the
// clusters', and the track. Needs a display (xvfb-run) and
// the built-in map's files (TAVIMO_WEB_DIR, else build/web).
// Usage: map_page_bench [POINTS...]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineView>
#include <algorithm>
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

// Milliseconds from `clock`'s start until `condition` holds in the page; -1
// after 60 s.
qint64 MillisecondsSince(QWebEngineView& view, const QElapsedTimer& clock, const QString& condition) {
  while (clock.elapsed() < 60'000) {
    if (Js(view, "!!(" + condition + ")") == QStringLiteral("true")) return clock.elapsed();
    QTest::qWait(1);
  }
  return -1;
}

// Milliseconds, timed in the page, from running `script` until `condition`
// holds there (looked at every few milliseconds); -1 after 60 s.
double PageMillisecondsUntil(QWebEngineView& view, const QString& script, const QString& condition) {
  Js(view, QStringLiteral("window.benchTime = null; (() => { const start = performance.now(); %1; "
                          "const look = () => { if (%2) { window.benchTime = performance.now() - start; } "
                          "else { setTimeout(look, 1); } }; look(); })(); 0")
               .arg(script, condition));
  if (MillisecondsUntil(view, QStringLiteral("window.benchTime !== null")) < 0) return -1;
  return Js(view, QStringLiteral("window.benchTime")).toDouble();
}

// Milliseconds, timed in the page, from running `script` until the page has
// drawn the clusters of the newest view and span.
double MillisecondsToSettle(QWebEngineView& view, const QString& script) {
  return PageMillisecondsUntil(view, script, QStringLiteral("tavimoMap.settled()"));
}

// The median, smallest and largest of `times`.
QString Spread(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return QStringLiteral("%1 ms (%2..%3)")
      .arg(times[times.size() / 2], 0, 'f', 0)
      .arg(times.front(), 0, 'f', 0)
      .arg(times.back(), 0, 'f', 0);
}

// The median time the page's requests to `route` took (asked to answered,
// as the browser timed them) whose address has `part` in it or not.
QString RequestTime(QWebEngineView& view, const char* route, bool with, const char* part) {
  return Js(view, QStringLiteral("(d => d.length ? d.sort((a, b) => a - b)[d.length >> 1].toFixed(0) : '-')("
                                 "performance.getEntriesByType('resource').filter(e => e.name.includes('%1?') && "
                                 "%2e.name.includes('%3')).map(e => e.duration))")
                     .arg(QLatin1String(route), with ? QString() : QStringLiteral("!"), QLatin1String(part)));
}

constexpr std::int64_t kFirstDay = 1'672'531'200;  // 2023-01-01 00:00:00
constexpr std::int64_t kThreeYears = 1'096 * 86'400;
constexpr std::int64_t kMay2024 = 1'714'521'600;
constexpr std::int64_t kJune2024 = 1'717'200'000;

// Photos in five cities and along trips, taken over three years in no
// order (the worst case for a span: its photos are spread over the whole
// list), one in fifty without a date.
tavimo::catalogue::PointList Library(std::size_t count) {
  std::mt19937 random(7);
  std::mt19937 clock(11);
  std::uniform_int_distribution<std::int64_t> taken(kFirstDay, kFirstDay + kThreeYears - 1);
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
    points.push_back(
        {at, at, static_cast<std::uint32_t>(i), i % 50 == 7 ? tavimo::catalogue::kUnknownTime : taken(clock)});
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
  // The base map alone, before any photo: a zoom step at the world view,
  // timed until the frame after the one that draws it.
  std::vector<double> base_steps;
  for (int turn = 0; turn < 4; ++turn) {
    for (const char* step : {"tavimoMap.map.zoomIn(1, {animate: false})", "tavimoMap.map.zoomOut(1, {animate: false})"}) {
      if (turn == 0) MillisecondsToSettle(view, QStringLiteral("tavimoMap.map.setView([20, 0], 2, {animate: false})"));
      Js(view, QStringLiteral("window.frames2 = null; requestAnimationFrame(() => { const start = performance.now(); %1; "
                              "requestAnimationFrame(() => requestAnimationFrame(() => { "
                              "window.frames2 = performance.now() - start; })); }); 0")
                   .arg(QLatin1String(step)));
      MillisecondsUntil(view, QStringLiteral("window.frames2 !== null"));
      base_steps.push_back(Js(view, QStringLiteral("window.frames2")).toDouble());
    }
  }
  std::printf("base map alone, world view (zoom 2 and 3): a zoom step drawn in %s (median of %zu)\n",
              Spread(base_steps).toUtf8().constData(), base_steps.size());
  std::fflush(stdout);
  for (const std::size_t size : sizes) {
    points.Replace(Library(size));
    const QString drawn = QStringLiteral("tavimoMap.counters().drawn");
    const int before = Js(view, drawn).toInt();
    const int timelines = Js(view, QStringLiteral("tavimoMap.counters().timelines")).toInt();
    QElapsedTimer since_opendraw;
    since_opendraw.start();
    Js(view, QStringLiteral("opendraw()"));
    // Drawn once for the answer, and again at the fitted view.
    const qint64 first = MillisecondsSince(view, since_opendraw,
                                           QStringLiteral("%1 >= %2 && tavimoMap.clusters().length > 0")
                                               .arg(drawn)
                                               .arg(before + 2));
    const qint64 timeline = MillisecondsSince(
        view, since_opendraw, QStringLiteral("tavimoMap.counters().timelines > %1").arg(timelines));
    MillisecondsSince(view, since_opendraw, QStringLiteral("tavimoMap.settled()"));
    const QString clusters = Js(view, QStringLiteral("tavimoMap.clusters().length"));
    int mark = Js(view, drawn).toInt();
    Js(view, QStringLiteral("tavimoMap.map.zoomIn(1, {animate: false}); 0"));
    const qint64 zoom_in = MillisecondsUntil(view, QStringLiteral("%1 > %2").arg(drawn).arg(mark));
    mark = Js(view, drawn).toInt();
    Js(view, QStringLiteral("tavimoMap.map.zoomOut(1, {animate: false}); 0"));
    const qint64 zoom_out = MillisecondsUntil(view, QStringLiteral("%1 > %2").arg(drawn).arg(mark));
    const double heap_mb = Js(view, QStringLiteral("performance.memory ? performance.memory.usedJSHeapSize : 0"))
                               .toDouble() / (1024.0 * 1024.0);
    std::printf("%zu points: drawn %lld ms after opendraw() (%s clusters), timeline shown at %lld ms; "
                "zoom step in %lld ms, out %lld ms; JS heap %.1f MB\n",
                size, static_cast<long long>(first), clusters.toUtf8().constData(), static_cast<long long>(timeline),
                static_cast<long long>(zoom_in), static_cast<long long>(zoom_out), heap_mb);

    // The span: May 2024, and back to every photo, in turns.
    MillisecondsToSettle(view, QStringLiteral("tavimoMap.map.setView([20, 0], 2, {animate: false})"));
    Js(view, QStringLiteral("performance.setResourceTimingBufferSize(100000); performance.clearResourceTimings(); 0"));
    std::vector<double> to_month;
    std::vector<double> to_all;
    QString month_photos;
    for (int turn = 0; turn < 7; ++turn) {
      to_month.push_back(MillisecondsToSettle(view, QStringLiteral("tavimoMap.setRange(%1, %2)").arg(kMay2024).arg(kJune2024)));
      month_photos = Js(view, QStringLiteral("tavimoMap.count()"));
      to_all.push_back(MillisecondsToSettle(view, QStringLiteral("tavimoMap.clearRange()")));
    }
    // A drag: the month moved a day at a time, a step per frame (60 a second).
    const int requests = Js(view, QStringLiteral("tavimoMap.counters().clusters")).toInt();
    constexpr int kSteps = 30;
    for (int step = 0; step < kSteps; ++step) {
      Js(view, QStringLiteral("tavimoMap.setRange(%1, %2)").arg(kMay2024 + step * 86'400).arg(kJune2024 + step * 86'400));
      QTest::qWait(16);
    }
    QElapsedTimer after_drag;
    after_drag.start();
    const qint64 drag_settled = MillisecondsSince(view, after_drag, QStringLiteral("tavimoMap.settled()"));
    const int sent = Js(view, QStringLiteral("tavimoMap.counters().clusters")).toInt() - requests;
    std::printf("%zu points, world view: span changed to one month (%s photos) -> drawn %s, its /clusters "
                "request %s ms; back to every photo -> drawn %s, its request %s ms (median of 7, "
                "fastest..slowest); a drag of %d steps in %d ms sent %d requests and was drawn %lld ms after its "
                "last step\n",
                size, month_photos.toUtf8().constData(), Spread(to_month).toUtf8().constData(),
                RequestTime(view, "/clusters", true, "from=").toUtf8().constData(), Spread(to_all).toUtf8().constData(),
                RequestTime(view, "/clusters", false, "from=").toUtf8().constData(), kSteps, kSteps * 16, sent,
                static_cast<long long>(drag_settled));

    // The heat layer beside the clusters: the same pans and zoom steps over
    // the world and over one city, with the clusters alone, the heat alone
    // and both, each move timed until what is shown is drawn for it.
    const struct {
      const char* name;
      const char* layers;
      const char* ready;
    } shows[] = {
        {"clusters alone", "{heat: false, markers: true}", "tavimoMap.settled()"},
        {"heat alone", "{heat: true, markers: false}", "tavimoMap.heat().settled"},
        {"both", "{heat: true, markers: true}", "tavimoMap.settled() && tavimoMap.heat().settled"},
    };
    const char* moves[] = {"tavimoMap.map.panBy([300, 0], {animate: false})",
                           "tavimoMap.map.panBy([-300, 150], {animate: false})",
                           "tavimoMap.map.panBy([0, -150], {animate: false})",
                           "tavimoMap.map.zoomIn(1, {animate: false})", "tavimoMap.map.zoomOut(1, {animate: false})"};
    for (const auto& show : shows) {
      Js(view, QStringLiteral("tavimoLayers(%1); 0").arg(QLatin1String(show.layers)));
      std::vector<double> times;
      for (const char* place : {"[20, 0], 2", "[39.9, 116.4], 9"}) {
        PageMillisecondsUntil(view, QStringLiteral("tavimoMap.map.setView(%1, {animate: false})").arg(QLatin1String(place)),
                              QLatin1String(show.ready));
        for (const char* move : moves) times.push_back(PageMillisecondsUntil(view, QLatin1String(move), QLatin1String(show.ready)));
      }
      std::printf("%zu points, %s: a pan or zoom step drawn in %s (median of %zu, fastest..slowest), the world "
                  "view's zoom steps in %.0f and %.0f ms; the last heat answer came %s ms after it was asked and was "
                  "drawn in %s ms (%s squares)\n",
                  size, show.name, Spread(times).toUtf8().constData(), times.size(), times[3], times[4],
                  Js(view, QStringLiteral("tavimoMap.heat().answerMs.toFixed(0)")).toUtf8().constData(),
                  Js(view, QStringLiteral("tavimoMap.heat().drawMs.toFixed(0)")).toUtf8().constData(),
                  Js(view, QStringLiteral("tavimoMap.heat().squares")).toUtf8().constData());
    }
    Js(view, QStringLiteral("tavimoLayers({heat: false, markers: true}); 0"));

    // The track of every photo, thinned to the cap, then of the month.
    MillisecondsToSettle(view, QStringLiteral("tavimoMap.clearRange()"));
    const double track_all = PageMillisecondsUntil(view, QStringLiteral("tavimoTrack(true)"),
                                                   QStringLiteral("tavimoMap.track().settled"));
    const QString track_points = Js(view, QStringLiteral("tavimoMap.track().points"));
    const QString track_days = Js(view, QStringLiteral("tavimoMap.track().days"));
    const double track_month =
        PageMillisecondsUntil(view, QStringLiteral("tavimoMap.setRange(%1, %2)").arg(kMay2024).arg(kJune2024),
                              QStringLiteral("tavimoMap.track().settled"));
    const QString month_points = Js(view, QStringLiteral("tavimoMap.track().points"));
    MillisecondsToSettle(view, QStringLiteral("tavimoTrack(false); tavimoMap.clearRange()"));
    std::printf("%zu points: track of every photo (%s days, %s points drawn) %.0f ms after tavimoTrack(true), of one "
                "month (%s points) %.0f ms after the span changed; /track requests %s ms and %s ms\n",
                size, track_days.toUtf8().constData(), track_points.toUtf8().constData(), track_all,
                month_points.toUtf8().constData(), track_month,
                RequestTime(view, "/track", false, "from=").toUtf8().constData(),
                RequestTime(view, "/track", true, "from=").toUtf8().constData());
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
