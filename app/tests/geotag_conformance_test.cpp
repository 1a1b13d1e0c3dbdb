// tavimo --geotag against exiftool -geotag on the same photos, track, zone,
// clock offset and limits: the same positions (within 1e-6 degrees) and the
// same photos left without one. Skipped where exiftool is not installed.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "app/geotag_command.h"
#include "app/tests/geotag_fixtures.h"
#include "app/tests/run_tavimo.h"
#include "tracks/time_zones.h"

namespace tavimo::app {
namespace {

using testing::TempDir;

constexpr double kTolerance = 1e-6;
constexpr const char* kZone = "Europe/Berlin";

bool HaveExiftool() { return RunCommand("command -v exiftool").status == 0; }

using Positions = std::map<std::string, std::optional<std::pair<double, double>>>;

// Each photo's GPS position in `folder` as exiftool reads it (-n: signed
// decimal degrees); nullopt for a photo without one.
Positions PositionsIn(const std::string& folder) {
  const CommandOutput run = RunCommand("exiftool -q -q -n -T -FileName -GPSLatitude -GPSLongitude '" + folder + "'");
  Positions positions;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, lat, lng;
    if (!std::getline(fields, name, '\t') || !std::getline(fields, lat, '\t') || !std::getline(fields, lng, '\t')) {
      continue;
    }
    if (lat == "-" || lng == "-") {
      positions[name] = std::nullopt;
    } else {
      positions[name] = std::make_pair(std::stod(lat), std::stod(lng));
    }
  }
  return positions;
}

// One way of running both tools.
struct Round {
  const char* what;
  std::string offset;          // "" for none, else "+HH:MM:SS" / "-HH:MM:SS" for both tools
  std::string interpolation;   // seconds, "" for the default
  std::string extrapolation;   // seconds, "" for the default
  bool zone_given;             // tavimo is told the zone; else it takes the track's
};

// Geotags `folder` with exiftool: the photos without an offset with the wall
// clock read in kZone (TZ), those with one with their own.
CommandOutput ExiftoolGeotag(const std::string& track, const std::string& folder, const Round& round) {
  std::string options = "-q -q -overwrite_original -geotag '" + track + "'";
  if (!round.offset.empty()) options += " '-geosync=" + round.offset + "'";
  if (!round.interpolation.empty()) options += " -api GeoMaxIntSecs=" + round.interpolation;
  if (!round.extrapolation.empty()) options += " -api GeoMaxExtSecs=" + round.extrapolation;
  const std::string tz = std::string("TZ=") + kZone + " ";
  CommandOutput without = RunCommand(tz + "exiftool " + options + " -if 'not $OffsetTimeOriginal' '-Geotime<DateTimeOriginal' '" +
                           folder + "'");
  const CommandOutput with = RunCommand(tz + "exiftool " + options +
                              " -if '$OffsetTimeOriginal' '-Geotime<${DateTimeOriginal}${OffsetTimeOriginal}' '" +
                              folder + "'");
  without.out += with.out;
  // exiftool exits 1 when a photo got no position, or none passed -if.
  return without;
}

CommandOutput TavimoGeotag(const std::string& data, const std::string& track, const std::string& folder,
                           const Round& round) {
  std::string arguments = "--no-cache --geotag '" + track + "' --write file";
  if (round.zone_given) arguments += std::string(" --zone ") + kZone;
  if (!round.offset.empty()) arguments += " --offset '" + round.offset + "'";
  if (!round.interpolation.empty()) arguments += " --max-interpolation " + round.interpolation;
  if (!round.extrapolation.empty()) arguments += " --max-extrapolation " + round.extrapolation;
  return RunTavimo(arguments + " '" + folder + "'", "", "env XDG_DATA_HOME='" + data + "' HOME=/nonexistent TZ=UTC ");
}

TEST(GeotagConformance, PlacesPhotosAsExiftoolDoes) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed: nothing to compare --geotag with";
  const TempDir dir;
  const std::string track = dir.Write("night.gpx", FixtureGpx());
  const std::vector<Round> rounds = {
      {"the track's zone, no offset, default limits", "", "", "", false},
      {"a clock 7 min 30 s slow", "+00:07:30", "", "", true},
      {"a clock 25 min fast", "-00:25:00", "", "", true},
      {"short limits: every photo at its nearest point", "", "240", "600", true},
      {"no interpolation, long extrapolation", "+00:01:10", "0", "3000", true},
  };
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    const Round& round = rounds[r];
    SCOPED_TRACE(round.what);
    const std::string ours = "ours" + std::to_string(r);
    const std::string theirs = "theirs" + std::to_string(r);
    WriteFixtureFolder(dir, ours);
    WriteFixtureFolder(dir, theirs);
    const CommandOutput tavimo = TavimoGeotag(dir.Path() + "/data", track, dir.Path() + "/" + ours, round);
    ASSERT_EQ(tavimo.status, 0) << tavimo.out;
    const CommandOutput exiftool = ExiftoolGeotag(track, dir.Path() + "/" + theirs, round);
    const Positions ours_read = PositionsIn(dir.Path() + "/" + ours);
    const Positions theirs_read = PositionsIn(dir.Path() + "/" + theirs);
    ASSERT_EQ(ours_read.size(), FixturePhotos().size()) << tavimo.out;
    ASSERT_EQ(theirs_read.size(), FixturePhotos().size()) << exiftool.out;
    std::size_t placed = 0;
    for (const FixturePhoto& photo : FixturePhotos()) {
      SCOPED_TRACE(photo.name);
      const auto& mine = ours_read.at(photo.name);
      const auto& reference = theirs_read.at(photo.name);
      ASSERT_EQ(mine.has_value(), reference.has_value()) << tavimo.out << exiftool.out;
      if (!mine) continue;
      ++placed;
      EXPECT_NEAR(mine->first, reference->first, kTolerance);
      EXPECT_NEAR(mine->second, reference->second, kTolerance);
    }
    if (r == 0) {
      // The fixture's own expectations: the comparison covers both outcomes.
      for (const FixturePhoto& photo : FixturePhotos()) {
        EXPECT_EQ(ours_read.at(photo.name).has_value(), photo.placed) << photo.name;
      }
    }
    EXPECT_GT(placed, 0u);
    EXPECT_LT(placed, FixturePhotos().size());
  }
}

// Wall-clock times around the daylight-saving changes of 2026, read in their
// zone by exiftool (TZ=zone, the system's mktime) and by WallClockToUtc: the
// UTC instant exiftool geotags at is the GPSDateTime it writes.
TEST(GeotagConformance, ReadsWallClockTimesInAZoneAsExiftoolDoes) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed: nothing to compare the zones with";
  const TempDir dir;
  // A track over the whole year, so that every instant gets a position.
  const std::string track = dir.Write(
      "year.gpx",
      "<?xml version=\"1.0\"?><gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>"
      "<trkpt lat=\"0\" lon=\"0\"><time>2026-01-01T00:00:00Z</time></trkpt>"
      "<trkpt lat=\"1\" lon=\"1\"><time>2027-01-01T00:00:00Z</time></trkpt></trkseg></trk></gpx>");
  const std::string photo = dir.Write("p.jpg", FixtureJpeg(FixturePhotos().front()));
  struct Case {
    const char* zone;
    const char* wall;        // as exiftool takes it
    std::int64_t wall_secs;  // the same read as UTC
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", "2026:03:29 01:59:59", 1774749599}, {"Europe/Berlin", "2026:03:29 02:30:00", 1774751400},
      {"Europe/Berlin", "2026:03:29 03:00:00", 1774753200}, {"Europe/Berlin", "2026:10:25 01:59:59", 1792893599},
      {"Europe/Berlin", "2026:10:25 02:00:00", 1792893600}, {"Europe/Berlin", "2026:10:25 02:59:59", 1792897199},
      {"Europe/Berlin", "2026:10:25 03:00:00", 1792897200}, {"America/New_York", "2026:03:08 02:00:00", 1772935200},
      {"America/New_York", "2026:03:08 02:59:59", 1772938799}, {"America/New_York", "2026:03:08 03:00:00", 1772938800},
      {"America/New_York", "2026:11:01 00:59:59", 1793494799}, {"America/New_York", "2026:11:01 01:00:00", 1793494800},
      {"America/New_York", "2026:11:01 01:59:59", 1793498399}, {"America/New_York", "2026:11:01 02:00:00", 1793498400},
  };
  for (const Case& c : cases) {
    const CommandOutput run = RunCommand(std::string("TZ=") + c.zone +
                               " exiftool -q -q -api GeoMaxIntSecs=100000000 -api GeoMaxExtSecs=100000000 -geotag '" +
                               track + "' '-geotime=" + c.wall + "' -o - '" + photo +
                               "' | exiftool -q -q -s3 -GPSDateTime -");
    const std::optional<std::int64_t> ours = tracks::WallClockToUtc(c.wall_secs, c.zone);
    ASSERT_TRUE(ours) << c.zone;
    // exiftool writes "YYYY:MM:DD HH:MM:SSZ".
    std::string text = UtcInstantText(*ours);
    text[4] = ':';
    text[7] = ':';
    text[10] = ' ';
    EXPECT_EQ(run.out.substr(0, text.size()), text) << c.zone << ' ' << c.wall << ": exiftool said " << run.out;
  }
}

}  // namespace
}  // namespace tavimo::app
