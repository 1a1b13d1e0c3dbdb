// The window while photos are placed by a GPS track: PHOTOS photos without a
// position (a small JPEG each, taken across the track's year, the camera's
// clock in Berlin's time) and a GPX track of POINTS points (a year of
// 30-second logging near Berlin). Measured, each beside the largest gap
// between ticks of a 10 ms timer on the GUI thread (what a user feels as a
// freeze), after that gap is measured for 2 s with the window idle as the
// baseline of this machine and display:
// - loading the track (read, shaped and put on a timeline off the GUI thread);
// - opening "用轨迹定位照片…" until every photo is matched (the photos'
//   time zones worked out off the GUI thread, then the first match);
// - 50 changes of the camera clock offset, each matched again and handed to
//   the map server as the slider does: its time on the GUI thread (the page's
//   redraw after it is measured by track_redraw).
// Everything is written below a new folder in /tmp. Needs a display (run
// under xvfb-run). Usage: geotag_stall [PHOTOS [POINTS]]  (10000, 1000000)
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_photos.h"
#include "bench/gap_meter.h"
#include "shell/desktop.h"
#include "shell/folder_intake.h"
#include "shell/geotag_panel.h"
#include "shell/globals.h"
#include "tests/support/jpeg_builder.h"

namespace {

using tavimo::bench::GapMeter;
using tavimo::bench::NewFolder;

// Runs `then` once `ready` holds.
void When(std::function<bool()> ready, std::function<void()> then) {
  tavimo::bench::When(std::move(ready), std::move(then), 2);
}

constexpr int kSettleMs = 1500;
constexpr int kIdleMs = 2000;
constexpr int kOffsetChanges = 50;
constexpr int kOffsetStep = 7;  // seconds between the offsets tried
constexpr std::int64_t kTrackStart = 1735689600;  // 2025-01-01T00:00:00Z
constexpr double kYear = 365.0 * 86400;

// A track wandering around Berlin, one point every year/`points` seconds.
void WriteTrack(const std::string& path, long points) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\" "
         "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><name>year</name><trkseg>\n";
  const double step = kYear / static_cast<double>(points);
  char line[200];
  for (long i = 0; i < points; ++i) {
    const std::int64_t t = kTrackStart + static_cast<std::int64_t>(static_cast<double>(i) * step);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc());
    const double angle = static_cast<double>(i) * 1e-4;
    const int length = std::snprintf(
        line, sizeof line, "<trkpt lat=\"%.6f\" lon=\"%.6f\"><ele>%.1f</ele><time>%sZ</time></trkpt>\n",
        52.52 + 0.2 * std::sin(angle), 13.40 + 0.3 * std::cos(angle * 1.3), 40 + 10 * std::sin(angle * 7),
        when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1().constData());
    out.write(line, length);
  }
  out << "</trkseg></trk></gpx>\n";
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long photos = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10'000;
  const long points = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1'000'000;
  if (argc > 3 || photos <= 0 || points < 2) {
    std::fprintf(stderr, "usage: geotag_stall [PHOTOS [POINTS]]\n");
    return 2;
  }
  const std::string home = NewFolder("/tmp/tavimo-geotag-stall-XXXXXX");
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::setenv(name, home.c_str(), 1);
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const std::string folder = home + "/photos/";
  std::filesystem::create_directories(folder);
  const std::string picture = tavimo::bench::GradientJpeg(64, 48).substr(2);
  const QTimeZone berlin("Europe/Berlin");
  for (long i = 0; i < photos; ++i) {
    // Spread over the track's year, between its points; the clock shows Berlin's time.
    const std::int64_t utc = kTrackStart + 600 + static_cast<std::int64_t>((kYear - 1200) * static_cast<double>(i) /
                                                                            static_cast<double>(photos)) + 13;
    const std::string taken = QDateTime::fromSecsSinceEpoch(utc, berlin)
                                  .toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"))
                                  .toStdString();
    std::ofstream(folder + "IMG_" + std::to_string(100000 + i) + ".jpg", std::ios::binary)
        << tavimo::testing::JpegWithExif(tavimo::testing::PhotoBlock({}, taken), picture);
  }
  const std::string track = home + "/year.gpx";
  WriteTrack(track, points);
  std::printf("%ld photos without a position in %s; a track of %ld points (%.0f MB) in %s\n", photos,
              folder.c_str(), points, static_cast<double>(std::filesystem::file_size(track)) / 1e6, track.c_str());

  tavimo::shell::StartOptions options = tavimo::shell::StartOptionsFromEnvironment();
  options.use_scan_cache = false;
  tavimo::shell::Desktop desktop(std::move(options));
  desktop.Window().show();
  tavimo::shell::Globals& state = desktop.State();
  GapMeter meter;
  QElapsedTimer clock;
  std::vector<double> changes;
  tavimo::shell::GeotagPanel* panel = nullptr;
  bool loaded = false;

  // The offset changes, one after another, each once the one before is matched.
  std::function<void(int)> change = [&](int k) {
    if (k == kOffsetChanges) {
      std::printf("offset changed %d times: on the GUI thread %.1f ms median, %.1f ms at most "
                  "(matched again, pending positions replaced, handed to the map server); "
                  "largest GUI-thread gap %lld ms; %zu photos matched\n",
                  kOffsetChanges, Median(changes), *std::max_element(changes.begin(), changes.end()),
                  static_cast<long long>(meter.Worst()), state.editing->Pending().MatchCount());
      QApplication::quit();
      return;
    }
    auto* spin = panel->findChild<QSpinBox*>(QStringLiteral("geotagOffset"));
    const std::uint64_t before = state.editing->Pending().Snapshot().version;
    QElapsedTimer one;
    one.start();
    spin->setValue((k + 1) * kOffsetStep);
    // The match runs on the next turn of the event loop.
    while (state.editing->Pending().Snapshot().version == before && one.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    changes.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
    QTimer::singleShot(20, [&change, k] { change(k + 1); });
  };

  QTimer::singleShot(kSettleMs, [&] { meter.Restart(); });
  QTimer::singleShot(kSettleMs + kIdleMs, [&] {
    std::printf("idle window: largest GUI-thread gap %lld ms in %d ms (ticks every %d ms)\n",
                static_cast<long long>(meter.Worst()), kIdleMs, tavimo::bench::kTickMs);
    tavimo::shell::OnFolderDropped(tavimo::shell::IntakeOf(state), folder);
    meter.Restart();
    When([&] { return !state.scan->Running() && state.tables.catalogue.size() == static_cast<std::size_t>(photos); }, [&] {
      std::printf("folder read: %lld ms; largest GUI-thread gap %lld ms\n", static_cast<long long>(meter.Elapsed()),
                  static_cast<long long>(meter.Worst()));
      meter.Restart();
      state.geotagging->Load({track}, [&loaded] { loaded = true; });
      When([&loaded] { return loaded; }, [&] {
        std::printf("track loaded: %lld ms; largest GUI-thread gap %lld ms\n",
                    static_cast<long long>(meter.Elapsed()), static_cast<long long>(meter.Worst()));
        meter.Restart();
        panel = state.geotagging->OpenPanel();
        When([&] { return panel->Tagger() != nullptr && !panel->Preparing() && state.editing->Pending().MatchCount() > 0; },
             [&] {
               std::printf("panel opened to every photo matched: %lld ms (zones read off the GUI thread, then "
                           "matched); largest GUI-thread gap %lld ms; %zu matched\n",
                           static_cast<long long>(meter.Elapsed()), static_cast<long long>(meter.Worst()),
                           state.editing->Pending().MatchCount());
               meter.Restart();
               change(0);
             });
      });
    });
  });
  const int code = QApplication::exec();
  std::filesystem::remove_all(home);
  return code;
}
