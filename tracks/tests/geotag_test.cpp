/*
 * Checks how photo instants are matched to track fixes. TrackTimeline merges the timed track
 * points of several files into one time-ordered series. MatchInstant either interpolates between
 * two fixes or falls back to the nearest one, within the reaches set by MatchLimits. Geotagger
 * turns each photo's wall time into a UTC instant and matches every photo under a clock offset,
 * and SolveClockOffset works out that offset from one photo and a true instant. Each table of
 * Expected rows goes through ExpectMatches, and the text form of clock offsets is parsed and
 * written back.
 */
#include "tracks/geotag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tracks/tests/track_samples.h"

namespace tavimo::tracks {
namespace {

using testing::Fix;
using testing::kNoEle;
using testing::TimedFile;

// Matches are compared within a billionth of a degree and a millionth of a metre, so a fix taken
// from the wrong side or a wrong interpolation fraction shows up.
constexpr double kDegreeTolerance = 1e-9;
constexpr double kMetreTolerance = 1e-6;

// 2026-05-01T10:00:00Z and the days after it.
constexpr double kMay1 = 1777629600;
// Each of these is 86400 s, one day, after the one before.
constexpr double kJune1 = 1780272000;
constexpr double kJune2 = 1780358400;
constexpr double kJune3 = 1780444800;
constexpr double kJune4 = 1780531200;

constexpr double kMinute = 60;
constexpr double kHour = 3600;

// One row of a match table; leaving lat empty means MatchInstant must find nothing, and then no
// other field is checked.
struct Expected {
  // No match at `instant`.
  Expected(const char* what_, double instant_) : what(what_), instant(instant_) {}
  // A hit: kind defaults to kInterpolated and gap to 0, which fit instants on or between bridged
  // fixes; other kinds and gaps are given explicitly.
  Expected(const char* what_, double instant_, double lat_, double lng_, std::optional<double> ele_,
           MatchKind kind_ = MatchKind::kInterpolated, double gap_ = 0)
      : what(what_), instant(instant_), lat(lat_), lng(lng_), ele(ele_), kind(kind_), gap(gap_) {}
  const char* what;
  double instant;
  std::optional<double> lat;  // nullopt: no match
  double lng = 0;
  // nullopt expects the match to carry no altitude; presence is compared before any value.
  std::optional<double> ele;
  MatchKind kind = MatchKind::kNone;
  // Seconds from the instant to the nearest fix the match used, e.g. 30 halfway across a 60 s
  // step, 0 on a fix.
  double gap = 0;
};

// Runs every row against one timeline and one set of limits; SCOPED_TRACE adds the row's text to
// any failure so the row can be found.
void ExpectMatches(const TrackTimeline& timeline, const MatchLimits& limits, const std::vector<Expected>& cases) {
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.what);
    const Match match = MatchInstant(timeline, c.instant, limits);
    // For an expected miss only the kind is compared, since the other fields of a kNone match
    // carry nothing to check.
    if (!c.lat) {
      EXPECT_EQ(match.kind, MatchKind::kNone);
      continue;
    }
    EXPECT_EQ(match.kind, c.kind);
    EXPECT_NEAR(match.lat, *c.lat, kDegreeTolerance);
    EXPECT_NEAR(match.lng, c.lng, kDegreeTolerance);
    // Presence must agree both ways, so a match that invents or drops an altitude fails even when
    // its position is right.
    EXPECT_EQ(match.ele.has_value(), c.ele.has_value());
    if (match.ele && c.ele) {
      EXPECT_NEAR(*match.ele, *c.ele, kMetreTolerance);
    }
    EXPECT_NEAR(match.gap_seconds, c.gap, 1e-9);
  }
}

// Two segments of one track, then a second file; two fixes share 10:02:00.
// The expected values are what exiftool 12.57 wrote for these instants.
TEST(MatchInstant, FollowsExiftoolOnPointsGapsSegmentsAndFiles) {
  // The first file has seven fixes in one segment, two of them at +120 (the first without
  // altitude) and an hour's gap between +180 and +3780. A second segment follows 360 s after the
  // first ends, and the second file starts 540 s after that.
  const auto first = TimedFile({{{kMay1, 50.0, 10.0, 100},
                                 {kMay1 + 60, 50.001, 10.002, 110},
                                 {kMay1 + 120, 50.002, 10.004, kNoEle},
                                 {kMay1 + 120, 50.003, 10.006, 130},
                                 {kMay1 + 180, 50.004, 10.008, 140},
                                 {kMay1 + 3780, 50.010, 10.010, 200},
                                 {kMay1 + 3840, 50.011, 10.011, 210}},
                                {{kMay1 + 4200, 51.0, 11.0, 300}, {kMay1 + 4260, 51.001, 11.001, 310}}});
  const auto second = TimedFile({{{kMay1 + 4800, 52.0, 12.0, 400}, {kMay1 + 4860, 52.001, 12.001, 410}}});
  // Both files go into one time order, so the segment break and the file break are crossed like
  // any other step; of the eleven fixes given, ten remain.
  const TrackTimeline timeline({first, second});
  EXPECT_EQ(timeline.size(), 10u);  // the first of the two fixes at 10:02:00 is gone
  // Default limits interpolate gaps of up to 1800 s and reach 1800 s past either end. At +90, ele
  // 120 lies halfway between 110 and the later +120 fix's 130. At +3900 the fraction across the
  // 360 s segment break is 60/360, so lat = 50.011 + 0.989/6 ≈ 50.1758333 and ele = 210 + 90/6 =
  // 225. The 3600 s gap is too wide to bridge: +1920 is 1740 s from its start and 1860 s from its
  // end, so the start wins, and at +1980 the tie goes to the later fix.
  ExpectMatches(timeline, MatchLimits{},
                {{"on the first point", kMay1, 50, 10, 100},
                 {"halfway between two points", kMay1 + 30, 50.0005, 10.001, 105, MatchKind::kInterpolated, 30},
                 {"the later of two fixes with one time wins", kMay1 + 90, 50.002, 10.004, 120,
                  MatchKind::kInterpolated, 30},
                 {"on the time two fixes share", kMay1 + 120, 50.003, 10.006, 130},
                 {"a second before it", kMay1 + 119, 50.0029666666667, 10.0059333333333, 129.6666667,
                  MatchKind::kInterpolated, 1},
                 {"inside an hour's gap, near its start", kMay1 + 1200, 50.004, 10.008, 140, MatchKind::kNearest, 1020},
                 {"inside the gap, 29 minutes from its start", kMay1 + 1920, 50.004, 10.008, 140, MatchKind::kNearest,
                  1740},
                 {"halfway in the gap: the later point", kMay1 + 1980, 50.01, 10.01, 200, MatchKind::kNearest, 1800},
                 {"inside the gap, near its end", kMay1 + 2400, 50.01, 10.01, 200, MatchKind::kNearest, 1380},
                 {"between two segments", kMay1 + 3900, 50.1758333333333, 10.1758333333333, 225,
                  MatchKind::kInterpolated, 60},
                 {"between two files", kMay1 + 4500, 51.445, 11.445, 350, MatchKind::kInterpolated, 240},
                 {"20 minutes before the track", kMay1 - 1200, 50, 10, 100, MatchKind::kNearest, 1200},
                 {"exactly the limit before the track", kMay1 - 1800, 50, 10, 100, MatchKind::kNearest, 1800},
                 {"a second more", kMay1 - 1801},
                 {"35 minutes before the track", kMay1 - 2100},
                 {"29 minutes after the track", kMay1 + 4860 + 1740, 52.001, 12.001, 410, MatchKind::kNearest, 1740},
                 {"39 minutes after the track", kMay1 + 4860 + 2340},
                 {"not a number", std::nan("")}});
}

TEST(MatchInstant, LimitsAreInclusiveAndZeroTurnsOffEach) {
  // The steps are 1800 s and 7200 s: the first sits exactly on the default interpolation limit,
  // the second is over it, and +5400 is 3600 s from both of its ends, beyond the 1800 s reach.
  const auto file = TimedFile({{{kJune2, 20, 30, 10}, {kJune2 + 1800, 21, 31, 20}, {kJune2 + 9000, 22, 32, 30}}});
  const TrackTimeline timeline({file});
  ExpectMatches(timeline, MatchLimits{},
                {{"points exactly the limit apart are bridged", kJune2 + 900, 20.5, 30.5, 15,
                  MatchKind::kInterpolated, 900},
                 {"an hour from both ends of a longer gap", kJune2 + 5400}});
  // MatchLimits takes the interpolation reach first and the extrapolation reach second. With
  // interpolation at 0 every hit is kNearest, even one on a fix, and the equal 900 s distances at
  // +900 go to the later fix.
  ExpectMatches(timeline, MatchLimits{0, 1800},
                {{"no interpolation: halfway takes the later point", kJune2 + 900, 21, 31, 20, MatchKind::kNearest, 900},
                 {"no interpolation: on a point", kJune2, 20, 30, 10, MatchKind::kNearest, 0},
                 {"no interpolation: near a point", kJune2 + 2400, 21, 31, 20, MatchKind::kNearest, 600}});
  // With extrapolation at 0 nothing is returned outside a bridged step: +2400 lies inside the 7200
  // s gap, and +9001 is a second past the last fix.
  ExpectMatches(timeline, MatchLimits{1800, 0},
                {{"no extrapolation: interpolation still", kJune2 + 900, 20.5, 30.5, 15, MatchKind::kInterpolated, 900},
                 {"no extrapolation: in a gap", kJune2 + 2400},
                 {"no extrapolation: a second after the end", kJune2 + 9001}});
}

TEST(MatchInstant, KeepsLinesApartWhenAsked) {
  // Two lines: the first has two fixes a minute apart, and the second has one fix 540 s after the
  // first line ends. No fix has an altitude, so every row expects none.
  const auto file = TimedFile({{{kJune2, 20, 30}, {kJune2 + 60, 20, 31}}, {{kJune2 + 600, 21, 32}}});
  const TrackTimeline timeline({file});
  MatchLimits apart;
  // With across_lines false, the end of one line is not interpolated to the start of the next,
  // leaving the nearest fix: +200 is 140 s from the first line's end and 400 s from the next line.
  apart.across_lines = false;
  ExpectMatches(timeline, apart,
                {{"near the end of the first line", kJune2 + 200, 20, 31, std::nullopt, MatchKind::kNearest, 140},
                 {"near the start of the next", kJune2 + 500, 21, 32, std::nullopt, MatchKind::kNearest, 100},
                 {"inside a line", kJune2 + 30, 20, 30.5, std::nullopt, MatchKind::kInterpolated, 30}});
  // Default limits bridge the 540 s break instead: +330 is halfway, giving lat 20.5 and lng 31.5.
  ExpectMatches(timeline, MatchLimits{},
                {{"bridged as exiftool does", kJune2 + 330, 20.5, 31.5, std::nullopt, MatchKind::kInterpolated, 270}});
}

// Across the antimeridian the short way; a fix later in the file with an
// earlier time is put in its place; a fractional time is kept.
TEST(MatchInstant, CrossesTheAntimeridianTheShortWay) {
  // The +150 fix comes after +180 in the file but is sorted before it. The last fix is at +3810.5,
  // 1800.5 s after the one before, just over the interpolation limit.
  const auto file = TimedFile({{{kJune1, 10, 179.998, 10},
                                {kJune1 + 60, 10, -179.998, 20},
                                {kJune1 + 120, 10, -179.990},
                                {kJune1 + 180, 10, -179.980, 40},
                                {kJune1 + 150, 10.5, -179.970, 50},
                                {kJune1 + 2010, 11, -179.960, 60},
                                {kJune1 + 3810.5, 12, -179.950, 70}}});
  const TrackTimeline timeline({file});
  // The step from 179.998 to -179.998 is taken as 0.004 degrees across the antimeridian, not
  // 359.996 degrees the long way round, so a quarter of it is 179.999. Altitude at +90 skips the
  // +120 fix and uses +60 (20) and +150 (50): 20 + 30 × 30/90 = 30. At +135 the same pair gives 20
  // + 30 × 75/90 = 45.
  ExpectMatches(timeline, MatchLimits{},
                {{"a quarter of the way", kJune1 + 15, 10, 179.999, 12.5, MatchKind::kInterpolated, 15},
                 {"halfway: on the antimeridian, written -180", kJune1 + 30, 10, -180, 15, MatchKind::kInterpolated, 30},
                 {"three quarters", kJune1 + 45, 10, -179.999, 17.5, MatchKind::kInterpolated, 15},
                 {"beside a fix without altitude", kJune1 + 90, 10, -179.994, 30, MatchKind::kInterpolated, 30},
                 {"a fix put back in time order", kJune1 + 135, 10.25, -179.98, 45, MatchKind::kInterpolated, 15},
                 {"after it", kJune1 + 165, 10.25, -179.975, 45, MatchKind::kInterpolated, 15},
                 {"a gap half a second over the limit", kJune1 + 3000, 12, -179.95, 70, MatchKind::kNearest, 810.5},
                 {"exactly the limit after a fractional end", kJune1 + 5610.5, 12, -179.95, 70, MatchKind::kNearest,
                  1800},
                 {"half a second more", kJune1 + 5611}});
}

// Altitude is matched apart from the position (exiftool's results).
TEST(MatchInstant, AltitudeComesFromTheNearestFixesThatHaveOne) {
  // Only the fixes at +0 (altitude 0) and +3600 (altitude 200) carry an altitude, while position
  // fixes come every 1200 s.
  const auto sparse = TimedFile({{{kJune4, 1.0, 1.0, 0},
                                  {kJune4 + 1200, 1.1, 1.1},
                                  {kJune4 + 2400, 1.2, 1.2},
                                  {kJune4 + 3600, 1.3, 1.3, 200},
                                  {kJune4 + 4800, 1.4, 1.4},
                                  {kJune4 + 6000, 1.5, 1.5}}});
  const TrackTimeline timeline({sparse});
  // Position and altitude are bridged separately. At +1800 the altitude is 0 + 200 × 1800/3600 =
  // 100, and on the +1200 fix it is 200 × 1200/3600 = 200/3. At +600 and +3000 the default reach
  // gives no altitude.
  ExpectMatches(timeline, MatchLimits{},
                {{"the fix after has none within reach", kJune4 + 600, 1.05, 1.05, std::nullopt,
                  MatchKind::kInterpolated, 600},
                 {"both sides have one within reach", kJune4 + 1800, 1.15, 1.15, 100, MatchKind::kInterpolated, 600},
                 {"on a fix without one", kJune4 + 1200, 1.1, 1.1, 200.0 / 3},
                 {"the fix before has none within reach", kJune4 + 3000, 1.25, 1.25, std::nullopt,
                  MatchKind::kInterpolated, 600},
                 {"after the end, none within reach", kJune4 + 6600, 1.5, 1.5, std::nullopt, MatchKind::kNearest, 600}});
  // A 3600 s interpolation reach lets +600 take 200 × 600/3600 = 100/3.
  ExpectMatches(timeline, MatchLimits{3600, 1800},
                {{"a longer interpolation reach", kJune4 + 600, 1.05, 1.05, 100.0 / 3, MatchKind::kInterpolated, 600}});
  // A 3600 s extrapolation reach lets the instant past the end take the +3600 fix's 200.
  ExpectMatches(timeline, MatchLimits{1800, 3600},
                {{"a longer extrapolation reach", kJune4 + 6600, 1.5, 1.5, 200, MatchKind::kNearest, 600}});
  // A 1000 s reach can't bridge the 1200 s steps, so both instants fall back to the nearer fix,
  // the later one on a tie. The missing altitude comes from the fix nearest to the matched one
  // that has an altitude: +0 for the +1200 fix and +3600 for the +2400 fix.
  ExpectMatches(timeline, MatchLimits{1000, 1800},
                {{"nearest fix without one: the nearest that has", kJune4 + 600, 1.1, 1.1, 0, MatchKind::kNearest, 600},
                 {"the later when nearer", kJune4 + 1800, 1.2, 1.2, 200, MatchKind::kNearest, 600}});

  // Two fixes 600 s apart, only the first with an altitude. Between or on them no altitude comes
  // out, but past the end the nearest match takes 10 from the first fix.
  const auto ends = TimedFile({{{kJune2 + 600, 40, 30, 10}, {kJune2 + 1200, 41, 31}}});
  const TrackTimeline short_line({ends});
  ExpectMatches(short_line, MatchLimits{},
                {{"between a fix with and the last without", kJune2 + 900, 40.5, 30.5, std::nullopt,
                  MatchKind::kInterpolated, 300},
                 {"on the last fix, which has none", kJune2 + 1200, 41, 31, std::nullopt, MatchKind::kInterpolated, 0},
                 {"after the last fix", kJune2 + 1500, 41, 31, 10, MatchKind::kNearest, 300}});

  // The middle fix has no altitude, and its next neighbour is 7200 s away, beyond the default
  // reach. So even on the fix the kind is kNearest, and the altitude 5 comes from the first fix.
  const auto far_next = TimedFile({{{kJune4, 1, 1, 5}, {kJune4 + 600, 2, 2}, {kJune4 + 7800, 3, 3, 7}}});
  const TrackTimeline lone({far_next});
  ExpectMatches(lone, MatchLimits{},
                {{"on a fix without one, the next far", kJune4 + 600, 2, 2, 5, MatchKind::kNearest, 0},
                 {"near it", kJune4 + 900, 2, 2, 5, MatchKind::kNearest, 300}});
}

TEST(TrackTimeline, TakesOnlyTimedTrackPointsInTimeOrder) {
  // The make_shared copy gives a mutable TrackFile, so a route line over its three points can be
  // added; one of its fixes has a NaN time.
  auto file = std::make_shared<TrackFile>(*TimedFile({{{kJune3 + 60, 2, 2, 5}, {std::nan(""), 3, 3}, {kJune3, 1, 1}}}));
  file->lines.push_back({LineKind::kRoute, 0, 3, "a route over the same points"});
  const auto route = TimedFile({{{kJune3 + 30, 9, 9}}}, LineKind::kRoute);
  const auto later = TimedFile({{{kJune3, 7, std::nan("")}, {kJune3 + 60, 8, 8}}});
  // The inputs include a null file, a route-only file and a later file with the same two times.
  // Route lines, the NaN time and the later file's fix with a NaN longitude are left out, which
  // leaves two fixes.
  const TrackTimeline timeline({file, nullptr, route, later});
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline.StartTime(), kJune3);
  EXPECT_EQ(timeline.EndTime(), kJune3 + 60);
  // Index 0 is the first file's fix at the start time, since the later file's fix at that time has
  // no longitude.
  EXPECT_EQ(timeline.Lats()[0], 1);
  EXPECT_EQ(timeline.Lats()[1], 8);  // the same time loaded later wins
  // The kept +60 fix comes from the later file and has no altitude, so Eles holds NaN there even
  // though the replaced fix had 5.
  EXPECT_TRUE(std::isnan(timeline.Eles()[1]));

  // An empty timeline gives a NaN start time instead of failing, and it matches nothing.
  const TrackTimeline none({});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(std::isnan(none.StartTime()));
  EXPECT_EQ(MatchInstant(none, kJune3, MatchLimits{}).kind, MatchKind::kNone);
}

TEST(TrackTimeline, NearestPointLiesWithinTheDistance) {
  // Three fixes 0.01 degrees of longitude apart along one parallel; the query lies 0.001 degrees
  // east of the middle one.
  const auto file = TimedFile({{{kJune3, 39.9, 116.3}, {kJune3 + 60, 39.9, 116.31}, {kJune3 + 120, 39.9, 116.32}}});
  const TrackTimeline timeline({file});
  // 0.001 degrees of longitude at 39.9 N: about 85 metres.
  const auto near = timeline.NearestPoint({116.311, 39.9}, 100);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->time, kJune3 + 60);
  EXPECT_EQ(near->lng, 116.31);
  // A 50 m radius finds nothing, since the nearest fix is about 85 m off; the point is given as
  // longitude, then latitude.
  EXPECT_FALSE(timeline.NearestPoint({116.311, 39.9}, 50));
  // A NaN longitude matches nothing however wide the radius.
  EXPECT_FALSE(timeline.NearestPoint({std::nan(""), 39.9}, 1e9));
}

TEST(ClockOffset, ParsesEachFormAndRejectsTheRest) {
  // The forms are an optional sign, then days and HH:MM:SS, HH:MM:SS, MM:SS or plain seconds. With
  // days the hours must be below 24, otherwise they are unbounded, as 100:00:00 = 360000 s shows,
  // and the seconds field stays below 60, as 1:60 fails. Blanks, fractions, doubled signs, empty
  // fields and values too large are refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"+0 00:05:30", 330},
      {"-1 02:00:00", -(86400 + 7200)},
      {"2 23:59:59", 2 * 86400 + 86399},
      {"01:20", 80},
      {"+1:20", 80},
      {"-20", -20},
      {"90", 90},
      {"100:00:00", 360000},
      {"-00:00:01", -1},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1:60", std::nullopt},
      {"1 24:00:00", std::nullopt},
      {"1 05:00", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"1.5", std::nullopt},
      {"+-5", std::nullopt},
      {"5 ", std::nullopt},
      {" 5", std::nullopt},
      {"1::2", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"40000 00:00:00", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(ParseClockOffset(text), seconds) << '"' << text << '"';
  }
  // Each value ClockOffsetText writes parses back to itself, including a negative one under a day
  // and one of over 100 days.
  for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{330}, std::int64_t{-93600}, std::int64_t{86399},
                                     std::int64_t{-1}, std::int64_t{100} * 86400 + 3723}) {
    EXPECT_EQ(ParseClockOffset(ClockOffsetText(seconds)), seconds) << ClockOffsetText(seconds);
  }
  EXPECT_EQ(ClockOffsetText(330), "+0 00:05:30");
  // -93600 s = -(86400 + 7200), one day and two hours back.
  EXPECT_EQ(ClockOffsetText(-93600), "-1 02:00:00");
}

TEST(Geotagger, ReadsEachPhotoInItsOwnOffsetOrTheZoneAndAppliesTheClockOffset) {
  // A walk along the equator from 2026-03-29T00:00Z to 02:00Z, a degree an hour.
  const double start = 1774742400;
  // There is a fix every 1800 s along the equator, so the longitude in degrees equals the hours
  // since start: start + 2700 lies at 0.75.
  const auto file = TimedFile({{{start, 0, 0}, {start + 1800, 0, 0.5}, {start + 3600, 0, 1},
                                {start + 5400, 0, 1.5}, {start + 7200, 0, 2}}});
  auto timeline = std::make_shared<const TrackTimeline>(std::vector<std::shared_ptr<const TrackFile>>{file});
  // Wall times read as UTC seconds, as the catalogue keeps them.
  const std::int64_t wall_0130 = 1774747800;  // 2026-03-29 01:30
  const std::int64_t wall_0330 = 1774755000;  // 03:30, after Berlin's clocks moved to summer time
  // Each photo gives a name, a wall time, an offset in minutes or kUnknownOffset, and whether it
  // already has a position.
  const std::vector<GeotagPhoto> photos = {
      {"a.jpg", wall_0130, catalogue::kUnknownOffset, false},  // CET: 00:30Z
      {"b.jpg", wall_0330, catalogue::kUnknownOffset, false},  // CEST: 01:30Z
      {"c.jpg", wall_0330 - 9 * 3600, 9 * 60, false},          // its own +09:00: 18:30Z the day before, kept as UTC
      {"d.jpg", catalogue::kUnknownTime, catalogue::kUnknownOffset, false},
      {"e.jpg", wall_0130, catalogue::kUnknownOffset, true},  // has a position
  };
  // Photos without their own offset are read in this zone; c keeps its own offset even under an
  // unknown zone, as the end of the test shows.
  const Geotagger tagger(timeline, photos, "Europe/Berlin");
  ASSERT_EQ(tagger.Photos().size(), photos.size());
  // BaseInstant is the photo's UTC instant before any clock offset: start + 1800 and start + 5400
  // for the two wall times read in Berlin's winter and summer offsets.
  EXPECT_EQ(tagger.BaseInstant(0), start + 1800);
  EXPECT_EQ(tagger.BaseInstant(1), start + 5400);
  // c's stored time is already UTC because it carries its offset, so it comes back unchanged.
  EXPECT_EQ(tagger.BaseInstant(2), static_cast<double>(wall_0330 - 9 * 3600));
  // A photo without a time, or an index past the list, gives no instant.
  EXPECT_FALSE(tagger.BaseInstant(3));
  EXPECT_FALSE(tagger.BaseInstant(99));

  // MatchAll takes a clock offset in seconds, the limits, and whether photos that already have a
  // position are matched too. c lies 19800 s before the track and stays unmatched, and e is
  // skipped under false.
  const std::vector<Match> plain = tagger.MatchAll(0, MatchLimits{}, false);
  ASSERT_EQ(plain.size(), photos.size());
  EXPECT_EQ(plain[0].kind, MatchKind::kInterpolated);
  EXPECT_NEAR(plain[0].lng, 0.5, kDegreeTolerance);
  EXPECT_NEAR(plain[1].lng, 1.5, kDegreeTolerance);
  EXPECT_EQ(plain[2].kind, MatchKind::kNone);
  EXPECT_EQ(plain[3].kind, MatchKind::kNone);
  EXPECT_EQ(plain[4].kind, MatchKind::kNone);

  // The camera ran 15 minutes slow: true time = camera time + 15 minutes.
  std::vector<Match> moved;
  // The vector starts empty and is indexed right after the call, so MatchAllInto sizes it to the
  // photos. The 900 s offset moves a from start + 1800 to start + 2700, longitude 0.75.
  tagger.MatchAllInto(15 * 60, MatchLimits{}, true, moved);
  EXPECT_NEAR(moved[0].lng, 0.75, kDegreeTolerance);
  EXPECT_NEAR(moved[1].lng, 1.75, kDegreeTolerance);
  EXPECT_NEAR(moved[4].lng, 0.75, kDegreeTolerance);  // overwritten when asked

  // SolveClockOffset gives the whole-second offset that moves a photo's base instant onto the
  // given true instant: start + 2700.4 − (start + 1800) = 900.4, which comes out as 900.
  EXPECT_EQ(SolveClockOffset(tagger, 0, start + 2700.4), 900);
  // Offsets can be negative: b's base instant, start + 5400, is moved back 5400 s to start.
  EXPECT_EQ(SolveClockOffset(tagger, 1, start), -5400);
  // A photo without a time, or a NaN target, yields no offset.
  EXPECT_FALSE(SolveClockOffset(tagger, 3, start));
  EXPECT_FALSE(SolveClockOffset(tagger, 0, std::nan("")));

  // An unknown zone name leaves photos that lack their own offset without an instant, while c's
  // own offset still works.
  const Geotagger unknown_zone(timeline, photos, "Nowhere/Atlantis");
  EXPECT_FALSE(unknown_zone.BaseInstant(0));
  EXPECT_EQ(unknown_zone.BaseInstant(2), static_cast<double>(wall_0330 - 9 * 3600));
}

}  // namespace
}  // namespace tavimo::tracks
