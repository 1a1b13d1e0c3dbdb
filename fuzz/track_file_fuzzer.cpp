// Arbitrary bytes as a track file, then shaped for the map: every point read
// lies on the globe, the flat arrays agree with the lines, a timed line has
// a time for each point and a drawn-only one none, and the lines drawn at a
// few zooms stay on the globe and within their point budget.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tracks/track_file.h"
#include "tracks/track_shape.h"

namespace {

void Check(const tavimo::tracks::TrackFile& file) {
  using tavimo::tracks::LineKind;
  const std::size_t n = file.lat.size();
  if (file.lng.size() != n || file.ele.size() != n || file.time.size() != n) __builtin_trap();
  std::size_t next = 0;
  for (const auto& line : file.lines) {
    if (line.begin != next || line.end <= line.begin || line.end > n) __builtin_trap();
    next = line.end;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      if (!(std::fabs(file.lat[i]) <= 90) || !(std::fabs(file.lng[i]) <= 180)) __builtin_trap();
      if ((line.kind == LineKind::kTrack) != std::isfinite(file.time[i])) __builtin_trap();
      if (std::isinf(file.ele[i])) __builtin_trap();
    }
  }
  if (next != n) __builtin_trap();
  for (const auto& waypoint : file.waypoints) {
    if (!(std::fabs(waypoint.lat) <= 90) || !(std::fabs(waypoint.lng) <= 180)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = tavimo::tracks::ParseTrackBytes(bytes, "fuzz.gpx");
  if ((read.code == tavimo::tracks::TrackReadCode::kOk) != (read.file != nullptr)) __builtin_trap();
  if (!read.file) return 0;
  Check(*read.file);
  const tavimo::tracks::TrackShape shape(read.file);
  const auto& summary = shape.Summary();
  if (summary.points != read.file->lat.size() || summary.timed_points > summary.points) __builtin_trap();
  if (!(summary.length_m >= 0) || (summary.timed_points > 0 && !(summary.start <= summary.end))) __builtin_trap();
  constexpr std::size_t kBudget = 64;
  for (const int zoom : {0, 9, 22}) {
    for (const tavimo::tracks::Bounds box : {tavimo::tracks::Bounds{-180, -90, 180, 90},
                                             tavimo::tracks::Bounds{170, -10, -170, 10},
                                             tavimo::tracks::Bounds{-1, -1, 1, 1}}) {
      std::size_t count = 0;
      for (const auto& line : shape.LinesAt(zoom, box, kBudget)) {
        if (line.empty()) __builtin_trap();
        count += line.size();
        for (const auto& at : line) {
          if (!(std::fabs(at.lat) <= 90) || !(std::fabs(at.lng) <= 180)) __builtin_trap();
        }
      }
      if (count > kBudget) __builtin_trap();
    }
  }
  return 0;
}
