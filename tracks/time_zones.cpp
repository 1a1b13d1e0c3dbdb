#include "tracks/time_zones.h"

#include <QByteArray>
#include <QDateTime>
#include <QJSEngine>
#include <QJSValue>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include "tracks/tz_lookup_script.h"

namespace tavimo::tracks {
namespace {

// Further than any zone's offset from UTC (-12 h .. +14 h): the offsets in
// force this long before and after a wall time are the ones it may be read
// with, as no zone changes its offset twice within 28 hours.
constexpr std::int64_t kOffsetReach = 14 * 3600;
constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;

QByteArray ZoneId(const std::string& zone) { return QByteArray(zone.data(), static_cast<qsizetype>(zone.size())); }

// The system's zone named `zone`; invalid when it has none. The system's list
// of zones leaves out the fixed ones ("Etc/GMT+2", what the polygons give at
// sea), which it knows all the same, so the name is tried, not looked up.
// Only a name of IANA form is tried (letters, digits, "_", "+", "-" and "/"
// between parts, none of them "." or ".."): the name becomes a file name.
QTimeZone ZoneNamed(const std::string& zone) {
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '-' || c == '/';
  };
  if (zone.empty() || zone.front() == '/' || zone.back() == '/' || zone.find("//") != std::string::npos ||
      !std::all_of(zone.begin(), zone.end(), allowed)) {
    return QTimeZone();
  }
  return QTimeZone(ZoneId(zone));
}

// The fixed zones of the sea, "Etc/GMT-14" .. "Etc/GMT+12", and "Etc/UTC".
std::vector<std::string> FixedZones() {
  std::vector<std::string> zones = {"Etc/UTC", "Etc/GMT"};
  constexpr int kMostEast = 14;
  constexpr int kMostWest = 12;
  for (int hours = 1; hours <= kMostEast; ++hours) zones.push_back("Etc/GMT-" + std::to_string(hours));
  for (int hours = 1; hours <= kMostWest; ++hours) zones.push_back("Etc/GMT+" + std::to_string(hours));
  return zones;
}

}  // namespace

struct ZoneClock::State {
  QTimeZone zone;

  // Seconds east of UTC in force at UTC instant `utc`.
  std::int64_t OffsetAt(std::int64_t utc) const {
    return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(utc, Qt::UTC));
  }
};

ZoneClock::ZoneClock(const std::string& zone) : state_(std::make_unique<State>()) {
  state_->zone = ZoneNamed(zone);
}
ZoneClock::~ZoneClock() = default;
ZoneClock::ZoneClock(ZoneClock&&) noexcept = default;
ZoneClock& ZoneClock::operator=(ZoneClock&&) noexcept = default;

bool ZoneClock::Valid() const { return state_ != nullptr && state_->zone.isValid(); }

std::optional<std::int64_t> ZoneClock::ToUtc(std::int64_t wall_seconds) const {
  if (!Valid()) return std::nullopt;
  // The offsets in force a while before and after: the wall time is read
  // with one of them. Each that reproduces itself at the instant it gives is
  // a reading of the wall time; of two (clocks set back) the earlier instant,
  // of none (clocks set forward) the offset in force before the change.
  const std::int64_t before = state_->OffsetAt(wall_seconds - kOffsetReach);
  const std::int64_t after = state_->OffsetAt(wall_seconds + kOffsetReach);
  std::optional<std::int64_t> earliest;
  for (const std::int64_t offset : {before, after}) {
    const std::int64_t utc = wall_seconds - offset;
    if (state_->OffsetAt(utc) == offset && (!earliest || utc < *earliest)) earliest = utc;
  }
  if (!earliest && before == after) {
    // Neither reading holds although no change lies near: a change of zone
    // name or rule our two looks missed; read with the offset at the time.
    const std::int64_t offset = state_->OffsetAt(wall_seconds);
    return wall_seconds - offset;
  }
  return earliest ? *earliest : wall_seconds - before;
}

std::optional<std::int64_t> WallClockToUtc(std::int64_t wall_seconds, const std::string& zone) {
  return ZoneClock(zone).ToUtc(wall_seconds);
}

bool IsKnownZone(const std::string& zone) {
  return ZoneNamed(zone).isValid();
}

std::vector<std::string> KnownZones() {
  std::vector<std::string> zones;
  for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) zones.push_back(id.toStdString());
  for (std::string& zone : FixedZones()) {
    if (IsKnownZone(zone)) zones.push_back(std::move(zone));
  }
  std::sort(zones.begin(), zones.end());
  zones.erase(std::unique(zones.begin(), zones.end()), zones.end());
  return zones;
}

ZoneFinder::ZoneFinder() {
  loaded_ = host_.ExecuteStatement(std::string(TzLookupScript()));
}

std::string ZoneFinder::ZoneAt(double lat, double lng) {
  if (!loaded_ || !std::isfinite(lat) || !std::isfinite(lng) || std::abs(lat) > kMaxLatitude ||
      std::abs(lng) > kMaxLongitude) {
    return {};
  }
  const QJSValue lookup = host_.HostedObject()->globalObject().property(QStringLiteral("tzlookup"));
  if (!lookup.isCallable()) return {};
  const QJSValue zone = lookup.call({QJSValue(lat), QJSValue(lng)});
  if (zone.isError() || !zone.isString()) return {};
  return zone.toString().toStdString();
}

}  // namespace tavimo::tracks
