#pragma once

// A camera folder and a GPS track built in code for the --geotag tests.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/jpeg_builder.h"

namespace tavimo::app {

// 2026-10-24T21:30:00Z: 23:30 summer time in Berlin. The track runs every
// five minutes from here past local midnight and past the end of summer time
// (2026-10-25T01:00:00Z, clocks from 03:00 back to 02:00), with a gap of
// seventy minutes and a second segment.
inline constexpr std::int64_t kTrackStart = 1792877400;
inline constexpr std::int64_t kSummerTimeEnds = 1792890000;

struct FixturePhoto {
  std::string name;
  std::string taken;   // DateTimeOriginal, "YYYY:MM:DD HH:MM:SS"; empty for none
  std::string offset;  // OffsetTimeOriginal, "+HH:MM"; empty for none
  bool placed;         // placed with no clock offset and the default limits
  bool has_position = false;
};

// The photos: on a point, between points, over midnight, in the hour that
// happens twice, with their own offsets (several zones), inside the gap,
// between the segments, before and after the track (near and far), no date.
const std::vector<FixturePhoto>& FixturePhotos();
// A JPEG with the photo's date (and offset, and a position when it has one).
std::string FixtureJpeg(const FixturePhoto& photo);
// Writes every fixture photo into `folder` (made as needed).
void WriteFixtureFolder(const testing::TempDir& dir, const std::string& folder);
// The GPX 1.1 track described above.
std::string FixtureGpx();

}  // namespace tavimo::app
