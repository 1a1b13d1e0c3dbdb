/*
 * Checks the time-zone helpers. ZoneFinder names the zone at a latitude and longitude.
 * WallClockToUtc turns a wall-clock time, held as if it were UTC seconds, into the real UTC
 * instant in a zone, across daylight-saving changes. KnownZones and IsKnownZone give and check the
 * system's zone names.
 */
#include "tracks/time_zones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tavimo::tracks {
namespace {

TEST(ZoneFinder, NamesTheZoneAtEachPlace) {
  ZoneFinder finder;
  struct Place {
    double lat, lng;
    const char* zone;
  };
  // Places on both sides of longitude 180 must each get their own zone; Etc/GMT+2 is two hours
  // behind UTC, its sign reversed as tz names have it.
  const std::vector<Place> places = {
      {52.52, 13.405, "Europe/Berlin"},    {31.23, 121.47, "Asia/Shanghai"},
      {40.7128, -74.006, "America/New_York"}, {0, -30, "Etc/GMT+2"},  // the middle of the Atlantic
      {78.22, 15.65, "Arctic/Longyearbyen"},  // Svalbard
      {-17.7, 178.0, "Pacific/Fiji"},         {65.7, -179.9, "Asia/Anadyr"},  // either side of the antimeridian
      {-21.1, -175.2, "Pacific/Tongatapu"},
  };
  for (const Place& place : places) {
    EXPECT_EQ(finder.ZoneAt(place.lat, place.lng), place.zone) << place.lat << ',' << place.lng;
    EXPECT_TRUE(IsKnownZone(place.zone)) << place.zone;
  }
  // A latitude over 90, a longitude over 180 and NaN each give an empty name, not the nearest
  // zone.
  EXPECT_EQ(finder.ZoneAt(91, 0), "");
  EXPECT_EQ(finder.ZoneAt(0, 180.5), "");
  EXPECT_EQ(finder.ZoneAt(std::nan(""), 0), "");
}

// Wall times around the changes of 2026, with the UTC instants exiftool 12.57
// gave for them (TZ=zone, -geotime): a skipped time is read with the offset
// before the change, a repeated one is its first occurrence.
TEST(WallClockToUtc, ResolvesDaylightSavingChangesAsExiftool) {
  struct Case {
    const char* zone;
    const char* what;
    std::int64_t wall;
    std::int64_t utc;
  };
  // Subtracting 3600 means UTC+1 and adding 18000 means UTC−5. So the skipped Berlin times keep
  // the +1 winter offset, and the repeated ones keep the +2 summer offset.
  const std::vector<Case> cases = {
      {"Europe/Berlin", "before spring", 1774749599, 1774749599 - 3600},
      {"Europe/Berlin", "02:00, skipped", 1774749600, 1774749600 - 3600},
      {"Europe/Berlin", "02:30, skipped", 1774751400, 1774751400 - 3600},
      {"Europe/Berlin", "03:00, summer time", 1774753200, 1774753200 - 7200},
      {"Europe/Berlin", "before autumn", 1792893599, 1792893599 - 7200},
      {"Europe/Berlin", "02:00, repeated", 1792893600, 1792893600 - 7200},
      {"Europe/Berlin", "02:30, repeated", 1792895400, 1792895400 - 7200},
      {"Europe/Berlin", "03:00, winter time", 1792897200, 1792897200 - 3600},
      {"America/New_York", "before spring", 1772935199, 1772935199 + 18000},
      {"America/New_York", "02:30, skipped", 1772937000, 1772937000 + 18000},
      {"America/New_York", "03:00, summer time", 1772938800, 1772938800 + 14400},
      {"America/New_York", "before autumn", 1793494799, 1793494799 + 14400},
      {"America/New_York", "01:30, repeated", 1793496600, 1793496600 + 14400},
      {"America/New_York", "02:00, winter time", 1793498400, 1793498400 + 18000},
      {"Asia/Shanghai", "no changes", 1793498400, 1793498400 - 28800},
      {"UTC", "UTC", 1793498400, 1793498400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WallClockToUtc(c.wall, c.zone), c.utc) << c.zone << ' ' << c.what;
  }
  // Unknown or empty zone names give no result, and ZoneClock reports itself invalid.
  EXPECT_FALSE(WallClockToUtc(1793498400, "Nowhere/Atlantis"));
  EXPECT_FALSE(WallClockToUtc(1793498400, ""));
  EXPECT_FALSE(ZoneClock("Nowhere/Atlantis").Valid());
}

TEST(KnownZones, ListsTheSystemZonesSorted) {
  const std::vector<std::string> zones = KnownZones();
  // The sorted order is what lets binary_search look up names below.
  EXPECT_TRUE(std::is_sorted(zones.begin(), zones.end()));
  for (const char* zone : {"Europe/Berlin", "Asia/Shanghai", "America/New_York", "Etc/GMT+2"}) {
    EXPECT_TRUE(std::binary_search(zones.begin(), zones.end(), std::string(zone))) << zone;
  }
  // Only exact listed names count: relative and absolute paths, doubled slashes and a trailing
  // newline are refused.
  for (const char* zone : {"Nowhere/Atlantis", "", "../zoneinfo/UTC", "/usr/share/zoneinfo/UTC", "Europe//Berlin",
                           "Europe/Berlin\n"}) {
    EXPECT_FALSE(IsKnownZone(zone)) << zone;
  }
}

}  // namespace
}  // namespace tavimo::tracks
