// GPS tracks and pending positions on the built-in map, in Qt WebEngine,
// served by Tavimo's own server on loopback:
// - the time from PublishPending of 10,000 positions moved along a track (a
//   clock offset tuned) to the page having drawn them, beside, in the same
//   page, the time the page takes only to fetch and read the same answer,
//   and the time to draw 10,000 hollow markers one DOM icon each;
// - a 1,000,000-point track (a year of logging every 30 s): the
//   "/tracks/lines" answer's time and size and the page's drawing time at
//   each zoom, a pan and a zoom step, beside, in the same page, the time to
//   stroke all 1,000,000 points on a canvas without simplifying.
// Needs a display (xvfb-run) and the built-in map's files (TAVIMO_WEB_DIR,
// else build/web). Usage: track_redraw [POINTS]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "bridge/map_server.h"
#include "tracks/track_shape.h"

namespace {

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
    QTest::qWait(1);
  }
  return -1;
}

// The median, smallest and largest of `times`.
QString Spread(std::vector<double> times) {
  if (times.empty()) return QStringLiteral("-");
  std::sort(times.begin(), times.end());
  return QStringLiteral("%1 ms (%2..%3)")
      .arg(times[times.size() / 2], 0, 'f', 1)
      .arg(times.front(), 0, 'f', 1)
      .arg(times.back(), 0, 'f', 1);
}

double NowMs() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()) / 1000.0;
}

// Point `i` of the year's track: loops around Beijing's west a few tens of
// kilometres wide, a new loop each day, with a walker's wobble. The page
// computes the same positions for its baseline (see kTrackScript).
constexpr double kCentreLng = 116.3;
constexpr double kCentreLat = 39.95;
double TrackLng(double i) { return kCentreLng + 0.3 * std::sin(i / 2880.0) + 0.02 * std::sin(i / 37.0) + 0.1 * std::sin(i / 50000.0); }
double TrackLat(double i) { return kCentreLat + 0.2 * std::cos(i / 2880.0) + 0.02 * std::cos(i / 53.0) + 0.1 * std::cos(i / 70000.0); }
const QString kTrackScript = QStringLiteral(
    "((i) => [116.3 + 0.3 * Math.sin(i / 2880) + 0.02 * Math.sin(i / 37) + 0.1 * Math.sin(i / 50000),"
    "        39.95 + 0.2 * Math.cos(i / 2880) + 0.02 * Math.cos(i / 53) + 0.1 * Math.cos(i / 70000)])");

std::shared_ptr<const tavimo::tracks::TrackFile> YearTrack(std::size_t count) {
  auto file = std::make_shared<tavimo::tracks::TrackFile>();
  file->name = "一年的轨迹";
  file->lng.reserve(count);
  file->lat.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    file->lng.push_back(TrackLng(static_cast<double>(i)));
    file->lat.push_back(TrackLat(static_cast<double>(i)));
    file->ele.push_back(std::numeric_limits<double>::quiet_NaN());
    file->time.push_back(1.7e9 + 30.0 * static_cast<double>(i));
  }
  file->lines.push_back({tavimo::tracks::LineKind::kTrack, 0, static_cast<std::uint32_t>(count), ""});
  return file;
}

constexpr std::size_t kPhotos = 10'000;

// 10,000 photos matched along the track's first weeks, `shift` points later.
std::shared_ptr<const tavimo::bridge::PendingView> Along(std::size_t shift, std::uint64_t version) {
  auto view = std::make_shared<tavimo::bridge::PendingView>();
  for (std::size_t i = 0; i < kPhotos; ++i) {
    const double at = static_cast<double>(i * 7 + shift);
    view->ids.push_back(static_cast<std::uint32_t>(i));
    view->wgs84.push_back({TrackLng(at), TrackLat(at)});
    view->gap_seconds.push_back(static_cast<double>(i % 90));
  }
  view->version = version;
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* web = std::getenv("TAVIMO_WEB_DIR");
  const std::string folder = web != nullptr ? web : TAVIMO_BUILD_WEB_DIR;
  const std::size_t points = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 1'000'000;

  tavimo::catalogue::MapPointStore store;
  tavimo::bridge::MapServer server(store, [](std::function<void()> task) { task(); },
                                   [](const std::string&, const std::string&) {});
  server.ServeMapPage(folder, [](const std::vector<std::uint32_t>&) {});
  tavimo::bridge::MapEditHooks hooks;
  hooks.place = [](std::vector<std::uint32_t>, tavimo::catalogue::LngLat) {};
  hooks.set_edit_mode = [](bool) {};
  server.SetEditHooks(hooks);
  if (!server.Start(0)) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  QWebEngineView view;
  view.resize(1000, 700);
  view.show();
  view.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/map/?token=%2&layer=offline")
                       .arg(server.Port())
                       .arg(QString::fromStdString(server.AccessToken()))));
  if (MillisecondsUntil(view, "window.tavimoMap && tavimoMap.counters().offline > 0 && tavimoMap.edits().offered") < 0) {
    std::fprintf(stderr, "the page did not start\n");
    return 1;
  }

  // The track: shaped once, as the window does after reading it.
  QElapsedTimer shaping;
  shaping.start();
  const auto shape = std::make_shared<const tavimo::tracks::TrackShape>(YearTrack(points));
  const qint64 shaped = shaping.elapsed();
  auto layers = std::make_shared<tavimo::bridge::TrackLayers>();
  layers->version = 1;
  tavimo::bridge::TrackLayer layer;
  layer.id = 0;
  layer.shape = shape;
  layers->layers.push_back(layer);
  server.PublishTracks(layers);
  if (MillisecondsUntil(view, "tavimoMap.gps().version === 1 && tavimoMap.gps().settled") < 0) {
    std::fprintf(stderr, "the tracks were not drawn\n");
    return 1;
  }
  std::printf("%zu-point track shaped in %lld ms\n", points, static_cast<long long>(shaped));

  // The lines at each zoom, the view on the track's middle.
  const double middle = static_cast<double>(points / 2);
  Js(view, QStringLiteral("performance.setResourceTimingBufferSize(100000); 0"));
  const QString last_lines = QStringLiteral(
      "(() => { const e = performance.getEntriesByType('resource').filter(e => e.name.includes('/tracks/lines?'));"
      " const l = e[e.length - 1]; return [l.duration.toFixed(1), l.decodedBodySize]; })()");
  for (const int zoom : {4, 7, 9, 11, 13, 15, 17}) {
    Js(view, QStringLiteral("performance.clearResourceTimings(); 0"));
    const int asked = Js(view, QStringLiteral("tavimoMap.counters().gpsDrawn")).toInt();
    Js(view, QStringLiteral("tavimoMap.map.setView([%1, %2], %3, {animate: false}); 0")
                 .arg(TrackLat(middle)).arg(TrackLng(middle)).arg(zoom));
    MillisecondsUntil(view, QStringLiteral("tavimoMap.gps().settled && tavimoMap.counters().gpsDrawn > %1").arg(asked));
    const QStringList request = Js(view, last_lines + QStringLiteral(".join(' ')")).split(' ');
    std::printf("zoom %2d: /tracks/lines %s ms, %.1f KiB, %s points drawn in %s ms\n", zoom,
                request.value(0).toUtf8().constData(), request.value(1).toDouble() / 1024.0,
                Js(view, QStringLiteral("tavimoMap.gps().drawn.points")).toUtf8().constData(),
                Js(view, QStringLiteral("tavimoMap.gps().drawMs.toFixed(1)")).toUtf8().constData());
  }
  // Pans and zoom steps at a middle zoom: from the move to the new lines drawn.
  Js(view, QStringLiteral("tavimoMap.map.setView([%1, %2], 11, {animate: false}); 0").arg(TrackLat(middle)).arg(TrackLng(middle)));
  MillisecondsUntil(view, QStringLiteral("tavimoMap.gps().settled"));
  std::vector<double> pans;
  std::vector<double> redraws;
  std::vector<double> answers;
  std::vector<double> reads;
  for (int step = 0; step < 8; ++step) {
    const QString move = step % 2 == 0 ? QStringLiteral("tavimoMap.map.panBy([300, 150], {animate: false})")
                                       : QStringLiteral("tavimoMap.map.panBy([-300, -150], {animate: false})");
    Js(view, QStringLiteral("window.benchTime = null; (() => { const n = tavimoMap.counters().gpsDrawn;"
                            " const start = performance.now(); %1; const look = () => {"
                            " if (tavimoMap.gps().settled && tavimoMap.counters().gpsDrawn > n + 1) {"
                            " window.benchTime = performance.now() - start; } else { setTimeout(look, 1); } }; look(); })(); 0")
                 .arg(move));
    MillisecondsUntil(view, QStringLiteral("window.benchTime !== null"));
    pans.push_back(Js(view, QStringLiteral("window.benchTime")).toDouble());
    redraws.push_back(Js(view, QStringLiteral("tavimoMap.gps().drawMs")).toDouble());
    answers.push_back(Js(view, QStringLiteral("tavimoMap.gps().answerMs")).toDouble());
    reads.push_back(Js(view, QStringLiteral("tavimoMap.gps().readMs")).toDouble());
  }
  std::printf("zoom 11, pan of 300x150 px: new lines drawn %s after the move (their answer came in %s, was "
              "read in %s), each drawing %s\n",
              Spread(pans).toUtf8().constData(), Spread(answers).toUtf8().constData(),
              Spread(reads).toUtf8().constData(), Spread(redraws).toUtf8().constData());
  // The same pans with the track hidden: what the page's other layers take.
  server.PublishTracks(std::make_shared<const tavimo::bridge::TrackLayers>(tavimo::bridge::TrackLayers{{}, 2}));
  MillisecondsUntil(view, QStringLiteral("tavimoMap.gps().version === 2 && tavimoMap.gps().settled"));
  std::vector<double> bare_pans;
  for (int step = 0; step < 8; ++step) {
    const QString move = step % 2 == 0 ? QStringLiteral("tavimoMap.map.panBy([300, 150], {animate: false})")
                                       : QStringLiteral("tavimoMap.map.panBy([-300, -150], {animate: false})");
    Js(view, QStringLiteral("window.benchTime = null; (() => { const n = tavimoMap.counters().answered;"
                            " const start = performance.now(); %1; const look = () => {"
                            " if (tavimoMap.settled() && tavimoMap.counters().answered > n) {"
                            " window.benchTime = performance.now() - start; } else { setTimeout(look, 1); } }; look(); })(); 0")
                 .arg(move));
    MillisecondsUntil(view, QStringLiteral("window.benchTime !== null"));
    bare_pans.push_back(Js(view, QStringLiteral("window.benchTime")).toDouble());
  }
  std::printf("yardstick, the same pans without a track: the photos' clusters drawn %s after the move\n",
              Spread(bare_pans).toUtf8().constData());
  server.PublishTracks(layers);
  MillisecondsUntil(view, QStringLiteral("tavimoMap.gps().version === 1 && tavimoMap.gps().settled"));
  // The yardstick: every point of the track stroked on one canvas, unsimplified.
  const QString yardstick = Js(view, QStringLiteral(
      "(() => { const at = %1; const map = tavimoMap.map; const crs = map.options.crs;"
      " const c = document.createElement('canvas'); c.width = 1000; c.height = 700; const g = c.getContext('2d');"
      " const start = performance.now(); const o = map.getPixelBounds().min; const s = crs.scale(map.getZoom()) / 256;"
      " g.beginPath(); for (let i = 0; i < %2; ++i) { const p = at(i);"
      " const q = crs.latLngToPoint(L.latLng(p[1], p[0]), 0); if (i === 0) g.moveTo(q.x * s - o.x, q.y * s - o.y);"
      " else g.lineTo(q.x * s - o.x, q.y * s - o.y); } g.stroke(); return (performance.now() - start).toFixed(0); })()")
      .arg(kTrackScript).arg(points));
  std::printf("yardstick, all %zu points stroked on a canvas at zoom 11: %s ms a drawing\n", points,
              yardstick.toUtf8().constData());
  std::fflush(stdout);

  // Pending positions moving along the track, as a clock offset tuned live.
  Js(view, QStringLiteral("tavimoMap.map.setView([%1, %2], 10, {animate: false}); 0").arg(kCentreLat).arg(kCentreLng));
  MillisecondsUntil(view, QStringLiteral("tavimoMap.settled() && tavimoMap.gps().settled"));
  std::uint64_t version = 0;
  server.PublishPending(Along(0, ++version));
  MillisecondsUntil(view, QStringLiteral("tavimoMap.pendingDrawn().version === %1").arg(version));
  std::vector<double> latency;
  std::vector<double> drawing;
  for (int turn = 1; turn <= 15; ++turn) {
    const auto moved = Along(static_cast<std::size_t>(turn) * 40, ++version);
    QTest::qWait(50);
    const double published = NowMs();
    server.PublishPending(moved);
    MillisecondsUntil(view, QStringLiteral("tavimoMap.pendingDrawn().version === %1").arg(version));
    latency.push_back(Js(view, QStringLiteral("tavimoMap.pendingDrawn().at")).toDouble() - published);
    drawing.push_back(Js(view, QStringLiteral("tavimoMap.pendingDrawn().ms")).toDouble());
  }
  // Baselines in the same page: only fetching and reading the same answer,
  // and 10,000 hollow markers one DOM icon each.
  const QString token = QString::fromStdString(server.AccessToken());
  std::vector<double> fetches;
  for (int turn = 0; turn < 7; ++turn) {
    Js(view, QStringLiteral("window.benchTime = null; (() => { const start = performance.now();"
                            " fetch('/edit/pending?datum=wgs84&token=%1').then(r => r.json()).then(a => {"
                            " window.benchTime = a.pending.length && performance.now() - start; }); })(); 0")
                 .arg(token));
    MillisecondsUntil(view, QStringLiteral("window.benchTime !== null"));
    fetches.push_back(Js(view, QStringLiteral("window.benchTime")).toDouble());
  }
  const QString dom = Js(view, QStringLiteral(
      "(() => { const icon = L.divIcon({className: 'photo-pending', iconSize: [18, 18]});"
      " const list = tavimoMap.edits().pending; const start = performance.now();"
      " const group = L.layerGroup(list.map(p => L.marker([p.lat, p.lng], {icon}))).addTo(tavimoMap.map);"
      " const took = performance.now() - start; group.remove(); return took.toFixed(0); })()"));
  std::printf("%zu pending positions moved along the track: drawn %s after PublishPending, the page's drawing %s; "
              "yardsticks: fetching and reading the same answer alone %s, one DOM marker each %s ms\n",
              kPhotos, Spread(latency).toUtf8().constData(), Spread(drawing).toUtf8().constData(),
              Spread(fetches).toUtf8().constData(), dom.toUtf8().constData());
  server.Stop();
  return 0;
}
