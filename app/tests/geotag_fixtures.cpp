#include "app/tests/geotag_fixtures.h"

#include <cmath>
#include <cstdio>

#include "app/geotag_command.h"

namespace tavimo::app {
namespace {

constexpr std::int64_t kStep = 300;
constexpr int kFirstSegmentPoints = 51;  // 21:30Z .. 01:40Z
constexpr std::int64_t kGap = 70 * 60;   // to 02:50Z
constexpr int kAfterGapPoints = 5;       // 02:50Z .. 03:10Z
constexpr int kSecondSegmentPoints = 4;  // 03:15Z .. 03:30Z

std::string TrackPoint(int k, std::int64_t time) {
  // A winding line near Berlin; every third point without an altitude.
  const double lat = 52.5 + 0.004 * k + 0.002 * std::sin(k);
  const double lng = 13.4 + 0.006 * k + 0.003 * std::cos(k * 0.7);
  char text[256];
  std::snprintf(text, sizeof text, "<trkpt lat=\"%.7f\" lon=\"%.7f\">", lat, lng);
  std::string point = text;
  if (k % 3 != 2) point += "<ele>" + std::to_string(30 + k) + "</ele>";
  return point + "<time>" + UtcInstantText(time) + "</time></trkpt>\n";
}

}  // namespace

const std::vector<FixturePhoto>& FixturePhotos() {
  static const std::vector<FixturePhoto> photos = {
      {"a_on_point.jpg", "2026:10:24 23:35:00", "", true},              // 21:35Z, summer time
      {"b_between.jpg", "2026:10:24 23:47:13", "", true},               // 21:47:13Z
      {"c_after_midnight.jpg", "2026:10:25 00:02:30", "", true},        // 22:02:30Z
      {"d_twice_first.jpg", "2026:10:25 02:30:00", "", true},           // the first 02:30: 00:30Z
      {"e_twice_between.jpg", "2026:10:25 02:41:07", "", true},         // 00:41:07Z
      {"f_winter_offset.jpg", "2026:10:25 02:33:20", "+01:00", true},   // the second 02:33: 01:33:20Z
      {"g_summer_offset.jpg", "2026:10:25 01:10:00", "+02:00", true},   // 23:10Z
      {"h_far_east.jpg", "2026:10:25 07:45:50", "+08:00", true},        // 23:45:50Z
      {"i_west.jpg", "2026:10:24 18:20:00", "-05:00", true},            // 23:20Z
      {"j_gap_start.jpg", "2026:10:25 02:52:00", "+01:00", true},       // 01:52Z: 12 min after the gap starts
      {"k_gap_middle.jpg", "2026:10:25 03:15:00", "+01:00", false},     // 02:15Z: 35 min from either end
      {"l_gap_end.jpg", "2026:10:25 03:41:00", "", true},               // winter time, 02:41Z
      {"m_between_segments.jpg", "2026:10:25 04:12:30", "", true},      // 03:12:30Z
      {"n_before_near.jpg", "2026:10:24 23:10:00", "", true},           // 21:10Z, 20 min before
      {"o_before_far.jpg", "2026:10:24 22:20:00", "", false},           // 20:20Z, 70 min before
      {"p_after_near.jpg", "2026:10:25 04:50:00", "+01:00", true},      // 03:50Z, 20 min after
      {"q_after_far.jpg", "2026:10:25 06:00:00", "", false},            // 05:00Z
      {"r_no_date.jpg", "", "", false},
  };
  return photos;
}

std::string FixtureJpeg(const FixturePhoto& photo) {
  testing::PhotoSpec spec;
  if (photo.has_position) spec.gps = testing::GpsFix{2.2945, 48.8584};
  return testing::JpegWithExif(testing::PhotoBlock(spec, photo.taken, photo.offset),
                               testing::JpegClaiming(16, 16, false).substr(2));
}

void WriteFixtureFolder(const testing::TempDir& dir, const std::string& folder) {
  for (const FixturePhoto& photo : FixturePhotos()) dir.Write(folder + "/" + photo.name, FixtureJpeg(photo));
}

std::string FixtureGpx() {
  std::string gpx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"tavimo tests\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      "<trk><name>Night walk</name><trkseg>\n";
  int k = 0;
  std::int64_t time = kTrackStart;
  for (int i = 0; i < kFirstSegmentPoints; ++i, ++k, time += kStep) gpx += TrackPoint(k, time);
  time += kGap - kStep;
  for (int i = 0; i < kAfterGapPoints; ++i, ++k, time += kStep) gpx += TrackPoint(k, time);
  gpx += "</trkseg><trkseg>\n";
  for (int i = 0; i < kSecondSegmentPoints; ++i, ++k, time += kStep) gpx += TrackPoint(k, time);
  return gpx + "</trkseg></trk></gpx>\n";
}

}  // namespace tavimo::app
