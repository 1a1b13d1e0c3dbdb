/*
 * Checks the reading of GPX, KML and GeoJSON documents into a TrackFile, whose lines are index
 * ranges [begin, end) into shared lat, lng, time and ele arrays, with waypoints kept apart.
 * ParseTrackBytes reads bytes in memory and ReadTrackFile reads a path. Each returns a TrackRead
 * whose code says whether a file came out and, if not, why. Broken points are skipped and counted,
 * while hostile or foreign documents, size and point limits and cancellation stop the read with no
 * file. The time and number parsers under the readers are checked first on their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tracks/track_file.h"
#include "tracks/track_text.h"

namespace tavimo::tracks {
namespace {

// Most expected times are built from this instant by adding seconds.
constexpr double k0800 = 1777622400;  // 2026-05-01T08:00:00Z

// The GPX builders put the right namespace on the root, since elements of other namespaces are
// ignored and a gpx root in another namespace is refused. Version 1.1 keeps the document name in
// metadata, version 1.0 at the root.
std::string Gpx11(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">" +
         body + "</gpx>";
}
std::string Gpx10(const std::string& body) {
  return "<?xml version=\"1.0\"?><gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\">" + body +
         "</gpx>";
}
// KML bodies go inside a Document, and the gx prefix is bound so gx:Track and gx:coord elements
// can be written.
std::string Kml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\" "
         "xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Document>" +
         body + "</Document></kml>";
}
// The attribute values are copied as given, so malformed numbers can be passed through.
std::string Trkpt(const std::string& lat, const std::string& lon, const std::string& inner) {
  return "<trkpt lat=\"" + lat + "\" lon=\"" + lon + "\">" + inner + "</trkpt>";
}

// Expects kOk and checks that a file comes back exactly when the code is kOk. It still returns the
// null file on failure, so callers ASSERT on it before use.
std::shared_ptr<const TrackFile> ReadOk(const std::string& bytes, const std::string& name = "dir/walk.gpx") {
  const TrackRead read = ParseTrackBytes(bytes, name);
  EXPECT_EQ(read.code, TrackReadCode::kOk) << read.reason << "\n" << bytes;
  EXPECT_EQ(read.file != nullptr, read.code == TrackReadCode::kOk);
  return read.file;
}

// What a line of a file holds, compared as a whole.
struct LineView {
  LineKind kind;
  std::vector<double> lat, lng, time;
};

// Copies each line's index range out of the file's shared arrays, so a line can be compared with
// vectors in one expectation.
std::vector<LineView> Lines(const TrackFile& file) {
  std::vector<LineView> lines;
  for (const TrackLine& line : file.lines) {
    LineView view{line.kind, {}, {}, {}};
    // Indices run from begin up to, but not including, end.
    for (std::uint32_t i = line.begin; i < line.end; ++i) {
      view.lat.push_back(file.lat[i]);
      view.lng.push_back(file.lng[i]);
      view.time.push_back(file.time[i]);
    }
    lines.push_back(view);
  }
  return lines;
}

TEST(TrackTime, ReadsIsoTimesWithFractionsAndOffsets) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Leading and trailing blanks and a lowercase z are allowed, a missing zone means UTC, and
  // fractions take a dot or a comma, up to nine digits. Offsets may be ±HH:MM, ±HHMM or ±HH, up to
  // 14 hours. Out-of-range fields, a day the month lacks, missing seconds, an empty fraction,
  // trailing text and offset seconds are refused. Worked: 10:30:00+0230 minus 2 h 30 min is
  // 08:00:00Z.
  const Case cases[] = {
      {"2026-05-01T08:00:00Z", k0800},
      {" 2026-05-01T08:00:00z\n", k0800},
      {"2026-05-01T08:00:00", k0800},  // no zone: UTC
      {"2026-05-01 08:00:00Z", k0800},
      {"2026-05-01T08:00:00.250Z", k0800 + 0.25},
      {"2026-05-01T08:00:00,5Z", k0800 + 0.5},
      {"2026-05-01T08:00:00.123456789Z", k0800 + 0.123456789},
      {"2026-05-01T10:00:00+02:00", k0800},
      {"2026-05-01T10:30:00+0230", k0800},
      {"2026-05-01T10:00:00+02", k0800},
      {"2026-05-01T02:30:00.5-05:30", k0800 + 0.5},
      {"2026-05-01T22:00:00+14:00", k0800},
      {"2026-05-01T08:00:00+14:01", std::nullopt},
      {"2026-05-01T08:00:00+02:60", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-05-01T24:00:00Z", std::nullopt},
      {"2026-05-01T08:60:00Z", std::nullopt},
      {"2026-05-01", std::nullopt},
      {"2026-05-01T08:00Z", std::nullopt},
      {"2026-05-01T08:00:00.Z", std::nullopt},
      {"2026-05-01T08:00:00Zjunk", std::nullopt},
      {"2026-05-01T08:00:00+02:00:00", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto seconds = ParseTrackTime(c.text);
    // ASSERT stops at the first presence mismatch, so *c.seconds is never read when it is empty.
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
    if (seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 1e-6) << c.text;
    }
  }
}

TEST(TrackText, ReadsDecimalNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Only plain decimals with an optional sign, fraction and exponent are read. Hexadecimal, nan,
  // inf, overflow to infinity, inner blanks, a lone sign or dot and trailing text fail, while
  // surrounding blanks, -.5 and 5. pass.
  const Case cases[] = {
      {"47.5", 47.5}, {" -8.25\t", -8.25}, {"+3", 3}, {"1e-3", 0.001}, {"-0", 0},
      {"+-1", std::nullopt}, {"++1", std::nullopt}, {"1.2.3", std::nullopt}, {"0x10", std::nullopt},
      {"nan", std::nullopt}, {"-inf", std::nullopt}, {"1e999", std::nullopt}, {"", std::nullopt},
      {"1 2", std::nullopt}, {"12abc", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt},
      {"-.5", -0.5}, {"5.", 5}, {"1.-2", std::nullopt},
      // Past the digits a quick conversion takes: the same value as a full one.
      {"47.3768866123456789", 47.3768866123456789}, {"123456789012345678", 123456789012345678.0},
      {"0.1000000000000000055511151231257827", 0.1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTrackNumber(c.text), c.value) << c.text;
  // Every decimal of up to 7 places reads as the nearest double, as a full conversion gives it.
  for (int i = -1'800'000; i <= 1'800'000; i += 997) {
    // Builds seven decimal places: the integer part of i/10000, then the remainder made positive
    // and padded to four digits by adding 10000 and dropping the leading 1, then 123. For i =
    // -1799003 this gives -179, remainder -9003 → 19003 → 9003, so -179.9003123; the loop spans
    // ±180.0000123.
    const std::string text = std::to_string(i / 10'000) + "." + std::to_string(std::abs(i % 10'000) + 10'000).substr(1) + "123";
    // For -9999 ≤ i ≤ -1 the integer part is 0 and carries no sign, so the minus is put back.
    const std::string signed_text = (i < 0 && i / 10'000 == 0 ? "-" : "") + text;
    // EXPECT_EQ demands the very double strtod gives, not one within a tolerance.
    EXPECT_EQ(ParseTrackNumber(signed_text), std::strtod(signed_text.c_str(), nullptr)) << signed_text;
  }
}

TEST(TrackRead, ReadsGpxTracksRoutesAndWaypoints) {
  // The same content is read as GPX 1.1 and as GPX 1.0, which differ only in where the document
  // name sits.
  for (const bool v11 : {true, false}) {
    const std::string body =
        std::string(v11 ? "<metadata><name>Hike</name></metadata>" : "<name>Hike</name>") +
        "<wpt lat=\"47.5\" lon=\"8.25\"><ele>400</ele><time>2026-05-01T08:00:00Z</time><name>Hut</name></wpt>"
        "<rte><name>Plan</name><rtept lat=\"47\" lon=\"8\"><time>2026-05-01T08:00:00Z</time></rtept>"
        "<rtept lat=\"47.1\" lon=\"8.1\"/></rte>"
        "<trk><name>Day one</name><trkseg>" +
        Trkpt("47.1", "8.5", "<ele>401.5</ele><time>2026-05-01T08:00:00Z</time>") +
        Trkpt("+47.2", "-8.5", "<time>2026-05-01T10:00:30.5+02:00</time><extensions><x>1</x></extensions>") +
        "</trkseg><trkseg>" + Trkpt("-33.5", "151.25", "<ele>3</ele>") + "</trkseg></trk>";
    const auto file = ReadOk(v11 ? Gpx11(body) : Gpx10(body));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format, TrackFormat::kGpx);
    EXPECT_EQ(file->name, "Hike");
    EXPECT_EQ(file->path, "dir/walk.gpx");
    EXPECT_EQ(file->skipped, 0u);
    const auto lines = Lines(*file);
    ASSERT_EQ(lines.size(), 3u);
    // Here the lines follow document order, route before track, and the waypoint stays out of
    // lines.
    EXPECT_EQ(lines[0].kind, LineKind::kRoute);
    EXPECT_EQ(lines[0].lat, (std::vector<double>{47, 47.1}));
    EXPECT_TRUE(std::isnan(lines[0].time[0]));  // a route is drawn only
    EXPECT_EQ(file->lines[0].name, "Plan");
    EXPECT_EQ(lines[1].kind, LineKind::kTrack);
    EXPECT_EQ(lines[1].lat, (std::vector<double>{47.1, 47.2}));
    EXPECT_EQ(lines[1].lng, (std::vector<double>{8.5, -8.5}));
    // The second point's 10:00:30.5 at +02:00 is 08:00:30.5Z, so k0800 + 30.5; the extensions
    // element beside it is passed over.
    EXPECT_EQ(lines[1].time, (std::vector<double>{k0800, k0800 + 30.5}));
    EXPECT_EQ(file->lines[1].name, "Day one");
    // ele indices are file-wide, so a line's first point is read at its begin index.
    EXPECT_EQ(file->ele[file->lines[1].begin], 401.5);
    // A point without ele stores NaN.
    EXPECT_TRUE(std::isnan(file->ele[file->lines[1].begin + 1]));
    // A segment without any time is drawn only; it keeps its points.
    EXPECT_EQ(lines[2].kind, LineKind::kPath);
    EXPECT_EQ(lines[2].lat, (std::vector<double>{-33.5}));
    EXPECT_EQ(file->ele[file->lines[2].begin], 3);
    // The wpt becomes a waypoint with its own name, time and position, not a line.
    ASSERT_EQ(file->waypoints.size(), 1u);
    EXPECT_EQ(file->waypoints[0].name, "Hut");
    EXPECT_EQ(file->waypoints[0].time, k0800);
    EXPECT_EQ(file->waypoints[0].lat, 47.5);
  }
}

// The document name wins, then the track name, then the last part of the path given to the reader.
TEST(TrackRead, NamesFallBackToTheTrackThenTheFileName) {
  EXPECT_EQ(ReadOk(Gpx11("<trk><name>Lake</name><trkseg>" + Trkpt("1", "2", "") + "</trkseg></trk>"))->name,
            "Lake");
  // With no name at all, the file name comes from the last component of the path, not the whole
  // path.
  EXPECT_EQ(ReadOk(Gpx11("<trk><trkseg>" + Trkpt("1", "2", "") + "</trkseg></trk>"), "/a/b/c.gpx")->name, "c.gpx");
  EXPECT_EQ(ReadOk(Kml("<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>"), "x.kml")->name,
            "x.kml");
}

TEST(TrackRead, IgnoresElementsOfOtherNamespaces) {
  // The o:time holds junk and the o:trkpt holds a full point, yet neither changes the points nor
  // counts as skipped.
  const auto file = ReadOk(
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:o=\"urn:other\"><trk><trkseg>" +
      Trkpt("1", "2", "<time>2026-05-01T08:00:00Z</time><o:time>junk</o:time>") +
      "<o:trkpt lat=\"5\" lon=\"6\"/></trkseg></trk></gpx>");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->lat, (std::vector<double>{1}));
  EXPECT_EQ(file->time, (std::vector<double>{k0800}));
  EXPECT_EQ(file->skipped, 0u);
}

TEST(TrackRead, ReadsKmlTracksPathsAndPoints) {
  // gx:Track pairs its when and gx:coord elements in order, each coord being longitude, latitude
  // and an optional altitude separated by blanks. LineString coordinates are comma tuples split on
  // any whitespace, and a Point with a TimeStamp becomes a timed waypoint.
  const auto file = ReadOk(Kml(
      "<name>Trip</name>"
      "<Placemark><name>Ride</name><gx:Track><altitudeMode>absolute</altitudeMode>"
      "<when>2026-05-01T08:00:00Z</when><when>2026-05-01T09:00:05.5+01:00</when>"
      "<gx:coord>8.5 47.1 400</gx:coord><gx:coord> 8.51  47.11 </gx:coord></gx:Track></Placemark>"
      "<Folder><Placemark><name>Multi</name><gx:MultiTrack><gx:Track><when>2026-05-01T08:00:10Z</when>"
      "<gx:coord>1 2</gx:coord></gx:Track><gx:Track><when>2026-05-01T08:00:20Z</when>"
      "<gx:coord>3 4</gx:coord></gx:Track></gx:MultiTrack></Placemark></Folder>"
      "<Placemark><name>Path</name><LineString><tessellate>1</tessellate><coordinates>\n 8.5,47.1,10\n"
      "\t8.6,47.2   8.7,47.3,0 </coordinates></LineString></Placemark>"
      "<Placemark><name>Hut</name><TimeStamp><when>2026-05-01T10:00:00Z</when></TimeStamp>"
      "<Point><coordinates>8.55,47.15,1200</coordinates></Point></Placemark>"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->format, TrackFormat::kKml);
  // The Document's name becomes the file name, not any Placemark's.
  EXPECT_EQ(file->name, "Trip");
  EXPECT_EQ(file->skipped, 0u);
  const auto lines = Lines(*file);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].kind, LineKind::kTrack);
  EXPECT_EQ(lines[0].lng, (std::vector<double>{8.5, 8.51}));
  EXPECT_EQ(lines[0].lat, (std::vector<double>{47.1, 47.11}));
  // 09:00:05.5 at +01:00 is 08:00:05.5Z, hence k0800 + 5.5.
  EXPECT_EQ(lines[0].time, (std::vector<double>{k0800, k0800 + 5.5}));
  EXPECT_EQ(file->ele[0], 400);
  EXPECT_EQ(file->lines[0].name, "Ride");
  EXPECT_EQ(lines[1].time, (std::vector<double>{k0800 + 10}));
  EXPECT_EQ(lines[2].lat, (std::vector<double>{4}));
  EXPECT_EQ(file->lines[2].name, "Multi");
  EXPECT_EQ(lines[3].kind, LineKind::kPath);
  EXPECT_EQ(lines[3].lng, (std::vector<double>{8.5, 8.6, 8.7}));
  // A LineString has no times, so its line is kPath with NaN times.
  EXPECT_TRUE(std::isnan(lines[3].time[0]));
  EXPECT_EQ(file->lines[3].name, "Path");
  ASSERT_EQ(file->waypoints.size(), 1u);
  EXPECT_EQ(file->waypoints[0].name, "Hut");
  EXPECT_EQ(file->waypoints[0].lng, 8.55);
  EXPECT_EQ(file->waypoints[0].time, k0800 + 2 * 3600);
}

TEST(TrackRead, ReadsGeoJsonWithAndWithoutTimes) {
  struct Case {
    const char* label;
    std::string json;
    std::vector<LineKind> kinds;
    std::vector<std::vector<double>> times;  // per line; empty: untimed
  };
  const double t = k0800;
  // Times can sit in properties.coordTimes, properties.times or
  // properties.coordinateProperties.times, as ISO strings or numbers. 1777622401500 gives k0800 +
  // 1.5, read as milliseconds, while 1777622401 in the flat list gives k0800 + 1. For a
  // MultiLineString the times may be one list per line or one flat list spread over all points in
  // order. A Polygon in a GeometryCollection adds no line.
  const std::vector<Case> cases = {
      {"coordTimes strings",
       R"({"type":"Feature","properties":{"coordTimes":["2026-05-01T08:00:00Z","2026-05-01T08:00:01.5Z"]},
          "geometry":{"type":"LineString","coordinates":[[8.5,47.1,400],[8.51,47.11]]}})",
       {LineKind::kTrack}, {{t, t + 1.5}}},
      {"times in seconds and milliseconds",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"times":[1777622400,1777622401500]},
          "geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}}]})",
       {LineKind::kTrack}, {{t, t + 1.5}}},
      {"coordinateProperties times",
       R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]},
          "properties":{"coordinateProperties":{"times":["2026-05-01T08:00:00Z","2026-05-01T09:00:02+01:00"]}}})",
       {LineKind::kTrack}, {{t, t + 2}}},
      {"no times",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"x"},
          "geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}}]})",
       {LineKind::kPath}, {{}}},
      {"a list per line of a MultiLineString",
       R"({"type":"Feature","properties":{"coordTimes":[["2026-05-01T08:00:00Z","2026-05-01T08:00:01Z"],
          ["2026-05-01T08:00:05Z"]]},"geometry":{"type":"MultiLineString","coordinates":[[[1,2],[3,4]],[[5,6]]]}})",
       {LineKind::kTrack, LineKind::kTrack}, {{t, t + 1}, {t + 5}}},
      {"one flat list across a MultiLineString",
       R"({"type":"Feature","properties":{"times":[1777622400,1777622401,1777622405]},
          "geometry":{"type":"MultiLineString","coordinates":[[[1,2],[3,4]],[[5,6]]]}})",
       {LineKind::kTrack, LineKind::kTrack}, {{t, t + 1}, {t + 5}}},
      {"empty times list",
       R"({"type":"Feature","properties":{"times":[]},"geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}})",
       {LineKind::kPath}, {{}}},
      {"bare geometry", R"({"coordinates":[[1,2],[3,4],[5,6]],"type":"LineString"})", {LineKind::kPath}, {{}}},
      {"geometry collection",
       R"({"type":"GeometryCollection","geometries":[{"type":"LineString","coordinates":[[1,2],[3,4]]},
          {"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}]})",
       {LineKind::kPath}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto file = ReadOk(c.json, "run.geojson");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format, TrackFormat::kGeoJson);
    EXPECT_EQ(file->skipped, 0u);
    const auto lines = Lines(*file);
    ASSERT_EQ(lines.size(), c.kinds.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].kind, c.kinds[i]);
      // Times are compared only on timed lines, since the expected list is empty for kPath.
      if (c.kinds[i] == LineKind::kTrack) {
        ASSERT_EQ(lines[i].time.size(), c.times[i].size());
        for (std::size_t j = 0; j < lines[i].time.size(); ++j) EXPECT_NEAR(lines[i].time[j], c.times[i][j], 1e-6);
      }
    }
  }
}

TEST(TrackRead, ReadsGeoJsonNamesAndPoints) {
  // A Point becomes one waypoint and a MultiPoint one per coordinate, each under its feature's
  // name, so waypoint 2 is the MultiPoint's second coordinate, longitude first. The default .gpx
  // path shows that the content, not the extension, decides the format.
  const auto file = ReadOk(R"({"type":"FeatureCollection","name":"Run",
    "features":[{"type":"Feature","properties":{"name":"Start"},"geometry":{"type":"Point","coordinates":[8.5,47.1,3]}},
    {"type":"Feature","geometry":{"type":"MultiPoint","coordinates":[[1,2],[3,4]]},"properties":{"name":"Marks"}},
    {"type":"Feature","properties":{"name":"Loop"},"geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}}]})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "Run");
  ASSERT_EQ(file->waypoints.size(), 3u);
  EXPECT_EQ(file->waypoints[0].name, "Start");
  EXPECT_EQ(file->waypoints[0].lat, 47.1);
  EXPECT_EQ(file->waypoints[2].name, "Marks");
  EXPECT_EQ(file->waypoints[2].lng, 3);
  ASSERT_EQ(file->lines.size(), 1u);
  EXPECT_EQ(file->lines[0].name, "Loop");
}

// Each broken point is left out and counted; the rest of its line is kept.
TEST(TrackRead, SkipsAndCountsBrokenPoints) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<double> lats;  // of the points kept, in order
    std::size_t skipped;
  };
  // Each broken point sits between these two good ones and differs from a good point only in the
  // field under test.
  const std::string ok1 = Trkpt("1", "1", "<time>2026-05-01T08:00:00Z</time>");
  const std::string ok2 = Trkpt("2", "2", "<time>2026-05-01T08:00:01Z</time>");
  // seg wraps points in one GPX track segment, and track wraps KML elements in one gx:Track.
  auto seg = [](const std::string& points) { return Gpx11("<trk><trkseg>" + points + "</trkseg></trk>"); };
  auto track = [](const std::string& inner) {
    return Kml("<Placemark><gx:Track>" + inner + "</gx:Track></Placemark>");
  };
  // Worked: of the LineString tuples, 1,x, 2,2,3,4 and -200,1 are skipped as unreadable,
  // four-valued and out of range, leaving 1,1 and 2,2 with skipped 3. With the out-of-range
  // GeoJSON times, points 1 and 2 have unusable times, point 3 is kept and point 4 has none, so
  // skipped is 3. A KML when that can't be read drops its pair, keeping the second.
  const std::vector<Case> cases = {
      {"latitude out of range", seg(ok1 + Trkpt("90.5", "1", "<time>2026-05-01T08:00:00Z</time>") + ok2), {1, 2}, 1},
      {"longitude out of range", seg(ok1 + Trkpt("1", "-180.01", "<time>2026-05-01T08:00:00Z</time>") + ok2),
       {1, 2}, 1},
      {"NaN", seg(ok1 + Trkpt("NaN", "1", "<time>2026-05-01T08:00:00Z</time>") + ok2), {1, 2}, 1},
      {"infinity", seg(ok1 + Trkpt("1", "inf", "<time>2026-05-01T08:00:00Z</time>") + ok2), {1, 2}, 1},
      {"unreadable number", seg(ok1 + Trkpt("1.2.3", "1", "<time>2026-05-01T08:00:00Z</time>") + ok2), {1, 2}, 1},
      {"no latitude", seg(ok1 + "<trkpt lon=\"1\"><time>2026-05-01T08:00:00Z</time></trkpt>" + ok2), {1, 2}, 1},
      {"no time on a timed line", seg(ok1 + Trkpt("3", "3", "") + ok2), {1, 2}, 1},
      {"unreadable time", seg(ok1 + Trkpt("3", "3", "<time>2026-13-01T00:00:00Z</time>") + ok2), {1, 2}, 1},
      {"every time unreadable", seg(Trkpt("3", "3", "<time>soon</time>")), {}, 1},
      {"bad route point", Gpx11("<rte><rtept lat=\"x\" lon=\"1\"/><rtept lat=\"5\" lon=\"1\"/></rte>"), {5}, 1},
      {"bad waypoint", Gpx11("<wpt lat=\"91\" lon=\"1\"/>" + std::string("<trk><trkseg>") + ok1 + "</trkseg></trk>"),
       {1}, 1},
      {"KML coordinate of one number",
       track("<when>2026-05-01T08:00:00Z</when><when>2026-05-01T08:00:01Z</when><gx:coord>1 1</gx:coord>"
             "<gx:coord>7</gx:coord>"),
       {1}, 1},
      {"KML time without coordinate",
       track("<when>2026-05-01T08:00:00Z</when><when>2026-05-01T08:00:01Z</when><gx:coord>1 1</gx:coord>"), {1}, 1},
      {"KML coordinate without time",
       track("<when>2026-05-01T08:00:00Z</when><gx:coord>1 1</gx:coord><gx:coord>2 2</gx:coord>"), {1}, 1},
      {"KML unreadable time",
       track("<when>2026-05-01</when><when>2026-05-01T08:00:01Z</when><gx:coord>1 1</gx:coord>"
             "<gx:coord>2 2</gx:coord>"),
       {2}, 1},
      {"KML LineString tuple",
       Kml("<Placemark><LineString><coordinates>1,1 1,x 2,2,3,4 -200,1 2,2</coordinates></LineString></Placemark>"),
       {1, 2}, 3},
      {"KML LineString tuple of a megabyte",
       Kml("<Placemark><LineString><coordinates>1,1 " + std::string(1 << 20, '7') + " 2,2 " +
           std::string(300, '8') + "</coordinates></LineString></Placemark>"),
       {1, 2}, 2},
      {"GeoJSON coordinate",
       R"({"type":"LineString","coordinates":[[1,1],["1",3],[1],[1,95],[2,2],[null,1],[[1,2]]]})", {1, 2}, 5},
      {"GeoJSON times shorter than coordinates",
       R"({"type":"Feature","properties":{"coordTimes":["2026-05-01T08:00:00Z", null]},
          "geometry":{"type":"LineString","coordinates":[[1,1],[2,2],[3,3]]}})",
       {1}, 2},
      {"GeoJSON unreadable time",
       R"({"type":"Feature","properties":{"times":["2026-05-01T08:00:00Z", "later", {"a":1}, 1777622403]},
          "geometry":{"type":"LineString","coordinates":[[1,1],[2,2],[3,3],[4,4]]}})",
       {1, 4}, 2},
      {"GeoJSON times out of range",
       R"({"type":"Feature","properties":{"times":[1e300, -1e17, 253402300799]},
          "geometry":{"type":"LineString","coordinates":[[1,1],[2,2],[3,3],[4,4]]}})",
       {3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TrackRead read = ParseTrackBytes(c.bytes, "t");
    // An empty lats list marks a document whose only point is broken; nothing is left, so the read
    // fails with kNoPoints instead of returning an empty file.
    if (c.lats.empty()) {
      EXPECT_EQ(read.code, TrackReadCode::kNoPoints);
      continue;
    }
    ASSERT_EQ(read.code, TrackReadCode::kOk) << read.reason;
    // Kept points keep their order, and skipped counts every broken point, route and waypoint ones
    // included.
    EXPECT_EQ(read.file->lat, c.lats);
    EXPECT_EQ(read.file->skipped, c.skipped);
  }
}

// Documents that must not be read, with the code that says why.
TEST(TrackRead, RefusesHostileAndForeignDocuments) {
  struct Case {
    const char* label;
    std::string bytes;
    TrackReadCode code;
  };
  // One untimed point makes each document otherwise readable, so the code reflects only the part
  // under test.
  const std::string point = "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>";
  // Documents declaring entities, internal or external, and one naming an external DTD are
  // kMalformed, as are an undeclared entity, cut or mismatched markup, 300 nested elements and
  // 1000 nested arrays. Well-formed input that isn't GPX, KML or GeoJSON in the expected namespace
  // or with a known type is kUnknownFormat, and a valid document with no point is kNoPoints.
  const std::vector<Case> cases = {
      {"internal entity",
       "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><metadata><name>&b;</name></metadata>" + point + "</gpx>",
       TrackReadCode::kMalformed},
      {"external entity",
       "<!DOCTYPE gpx [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><gpx "
       "xmlns=\"http://www.topografix.com/GPX/1/1\"><metadata><name>&x;</name></metadata>" + point + "</gpx>",
       TrackReadCode::kMalformed},
      {"external DTD",
       "<!DOCTYPE kml SYSTEM \"http://127.0.0.1:9/kml.dtd\"><kml xmlns=\"http://www.opengis.net/kml/2.2\"/>",
       TrackReadCode::kMalformed},
      {"undeclared entity", Gpx11("<metadata><name>&x;</name></metadata>" + point), TrackReadCode::kMalformed},
      {"not well-formed XML", Gpx11(point).substr(0, 90), TrackReadCode::kMalformed},
      {"mismatched tags", Gpx11("<trk><trkseg></trk></trkseg>"), TrackReadCode::kMalformed},
      {"deep nesting", Gpx11([] {
         std::string deep;
         for (int i = 0; i < 300; ++i) deep += "<extensions>";
         for (int i = 0; i < 300; ++i) deep += "</extensions>";
         return deep + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>";
       }()),
       TrackReadCode::kMalformed},
      {"not well-formed JSON", R"({"type":"LineString","coordinates":[[1,2],)", TrackReadCode::kMalformed},
      {"deep JSON", "{\"type\":\"LineString\",\"coordinates\":" + std::string(1000, '[') + std::string(1000, ']') + "}",
       TrackReadCode::kMalformed},
      {"other XML", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g/></svg>", TrackReadCode::kUnknownFormat},
      {"gpx in another namespace", "<gpx xmlns=\"urn:x\">" + point + "</gpx>", TrackReadCode::kUnknownFormat},
      {"JSON without type", R"({"coordinates":[[1,2],[3,4]]})", TrackReadCode::kUnknownFormat},
      {"JSON of another type", R"({"type":"Topology","objects":{}})", TrackReadCode::kUnknownFormat},
      {"JSON array", "[1,2]", TrackReadCode::kUnknownFormat},
      {"plain text", "lat,lon\n1,2\n", TrackReadCode::kUnknownFormat},
      {"empty", "", TrackReadCode::kUnknownFormat},
      {"no point", Gpx11("<metadata><name>x</name></metadata><trk><trkseg/></trk>"), TrackReadCode::kNoPoints},
      {"no point in GeoJSON", R"({"type":"FeatureCollection","features":[]})", TrackReadCode::kNoPoints},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TrackRead read = ParseTrackBytes(c.bytes, "t");
    EXPECT_EQ(read.code, c.code) << read.reason;
    // No case returns a file, whatever the code.
    EXPECT_FALSE(read.file);
    // Malformed input must also come with a non-empty reason.
    if (c.code == TrackReadCode::kMalformed) {
      EXPECT_FALSE(read.reason.empty());
    }
  }
}

// All points share one time, and latitudes cycle from 0.0 to 89.9, so every point stays in range
// however many are asked for.
std::string ManyGpxPoints(std::size_t count) {
  std::string body = "<trk><trkseg>";
  for (std::size_t i = 0; i < count; ++i) {
    body += Trkpt(std::to_string(static_cast<double>(i % 900) / 10.0), "1", "<time>2026-05-01T08:00:00Z</time>");
  }
  return Gpx11(body + "</trkseg></trk>");
}

TEST(TrackRead, StopsAtTheLimits) {
  // With max_points 10, eleven points must fail with kTooManyPoints and no file, in every format.
  TrackLimits limits;
  limits.max_points = 10;
  std::string coordinates, times;
  for (int i = 0; i < 11; ++i) {
    coordinates += std::string(i ? "," : "") + "[1,2]";
    times += std::string(i ? "," : "") + "1777622400";
  }
  std::string kml_track, kml_line;
  for (int i = 0; i < 11; ++i) {
    kml_track += "<when>2026-05-01T08:00:00Z</when><gx:coord>1 2</gx:coord>";
    kml_line += "1,2 ";
  }
  // Broken points count toward the limit too, and so do KML times that have no coordinate to pair
  // with.
  const std::vector<std::pair<const char*, std::string>> too_many = {
      {"GPX", ManyGpxPoints(11)},
      {"GPX, the broken points counted too", Gpx11("<trk><trkseg>" + [] {
         std::string points;
         for (int i = 0; i < 11; ++i) points += "<trkpt lat=\"x\" lon=\"1\"/>";
         return points;
       }() + "</trkseg></trk>")},
      {"KML track", Kml("<Placemark><gx:Track>" + kml_track + "</gx:Track></Placemark>")},
      {"KML times alone", Kml("<Placemark><gx:Track>" + [] {
         std::string whens;
         for (int i = 0; i < 11; ++i) whens += "<when>2026-05-01T08:00:00Z</when>";
         return whens;
       }() + "</gx:Track></Placemark>")},
      {"KML line", Kml("<Placemark><LineString><coordinates>" + kml_line + "</coordinates></LineString></Placemark>")},
      {"GeoJSON", R"({"type":"Feature","properties":{"times":[)" + times +
                      R"(]},"geometry":{"type":"LineString","coordinates":[)" + coordinates + "]}}"},
  };
  for (const auto& [label, bytes] : too_many) {
    SCOPED_TRACE(label);
    const TrackRead read = ParseTrackBytes(bytes, "t", limits);
    EXPECT_EQ(read.code, TrackReadCode::kTooManyPoints) << read.reason;
    EXPECT_FALSE(read.file);
  }
  // At the limit itself, and a KML track's time and coordinate count once.
  EXPECT_EQ(ParseTrackBytes(ManyGpxPoints(10), "t", limits).code, TrackReadCode::kOk);
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "<when>2026-05-01T08:00:00Z</when><gx:coord>1 2</gx:coord>";
  EXPECT_EQ(ParseTrackBytes(Kml("<Placemark><gx:Track>" + ten + "</gx:Track></Placemark>"), "t", limits).code,
            TrackReadCode::kOk);

  const std::string gpx = ManyGpxPoints(3);
  // Going back to default limits drops the 10-point cap, leaving only the byte limit under test.
  limits = TrackLimits{};
  // max_bytes counts the document's bytes: one below its size is kTooLarge, and exactly its size
  // reads.
  limits.max_bytes = gpx.size() - 1;
  EXPECT_EQ(ParseTrackBytes(gpx, "t", limits).code, TrackReadCode::kTooLarge);
  limits.max_bytes = gpx.size();
  EXPECT_EQ(ParseTrackBytes(gpx, "t", limits).code, TrackReadCode::kOk);
}

TEST(TrackRead, StopsWhenCancelled) {
  // A cancel flag already set stops the read with kCancelled, while a cleared one lets the same
  // 10,000-point document finish.
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(ParseTrackBytes(ManyGpxPoints(10'000), "t", &cancel).code, TrackReadCode::kCancelled);
  const std::atomic<bool> go_on{false};
  EXPECT_EQ(ParseTrackBytes(ManyGpxPoints(10'000), "t", &go_on).code, TrackReadCode::kOk);
}

class TrackFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer, so pattern holds the new directory's name
    // afterwards; a failed ASSERT here skips the test body.
    char pattern[] = "/tmp/tavimo-tracks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The error_code overload reports failure there instead of throwing, so cleanup can't abort
    // teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    // Writes the bytes unchanged in binary mode; the temporary stream closes at the end of the
    // statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string folder_;
};

TEST_F(TrackFileOnDisk, ReadsLargeFilesInChunksAsFromMemory) {
  // Several megabytes: the chunks and expat's text pieces cut tuples and elements.
  std::string line;
  constexpr int kPoints = 150'000;
  for (int i = 0; i < kPoints; ++i) {
    // std::to_string writes six decimals, hence the 1e-6 tolerance below. Longitudes run from -170
    // in 0.002 steps to -170 + 149999 × 0.002 = 129.998, and latitudes cycle from 10.000 to
    // 10.999.
    line += std::to_string(-170 + i * 0.002) + "," + std::to_string(10 + (i % 1000) * 0.001) + ",12.5\n";
  }
  const std::string kml = Kml("<Placemark><LineString><coordinates>" + line +
                              "</coordinates></LineString></Placemark>");
  // The upper-case .KML extension is still read, and the name as written becomes the TrackFile
  // name.
  const std::string path = Write("long.KML", kml);
  const TrackRead read = ReadTrackFile(path);
  ASSERT_EQ(read.code, TrackReadCode::kOk) << read.reason;
  // Each text line is one point, and none is skipped.
  EXPECT_EQ(read.file->lat.size(), static_cast<std::size_t>(kPoints));
  EXPECT_EQ(read.file->skipped, 0u);
  EXPECT_EQ(read.file->path, path);
  EXPECT_EQ(read.file->name, "long.KML");
  // Parsing the same bytes from memory must give identical coordinates, so reading in chunks loses
  // nothing at chunk edges.
  const auto memory = ParseTrackBytes(kml, path);
  ASSERT_EQ(memory.code, TrackReadCode::kOk);
  EXPECT_EQ(memory.file->lat, read.file->lat);
  EXPECT_EQ(memory.file->lng, read.file->lng);
  for (int i : {0, 1, 77'777, kPoints - 1}) {
    EXPECT_NEAR(read.file->lng[static_cast<std::size_t>(i)], -170 + i * 0.002, 1e-6);
    EXPECT_EQ(read.file->ele[static_cast<std::size_t>(i)], 12.5);
  }

  // A GPX file of 40,000 points gives the same latitudes from disk as from memory.
  const std::string gpx = ManyGpxPoints(40'000);
  const TrackRead gpx_read = ReadTrackFile(Write("many.gpx", gpx));
  ASSERT_EQ(gpx_read.code, TrackReadCode::kOk);
  EXPECT_EQ(gpx_read.file->lat, ParseTrackBytes(gpx, "x").file->lat);
}

TEST_F(TrackFileOnDisk, SaysWhyAFileCannotBeRead) {
  // A missing file gives kUnreadable, with the system's text for ENOENT as its reason.
  const TrackRead missing = ReadTrackFile(folder_ + "/none.gpx");
  EXPECT_EQ(missing.code, TrackReadCode::kUnreadable);
  EXPECT_EQ(missing.reason, std::strerror(ENOENT));
  // A directory is refused too.
  EXPECT_EQ(ReadTrackFile(folder_).code, TrackReadCode::kUnreadable);
  // A FIFO is neither waited on nor read.
  const std::string fifo = folder_ + "/pipe.gpx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadTrackFile(fifo).code, TrackReadCode::kUnreadable);
  const std::string gpx = ManyGpxPoints(2);
  TrackLimits limits;
  limits.max_bytes = gpx.size() - 1;
  // The on-disk size limit works like the in-memory one: one byte short of the file is kTooLarge.
  EXPECT_EQ(ReadTrackFile(Write("big.gpx", gpx), limits).code, TrackReadCode::kTooLarge);
  // Dropping the last three bytes leaves the closing gpx tag unfinished, so the XML is kMalformed.
  EXPECT_EQ(ReadTrackFile(Write("bad.gpx", gpx.substr(0, gpx.size() - 3))).code, TrackReadCode::kMalformed);
  // UTF-16 GPX, little and big endian, with its byte order mark.
  const std::string ascii = Gpx11("<trk><trkseg>" + Trkpt("1.5", "2.5", "") + "</trkseg></trk>");
  // Starting at <gpx drops the XML declaration, which names UTF-8 and would contradict UTF-16
  // bytes, leaving the byte order mark to give the encoding.
  const std::string body = ascii.substr(ascii.find("<gpx"));
  for (const bool little : {true, false}) {
    std::string utf16 = little ? "\xFF\xFE" : "\xFE\xFF";
    // Each ASCII character becomes two bytes, with the zero byte after it for little endian and
    // before it for big endian.
    for (const char c : body) utf16 += little ? std::string{c, '\0'} : std::string{'\0', c};
    const TrackRead read = ReadTrackFile(Write("utf16.gpx", utf16));
    ASSERT_EQ(read.code, TrackReadCode::kOk) << read.reason;
    // The point reads as 1.5 from UTF-16 just as it does from UTF-8.
    EXPECT_EQ(read.file->lat, (std::vector<double>{1.5}));
  }
  // BOM and blanks before the document are fine.
  EXPECT_EQ(ReadTrackFile(Write("bom.geojson", "\xEF\xBB\xBF \n{\"type\":\"Point\",\"coordinates\":[1,2]}")).code,
            TrackReadCode::kOk);
}

TEST(TrackRead, KnowsTrackExtensions) {
  // Extensions match regardless of case, and a bare .gpx counts. The extension must end both the
  // name and its last path part, so kmz, json, .bak and a directory named .gpx fail.
  for (const char* yes : {"a.gpx", "/x/y/A.GPX", "b.kml", "c.GeoJSON", ".gpx"}) EXPECT_TRUE(HasTrackExtension(yes)) << yes;
  for (const char* no : {"a.kmz", "gpx", "a.gpx.bak", "a.json", "dir.gpx/file", ""}) {
    EXPECT_FALSE(HasTrackExtension(no)) << no;
  }
}

}  // namespace
}  // namespace tavimo::tracks
