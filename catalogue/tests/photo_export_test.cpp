/*
 * Tests the export of a photo catalogue as CSV, GeoJSON, GPX and KML. A fixed trip of synthetic
 * PhotoFacts and a small place index feed ExportPhotos. The CSV is compared as exact text, while
 * the other formats are parsed back with nlohmann::json or QXmlStreamReader and then checked field
 * by field. ReadXml flattens a document into path-tagged elements, which Named and ChildNames
 * query. A final test scans a real camera corpus with ScanFolder and checks the exported positions
 * against that corpus's table.
 */
#include "catalogue/photo_export.h"

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "catalogue/folder_scan.h"
#include "geo/conversion.h"
#include "tests/support/tsv_table.h"

namespace tavimo::catalogue {
namespace {

// Tab-separated rows: place name, country, region code, longitude, latitude and a further number.
// The country and region columns reappear joined, as in CN.22, in the region lines below.
constexpr const char* kPlaces =
    "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\n"
    "Tianjin\tCN\t28\t117.1767\t39.1422\t11090314\n"
    "New York City\tUS\tNY\t-74.006\t40.7143\t8804190\n"
    "Sydney\tAU\t02\t151.2073\t-33.8679\t4627345\n";

// The places above with their regions' names.
PlaceIndex Places() {
  PlaceIndex places = PlaceIndex::FromTsv(kPlaces);
  // The US and AU lines carry only a key and an English name, and the CSV expects the English name
  // as the region for the CN lines as well.
  places.SetRegions("CN.22\tBeijing\t北京市\nCN.28\tTianjin\t天津市\nUS.NY\tNew York\nAU.02\tNew South Wales\n");
  return places;
}

// Wall-clock seconds of a date and time, as UTC.
std::int64_t Wall(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
  // For example, 1970-01-02 00:00 is 1 day times 86400, which gives 86400.
  const std::chrono::sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return date.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
}

PhotoFacts Photo(LngLat wgs84, LngLat gcj02, std::int64_t wall, std::int16_t offset) {
  PhotoFacts facts;
  facts.wgs84 = wgs84;
  facts.gcj02 = gcj02;
  // The status comes from the GCJ-02 pair, so the 0,0 pair of a photo with no position gives
  // kNoGps.
  facts.status = OnMap(gcj02) ? PhotoStatus::kLocated : PhotoStatus::kNoGps;
  // A record keeps UTC when the offset is known.
  facts.taken = wall == kUnknownTime || offset == kUnknownOffset ? wall : wall - std::int64_t{offset} * 60;
  facts.taken_offset = offset;
  return facts;
}

const LngLat kBeijing{116.3975, 39.9087};
// Fixed GCJ-02 values; the photos outside China reuse their WGS-84 pair for both.
const LngLat kBeijingGcj{116.40374357265176, 39.91010349934476};
const LngLat kTianjin{117.2, 39.13};
const LngLat kTianjinGcj{117.2062, 39.1312};
const LngLat kLiberty{-74.0445, 40.6892};
const LngLat kOpera{151.2153, -33.8568};

// A trip in catalogue (name) order, which is not the order it was taken in.
PhotoCatalogue Trip() {
  PhotoCatalogue catalogue;
  std::uint32_t id = 0;
  // Ids count from 0 in the order the photos are added.
  const auto add = [&](std::string_view path, const PhotoFacts& facts) { catalogue.Add(path, id++, facts); };
  add("a/evening.jpg", Photo(kTianjin, kTianjinGcj, Wall(2026, 4, 18, 23, 50), 8 * 60));
  add("b/morning.jpg", Photo(kBeijing, kBeijingGcj, Wall(2026, 4, 18, 9, 12, 5), 8 * 60));
  // The next day on the camera's clock, though still 18 April in UTC.
  add("c/after midnight.jpg", Photo(kBeijing, kBeijingGcj, Wall(2026, 4, 19, 0, 10), 8 * 60));
  // With no offset, taken stays camera time, and every format writes it without a zone.
  add("d/no offset.jpg", Photo(kLiberty, kLiberty, Wall(2026, 3, 8, 10, 15), kUnknownOffset));
  // This 0,0 photo stays in the CSV with empty position and place fields but is left out of
  // GeoJSON, GPX and KML, so those hold 7 entries out of the 8.
  add("e/no position.jpg", Photo({0, 0}, {0, 0}, Wall(2026, 4, 20, 12, 0), 8 * 60));
  // The quotes and the comma exercise CSV quoting, and the photo has no date at all.
  add("f/say \"cheese\", ok.jpg", Photo(kOpera, kOpera, kUnknownTime, kUnknownOffset));
  add("g/west.jpg", Photo(kLiberty, kLiberty, Wall(2026, 3, 8, 15, 0), -5 * 60));
  // A zero offset is written with the suffix Z rather than as +00:00.
  add("h/utc.jpg", Photo(kOpera, kOpera, Wall(2026, 3, 21, 7, 30), 0));
  return catalogue;
}

TEST(DecimalCoordinate, PlainDigitsThatReadBackExactly) {
  // These include a value needing 17 significant digits, 0.1 + 0.2, and the smallest subnormal,
  // 5e-324; each must print without an exponent and parse back to the same double.
  for (const double value : {116.40374357265176, -74.0445, 1e-7, -33.8568, 180.0, 0.1 + 0.2, 5e-324}) {
    const std::string text = DecimalCoordinate(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(DecimalCoordinate(1e-7), "0.0000001");
  // Negative zero prints without a sign.
  EXPECT_EQ(DecimalCoordinate(-0.0), "0");
}

TEST(ExportFormatNamed, KnowsTheFourFormats) {
  for (const std::string_view name : {"csv", "geojson", "gpx", "kml"}) {
    const auto format = ExportFormatNamed(name);
    ASSERT_TRUE(format) << name;
    EXPECT_EQ(ExportSuffix(*format), name);
  }
  // Names match only in lower case.
  EXPECT_FALSE(ExportFormatNamed("CSV"));
  EXPECT_FALSE(ExportFormatNamed("json"));
}

TEST(ExportCsv, EveryPhotoWithWgs84FirstAndEmptyFieldsForWhatIsNotKnown) {
  const PlaceIndex places = Places();
  // Rows follow catalogue order and end in CRLF; the f path is quoted with its inner quotes
  // doubled, and the fields for an unknown date, position or place stay empty.
  EXPECT_EQ(ExportPhotos(Trip(), ExportFormat::kCsv, &places),
            "path,taken,longitude,latitude,gcj02_longitude,gcj02_latitude,place,country,region\r\n"
            "a/evening.jpg,2026-04-18T23:50:00+08:00,117.2,39.13,117.2062,39.1312,Tianjin,CN,Tianjin\r\n"
            "b/morning.jpg,2026-04-18T09:12:05+08:00,116.3975,39.9087,116.40374357265176,39.91010349934476,Beijing,CN,"
            "Beijing\r\n"
            "c/after midnight.jpg,2026-04-19T00:10:00+08:00,116.3975,39.9087,116.40374357265176,39.91010349934476,"
            "Beijing,CN,Beijing\r\n"
            "d/no offset.jpg,2026-03-08T10:15:00,-74.0445,40.6892,-74.0445,40.6892,New York City,US,New York\r\n"
            "e/no position.jpg,2026-04-20T12:00:00+08:00,,,,,,,\r\n"
            "\"f/say \"\"cheese\"\", ok.jpg\",,151.2153,-33.8568,151.2153,-33.8568,Sydney,AU,New South Wales\r\n"
            "g/west.jpg,2026-03-08T15:00:00-05:00,-74.0445,40.6892,-74.0445,40.6892,New York City,US,New York\r\n"
            "h/utc.jpg,2026-03-21T07:30:00Z,151.2153,-33.8568,151.2153,-33.8568,Sydney,AU,New South Wales\r\n");
  // Without the places table the place fields stay empty.
  const std::string bare = ExportPhotos(Trip(), ExportFormat::kCsv, nullptr);
  EXPECT_NE(bare.find("b/morning.jpg,2026-04-18T09:12:05+08:00,116.3975,39.9087,116.40374357265176,39.91010349934476,,,\r\n"),
            std::string::npos)
      << bare;
}

TEST(ExportGeoJson, Wgs84PointsWithTheConvertedPairAsAProperty) {
  const PhotoCatalogue trip = Trip();
  const PlaceIndex places = Places();
  const auto json = nlohmann::json::parse(ExportPhotos(trip, ExportFormat::kGeoJson, &places));
  EXPECT_EQ(json["type"], "FeatureCollection");
  ASSERT_EQ(json["features"].size(), 7u) << "every located photo, and only those";
  // The index into features advances only for records that are on the map, so the features must
  // keep catalogue order.
  std::size_t feature = 0;
  for (std::size_t i = 0; i < trip.size(); ++i) {
    const PhotoRecord& record = trip.Record(i);
    if (!OnMap(record.gcj02)) continue;
    const auto& f = json["features"][feature++];
    EXPECT_EQ(f["properties"]["path"], trip.Path(i));
    EXPECT_EQ(f["geometry"]["type"], "Point");
    EXPECT_EQ(f["geometry"]["coordinates"][0].get<double>(), record.wgs84.lng) << trip.Path(i);
    EXPECT_EQ(f["geometry"]["coordinates"][1].get<double>(), record.wgs84.lat) << trip.Path(i);
    EXPECT_EQ(f["properties"]["gcj02"][0].get<double>(), record.gcj02.lng) << trip.Path(i);
    EXPECT_EQ(f["properties"]["gcj02"][1].get<double>(), record.gcj02.lat) << trip.Path(i);
  }
  // Feature 1 is b/morning. Feature 4 is f, because e is skipped: the features run a, b, c, d, f,
  // g, h.
  const auto& morning = json["features"][1]["properties"];
  EXPECT_EQ(morning["taken"], "2026-04-18T09:12:05+08:00");
  EXPECT_EQ(morning["place"], "Beijing");
  EXPECT_EQ(morning["country"], "CN");
  EXPECT_EQ(morning["region"], "Beijing");
  EXPECT_EQ(json["features"][4]["properties"]["region"], "New South Wales");
  EXPECT_TRUE(json["features"][4]["properties"]["taken"].is_null()) << "no date is null, not 1970";

  const auto bare = nlohmann::json::parse(ExportPhotos(trip, ExportFormat::kGeoJson, nullptr));
  EXPECT_TRUE(bare["features"][1]["properties"]["place"].is_null());
  EXPECT_TRUE(bare["features"][1]["properties"]["country"].is_null());
  EXPECT_TRUE(bare["features"][1]["properties"]["region"].is_null());
}

// An XML document read back by Qt's reader: each element's path from the
// root ("gpx/wpt/name"), its attributes, and its text, in document order.
struct XmlElement {
  std::string path;
  // Keyed by the qualified name, so a prefixed attribute keeps its prefix.
  std::map<std::string, std::string> attributes;
  // Only text directly inside this element; chunks that are only whitespace are dropped.
  std::string text;
  std::string ns;
};

// `open` holds the indices of the enclosing elements, so a new element's path is its parent's path
// plus its own name. On a parse error the elements read so far are still returned, and `error` is
// written only in that case, so the caller must pass it in empty.
std::vector<XmlElement> ReadXml(const std::string& document, std::string* error) {
  QXmlStreamReader reader(QByteArray::fromStdString(document));
  std::vector<XmlElement> elements;
  std::vector<std::size_t> open;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      XmlElement element;
      element.path = (open.empty() ? std::string() : elements[open.back()].path + "/") + reader.name().toString().toStdString();
      element.ns = reader.namespaceUri().toString().toStdString();
      for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        element.attributes[attribute.qualifiedName().toString().toStdString()] = attribute.value().toString().toStdString();
      }
      open.push_back(elements.size());
      elements.push_back(element);
    } else if (reader.isCharacters() && !reader.isWhitespace() && !open.empty()) {
      // The reader may deliver one text in several pieces, so they are appended rather than
      // assigned.
      elements[open.back()].text += reader.text().toString().toStdString();
    } else if (reader.isEndElement()) {
      open.pop_back();
    }
  }
  if (reader.hasError()) *error = reader.errorString().toStdString();
  return elements;
}

// Matches the whole path, and returns copies in document order.
std::vector<XmlElement> Named(const std::vector<XmlElement>& elements, std::string_view path) {
  std::vector<XmlElement> found;
  for (const XmlElement& element : elements) {
    if (element.path == path) found.push_back(element);
  }
  return found;
}

// The children of the element at `index`, by their last path step, in order.
std::vector<std::string> ChildNames(const std::vector<XmlElement>& elements, std::size_t index) {
  std::vector<std::string> names;
  const std::string prefix = elements[index].path + "/";
  // Descendants directly follow their element in document order, so the scan stops at the first
  // path without the prefix. A sibling named gpx/wpt does not start with "gpx/wpt/", so it ends
  // the scan.
  for (std::size_t i = index + 1; i < elements.size() && elements[i].path.rfind(prefix, 0) == 0; ++i) {
    const std::string rest = elements[i].path.substr(prefix.size());
    // Only direct children are kept: gpx/wpt/time gives "time", but gpx/wpt/link/text is skipped.
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

TEST(ExportGeoJson, APhotoOnThePrimeMeridianIsExportedAndNoFixIsNot) {
  PhotoCatalogue catalogue;
  PhotoFacts meridian = Photo({0, 7}, {0, 7}, kUnknownTime, kUnknownOffset);
  // This overrides whatever status Photo derived from the pair.
  meridian.status = PhotoStatus::kLocated;  // as the scan judges it
  catalogue.Add("meridian.jpg", 0, meridian);
  catalogue.Add("no fix.jpg", 1, Photo({0, 0}, {0, 0}, kUnknownTime, kUnknownOffset));
  for (const ExportFormat format : {ExportFormat::kGeoJson, ExportFormat::kGpx, ExportFormat::kKml}) {
    const std::string text = ExportPhotos(catalogue, format, nullptr);
    EXPECT_NE(text.find("meridian.jpg"), std::string::npos) << ExportSuffix(format);
    EXPECT_EQ(text.find("no fix.jpg"), std::string::npos) << ExportSuffix(format);
  }
  const auto json = nlohmann::json::parse(ExportPhotos(catalogue, ExportFormat::kGeoJson, nullptr));
  ASSERT_EQ(json["features"].size(), 1u);
  EXPECT_EQ(json["features"][0]["geometry"]["coordinates"], nlohmann::json::parse("[0, 7]"));
  const std::string csv = ExportPhotos(catalogue, ExportFormat::kCsv, nullptr);
  // Taken is empty here, and a zero longitude is written as 0 rather than left empty.
  EXPECT_NE(csv.find("meridian.jpg,,0,7,0,7,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("no fix.jpg,,,,,,,"), std::string::npos) << csv;
}

TEST(ExportGpx, WaypointsWithUtcTimesInTheSchemasOrder) {
  const PlaceIndex places = Places();
  std::string error;
  const std::vector<XmlElement> gpx = ReadXml(ExportPhotos(Trip(), ExportFormat::kGpx, &places), &error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(gpx.empty());
  EXPECT_EQ(gpx[0].path, "gpx");
  EXPECT_EQ(gpx[0].ns, "http://www.topografix.com/GPX/1/1");
  EXPECT_EQ(gpx[0].attributes.at("version"), "1.1");
  EXPECT_FALSE(gpx[0].attributes.at("creator").empty()) << "the schema requires a creator";
  const std::vector<XmlElement> waypoints = Named(gpx, "gpx/wpt");
  ASSERT_EQ(waypoints.size(), 7u);
  EXPECT_EQ(std::stod(waypoints[1].attributes.at("lat")), kBeijing.lat);
  EXPECT_EQ(std::stod(waypoints[1].attributes.at("lon")), kBeijing.lng);
  const std::vector<XmlElement> times = Named(gpx, "gpx/wpt/time");
  // That is 7 waypoints minus f: a, b, c and d give indices 0 to 3, g is 4 and h is 5. So g's
  // 15:00 at -05:00 becomes 20:00Z.
  ASSERT_EQ(times.size(), 6u) << "all but the photo without a date";
  EXPECT_EQ(times[0].text, "2026-04-18T15:50:00Z") << "23:50 at +08:00, in UTC";
  EXPECT_EQ(times[3].text, "2026-03-08T10:15:00") << "no offset: the camera's clock, without a zone";
  EXPECT_EQ(times[4].text, "2026-03-08T20:00:00Z");
  // The description lists place, then region, then country, and a region that repeats the place
  // name is dropped.
  EXPECT_EQ(Named(gpx, "gpx/wpt/desc")[0].text, "Tianjin, CN") << "a region named as its place, once";
  EXPECT_EQ(Named(gpx, "gpx/wpt/desc")[3].text, "New York City, New York, US");
  // Waypoint names run a, b, c, d, f, so index 4 is f, which reads back unescaped.
  EXPECT_EQ(Named(gpx, "gpx/wpt/name")[4].text, "f/say \"cheese\", ok.jpg");
  for (std::size_t i = 0; i < gpx.size(); ++i) {
    if (gpx[i].path != "gpx/wpt") continue;
    const std::vector<std::string> children = ChildNames(gpx, i);
    const std::vector<std::string> in_order = {"time", "name", "desc"};
    // `at` is not reset between children, so the children must keep the order time, name, desc.
    // For [name, time], `at` reaches 1 for name, then runs to 3 looking for time, and the check
    // fails.
    std::size_t at = 0;
    for (const std::string& child : children) {
      while (at < in_order.size() && in_order[at] != child) ++at;
      EXPECT_LT(at, in_order.size()) << "out of the schema's order: " << child;
    }
  }
}

TEST(ExportKml, PlacemarksWithTimesAndALineForEachDayInTheOrderTaken) {
  const PlaceIndex places = Places();
  std::string error;
  const std::vector<XmlElement> kml = ReadXml(ExportPhotos(Trip(), ExportFormat::kKml, &places), &error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(kml.empty());
  EXPECT_EQ(kml[0].ns, "http://www.opengis.net/kml/2.2");
  const std::vector<XmlElement> points = Named(kml, "kml/Document/Folder/Placemark/Point/coordinates");
  ASSERT_EQ(points.size(), 7u);
  EXPECT_EQ(points[1].text, "116.3975,39.9087") << "longitude first, WGS-84";
  const std::vector<XmlElement> stamps = Named(kml, "kml/Document/Folder/Placemark/TimeStamp/when");
  ASSERT_EQ(stamps.size(), 6u);
  // Unlike GPX, KML keeps the camera time together with its offset.
  EXPECT_EQ(stamps[0].text, "2026-04-18T23:50:00+08:00");
  EXPECT_EQ(stamps[5].text, "2026-03-21T07:30:00Z");
  // Days on the camera's clock: 18 April has two photos, taken in the other
  // order than they are named; 19 April and each other day only one.
  const std::vector<XmlElement> lines = Named(kml, "kml/Document/Folder/Placemark/LineString/coordinates");
  // Only days with two or more photos get a line: 8 March holds d and g, and 18 April on the clock
  // holds a and b. Each line runs in the order taken, so b comes before a.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "-74.0445,40.6892 -74.0445,40.6892") << "8 March, at 10:15 and 15:00 on the clock";
  EXPECT_EQ(lines[1].text, "116.3975,39.9087 117.2,39.13");
  const std::vector<XmlElement> days = Named(kml, "kml/Document/Folder/Placemark/name");
  // The day names are the last placemark names, after those of the photos.
  EXPECT_EQ(days[days.size() - 2].text, "2026-03-08");
  EXPECT_EQ(days.back().text, "2026-04-18");
  // The last line's span begins at b, the earliest photo of 18 April.
  EXPECT_EQ(Named(kml, "kml/Document/Folder/Placemark/TimeSpan/begin").back().text, "2026-04-18T09:12:05+08:00");
  // Every line's style is declared in the document.
  std::vector<std::string> styles;
  // Each styleUrl must be "#" followed by the id of a Style declared at document level.
  for (const XmlElement& style : Named(kml, "kml/Document/Style")) styles.push_back("#" + style.attributes.at("id"));
  for (const XmlElement& url : Named(kml, "kml/Document/Folder/Placemark/styleUrl")) {
    EXPECT_NE(std::find(styles.begin(), styles.end(), url.text), styles.end()) << url.text;
  }
}

TEST(ExportXml, NamesThatAreNoXmlTextStillMakeAWellFormedFile) {
  PhotoCatalogue catalogue;
  // XML special characters, the control byte 01, a tab, the invalid byte FF, and then valid UTF-8.
  const std::string evil = std::string("<&>'\"\x01\t\xFF") + "caf\xC3\xA9.jpg";
  catalogue.Add(evil, 0, Photo(kBeijing, kBeijingGcj, Wall(2026, 4, 18, 9, 0), 8 * 60));
  for (const ExportFormat format : {ExportFormat::kGpx, ExportFormat::kKml}) {
    std::string error;
    const std::vector<XmlElement> elements = ReadXml(ExportPhotos(catalogue, format, nullptr), &error);
    EXPECT_EQ(error, "") << ExportSuffix(format);
    const auto name = Named(elements, format == ExportFormat::kGpx ? "gpx/wpt/name" : "kml/Document/Folder/Placemark/name");
    ASSERT_EQ(name.size(), 1u) << ExportSuffix(format);
    // The specials and the tab come back as they were, while 01 and FF each become U+FFFD. The
    // literal is split because a hex escape would also swallow the hex digits c, a and f.
    EXPECT_EQ(name[0].text, "<&>'\"\xEF\xBF\xBD\t\xEF\xBF\xBD" "caf\xC3\xA9.jpg") << ExportSuffix(format);
  }
}

// Real camera files: what each export says of a photo's position is the
// position the table gives, read back by real parsers.
TEST(ExportCorpus, PositionsReadBackAsTheTableGivesThem) {
  // Set at build time; the test is skipped when the corpus table is absent.
  const std::filesystem::path corpus = TAVIMO_CORPUS_DIR;
  if (!std::filesystem::is_regular_file(corpus / "expected.tsv")) {
    GTEST_SKIP() << "corpus of real camera files not found at " << corpus
                 << "; set TAVIMO_CORPUS_DIR to run the conformance tests";
  }
  std::map<std::string, LngLat> table;
  for (const testing::TsvRow& row : testing::ReadTsvTable((corpus / "expected.tsv").string())) {
    if (row.at("on_map") == "yes") {
      // Keyed by the file column, which must equal the path the export writes.
      table[row.at("file")] = {std::stod(row.at("wgs84_lng_text")), std::stod(row.at("wgs84_lat_text"))};
    }
  }
  ASSERT_GE(table.size(), 20u);
  exif::ExifReader reader;
  // 8825 and 8769 are the EXIF tags pointing to the GPS and Exif sub-directories.
  reader.SetPointerTags({"8825", "8769"});
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  PhotoTables tables;
  tables.current_folder = corpus.string() + "/";
  // ScanFolder reads the folder named in tables.current_folder and fills tables.catalogue, which
  // the exports below use.
  ScanFolder(tables, reader, host);

  const auto geojson = nlohmann::json::parse(ExportPhotos(tables.catalogue, ExportFormat::kGeoJson, nullptr));
  std::size_t compared = 0;
  for (const auto& feature : geojson["features"]) {
    const auto found = table.find(feature["properties"]["path"].get<std::string>());
    if (found == table.end()) continue;
    // The tolerance here is far tighter than in the read test, so the export must not lose digits.
    EXPECT_NEAR(feature["geometry"]["coordinates"][0].get<double>(), found->second.lng, 1e-9) << found->first;
    EXPECT_NEAR(feature["geometry"]["coordinates"][1].get<double>(), found->second.lat, 1e-9) << found->first;
    ++compared;
  }
  EXPECT_EQ(compared, table.size()) << "every photo the table puts on the map";

  std::string error;
  const std::vector<XmlElement> gpx = ReadXml(ExportPhotos(tables.catalogue, ExportFormat::kGpx, nullptr), &error);
  ASSERT_EQ(error, "");
  const std::vector<XmlElement> waypoints = Named(gpx, "gpx/wpt");
  const std::vector<XmlElement> names = Named(gpx, "gpx/wpt/name");
  // Names and waypoints are paired by index, which holds only while every waypoint has exactly one
  // name.
  ASSERT_EQ(waypoints.size(), names.size());
  compared = 0;
  for (std::size_t i = 0; i < waypoints.size(); ++i) {
    const auto found = table.find(names[i].text);
    if (found == table.end()) continue;
    EXPECT_NEAR(std::stod(waypoints[i].attributes.at("lon")), found->second.lng, 1e-9) << found->first;
    EXPECT_NEAR(std::stod(waypoints[i].attributes.at("lat")), found->second.lat, 1e-9) << found->first;
    ++compared;
  }
  EXPECT_EQ(compared, table.size());
}

}  // namespace
}  // namespace tavimo::catalogue
