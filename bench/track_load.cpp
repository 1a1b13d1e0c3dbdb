// Track loading against reading the file's bytes, in one run: writes a
// track of POINTS points (default 1,000,000: a year of 30-second logging in
// daylight) as GPX, KML and GeoJSON into FOLDER, then for each file prints
// the best of a few runs of: reading its bytes in a plain loop (the floor
// any reader stands on; the file is in the page cache for both), reading it
// with ReadTrackFile, building its TrackShape, and LinesAt over the whole
// world and over a city-sized box at a few zooms.
// The machine may be shared: each figure is given as wall time and as the
// process's CPU time, best of the runs each.
// Usage: track_load FOLDER [POINTS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "tracks/track_file.h"
#include "tracks/track_shape.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
constexpr double kStart = 1777622400;  // 2026-05-01T08:00:00Z
constexpr double kStepSeconds = 30;

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Took {
  double wall_ms = 1e300;
  double cpu_ms = 1e300;
};

// The best wall and CPU times of kRuns runs of `run`, in milliseconds.
Took Best(const std::function<void()>& run) {
  Took best;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    const double cpu = CpuMs();
    run();
    best.cpu_ms = std::min(best.cpu_ms, CpuMs() - cpu);
    best.wall_ms = std::min(best.wall_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// Bytes read from `path` in a plain loop of 1 MiB reads.
long long ReadBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<char> buffer(kReadChunk);
  long long total = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += got;
  ::close(fd);
  return total;
}

// A walk that wanders like a day's hikes, one point per 30 s; point i.
struct Fix {
  double lat, lng, ele, time;
};
Fix FixAt(std::size_t i) {
  const double t = static_cast<double>(i);
  return {47.37 + 0.02 * std::sin(t / 700) + 0.001 * std::sin(t / 13), 8.54 + 0.03 * std::cos(t / 900) + 3e-6 * t * 0.01,
          400 + 50 * std::sin(t / 300), kStart + kStepSeconds * t};
}

std::string IsoTime(double seconds) {
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool WriteTracks(const std::string& folder, std::size_t points) {
  std::FILE* gpx = std::fopen((folder + "/track.gpx").c_str(), "w");
  std::FILE* kml = std::fopen((folder + "/track.kml").c_str(), "w");
  std::FILE* json = std::fopen((folder + "/track.geojson").c_str(), "w");
  if (gpx == nullptr || kml == nullptr || json == nullptr) return false;
  std::fprintf(gpx, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"bench\" "
                    "xmlns=\"http://www.topografix.com/GPX/1/1\">\n <metadata><name>Year</name></metadata>\n"
                    " <trk>\n  <name>Year</name>\n  <trkseg>\n");
  std::fprintf(kml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
                    "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n<Document><name>Year</name>\n<Placemark>"
                    "<name>Year</name>\n<gx:Track>\n");
  std::string coords = "[", times = "[";
  for (std::size_t i = 0; i < points; ++i) {
    const Fix fix = FixAt(i);
    const std::string when = IsoTime(fix.time);
    std::fprintf(gpx, "   <trkpt lat=\"%.7f\" lon=\"%.7f\">\n    <ele>%.1f</ele>\n    <time>%s</time>\n   </trkpt>\n",
                 fix.lat, fix.lng, fix.ele, when.c_str());
    std::fprintf(kml, "<when>%s</when>\n", when.c_str());
    char tuple[96];
    std::snprintf(tuple, sizeof tuple, "%s[%.7f,%.7f,%.1f]", i ? "," : "", fix.lng, fix.lat, fix.ele);
    coords += tuple;
    times += (i ? ",\"" : "\"") + when + "\"";
  }
  for (std::size_t i = 0; i < points; ++i) {
    const Fix fix = FixAt(i);
    std::fprintf(kml, "<gx:coord>%.7f %.7f %.1f</gx:coord>\n", fix.lng, fix.lat, fix.ele);
  }
  std::fprintf(gpx, "  </trkseg>\n </trk>\n</gpx>\n");
  std::fprintf(kml, "</gx:Track></Placemark></Document></kml>\n");
  std::fprintf(json, "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
                     "{\"name\":\"Year\",\"coordTimes\":%s]},\"geometry\":{\"type\":\"LineString\","
                     "\"coordinates\":%s]}}]}\n",
               times.c_str(), coords.c_str());
  return std::fclose(gpx) == 0 && std::fclose(kml) == 0 && std::fclose(json) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: track_load FOLDER [POINTS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::size_t points = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  if (!WriteTracks(folder, points)) {
    std::perror("writing the tracks");
    return 1;
  }
  std::printf("%zu points, best of %d runs, wall / CPU milliseconds\n", points, kRuns);
  for (const char* name : {"track.gpx", "track.kml", "track.geojson"}) {
    const std::string path = folder + "/" + name;
    long long bytes = 0;
    const Took read_bytes = Best([&] { bytes = ReadBytes(path); });
    tavimo::tracks::TrackRead read;
    const Took load = Best([&] { read = tavimo::tracks::ReadTrackFile(path); });
    if (read.code != tavimo::tracks::TrackReadCode::kOk || read.file->lat.size() != points) {
      std::fprintf(stderr, "%s: not read (code %d, %s)\n", name, static_cast<int>(read.code), read.reason.c_str());
      return 1;
    }
    std::shared_ptr<tavimo::tracks::TrackShape> shape;
    const Took build = Best([&] { shape = std::make_shared<tavimo::tracks::TrackShape>(read.file); });
    std::printf("%-14s %6.1f MB  read bytes %6.1f / %6.1f  ReadTrackFile %7.1f / %7.1f (%4.0f MB/s CPU)  "
                "TrackShape %6.1f / %6.1f\n",
                name, static_cast<double>(bytes) / 1e6, read_bytes.wall_ms, read_bytes.cpu_ms, load.wall_ms,
                load.cpu_ms, static_cast<double>(bytes) / 1e3 / load.cpu_ms, build.wall_ms, build.cpu_ms);
    if (std::string(name) != "track.gpx") continue;
    const tavimo::tracks::Bounds world{-180, -90, 180, 90};
    const tavimo::tracks::Bounds city{8.50, 47.35, 8.58, 47.40};
    for (const int zoom : {0, 6, 10, 13, 16, 18}) {
      const auto& box = zoom < 10 ? world : city;
      std::size_t drawn = 0;
      const Took lines = Best([&] {
        drawn = 0;
        for (const auto& line : shape->LinesAt(zoom, box)) drawn += line.size();
      });
      std::printf("  LinesAt zoom %2d %-5s %7.2f / %7.2f  %6zu points\n", zoom, zoom < 10 ? "world" : "city",
                  lines.wall_ms, lines.cpu_ms, drawn);
    }
  }
  return 0;
}
