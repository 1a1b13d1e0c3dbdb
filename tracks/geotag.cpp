/*
 * Builds one time-ordered timeline from loaded track files and matches instants against it. The
 * TrackTimeline constructor gathers finite points from track lines, stable-sorts them by time,
 * keeps the last of each equal time, and precomputes for every point the nearest points with an
 * altitude on either side. MatchInstant binary-searches that timeline and either interpolates
 * between two neighbours or falls back to the nearer one. Geotagger converts each photo's date to
 * a UTC instant once at construction, so MatchAllInto only adds the clock offset and calls
 * MatchInstant per photo. ParseClockOffset and ClockOffsetText turn offsets into and out of text,
 * and SolveClockOffset derives one from a photo and a track time.
 */
#include "tracks/geotag.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <utility>

#include "tracks/time_zones.h"

namespace tavimo::tracks {
namespace {

// Marks a missing altitude, a photo without an instant, and the start and end of an empty
// timeline.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 86400;
// The largest clock offset taken: 100 years.
constexpr std::int64_t kMaxClockOffset = 100 * 366 * kSecondsPerDay;
constexpr double kEarthRadiusMetres = 6'371'008.8;
constexpr double kDegrees = 3.14159265358979323846 / 180;

// The digits of `text` as a number; nullopt when empty, not all digits, or
// larger than kMaxClockOffset.
std::optional<std::int64_t> DigitsIn(std::string_view text) {
  // The digit check rejects a '-' that from_chars would accept; from_chars still fails on more
  // digits than int64_t holds.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || value > kMaxClockOffset) return std::nullopt;
  return value;
}

// The longitude `lng` brought into [-180, 180).
double WrapLongitude(double lng) {
  // A single step of 360 is enough here: halfway from 179.998 to -179.998 comes in as 180.000 and
  // leaves as -180.
  if (lng >= 180) return lng - 360;
  if (lng < -180) return lng + 360;
  return lng;
}

// Great-circle distance in metres (haversine).
double DistanceMetres(double lat1, double lng1, double lat2, double lng2) {
  const double dlat = (lat2 - lat1) * kDegrees;
  const double dlng = (lng2 - lng1) * kDegrees;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * kDegrees) * std::cos(lat2 * kDegrees) * std::sin(dlng / 2) * std::sin(dlng / 2);
  // Clamping to 1 keeps asin in its domain when rounding lifts sqrt(a) just above 1.
  return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(a)));
}

// The altitude at `instant` between the point with one at or before `before`
// and the one at or after `after`, each within `reach` seconds of it.
std::optional<double> InterpolatedEle(const TrackTimeline& timeline, std::size_t before, std::size_t after,
                                      double instant, double reach) {
  // Here e0 <= before and e1 >= after, so the fraction stays in [0, 1]; reach is measured from
  // before and after, not from the instant. Example: 400 m at t=100 and 500 m at t=200 give 450 m
  // for instant 150.
  const std::uint32_t e0 = timeline.EleAtOrBefore(before);
  const std::uint32_t e1 = timeline.EleAtOrAfter(after);
  if (e0 == TrackTimeline::kNoPoint || e1 == TrackTimeline::kNoPoint) return std::nullopt;
  const std::vector<double>& time = timeline.Times();
  const std::vector<double>& ele = timeline.Eles();
  if (time[before] - time[e0] > reach || time[e1] - time[after] > reach) return std::nullopt;
  // Only when before and after are one point with an altitude; returning early avoids dividing by
  // zero.
  if (e0 == e1) return ele[e0];
  const double fraction = (instant - time[e0]) / (time[e1] - time[e0]);
  return ele[e0] + fraction * (ele[e1] - ele[e0]);
}

// The altitude of point `p`, else of the point with one nearest in time to
// it within `reach` seconds (the later of two as near).
std::optional<double> NearestEle(const TrackTimeline& timeline, std::size_t p, double reach) {
  const std::vector<double>& time = timeline.Times();
  const std::vector<double>& ele = timeline.Eles();
  if (!std::isnan(ele[p])) return ele[p];
  const std::uint32_t before = timeline.EleAtOrBefore(p);
  const std::uint32_t after = timeline.EleAtOrAfter(p);
  // A missing side gets a NaN gap, and every comparison with NaN is false, so that side neither
  // wins nor passes the reach test.
  const double before_gap = before == TrackTimeline::kNoPoint ? kNaN : time[p] - time[before];
  const double after_gap = after == TrackTimeline::kNoPoint ? kNaN : time[after] - time[p];
  // The later point wins a tie: gaps of 10 and 10 take the after point.
  if (after_gap <= reach && !(before_gap < after_gap)) return ele[after];
  if (before_gap <= reach) return ele[before];
  return std::nullopt;
}

Match NearestMatch(const TrackTimeline& timeline, std::size_t p, double instant, const MatchLimits& limits) {
  Match match;
  match.gap_seconds = std::abs(instant - timeline.Times()[p]);
  // A NaN limit fails this test too; the result is then kNone.
  if (!(match.gap_seconds <= limits.max_extrapolation)) return Match{};
  match.kind = MatchKind::kNearest;
  match.lat = timeline.Lats()[p];
  match.lng = timeline.Lngs()[p];
  match.ele = NearestEle(timeline, p, limits.max_extrapolation);
  return match;
}

}  // namespace

// Sign, optional days before a space, then one to three colon fields aligned right onto seconds.
// Example "+1 02:03:04": 2*3600 + 3*60 + 4 + 86400 = 93784; "5:30" gives 330 and "-90" gives -90.
std::optional<std::int64_t> ParseClockOffset(std::string_view text) {
  std::int64_t sign = 1;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  std::optional<std::int64_t> days;
  if (const std::size_t space = text.find(' '); space != std::string_view::npos) {
    days = DigitsIn(text.substr(0, space));
    if (!days) return std::nullopt;
    text.remove_prefix(space + 1);
    // With days, all three time fields are required.
    if (std::count(text.begin(), text.end(), ':') != 2) return std::nullopt;  // "D HH:MM:SS" only
  }
  std::vector<std::int64_t> fields;
  while (true) {
    const std::size_t colon = text.find(':');
    // An empty field, as in "1::2" or after a trailing colon, fails DigitsIn.
    const std::optional<std::int64_t> field = DigitsIn(text.substr(0, colon));
    // A fourth field is refused before it is stored.
    if (!field || fields.size() == 3) return std::nullopt;
    fields.push_back(*field);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (fields.size() > 3) return std::nullopt;
  // Every field after the first is below its unit's next one.
  const std::size_t count = fields.size();
  for (std::size_t i = 1; i < count; ++i) {
    if (fields[i] >= 60) return std::nullopt;
  }
  // Without days the first field is unbounded: "90:00" is 5400 seconds.
  if (days && fields[0] >= 24) return std::nullopt;
  std::int64_t seconds = 0;
  const std::int64_t units[] = {kSecondsPerHour, kSecondsPerMinute, 1};
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t unit = units[3 - count + i];
    // Checked before multiplying, so the product cannot overflow.
    if (fields[i] > kMaxClockOffset / unit) return std::nullopt;
    seconds += fields[i] * unit;
  }
  if (days) {
    if (*days > kMaxClockOffset / kSecondsPerDay) return std::nullopt;
    seconds += *days * kSecondsPerDay;
  }
  if (seconds > kMaxClockOffset) return std::nullopt;
  return sign * seconds;
}

// Always the day form with two-digit time fields: -93784 gives "-1 02:03:04" and 0 gives "+0
// 00:00:00".
std::string ClockOffsetText(std::int64_t seconds) {
  const bool negative = seconds < 0;
  // The magnitude without overflow even for the smallest value.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  const std::uint64_t days = magnitude / kSecondsPerDay;
  const std::uint64_t rest = magnitude % kSecondsPerDay;
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%c%llu %02llu:%02llu:%02llu", negative ? '-' : '+',
                                   static_cast<unsigned long long>(days),
                                   static_cast<unsigned long long>(rest / kSecondsPerHour),
                                   static_cast<unsigned long long>(rest % kSecondsPerHour / kSecondsPerMinute),
                                   static_cast<unsigned long long>(rest % kSecondsPerMinute));
  // A negative snprintf result gives an empty string.
  return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

TrackTimeline::TrackTimeline(const std::vector<std::shared_ptr<const TrackFile>>& files) {
  std::size_t most = 0;
  // Null files count zero; the sum bounds the number of points kept.
  for (const auto& file : files) most += file == nullptr ? 0 : file->time.size();
  time_.reserve(most);
  lat_.reserve(most);
  lng_.reserve(most);
  ele_.reserve(most);
  line_.reserve(most);
  // The timed points in load order, straight into the arrays kept.
  std::uint32_t line_number = 0;
  for (const auto& loaded : files) {
    if (loaded == nullptr) continue;
    const TrackFile& file = *loaded;
    // Indices past the shortest of lat, lng and time are ignored; a missing or non-finite altitude
    // becomes NaN.
    const std::size_t points = std::min({file.lat.size(), file.lng.size(), file.time.size()});
    for (const TrackLine& line : file.lines) {
      if (line.kind != LineKind::kTrack) continue;
      for (std::size_t i = line.begin; i < line.end && i < points; ++i) {
        if (!std::isfinite(file.time[i]) || !std::isfinite(file.lat[i]) || !std::isfinite(file.lng[i])) continue;
        time_.push_back(file.time[i]);
        lat_.push_back(file.lat[i]);
        lng_.push_back(file.lng[i]);
        const double ele = i < file.ele.size() ? file.ele[i] : kNaN;
        ele_.push_back(std::isfinite(ele) ? ele : kNaN);
        line_.push_back(line_number);
      }
      // Every kTrack line gets a fresh number, even one with no usable point, so lines of
      // different files never share a number.
      ++line_number;
    }
  }
  // Time order, points of one time in load order. A recorded track mostly
  // comes in order already, and is then not moved at all.
  if (!std::is_sorted(time_.begin(), time_.end())) {
    std::vector<std::uint32_t> order(time_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return time_[a] < time_[b]; });
    const auto reorder = [&order](auto& values) {
      std::remove_reference_t<decltype(values)> sorted;
      sorted.reserve(values.size());
      for (const std::uint32_t k : order) sorted.push_back(values[k]);
      values.swap(sorted);
    };
    reorder(time_);
    reorder(lat_);
    reorder(lng_);
    reorder(ele_);
    reorder(line_);
  }
  // Of equal times the one loaded last alone stays, as exiftool keeps the
  // last fix of a time.
  std::size_t kept = 0;
  // A point survives only when the next one has another time: of times [5, 5, 7], indices 1 and 2
  // stay.
  for (std::size_t k = 0; k < time_.size(); ++k) {
    if (k + 1 < time_.size() && time_[k + 1] == time_[k]) continue;
    if (kept != k) {
      time_[kept] = time_[k];
      lat_[kept] = lat_[k];
      lng_[kept] = lng_[k];
      ele_[kept] = ele_[k];
      line_[kept] = line_[k];
    }
    ++kept;
  }
  time_.resize(kept);
  lat_.resize(kept);
  lng_.resize(kept);
  ele_.resize(kept);
  line_.resize(kept);
  // Two scans: altitudes [NaN, 400, NaN, 410] give before [kNoPoint, 1, 1, 3] and after [1, 1, 3,
  // 3].
  ele_before_.resize(kept);
  ele_after_.resize(kept);
  std::uint32_t last = kNoPoint;
  for (std::size_t i = 0; i < kept; ++i) {
    if (!std::isnan(ele_[i])) last = static_cast<std::uint32_t>(i);
    ele_before_[i] = last;
  }
  last = kNoPoint;
  for (std::size_t i = kept; i-- > 0;) {
    if (!std::isnan(ele_[i])) last = static_cast<std::uint32_t>(i);
    ele_after_[i] = last;
  }
}

std::size_t TrackTimeline::size() const { return time_.size(); }
bool TrackTimeline::empty() const { return time_.empty(); }
double TrackTimeline::StartTime() const { return time_.empty() ? kNaN : time_.front(); }
double TrackTimeline::EndTime() const { return time_.empty() ? kNaN : time_.back(); }

std::optional<TrackTimeline::PointAt> TrackTimeline::NearestPoint(catalogue::LngLat where, double metres) const {
  // The negated metres test rejects NaN as well as negatives.
  if (!std::isfinite(where.lat) || !std::isfinite(where.lng) || !(metres >= 0)) return std::nullopt;
  std::optional<PointAt> nearest;
  double best = metres;
  // A degree of latitude is never shorter than this: a point further north or
  // south than `best` allows is passed over without the trigonometry.
  constexpr double kMetresPerDegreeLatitude = kEarthRadiusMetres * kDegrees;
  for (std::size_t i = 0; i < time_.size(); ++i) {
    if (std::abs(lat_[i] - where.lat) * kMetresPerDegreeLatitude > best) continue;
    const double distance = DistanceMetres(where.lat, where.lng, lat_[i], lng_[i]);
    // With <=, of equally distant points the later in time wins; the shrinking best also tightens
    // the latitude filter.
    if (distance <= best) {
      best = distance;
      nearest = PointAt{time_[i], lat_[i], lng_[i]};
    }
  }
  return nearest;
}

Match MatchInstant(const TrackTimeline& timeline, double instant, const MatchLimits& limits) {
  if (timeline.empty() || !std::isfinite(instant)) return Match{};
  const std::vector<double>& time = timeline.Times();
  const std::size_t n = time.size();
  // The first point after the instant.
  const std::size_t after =
      static_cast<std::size_t>(std::upper_bound(time.begin(), time.end(), instant) - time.begin());
  // upper_bound finds the first point strictly later, so before is the last point at or before the
  // instant; after 0 means the instant precedes the whole track.
  if (after == 0) return NearestMatch(timeline, 0, instant, limits);
  const std::size_t before = after - 1;
  // Interpolation needs a next point at most max_interpolation later and, unless across_lines, on
  // the same line.
  const bool bridged = after < n && time[after] - time[before] <= limits.max_interpolation &&
                       (limits.across_lines || timeline.Lines()[before] == timeline.Lines()[after]);
  // On a point whose next gap is not bridged, control falls through to kNearest at that point with
  // gap 0, since the later point is strictly further.
  if (time[before] == instant && (bridged || after == n)) {
    // On a point: that point; its altitude as between it and the next.
    Match match;
    match.kind = MatchKind::kInterpolated;
    match.lat = timeline.Lats()[before];
    match.lng = timeline.Lngs()[before];
    // At the last point, before stands in for after.
    match.ele = InterpolatedEle(timeline, before, after < n ? after : before, instant, limits.max_interpolation);
    return match;
  }
  if (after == n) return NearestMatch(timeline, before, instant, limits);
  if (!bridged) {
    // A tie goes to the later point: points at 0 and 4000 with instant 2000 pick 4000.
    const bool later = time[after] - instant <= instant - time[before];
    return NearestMatch(timeline, later ? after : before, instant, limits);
  }
  const double fraction = (instant - time[before]) / (time[after] - time[before]);
  const std::vector<double>& lat = timeline.Lats();
  const std::vector<double>& lng = timeline.Lngs();
  // The short way round: from 179.998 to -179.998 the step -359.996 becomes 0.004.
  double lng_step = lng[after] - lng[before];
  if (lng_step > 180) lng_step -= 360;
  if (lng_step < -180) lng_step += 360;
  Match match;
  match.kind = MatchKind::kInterpolated;
  match.lat = lat[before] + fraction * (lat[after] - lat[before]);
  match.lng = WrapLongitude(lng[before] + fraction * lng_step);
  match.ele = InterpolatedEle(timeline, before, after, instant, limits.max_interpolation);
  // Time to the nearer of the two points.
  match.gap_seconds = std::min(instant - time[before], time[after] - instant);
  return match;
}

Geotagger::Geotagger(std::shared_ptr<const TrackTimeline> timeline, std::vector<GeotagPhoto> photos,
                     const std::string& zone)
    : timeline_(std::move(timeline)), photos_(std::move(photos)), base_(photos_.size(), kNaN) {
  // One ZoneClock serves every photo; a photo whose wall time ToUtc cannot convert keeps NaN and
  // never matches.
  const ZoneClock clock(zone);
  for (std::size_t i = 0; i < photos_.size(); ++i) {
    const GeotagPhoto& photo = photos_[i];
    if (photo.taken == catalogue::kUnknownTime) continue;
    if (photo.taken_offset != catalogue::kUnknownOffset) {
      base_[i] = static_cast<double>(photo.taken);  // UTC already, as the catalogue keeps it
    } else if (const std::optional<std::int64_t> utc = clock.ToUtc(photo.taken)) {
      base_[i] = static_cast<double>(*utc);
    }
  }
}

const std::vector<GeotagPhoto>& Geotagger::Photos() const { return photos_; }

std::optional<double> Geotagger::BaseInstant(std::size_t i) const {
  if (i >= base_.size() || std::isnan(base_[i])) return std::nullopt;
  return base_[i];
}

std::vector<Match> Geotagger::MatchAll(std::int64_t clock_offset, const MatchLimits& limits, bool overwrite) const {
  std::vector<Match> matches;
  MatchAllInto(clock_offset, limits, overwrite, matches);
  return matches;
}

void Geotagger::MatchAllInto(std::int64_t clock_offset, const MatchLimits& limits, bool overwrite,
                             std::vector<Match>& out) const {
  // Every slot starts as kNone, which a null timeline and skipped photos keep.
  out.assign(photos_.size(), Match{});
  if (timeline_ == nullptr) return;
  const double offset = static_cast<double>(clock_offset);
  for (std::size_t i = 0; i < photos_.size(); ++i) {
    if (std::isnan(base_[i]) || (photos_[i].has_position && !overwrite)) continue;
    // Adding the offset applies true time = camera time + offset.
    out[i] = MatchInstant(*timeline_, base_[i] + offset, limits);
  }
}

std::optional<std::int64_t> SolveClockOffset(const Geotagger& tagger, std::size_t i, double track_time) {
  const std::optional<double> base = tagger.BaseInstant(i);
  if (!base || !std::isfinite(track_time)) return std::nullopt;
  // Rounded to whole seconds: base 1000 and track time 1330.4 give 330; past the cap, nullopt.
  const double offset = std::round(track_time - *base);
  if (std::abs(offset) > static_cast<double>(kMaxClockOffset)) return std::nullopt;
  return static_cast<std::int64_t>(offset);
}

}  // namespace tavimo::tracks
