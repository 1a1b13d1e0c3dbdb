/*
 * Turns a photo catalogue into the full text of a CSV, GeoJSON, GPX or KML file, and ExportPhotos
 * picks the writer from an ExportFormat. Each writer walks the catalogue in index order and calls
 * FactsOf on every record. FactsOf decides whether the photo counts as located and, when a
 * PlaceIndex is given, fills place, country and region from PlaceIndex::Locate. CSV writes a row
 * for every photo, while the other three writers skip photos that are not located. KML also
 * gathers dated, located photos as TrackStops, sorts them by wall-clock time, and draws one line
 * for each calendar day that has two or more of them.
 */
#include "catalogue/photo_export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "catalogue/markup_text.h"
#include "catalogue/taken_time.h"
#include "catalogue/timeline.h"

namespace tavimo::catalogue {
namespace {

// Nine columns; each row Csv writes must carry exactly these nine fields, in this order, and end
// with CRLF like the header.
constexpr std::string_view kCsvHeader =
    "path,taken,longitude,latitude,gcj02_longitude,gcj02_latitude,place,country,region\r\n";
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kGpxOpening =
    "<gpx version=\"1.1\" creator=\"Tavimo\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
constexpr std::string_view kKmlOpening = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n";
// Line colours of the days, cycled: KML writes them aabbggrr.
constexpr std::array<std::string_view, 6> kDayColours = {"ff2f6bd9", "ff3b9a2b", "ffc2722d",
                                                         "ff2bb5e0", "ff9c3c8e", "ff8f8f1f"};

// What a photo's export says besides its path.
struct Facts {
  // True only when the status is kLocated, the GCJ-02 pair passes HasPosition and both WGS-84
  // values are finite; every writer decides from this alone whether coordinates are written.
  bool located = false;
  std::string taken;      // ISO 8601, empty when not known
  std::string place;      // empty when not known
  std::string country;    // ISO 3166 alpha-2, empty when not known
  std::string region;     // the place's first-level region, empty when not known
};

// The taken text is always filled. The place lookup runs only for a located photo and only when
// `places` is not null, so with a null index the place, country and region stay empty.
Facts FactsOf(const PhotoRecord& record, const PlaceIndex* places) {
  Facts facts;
  // A position that is no number would make a file no reader takes.
  facts.located = record.status == PhotoStatus::kLocated && HasPosition(record.gcj02) &&
                  std::isfinite(record.wgs84.lng) && std::isfinite(record.wgs84.lat);
  facts.taken = TakenTimeText(record.taken, record.taken_offset);
  if (facts.located && places != nullptr) {
    const Whereabouts where = places->Locate(record.wgs84);
    if (where.place != nullptr) facts.place = where.place->name;
    facts.country = where.country;
    if (where.region != nullptr) facts.region = where.region->name;
  }
  return facts;
}

// Quotes only text that holds a comma, quote, CR or LF, and doubles each quote inside, so a"b
// becomes "a""b"; any other text is returned as it is.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Empty text means unknown here, so GeoJSON gets null rather than "".
void AppendJsonOrNull(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, text);
  }
}

// "lng,lat" as KML and GeoJSON order them.
std::string LngLatText(LngLat at) { return DecimalCoordinate(at.lng) + ',' + DecimalCoordinate(at.lat); }

// "Place, Region, CC", or what of it is known (see PlaceLine).
std::string PlaceText(const Facts& facts) { return PlaceLine(facts.place, facts.region, facts.country); }

// Writes one row per catalogue entry, located or not, so the row count always equals
// catalogue.size() plus the header.
std::string Csv(const PhotoCatalogue& catalogue, const PlaceIndex* places) {
  std::string out(kCsvHeader);
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const PhotoRecord& record = catalogue.Record(i);
    const Facts facts = FactsOf(record, places);
    out += CsvField(catalogue.Path(i));
    out += ',' + facts.taken + ',';
    if (facts.located) {
      out += DecimalCoordinate(record.wgs84.lng) + ',' + DecimalCoordinate(record.wgs84.lat) + ',' +
             DecimalCoordinate(record.gcj02.lng) + ',' + DecimalCoordinate(record.gcj02.lat);
    } else {
      // With the commas written before and after, these three make four empty coordinate fields,
      // the same field count that a located row's four numbers give.
      out += ",,,";
    }
    out += ',' + CsvField(facts.place) + ',' + CsvField(facts.country) + ',' + CsvField(facts.region) + "\r\n";
  }
  return out;
}

// Unlocated photos are skipped. `first` keeps commas only between features, so a catalogue with no
// located photo still yields a valid collection with an empty features array. The GCJ-02 pair is
// an extra property, and the geometry stays WGS-84.
std::string GeoJson(const PhotoCatalogue& catalogue, const PlaceIndex* places) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  bool first = true;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const PhotoRecord& record = catalogue.Record(i);
    const Facts facts = FactsOf(record, places);
    if (!facts.located) continue;
    out += first ? "\n" : ",\n";
    first = false;
    out += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + LngLatText(record.wgs84) +
           R"(]},"properties":{"path":)";
    AppendJsonString(out, catalogue.Path(i));
    out += R"(,"taken":)";
    AppendJsonOrNull(out, facts.taken);
    out += R"(,"place":)";
    AppendJsonOrNull(out, facts.place);
    out += R"(,"country":)";
    AppendJsonOrNull(out, facts.country);
    out += R"(,"region":)";
    AppendJsonOrNull(out, facts.region);
    out += R"(,"gcj02":[)" + LngLatText(record.gcj02) + "]}}";
  }
  return out + "\n]}\n";
}

// An element with text content, on a line of its own.
void AppendXmlElement(std::string& out, std::string_view indent, std::string_view name, std::string_view text) {
  out += indent;
  out += '<';
  out += name;
  out += '>';
  AppendXmlText(out, text);
  out += "</";
  out += name;
  out += ">\n";
}

// Coordinates are written as attributes in lat, lon order. The time comes from TakenTimeUtcText
// rather than the ISO text the other formats use, and the element is left out when that text is
// empty.
std::string Gpx(const PhotoCatalogue& catalogue, const PlaceIndex* places) {
  std::string out(kXmlDeclaration);
  out += kGpxOpening;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const PhotoRecord& record = catalogue.Record(i);
    const Facts facts = FactsOf(record, places);
    if (!facts.located) continue;
    // The schema's order: time, then name, then desc.
    out += "  <wpt lat=\"" + DecimalCoordinate(record.wgs84.lat) + "\" lon=\"" + DecimalCoordinate(record.wgs84.lng) +
           "\">\n";
    const std::string time = TakenTimeUtcText(record.taken, record.taken_offset);
    if (!time.empty()) AppendXmlElement(out, "    ", "time", time);
    AppendXmlElement(out, "    ", "name", catalogue.Path(i));
    if (const std::string place = PlaceText(facts); !place.empty()) AppendXmlElement(out, "    ", "desc", place);
    out += "  </wpt>\n";
  }
  return out + "</gpx>\n";
}

// A located, dated photo on the track.
struct TrackStop {
  // Wall-clock seconds from LocalTakenTime; DayNumber of this value groups stops, so a day is the
  // camera's calendar day rather than a UTC day.
  std::int64_t local_time = 0;
  std::uint32_t id = 0;
  std::size_t index = 0;
};

std::string Kml(const PhotoCatalogue& catalogue, const PlaceIndex* places) {
  std::string out(kXmlDeclaration);
  out += kKmlOpening;
  out += "  <name>Tavimo</name>\n";
  // Six styles, day0 to day5, which the day lines reference by the number day_number modulo six.
  for (std::size_t i = 0; i < kDayColours.size(); ++i) {
    out += "  <Style id=\"day" + std::to_string(i) + "\"><LineStyle><color>" + std::string(kDayColours[i]) +
           "</color><width>3</width></LineStyle></Style>\n";
  }
  out += "  <Folder>\n    <name>照片</name>\n";
  std::vector<TrackStop> stops;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const PhotoRecord& record = catalogue.Record(i);
    const Facts facts = FactsOf(record, places);
    if (!facts.located) continue;
    // The schema's order: name, description, the time, then the geometry.
    out += "    <Placemark>\n";
    AppendXmlElement(out, "      ", "name", catalogue.Path(i));
    if (const std::string place = PlaceText(facts); !place.empty()) {
      AppendXmlElement(out, "      ", "description", place);
    }
    if (!facts.taken.empty()) {
      out += "      <TimeStamp><when>" + facts.taken + "</when></TimeStamp>\n";
      // Only photos with a non-empty taken text become stops, so undated photos get a placemark
      // but never join a line.
      stops.push_back({LocalTakenTime(record.taken, record.taken_offset), record.id, i});
    }
    out += "      <Point><coordinates>" + LngLatText(record.wgs84) + "</coordinates></Point>\n";
    out += "    </Placemark>\n";
  }
  out += "  </Folder>\n  <Folder>\n    <name>轨迹</name>\n";
  std::sort(stops.begin(), stops.end(), [](const TrackStop& a, const TrackStop& b) {
    return a.local_time != b.local_time ? a.local_time < b.local_time : a.id < b.id;
  });
  std::size_t day_number = 0;
  // Each pass takes the run of sorted stops that share a DayNumber; `end` ends one past that run
  // and becomes the next `begin`.
  for (std::size_t begin = 0; begin < stops.size();) {
    const std::int64_t day = DayNumber(stops[begin].local_time);
    std::size_t end = begin + 1;
    while (end < stops.size() && DayNumber(stops[end].local_time) == day) ++end;
    // A day with a single photo draws no line and does not advance day_number, so colours cycle
    // over drawn days only: the seventh drawn day gets day0 again (6 % 6 = 0).
    if (end - begin >= 2) {
      const PhotoRecord& first = catalogue.Record(stops[begin].index);
      const PhotoRecord& last = catalogue.Record(stops[end - 1].index);
      out += "    <Placemark>\n      <name>" + DayText(stops[begin].local_time) + "</name>\n";
      out += "      <TimeSpan><begin>" + TakenTimeText(first.taken, first.taken_offset) + "</begin><end>" +
             TakenTimeText(last.taken, last.taken_offset) + "</end></TimeSpan>\n";
      out += "      <styleUrl>#day" + std::to_string(day_number % kDayColours.size()) + "</styleUrl>\n";
      out += "      <LineString><tessellate>1</tessellate><coordinates>";
      for (std::size_t i = begin; i < end; ++i) {
        // KML separates coordinate tuples with single spaces, and the commas belong inside each
        // tuple.
        if (i != begin) out += ' ';
        out += LngLatText(catalogue.Record(stops[i].index).wgs84);
      }
      out += "</coordinates></LineString>\n    </Placemark>\n";
      ++day_number;
    }
    begin = end;
  }
  return out + "  </Folder>\n</Document>\n</kml>\n";
}

}  // namespace

// Matches exactly and is case-sensitive, so "CSV" gives nullopt.
std::optional<ExportFormat> ExportFormatNamed(std::string_view name) {
  if (name == "csv") return ExportFormat::kCsv;
  if (name == "geojson") return ExportFormat::kGeoJson;
  if (name == "gpx") return ExportFormat::kGpx;
  if (name == "kml") return ExportFormat::kKml;
  return std::nullopt;
}

std::string_view ExportSuffix(ExportFormat format) {
  switch (format) {
    case ExportFormat::kCsv: return "csv";
    case ExportFormat::kGeoJson: return "geojson";
    case ExportFormat::kGpx: return "gpx";
    case ExportFormat::kKml: return "kml";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

std::string ExportPhotos(const PhotoCatalogue& catalogue, ExportFormat format, const PlaceIndex* places) {
  switch (format) {
    case ExportFormat::kCsv: return Csv(catalogue, places);
    case ExportFormat::kGeoJson: return GeoJson(catalogue, places);
    case ExportFormat::kGpx: return Gpx(catalogue, places);
    case ExportFormat::kKml: return Kml(catalogue, places);
  }
  // As above, only for an out-of-range format.
  return {};
}

// std::to_chars in fixed format with no precision gives the shortest digits that read back as the
// same double, with no exponent: 1e-7 becomes "0.0000001". -0 compares equal to 0, so it yields
// "0" rather than "-0", and a conversion error also falls back to "0".
std::string DecimalCoordinate(double value) {
  if (value == 0) return "0";  // and -0 too
  char text[400];  // the longest fixed text of a double fits
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

}  // namespace tavimo::catalogue
