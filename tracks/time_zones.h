#pragma once

// Time zones for photos whose date carries no offset: the zone at a place
// (offline, from the time-zone polygons of npm's @photostructure/tz-lookup),
// and wall-clock times read in a zone through the system's tzdata.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geo/script_host.h"

namespace tavimo::tracks {

// IANA zone names from positions, offline: the time-zone polygons of npm's
// @photostructure/tz-lookup (its tz.js embedded at build time) run in a
// geo::ScriptHost. Used on the thread that made it (a Qt application object
// need not exist).
class ZoneFinder {
 public:
  ZoneFinder();
  // "Europe/Berlin" ("Etc/GMT+2" style at sea); empty for an invalid
  // position (not finite, or outside -90..90, -180..180) or a script failure.
  std::string ZoneAt(double lat, double lng);

 private:
  geo::ScriptHost host_;
  bool loaded_ = false;
};

// True when the system's tzdata (QTimeZone) knows `zone`.
bool IsKnownZone(const std::string& zone);
// Every zone the system knows, sorted (for the panel's zone box).
std::vector<std::string> KnownZones();

// The UTC instant of wall-clock `wall_seconds` (read-as-UTC seconds, as
// catalogue keeps a photo's date) in `zone`; nullopt for an unknown zone.
// A wall time that happens twice (clocks set back) is the first of the two;
// one that never happens (clocks set forward) is read with the offset in
// force before the change, so 02:30 in a gap from 02:00 to 03:00 is 03:30
// after it. Both are what exiftool (the system's mktime) gives, checked on
// Europe/Berlin and America/New_York.
std::optional<std::int64_t> WallClockToUtc(std::int64_t wall_seconds, const std::string& zone);

// One zone opened once for many wall times (WallClockToUtc opens it each
// call). Any single thread at a time.
class ZoneClock {
 public:
  explicit ZoneClock(const std::string& zone);
  ~ZoneClock();
  ZoneClock(ZoneClock&&) noexcept;
  ZoneClock& operator=(ZoneClock&&) noexcept;
  bool Valid() const;
  // As WallClockToUtc; nullopt when the zone is not valid.
  std::optional<std::int64_t> ToUtc(std::int64_t wall_seconds) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavimo::tracks
