#pragma once

// Track files built in code for the matching tests.

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "tracks/track_file.h"

namespace tavimo::tracks::testing {

inline constexpr double kNoEle = std::numeric_limits<double>::quiet_NaN();

struct Fix {
  double time;
  double lat;
  double lng;
  double ele = kNoEle;
};

// A file of timed lines, one per list of fixes, in the order given.
inline std::shared_ptr<const TrackFile> TimedFile(const std::vector<std::vector<Fix>>& lines,
                                                   LineKind kind = LineKind::kTrack) {
  auto file = std::make_shared<TrackFile>();
  file->name = "test";
  for (const std::vector<Fix>& fixes : lines) {
    TrackLine line;
    line.kind = kind;
    line.begin = static_cast<std::uint32_t>(file->lat.size());
    for (const Fix& fix : fixes) {
      file->time.push_back(fix.time);
      file->lat.push_back(fix.lat);
      file->lng.push_back(fix.lng);
      file->ele.push_back(fix.ele);
    }
    line.end = static_cast<std::uint32_t>(file->lat.size());
    file->lines.push_back(line);
  }
  return file;
}

}  // namespace tavimo::tracks::testing
