/*
 * Checks how a folder scan turns files into catalogue tables. It lists photo and video files by
 * extension, recursing into sub-folders and sorting by relative path. It then reads each file's
 * position, date, orientation, thumbnail and status, converts located positions to GCJ-02 for the
 * photo table, and publishes located photos as map points. Test files are built in memory by the
 * support builders and written into a temporary folder. The fixture sets the reader's pointer tags
 * and loads the conversion script before any read. Further tests cover PathList, the coordinate
 * texts, MapPointStore snapshots read during concurrent replacement, and IsFolder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <thread>

#include "catalogue/folder_scan.h"
#include "tests/support/file_cases.h"
#include "geo/conversion.h"
#include "tests/support/container_builder.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::catalogue {
namespace {

using testing::GpsFix;
using testing::Order;
using testing::TempDir;
using testing::TiffWriter;

// Builds a JPEG whose EXIF block carries the fix, or no GPS directory when gps is empty.
std::string Photo(std::optional<GpsFix> gps, Order order = Order::kLittle) {
  return testing::JpegWithExif(testing::PhotoBlock({order, gps, ""}));
}

// A GPS directory with the given raw latitude and longitude values.
std::string RawGpsPhoto(const std::string& lat_ref, const std::string& lat, const std::string& lng_ref,
                        const std::string& lng, std::uint16_t type = 5) {
  // The first directory holds only a pointer to offset 26. That offset is 8 header bytes, plus 2
  // for the entry count, 12 for the one entry and 4 for the next-directory offset, so the second
  // directory starts right after the first.
  TiffWriter w(Order::kBig);
  w.AddDirectory({w.Long(0x8825, 26)});
  // Each position value is three items of the given type, written as raw bytes. Tests can
  // therefore pass zero denominators, or pass type 10 in place of the default 5 to make the
  // rationals signed.
  w.AddDirectory({TiffWriter::Ascii(0x0001, lat_ref), {0x0002, type, 3, lat, std::nullopt},
                  TiffWriter::Ascii(0x0003, lng_ref), {0x0004, type, 3, lng, std::nullopt}});
  return testing::JpegWithExif(w.Bytes());
}

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    reader_.SetPointerTags({"8825", "8769"});
    geo::LoadConversionScript(host_);
  }
  std::string Texts(LngLat coordinates) {
    return CoordinateTextAt(coordinates, 0) + "," + CoordinateTextAt(coordinates, 1);
  }
  // Every call writes p.jpg again, so each read sees only the bytes just given.
  LngLat Position(const std::string& bytes) {
    return ReadPhotoPosition(reader_, host_, exif::ReadOnlyFile(dir_.Write("p.jpg", bytes)));
  }
  ScanReport Scan(PhotoTables& tables, const std::string& folder) {
    // The folder is stored with a trailing slash before ScanFolder reads it.
    tables.current_folder = folder + "/";
    return ScanFolder(tables, reader_, host_);
  }

  exif::ExifReader reader_;
  geo::ScriptHost host_;
  TempDir dir_;
};

TEST_F(Catalogue, ScanListsJpgFilesAndMapsThoseWithAPosition) {
  dir_.Write("a.jpg", Photo(GpsFix{116.3975, 39.9087}));
  dir_.Write("b.JPG", Photo(std::nullopt));
  dir_.Write("c.jpg.txt", Photo(GpsFix{116.3975, 39.9087}));
  PhotoTables tables;
  Scan(tables, dir_.Path());
  // c.jpg.txt is left out because only the last extension counts, in any letter case.
  EXPECT_EQ(tables.photo_names, (std::vector<std::string>{"a.jpg", "b.JPG"}));
  ASSERT_EQ(tables.photo_table.size(), 2u);
  // The WGS-84 fix 116.3975,39.9087 becomes the GCJ-02 text shown. b.JPG, without GPS, still gets
  // a row of "0.0,0.0", so the table stays aligned with photo_names.
  EXPECT_EQ(Texts(tables.photo_table[0]), "116.40374357265176,39.91010349934476");
  EXPECT_EQ(Texts(tables.photo_table[1]), "0.0,0.0");
  const auto points = tables.map_points.Snapshot();
  ASSERT_EQ(points->size(), 1u);
  // Only located photos become points. Each point keeps both datums and, as its id, its place in
  // the listing.
  EXPECT_EQ((*points)[0].gcj02, tables.photo_table[0]);
  EXPECT_EQ((*points)[0].wgs84, (LngLat{116.3975, 39.9087}));
  EXPECT_EQ((*points)[0].id, 0u);
}

TEST_F(Catalogue, APhotoOnThePrimeMeridianOrTheEquatorIsLocatedAndZeroZeroIsNoFix) {
  const struct {
    const char* name;
    GpsFix fix;
    PhotoStatus status;
  } cases[] = {
      {"a-meridian.jpg", {0, 7}, PhotoStatus::kLocated},
      {"b-equator.jpg", {7, 0}, PhotoStatus::kLocated},
      {"c-no-fix.jpg", {0, 0}, PhotoStatus::kNoGps},
      {"d-beijing.jpg", {116.3975, 39.9087}, PhotoStatus::kLocated},
  };
  for (const auto& c : cases) dir_.Write(c.name, Photo(c.fix));
  PhotoTables tables;
  Scan(tables, dir_.Path());
  ASSERT_EQ(tables.catalogue.size(), 4u);
  std::vector<std::uint32_t> mapped;
  for (const MapPoint& point : *tables.map_points.Snapshot()) mapped.push_back(point.id);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(tables.catalogue.Record(i).status, cases[i].status) << cases[i].name;
    EXPECT_EQ(HasPosition(tables.catalogue.Record(i).gcj02), cases[i].status == PhotoStatus::kLocated)
        << cases[i].name;
  }
  // The 0,0 photo at index 2 is absent, while the photos on the meridian and on the equator are
  // present.
  EXPECT_EQ(mapped, (std::vector<std::uint32_t>{0, 1, 3})) << "the built-in map's points: all located photos";
  // A zero longitude is written as "0.0", but 7 is written without a point.
  EXPECT_EQ(Texts(tables.photo_table[0]), "0.0,7") << "the texts a marker is matched by stay as they were";
  EXPECT_FALSE(OnMap(tables.photo_table[0])) << "the AMap page leaves the meridian out, as it was made";
}

TEST_F(Catalogue, PhotoAndVideoExtensionsInAnyCaseAreListedSortedWithTheJpgs) {
  const std::vector<std::string> listed = {
      "A.JPEG", "b.Jpe",  "c.HEIC", "d.heif", "e.HIF",  "f.avif", "g.PNG",  "h.webp", "i.TIF",
      "j.tiff", "k.DNG",  "l.cr2",  "m.CR3",  "n.nef",  "o.NRW",  "p.arw",  "q.ORF",  "r.rw2",
      "s.PEF",  "t.srw",  "u.RAF",  "v.mp4",  "w.MOV",  "x.m4v",  "y.3GP",  "z.jpg",  "zz/Z.JPG"};
  // The files are empty, since listing decides by name alone.
  for (const std::string& name : listed) dir_.Write(name, "");
  // Left out are unlisted extensions, a name with no extension, a suffix after a photo extension,
  // a dot-file and GIF.
  for (const char* name : {"notes.txt", "clip.avi", "raw.crw", "jpeg", "x.heic.part", ".hidden", "y.gif"}) {
    dir_.Write(name, "");
  }
  // Names are relative paths, so zz/Z.JPG from a sub-folder sorts by its whole path after z.jpg.
  EXPECT_EQ(ListPhotoFiles(dir_.Path()).names, listed);
}

TEST_F(Catalogue, OtherContainersAndVideosAreScannedLikeJpgs) {
  testing::HeifLayout heic;
  heic.tiff = testing::PhotoBlock({Order::kBig, GpsFix{-74.0445, 40.6892}, "", 0});
  // A HEIC named .jpg is still read as HEIC: its first bytes decide.
  dir_.Write("a-heic-named.jpg", testing::HeifWithExif(heic));
  dir_.Write("b.png", testing::PngWith({testing::PngChunk("eXIf", testing::PhotoBlock({Order::kLittle,
                                                                                       GpsFix{116.3975, 39.9087}, "", 0}))}));
  // 2024-05-01 10:00:00 UTC, in mvhd's seconds since 1904.
  dir_.Write("c.mp4", testing::Mp4With("mp42", testing::Mvhd(0, 3'797'488'800) +
                                                   testing::UdtaXyz("-33.8688+151.2093+020.000/")));
  // A time but no location gives kNoGps with the date kept.
  dir_.Write("d-no-location.mov", testing::Mp4With("qt  ", testing::Mvhd(1, 3'797'488'800)));
  // A moov box whose size field of 2 is below its own 8-byte header makes the file kNoExif.
  dir_.Write("e-broken.mov", testing::Ftyp("qt  ", {}) + testing::Be32(2) + "moov");
  PhotoTables tables;
  Scan(tables, dir_.Path());
  const PhotoCatalogue& catalogue = tables.catalogue;
  ASSERT_EQ(catalogue.size(), 5u);
  EXPECT_EQ(catalogue.Record(0).status, PhotoStatus::kLocated);
  EXPECT_EQ(catalogue.Record(0).wgs84, (LngLat{-74.0445, 40.6892}));
  EXPECT_EQ(catalogue.Record(1).status, PhotoStatus::kLocated);
  EXPECT_EQ(catalogue.Record(1).wgs84, (LngLat{116.3975, 39.9087}));
  EXPECT_EQ(catalogue.Record(2).status, PhotoStatus::kLocated);
  EXPECT_EQ(catalogue.Record(2).wgs84, (LngLat{151.2093, -33.8688}));
  EXPECT_EQ(catalogue.Record(2).taken, 1'714'644'000);
  EXPECT_FALSE(catalogue.Record(2).has_thumbnail);
  EXPECT_EQ(catalogue.Record(3).status, PhotoStatus::kNoGps);
  EXPECT_EQ(catalogue.Record(3).taken, 1'714'644'000);
  EXPECT_EQ(catalogue.Record(4).status, PhotoStatus::kNoExif);
  // The video's degrees go through the same conversion as a photo's.
  EXPECT_EQ(tables.photo_table[2], Position(testing::JpegWithExif(testing::PhotoBlock(
                                       {Order::kLittle, GpsFix{151.2093, -33.8688}, "", 0}))));
}

TEST_F(Catalogue, EachRecordKeepsWhatTheScanReadOfItsPhoto) {
  // w only encodes rationals in big-endian order for RawGpsPhoto.
  const TiffWriter w(Order::kBig);
  dir_.Write("a-located.jpg", testing::JpegWithExif(testing::PhotoBlock(
                                  {Order::kBig, GpsFix{-74.0445, 40.6892}, testing::JpegWithoutExif(), 6})));
  dir_.Write("b-no-gps.jpg", Photo(std::nullopt));
  // All-zero rationals divide 0 by 0. This is kGpsUnreadable, a status distinct from kNoGps.
  dir_.Write("c-broken-gps.jpg", RawGpsPhoto("N", w.Rationals({{0, 0}, {0, 0}, {0, 0}}), "E",
                                             w.Rationals({{0, 0}, {0, 0}, {0, 0}})));
  dir_.Write("d-no-exif.jpg", testing::JpegWithoutExif());
  PhotoTables tables;
  Scan(tables, dir_.Path());
  const PhotoCatalogue& catalogue = tables.catalogue;
  ASSERT_EQ(catalogue.size(), 4u);
  const PhotoRecord& located = catalogue.Record(0);
  EXPECT_EQ(catalogue.Path(0), "a-located.jpg");
  EXPECT_EQ(located.status, PhotoStatus::kLocated);
  EXPECT_EQ(located.wgs84, (LngLat{-74.0445, 40.6892})) << "WGS-84 as read, west negative";
  EXPECT_EQ(located.gcj02, tables.photo_table[0]);
  EXPECT_EQ(located.orientation, 6);
  EXPECT_TRUE(located.has_thumbnail);
  EXPECT_EQ(located.taken, 1'777'629'600) << "DateTimeOriginal 2026:05:01 10:00:00, read as UTC";
  EXPECT_EQ(located.taken_offset, kUnknownOffset) << "no OffsetTimeOriginal";
  EXPECT_EQ(catalogue.Record(1).taken, 1'777'629'600) << "a photo without a GPS directory keeps its date";
  EXPECT_EQ(catalogue.Record(3).taken, kUnknownTime) << "no EXIF, no date";
  const PhotoStatus expected[] = {PhotoStatus::kLocated, PhotoStatus::kNoGps, PhotoStatus::kGpsUnreadable,
                                  PhotoStatus::kNoExif};
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(catalogue.Record(i).status, expected[i]) << catalogue.Path(i);
    EXPECT_EQ(catalogue.Record(i).id, i) << "the id is the place in the listing";
  }
  EXPECT_FALSE(catalogue.Record(1).has_thumbnail);
  // A photo without an orientation tag gets 1.
  EXPECT_EQ(catalogue.Record(1).orientation, 1);
}

TEST(PathList, KeepsEveryTextWhateverItsBytes) {
  constexpr char kOdd[] = "nul\0inside/caf\xE9.jpg";
  // Subtracting 1 drops only the terminator, so the inner NUL and the non-UTF-8 byte stay in the
  // text.
  const std::string odd(kOdd, sizeof kOdd - 1);
  PathList list{"", "a.jpg", odd};
  list.Append("sub/b.jpg");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], "");
  EXPECT_EQ(list[1], "a.jpg");
  EXPECT_EQ(list[2], odd);
  EXPECT_EQ(list[3], "sub/b.jpg");
  // Counts text bytes only: 0 + 5 + odd.size() + 9.
  EXPECT_EQ(list.TextBytes(), 5u + odd.size() + 9u);
  EXPECT_TRUE(list == (std::vector<std::string>{"", "a.jpg", odd, "sub/b.jpg"}));
  EXPECT_FALSE(list == (std::vector<std::string>{"", "a.jpg", odd}));
  list.Clear();
  EXPECT_TRUE(list.empty());
}

TEST_F(Catalogue, SubFoldersAndAnyLetterCaseOfJpgAreListedSorted) {
  dir_.Write("trip/day 2/z.jpg", Photo(GpsFix{121.4905, 31.2404}));
  dir_.Write("B.Jpg", "");
  dir_.Write("a.jPG", "");
  dir_.Write("trip/x.jpg.txt", "");
  dir_.Write("jpg", "");
  // A folder named like a photo is not listed, and no entry appears through the link back to the
  // root, so the loop does not repeat the listing.
  std::filesystem::create_directories(dir_.Path() + "/folder.jpg");
  std::filesystem::create_directory_symlink(dir_.Path(), dir_.Path() + "/trip/loop");
  // "B.Jpg" sorts before "a.jPG": the order is by bytes, not folded case.
  EXPECT_EQ(ListPhotoFiles(dir_.Path()).names, (std::vector<std::string>{"B.Jpg", "a.jPG", "trip/day 2/z.jpg"}));
  PhotoTables tables;
  Scan(tables, dir_.Path());
  // Index 2 is the sub-folder photo, the only one here with a fix.
  EXPECT_EQ(Texts(tables.photo_table[2]), "121.49496625571157,31.238414170741756");
}

TEST_F(Catalogue, HemisphereReferencesSignThePosition) {
  // New York must stay west, outside the conversion region, not move to +74 in China.
  EXPECT_EQ(Texts(Position(Photo(GpsFix{-74.0445, 40.6892}, Order::kBig))), "-74.0445,40.6892");
  EXPECT_EQ(Texts(Position(Photo(GpsFix{151.2153, -33.8568}))), "151.2153,-33.8568");
  const TiffWriter w(Order::kBig);
  // A signed value with the opposite reference is negated back.
  EXPECT_EQ(Texts(Position(RawGpsPhoto("S", w.Rationals({{33, 0xFFFFFFFF}, {0, 1}, {0, 1}}), "W",
                                       w.Rationals({{74, 1}, {0, 1}, {0, 1}}), 10))),
            "-74,33");
  // Zero and broken values keep their texts: the references do not apply.
  EXPECT_EQ(Texts(Position(RawGpsPhoto("S", w.Rationals({{0, 1}, {0, 1}, {0, 1}}), "W",
                                       w.Rationals({{0, 1}, {0, 1}, {0, 1}})))),
            "0.0,0.0");
  // Lower-case or missing references are not hemispheres.
  EXPECT_EQ(Texts(Position(RawGpsPhoto("s", w.Rationals({{33, 1}, {0, 1}, {0, 1}}), "",
                                       w.Rationals({{4, 1}, {0, 1}, {0, 1}})))),
            "4,33");
}

TEST_F(Catalogue, UnreadablePositionCountsAsNone) {
  const TiffWriter w(Order::kBig);
  const std::string broken = RawGpsPhoto("N", w.Rationals({{0, 0}, {0, 0}, {0, 0}}), "E",
                                         w.Rationals({{0, 0}, {0, 0}, {0, 0}}));
  // Zero denominators, a JPEG without EXIF, and bytes that are no JPEG all give "0.0,0.0".
  EXPECT_EQ(Texts(Position(broken)), "0.0,0.0");
  EXPECT_EQ(Texts(Position(testing::JpegWithoutExif())), "0.0,0.0");
  EXPECT_EQ(Texts(Position("not a jpeg")), "0.0,0.0");
}

TEST_F(Catalogue, OnlyLongitudesBeyondOneTenMillionthGoOnTheAMapPage) {
  const TiffWriter w(Order::kBig);
  const auto photo = [&](std::uint32_t lng_numerator, std::uint32_t lng_denominator, std::uint32_t lat) {
    return RawGpsPhoto("N", w.Rationals({{lat, 1}, {0, 1}, {0, 1}}), "E",
                       w.Rationals({{lng_numerator, lng_denominator}, {0, 1}, {0, 1}}));
  };
  // 1/10000000 is exactly 1e-7, which is not beyond the threshold, so only 1.5e-7 and the
  // longitude of 2 pass OnMap. The zero latitude does not matter.
  dir_.Write("1-exact.jpg", photo(1, 10000000, 5));
  dir_.Write("2-above.jpg", photo(15, 100000000, 5));
  dir_.Write("3-zero-lng.jpg", photo(0, 1, 5));
  dir_.Write("4-zero-lat.jpg", photo(2, 1, 0));
  PhotoTables tables;
  Scan(tables, dir_.Path());
  EXPECT_EQ(Texts(tables.photo_table[0]), "1e-7,5");
  // The built-in map's points are the located photos; the AMap page's ("/")
  // those among them whose longitude is beyond 1e-7.
  const auto all = tables.map_points.Snapshot();
  // All four photos are located, so the built-in map has all four.
  EXPECT_EQ(all->size(), 4u);
  PointList points;
  std::copy_if(all->begin(), all->end(), std::back_inserter(points), [](const MapPoint& p) { return OnMap(p.gcj02); });
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].gcj02, (LngLat{1.5e-7, 5}));
  EXPECT_EQ(points[1].gcj02, (LngLat{2, 0}));
  EXPECT_EQ(points[1].id, 3u) << "the photo's place in the listing";
}

TEST_F(Catalogue, ScanOfAnEmptyOrMissingFolderEmptiesEverything) {
  dir_.Write("full/a.jpg", Photo(GpsFix{116.3975, 39.9087}));
  std::filesystem::create_directories(dir_.Path() + "/empty");
  for (const char* next : {"/empty", "/missing"}) {
    PhotoTables tables;
    Scan(tables, dir_.Path() + "/full");
    ASSERT_EQ(tables.map_points.Snapshot()->size(), 1u);
    // The snapshot is taken before the second scan replaces the list.
    const auto held = tables.map_points.Snapshot();
    Scan(tables, dir_.Path() + next);
    EXPECT_TRUE(tables.photo_names.empty()) << next;
    EXPECT_TRUE(tables.photo_table.empty()) << next;
    EXPECT_TRUE(tables.map_points.Snapshot()->empty()) << next;
    EXPECT_EQ(held->size(), 1u) << "a reader's snapshot outlives the scan";
  }
}

TEST(CoordinateText, ZeroIsWrittenWithAPointAndOthersAsTheEngineDoes) {
  EXPECT_EQ(CoordinateText(0), "0.0");
  // Negative zero is written like zero.
  EXPECT_EQ(CoordinateText(-0.0), "0.0");
  EXPECT_EQ(CoordinateText(116.40374357265176), "116.40374357265176");
  // The exponent is written as "1e-7", not "1e-07".
  EXPECT_EQ(CoordinateText(1e-7), "1e-7");
  EXPECT_EQ(CoordinateText(-74.0445), "-74.0445");
  EXPECT_EQ(CoordinateTextAt({1.5, 2}, 1), "2");
  // Index 0 is longitude and 1 latitude; any other index gives an empty text.
  EXPECT_EQ(CoordinateTextAt({1.5, 2}, 2), "");
}

TEST(MapPointStore, ReadersSeeWholeListsWhileScansReplaceThem) {
  MapPointStore store;
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const auto points = store.Snapshot();
        // Every list written below holds n copies of {n, n}.
        for (const MapPoint& point : *points) {
          if (point.gcj02.lng != static_cast<double>(points->size())) ++torn;
        }
      }
    });
  }
  for (int n = 1; n <= 2000; ++n) {
    // The sizes n % 50 run from 0 to 49, empty lists included, and each list holds copies of
    // {size, size}.
    store.Replace(PointList(static_cast<std::size_t>(n % 50), {{double(n % 50), double(n % 50)}, {}, 0}));
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  // Zero torn reads means each snapshot was a whole list, never half-replaced.
  EXPECT_EQ(torn, 0);
}

TEST(IsFolder, TellsFoldersFromEverythingElse) {
  const TempDir dir;
  const std::string file = dir.Write("f.jpg", "");
  std::filesystem::create_directory_symlink(dir.Path(), dir.Path() + "/link");
  EXPECT_TRUE(IsFolder(dir.Path()));
  // A trailing slash, or a link to a folder, still counts as a folder.
  EXPECT_TRUE(IsFolder(dir.Path() + "/"));
  EXPECT_TRUE(IsFolder(dir.Path() + "/link/"));
  EXPECT_FALSE(IsFolder(file));
  EXPECT_FALSE(IsFolder(dir.Path() + "/missing/"));
  // The empty path is not a folder.
  EXPECT_FALSE(IsFolder(""));
  // A path longer than PATH_MAX is still recognised, both for the folder and for a file inside it.
  const testing::DeepFolder deep(dir.Path(), PATH_MAX + 100, {{"f.jpg", ""}});
  EXPECT_TRUE(IsFolder(deep.Path() + "/"));
  EXPECT_FALSE(IsFolder(deep.Path() + "/f.jpg"));
}

}  // namespace
}  // namespace tavimo::catalogue
