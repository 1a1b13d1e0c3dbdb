// Positions from XMP: which one a photo gets when its sidecar, its EXIF
// block and the packet inside it disagree; sidecars found by the listing and
// never listed; a sidecar changed, added or removed read again through the
// scan cache; and the corpus of files other tools wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/folder_scan.h"
#include "catalogue/scan_job.h"
#include "geo/conversion.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::catalogue {
namespace {

using namespace std::string_literals;

// The same pointer tags go to every reader and parallel scan in this file.
const std::vector<std::string> kPointerTags = {"8825", "8769"};
constexpr double kTolerance = 1e-9;

// Positions, longitude first, each case's parts stand at.
constexpr LngLat kExifAt{116.3975, 39.9087};
// The four places lie far apart, so a position matched to within 1e-6 degrees shows which source
// won.
constexpr LngLat kSidecarAt{-74.0445, 40.6892};
constexpr LngLat kStemSidecarAt{151.2153, -33.8568};
constexpr LngLat kInsideAt{-1.8262, 51.1789};

// Wraps XMP properties as attributes of a single rdf:Description inside an x:xmpmeta packet, with
// the exif namespace declared, so each case needs only its attribute text.
std::string Description(std::string_view properties) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' " +
         std::string(properties) + "/></rdf:RDF></x:xmpmeta>";
}

// XMP's "DDD,MM.mmmmmmk" for signed degrees.
std::string XmpDegrees(double degrees, char positive, char negative) {
  // Example: -74.0445 gives a magnitude of 74.0445, whole degrees of 74 and minutes of 0.0445 *
  // 60, about 2.67, written as 74, then the minutes, then W. Only the final letter carries the
  // sign.
  const double magnitude = std::fabs(degrees);
  const double whole = std::floor(magnitude);
  std::ostringstream text;
  // std::fixed is applied after the whole degrees, so the degrees print as a plain integer while
  // the minutes get ten decimal places.
  text.precision(10);
  text << whole << ',' << std::fixed << (magnitude - whole) * 60 << (degrees < 0 ? negative : positive);
  return text.str();
}

// Latitude comes first, then longitude, each with its own hemisphere letters; `more` adds further
// attributes to the same description.
std::string XmpAt(LngLat at, std::string_view more = {}) {
  return Description("exif:GPSLatitude='" + XmpDegrees(at.lat, 'N', 'S') + "' exif:GPSLongitude='" +
                     XmpDegrees(at.lng, 'E', 'W') + "' " + std::string(more));
}

// A JPEG with EXIF (a GPS fix when `exif` is set, a date taken when `taken`
// is not empty) and, when `inside` is not empty, an XMP packet after it.
std::string Photo(std::optional<LngLat> exif, std::string_view inside = {},
                  std::string_view taken = "2026:05:01 10:00:00") {
  // A GPS fix goes into the spec only when a position is given, so Photo(std::nullopt) still has
  // EXIF, just with no fix.
  testing::PhotoSpec spec;
  if (exif) spec.gps = testing::GpsFix{exif->lng, exif->lat};
  const std::string block = testing::PhotoBlock(spec, taken);
  // Without a packet the JPEG holds only the EXIF block. With one, the XMP segment follows it and
  // the end-of-image marker closes the file.
  if (inside.empty()) return testing::JpegWithExif(block);
  return testing::JpegWithExif(block, testing::XmpSegment(inside) + "\xFF\xD9"s);
}

// One row of the precedence table: the photo, its neighbours in the folder, and the position,
// source and taken time the scan should record.
struct PrecedenceCase {
  std::string name;
  std::string photo;                                       // IMG_1.JPG's bytes
  std::vector<std::pair<std::string, std::string>> files;  // other files beside it: name, bytes
  std::optional<LngLat> at;                                // WGS-84; nullopt: no position
  // Rows that expect no position still expect kExif here.
  PositionSource source = PositionSource::kExif;
  std::int64_t taken = kUnknownTime;
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const PrecedenceCase& c, std::ostream* out) { *out << c.name; }

// 2026-05-01T10:00:00 and 2024-07-14T10:22:31 as wall-clock seconds read as UTC.
constexpr std::int64_t kFileTaken = 1'777'629'600;
constexpr std::int64_t kSidecarTaken = 1'720'952'551;

// Precedence from these rows: a sidecar named with the full photo name beats one named with the
// stem, and any sidecar beats the EXIF fix. The EXIF fix beats the packet inside the file, which
// is used only when EXIF has no fix. A sidecar that is not XML, has unreadable values, declares a
// DTD, or is a folder is passed over. The date comes from the file first, and from a sidecar or
// packet only when the file has none.
std::vector<PrecedenceCase> PrecedenceCases() {
  const std::string sidecar = XmpAt(kSidecarAt);
  const std::string stem = XmpAt(kStemSidecarAt);
  const std::string inside = XmpAt(kInsideAt);
  const std::string dated = Description("exif:DateTimeOriginal='2024-07-14T10:22:31'");
  // An internal DTD with an entity, placed before an otherwise good sidecar; the row expects no
  // position at all from it.
  const std::string doctype = "<!DOCTYPE x [<!ENTITY e 'x'>]>" + sidecar;
  return {
      {"ExifAlone", Photo(kExifAt), {}, kExifAt, PositionSource::kExif, kFileTaken},
      {"SidecarOverExif",
       Photo(kExifAt),
       {{"IMG_1.JPG.xmp", sidecar}},
       kSidecarAt,
       PositionSource::kSidecar,
       kFileTaken},
      {"FullNameSidecarOverStemSidecar",
       Photo(kExifAt),
       {{"IMG_1.xmp", stem}, {"IMG_1.JPG.xmp", sidecar}},
       kSidecarAt,
       PositionSource::kSidecar,
       kFileTaken},
      {"StemSidecar", Photo(std::nullopt), {{"IMG_1.xmp", stem}}, kStemSidecarAt, PositionSource::kSidecar, kFileTaken},
      {"CapitalSuffix",
       Photo(std::nullopt),
       {{"IMG_1.JPG.XMP", sidecar}},
       kSidecarAt,
       PositionSource::kSidecar,
       kFileTaken},
      {"OtherPhotosSidecarIgnored",
       Photo(kExifAt),
       {{"IMG_2.JPG.xmp", sidecar}, {"IMG_10.xmp", stem}},
       kExifAt,
       PositionSource::kExif,
       kFileTaken},
      {"PacketInsideWhenExifHasNoFix",
       Photo(std::nullopt, inside),
       {},
       kInsideAt,
       PositionSource::kEmbeddedXmp,
       kFileTaken},
      {"ExifOverPacketInside", Photo(kExifAt, inside), {}, kExifAt, PositionSource::kExif, kFileTaken},
      {"SidecarOverPacketInside",
       Photo(std::nullopt, inside),
       {{"IMG_1.JPG.xmp", sidecar}},
       kSidecarAt,
       PositionSource::kSidecar,
       kFileTaken},
      {"SidecarNotXmlPassedOver",
       Photo(kExifAt),
       {{"IMG_1.JPG.xmp", "this is not XML <<<"}},
       kExifAt,
       PositionSource::kExif,
       kFileTaken},
      {"SidecarValuesUnreadablePassedOver",
       Photo(std::nullopt, inside),
       {{"IMG_1.JPG.xmp", Description("exif:GPSLatitude='abc' exif:GPSLongitude='12,34.5X'")}},
       kInsideAt,
       PositionSource::kEmbeddedXmp,
       kFileTaken},
      {"SidecarWithDtdGivesNothing",
       Photo(std::nullopt),
       {{"IMG_1.JPG.xmp", doctype}},
       std::nullopt,
       PositionSource::kExif,
       kFileTaken},
      {"SidecarFolderIsNoSidecar",
       Photo(kExifAt),
       {{"IMG_1.JPG.xmp/inner.txt", "x"}},
       kExifAt,
       PositionSource::kExif,
       kFileTaken},
      {"DateFromSidecarWhenFileHasNone",
       Photo(std::nullopt, {}, ""),
       {{"IMG_1.JPG.xmp", dated}},
       std::nullopt,
       PositionSource::kExif,
       kSidecarTaken},
      {"DateFromPacketInsideWhenFileHasNone",
       Photo(std::nullopt, dated, ""),
       {},
       std::nullopt,
       PositionSource::kExif,
       kSidecarTaken},
      {"FileDateOverSidecarDate",
       Photo(std::nullopt),
       {{"IMG_1.JPG.xmp", dated}},
       std::nullopt,
       PositionSource::kExif,
       kFileTaken},
  };
}

class Precedence : public ::testing::TestWithParam<PrecedenceCase> {};

// Writes the case into photos/ and scans it once with a real reader and conversion host. It then
// reads IMG_1.JPG alone through FindSidecar and ReadPhotoFacts, checking that the single-photo
// path and the folder scan agree.
TEST_P(Precedence, PhotoGetsThePositionThatWins) {
  const PrecedenceCase& c = GetParam();
  const testing::TempDir dir;
  dir.Write("photos/IMG_1.JPG", c.photo);
  for (const auto& [name, bytes] : c.files) dir.Write("photos/" + name, bytes);
  exif::ExifReader reader;
  reader.SetPointerTags(kPointerTags);
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  PhotoTables tables;
  tables.current_folder = dir.Path() + "/photos/";
  ScanFolder(tables, reader, host);
  ASSERT_EQ(tables.photo_names, (std::vector<std::string>{"IMG_1.JPG"})) << "sidecars are never listed";
  const PhotoRecord& record = tables.catalogue.Record(0);
  EXPECT_EQ(record.source, c.source);
  EXPECT_EQ(record.taken, c.taken);
  const auto points = tables.map_points.Snapshot();
  // With no position expected, the record must not be located and no map point may exist. The
  // remaining checks need a position, so the case ends here.
  if (!c.at) {
    EXPECT_NE(record.status, PhotoStatus::kLocated);
    EXPECT_TRUE(points->empty());
    return;
  }
  EXPECT_EQ(record.status, PhotoStatus::kLocated);
  // The 1e-6 degree tolerance allows for the minutes being written with a finite number of digits
  // in the XMP text.
  EXPECT_NEAR(record.wgs84.lng, c.at->lng, 1e-6);
  EXPECT_NEAR(record.wgs84.lat, c.at->lat, 1e-6);
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ(points->front().source, c.source);
  // The file's own reading and the scan's agree.
  const exif::ReadOnlyFile photo(tables.current_folder + "IMG_1.JPG");
  const std::string sidecar = FindSidecar(tables.current_folder, "IMG_1.JPG");
  const PhotoFacts facts = ReadPhotoFacts(reader, host, photo, sidecar);
  // These comparisons are exact, so both readings must reach the very same doubles.
  EXPECT_EQ(facts.wgs84, record.wgs84);
  EXPECT_EQ(facts.gcj02, record.gcj02);
  EXPECT_EQ(facts.source, record.source);
}

INSTANTIATE_TEST_SUITE_P(Cases, Precedence, ::testing::ValuesIn(PrecedenceCases()),
                         [](const auto& row) { return row.param.name; });

// Lists a folder of photos, sidecars in both naming forms, and odd names, all with the same JPEG
// bytes so that only the names decide. Per the expected lists, .xmp files in any letter case are
// not listed, and each photo pairs with its full-name or stem sidecar. An orphan sidecar pairs
// with nothing, and photos in subfolders appear by their relative path.
TEST(Sidecars, ListingPairsEachPhotoWithItsOwnAndListsNone) {
  const testing::TempDir dir;
  const std::string photo = Photo(std::nullopt);
  for (const char* name : {"a.jpg", "a.jpg.xmp", "a.xmp", "b.CR3", "b.xmp", "c.png", "c.png.Xmp", "d.jpeg", "sub/e.jpg",
                           "sub/e.jpg.xmp", "orphan.jpg.xmp", "f.tar.xmp"}) {
    dir.Write(std::string("photos/") + name, photo);
  }
  const FolderListing listing = ListPhotoFiles(dir.Path() + "/photos");
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a.jpg", "b.CR3", "c.png", "d.jpeg", "sub/e.jpg"}));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::uint32_t id = 0; id < listing.names.size(); ++id) {
    const ListedSidecar* sidecar = SidecarOf(listing, id);
    pairs.emplace_back(listing.names[id], sidecar != nullptr ? sidecar->name : "");
    if (sidecar != nullptr) {
      // The stamp's size must match the size the file system reports for the sidecar, and
      // SidecarStampOf must return the same stamp. A photo without a sidecar gets kNoSidecar.
      struct stat info {};
      ASSERT_EQ(::stat((dir.Path() + "/photos/" + sidecar->name).c_str(), &info), 0);
      EXPECT_EQ(sidecar->stamp.size, info.st_size);
      EXPECT_EQ(SidecarStampOf(listing, id), sidecar->stamp);
    } else {
      EXPECT_EQ(SidecarStampOf(listing, id), kNoSidecar);
    }
    // The one-photo lookup agrees with the listing.
    const std::string found = FindSidecar(dir.Path() + "/photos", listing.names[id]);
    EXPECT_EQ(found, sidecar != nullptr ? dir.Path() + "/photos/" + sidecar->name : "") << listing.names[id];
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"a.jpg", "a.jpg.xmp"},
                                                                     {"b.CR3", "b.xmp"},
                                                                     {"c.png", "c.png.Xmp"},
                                                                     {"d.jpeg", ""},
                                                                     {"sub/e.jpg", "sub/e.jpg.xmp"}}));
}

// Per the rows, SidecarRank gives 1 for the full photo name plus .xmp, 2 for the stem plus .xmp,
// and 0 for anything else. The photo part must match case exactly while the suffix may be in any
// case. The stem is everything before the last dot, so a name starting with a dot has no stem.
struct RankCase {
  const char* photo;
  const char* candidate;
  int rank;
};

void PrintTo(const RankCase& c, std::ostream* out) { *out << c.photo << " / " << c.candidate; }

class SidecarRanks : public ::testing::TestWithParam<RankCase> {};

TEST_P(SidecarRanks, NameDecides) { EXPECT_EQ(SidecarRank(GetParam().photo, GetParam().candidate), GetParam().rank); }

INSTANTIATE_TEST_SUITE_P(Names, SidecarRanks,
                         ::testing::Values(RankCase{"IMG.JPG", "IMG.JPG.xmp", 1}, RankCase{"IMG.JPG", "IMG.JPG.XMP", 1},
                                           RankCase{"IMG.JPG", "IMG.xmp", 2}, RankCase{"IMG.JPG", "IMG.xMp", 2},
                                           RankCase{"IMG.JPG", "img.xmp", 0}, RankCase{"IMG.JPG", "IMG.jpg.xmp", 0},
                                           RankCase{"IMG.JPG", "IMG.JPG", 0}, RankCase{"IMG.JPG", ".xmp", 0},
                                           RankCase{"a.b.JPG", "a.b.xmp", 2}, RankCase{"a.b.JPG", "a.xmp", 0},
                                           RankCase{".hidden", ".xmp", 0}, RankCase{"IMG.JPG", "IMG.JPG.xmp.bak", 0}));

// Sets a file's modification time to `seconds` since the epoch.
void SetTime(const std::string& path, std::int64_t seconds) {
  // UTIME_OMIT leaves the access time alone and only the modification time is set, in whole
  // seconds. Setting the same value again therefore restores the same stamp.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Scans four times through one shared cache. The first scan reads the sidecar, and the second sees
// a later time and rereads it. The third sees the same size and time with other bytes, so it gets
// the cached position. The fourth sees a's sidecar removed and a stem sidecar added for b. A final
// scan without a cache must agree with the last cached one.
TEST(Sidecars, ScanCacheReadsAPhotoAgainWhenItsSidecarChanges) {
  const testing::TempDir dir;
  const std::string folder = dir.Path() + "/photos/";
  dir.Write("photos/a.jpg", Photo(kExifAt));
  dir.Write("photos/b.jpg", Photo(kExifAt));
  const std::string sidecar = dir.Write("photos/a.jpg.xmp", XmpAt(kSidecarAt));
  // A fixed starting time, so later edits can set a later time or the same one again.
  SetTime(sidecar, 1'600'000'000);
  auto cache = std::make_shared<SharedScanCache>(dir.Path() + "/cache/scan.sqlite3");
  const auto scan = [&] {
    auto tables = std::make_unique<PhotoTables>();
    tables->current_folder = folder;
    // Two workers and the shared cache. Each scan builds fresh tables, so only the cache carries
    // over between scans.
    ScanFolderInParallel(*tables, kPointerTags, 2, cache);
    return tables;
  };
  const auto position_of = [](const PhotoTables& tables, std::size_t index) {
    const PhotoRecord& record = tables.catalogue.Record(index);
    return std::make_pair(record.wgs84, record.source);
  };
  const auto near = [](LngLat a, LngLat b) {
    return std::fabs(a.lng - b.lng) < 1e-6 && std::fabs(a.lat - b.lat) < 1e-6;
  };

  const auto first = scan();
  ASSERT_EQ(first->photo_names, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_TRUE(near(position_of(*first, 0).first, kSidecarAt));
  EXPECT_EQ(position_of(*first, 0).second, PositionSource::kSidecar);
  EXPECT_EQ(position_of(*first, 1).second, PositionSource::kExif);

  // Edited: another position, a later time. The photo itself is unchanged.
  dir.Write("photos/a.jpg.xmp", XmpAt(kInsideAt));
  SetTime(sidecar, 1'600'000'100);
  const auto edited = scan();
  EXPECT_TRUE(near(position_of(*edited, 0).first, kInsideAt)) << "the edited sidecar was read";

  // Same size and time, other bytes: the cache answers, as for a photo.
  constexpr LngLat kNearInside{-1.8263, 51.1788};
  dir.Write("photos/a.jpg.xmp", XmpAt(kNearInside));
  // Guards the premise: if the two texts differed in length, the size part of the stamp would
  // change and this step would prove nothing.
  ASSERT_EQ(XmpAt(kNearInside).size(), XmpAt(kInsideAt).size());
  // Setting the earlier time back after the write makes the stamp equal to the one the previous
  // scan saw.
  SetTime(sidecar, 1'600'000'100);
  EXPECT_TRUE(near(position_of(*scan(), 0).first, kInsideAt)) << "the stamp is the key";

  // Removed: the file's own position again; added to b: b reads it.
  std::filesystem::remove(sidecar);
  // b.xmp is b.jpg's stem sidecar, so b moves from its EXIF fix to the sidecar's position.
  dir.Write("photos/b.xmp", XmpAt(kSidecarAt));
  const auto moved = scan();
  EXPECT_TRUE(near(position_of(*moved, 0).first, kExifAt));
  EXPECT_EQ(position_of(*moved, 0).second, PositionSource::kExif);
  EXPECT_TRUE(near(position_of(*moved, 1).first, kSidecarAt));
  EXPECT_EQ(position_of(*moved, 1).second, PositionSource::kSidecar);
  // After these scans the cache has no notice to report.
  EXPECT_EQ(cache->TakeNotice().kind, CacheNotice::Kind::kNone);

  // What the cache keeps is what a scan without it reads.
  PhotoTables uncached;
  uncached.current_folder = folder;
  // No cache is passed, so every photo and sidecar is read from its file.
  ScanFolderInParallel(uncached, kPointerTags, 2);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(position_of(uncached, i), position_of(*moved, i));
    EXPECT_EQ(*uncached.map_points.Snapshot(), *moved->map_points.Snapshot());
  }
}

// The corpus directory is set at build time; the test skips itself when expected.tsv is not there.
const std::filesystem::path kXmpCorpus = TAVIMO_XMP_CORPUS_DIR;

// Splits one tab-separated line. Per std::getline, an empty cell after a trailing tab is not
// returned; the caller makes up for this by resizing to the header width.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream split(line);
  for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
  return cells;
}

// Maps a record to the table's source words; a photo that is not located reads "none" whatever its
// source field holds.
std::string SourceName(PositionSource source, bool located) {
  if (!located) return "none";
  switch (source) {
    case PositionSource::kExif:
      return "exif";
    case PositionSource::kEmbeddedXmp:
      return "xmp";
    case PositionSource::kSidecar:
      return "sidecar";
  }
  // Reached only for a value other than the three named sources.
  return "?";
}

// The first row is a header starting with "photo". Each later row gives a photo's path, the
// expected latitude, longitude and source word, where an empty latitude means no position.
// Coordinates must match to 1e-8. The sorted row names must equal the listed photos, so each
// listed photo has a row and no row names a sidecar.
TEST(XmpCorpus, PositionsAndSourcesMatchTheTable) {
  if (!std::filesystem::is_regular_file(kXmpCorpus / "expected.tsv")) {
    GTEST_SKIP() << "corpus of XMP sidecars and packets not found at " << kXmpCorpus
                 << "; set TAVIMO_XMP_CORPUS_DIR to run this conformance test";
  }
  exif::ExifReader reader;
  reader.SetPointerTags(kPointerTags);
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  PhotoTables tables;
  tables.current_folder = kXmpCorpus.string() + "/";
  const ScanReport report = ScanFolder(tables, reader, host);
  EXPECT_TRUE(report.failures.empty());

  std::ifstream table(kXmpCorpus / "expected.tsv");
  std::string line;
  std::getline(table, line);
  const std::vector<std::string> header = Cells(line);
  ASSERT_GE(header.size(), 4u);
  ASSERT_EQ(header[0], "photo");
  std::vector<std::string> rows;
  while (std::getline(table, line)) {
    std::vector<std::string> cells = Cells(line);
    // Short rows are padded with empty cells, so cells[3] always exists.
    cells.resize(header.size());
    rows.push_back(cells[0]);
    // Finds, by a linear search, the catalogue index whose path is the row's photo.
    const auto index = [&]() -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < tables.catalogue.size(); ++i) {
        if (tables.catalogue.Path(i) == cells[0]) return i;
      }
      return std::nullopt;
    }();
    ASSERT_TRUE(index.has_value()) << cells[0] << " is not listed";
    const PhotoRecord& record = tables.catalogue.Record(*index);
    const bool located = record.status == PhotoStatus::kLocated;
    EXPECT_EQ(SourceName(record.source, located), cells[3]) << cells[0];
    if (cells[1].empty()) {
      EXPECT_FALSE(located) << cells[0];
      continue;
    }
    ASSERT_TRUE(located) << cells[0];
    EXPECT_NEAR(record.wgs84.lat, std::stod(cells[1]), 1e-8) << cells[0];
    EXPECT_NEAR(record.wgs84.lng, std::stod(cells[2]), 1e-8) << cells[0];
  }
  // Every photo listed has its row: sidecars, orphans included, are never photos.
  std::vector<std::string> listed = tables.photo_names.ToVector();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(listed, rows);
}

}  // namespace
}  // namespace tavimo::catalogue
