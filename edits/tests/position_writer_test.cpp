/*
 * Tests WritePosition end to end on real files in throwaway folders. Each test builds photos or
 * sidecars with the fixture builders and calls WritePosition with a request of path, position
 * (nullopt to clear), target, a keep-times flag and an optional stamp. It then reads the file back
 * through the writer_checks helpers. The checks cover writing in place versus falling back to a
 * sidecar, coordinate precision and rational layout, clearing, keeping unrelated EXIF and XMP,
 * refusals, a full disk, files swapped mid-write and the removal of leftover temporaries. Tests
 * that need other permissions or namespaces run their writes in a forked child through InChild and
 * report back through its exit code.
 */
#include "edits/position_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>

#include "edits/tests/photo_fixtures.h"
#include "edits/tests/writer_checks.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::edits {
namespace {

using testing::CameraSpec;
using testing::GpsFix;
using testing::Slurp;
using testing::TempDir;

// One ten-millionth of a degree, the precision the writer must keep; at the equator that is
// roughly a centimetre.
constexpr double kTolerance = 1e-7;

// Compares only latitude and longitude. Altitude is checked separately, through its raw rational,
// in WritesTheAltitudeAndTheFrameOfThePosition.
void ExpectNear(const Position& read, const Position& meant, const std::string& context) {
  EXPECT_NEAR(read.latitude, meant.latitude, kTolerance) << context;
  EXPECT_NEAR(read.longitude, meant.longitude, kTolerance) << context;
}

// Builds the stamp WritePosition compares against to detect a change since reading: the size plus
// the modification time in nanoseconds, e.g. 5 s and 250 ns give 5'000'000'250. If stat fails, the
// zeroed struct yields size 0 and time 0.
catalogue::FileStamp StampOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// One file kind to write; in_place says whether WritePosition must edit the file itself or fall
// back to a sidecar named photo + ".xmp".
struct FormatCase {
  std::string label;
  std::string name;
  std::string bytes;
  bool in_place = true;
};

// Covers both byte orders, present and absent GPS and EXIF blocks, a maker note and a thumbnail,
// so each layout the in-place writer may have to rebuild appears once. Only the HEIC case expects
// the sidecar fallback.
std::vector<FormatCase> FormatCases() {
  CameraSpec plain;
  CameraSpec located;
  located.gps = GpsFix{-70.5, -33.25};
  located.gps_direction = true;
  CameraSpec canon;
  canon.make = "Canon";
  canon.maker_note = true;
  CameraSpec big_endian = located;
  big_endian.order = testing::Order::kBig;
  CameraSpec thumbnailed = plain;
  thumbnailed.thumbnail = testing::PlainJpeg();
  return {
      {"JPEG without GPS", "a.jpg", testing::CameraJpeg(plain)},
      {"JPEG with GPS and a direction", "b.JPG", testing::CameraJpeg(located)},
      {"JPEG with a decoded maker note", "c.jpg", testing::CameraJpeg(canon)},
      {"JPEG big-endian with GPS", "d.jpeg", testing::CameraJpeg(big_endian)},
      {"JPEG with a thumbnail", "e.jpg", testing::CameraJpeg(thumbnailed)},
      {"JPEG without EXIF", "f.jpg", testing::PlainJpeg()},
      {"TIFF", "g.tif", testing::CameraTiff(located)},
      {"TIFF big-endian", "h.tiff", testing::CameraTiff(big_endian)},
      {"PNG with eXIf", "i.png", testing::CameraPng(plain, true)},
      {"PNG without EXIF", "j.png", testing::CameraPng(plain, false)},
      {"WebP", "k.webp", testing::CameraWebp(located)},
      {"HEIC", "l.heic", testing::CameraHeic(located), false},
  };
}

TEST(WritePosition, WritesEachFormatInPlaceOrFallsBackToTheSidecar) {
  // Sub-metre coordinates with an altitude; the altitude is written, but ExpectNear does not
  // compare it.
  const Position meant{31.2304167, 121.4737011, 12.5};
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string photo = dir.Write(c.name, c.bytes);
    // Taken before the write, so the comparison after it proves that only position tags changed.
    const auto other_tags = testing::OtherTagsOf(photo);
    // WritesInPlace must predict the outcome before anything is written.
    EXPECT_EQ(WritesInPlace(photo), c.in_place);

    // Passes a fresh stamp so the changed-since-read check sees an unchanged file.
    const WriteResult result = WritePosition({photo, meant, Target::kFile, false, StampOf(photo)});
    ASSERT_EQ(result.code, WriteCode::kOk) << result.reason;
    EXPECT_EQ(result.fell_back, !c.in_place);
    // Whichever path is taken, the temporary written before the rename must be gone afterwards.
    EXPECT_TRUE(testing::TemporariesIn(dir.Path()).empty());
    if (c.in_place) {
      EXPECT_EQ(result.written_to, Target::kFile);
      EXPECT_EQ(result.written_path, photo);
      const auto read = testing::ExifPositionOf(photo);
      ASSERT_TRUE(read.has_value());
      ExpectNear(*read, meant, c.label);
      EXPECT_EQ(testing::OtherTagsOf(photo), other_tags);
      EXPECT_FALSE(::access(SidecarPathFor(photo).c_str(), F_OK) == 0) << "no sidecar for an in-place write";
    } else {
      EXPECT_EQ(result.written_to, Target::kSidecar);
      EXPECT_EQ(result.written_path, photo + ".xmp");
      EXPECT_EQ(Slurp(photo), c.bytes) << "the photo is not touched";
      const auto read = testing::XmpPositionOf(Slurp(result.written_path));
      ASSERT_TRUE(read.has_value());
      ExpectNear(*read, meant, c.label);
    }
  }
}


// Positions at the edges of the ranges and where rounding carries: 59.9999999
// seconds must become the next minute, never 60 seconds.
std::vector<Position> EdgePositions() {
  // 10°59'59.99999999" is about 10.9999999972°; rounding the seconds to the writer's precision
  // gives 60, which must carry into 11°0'0". It is used negated on the other axis too.
  const double carry = 10 + 59.0 / 60 + 59.99999999 / 3600;
  // Poles, the antimeridian, values so close to zero that only their sign differs from it, and
  // altitudes that are positive, negative and exactly zero.
  return {{0, 0, std::nullopt},        {90, 180, std::nullopt},      {-90, -180, std::nullopt},
          {carry, -carry, std::nullopt}, {-carry, carry, 8848.86},   {1e-8, -1e-8, -0.4},
          {45.5, 179.9999999, 0.0},    {-0.00000005, 0.00000005, std::nullopt}};
}

std::vector<Position> RandomPositions(int count) {
  // A fixed seed makes any failing coordinate reproducible; the draws are uniform over the full
  // ranges and have no altitude.
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> latitude(-90, 90);
  std::uniform_real_distribution<double> longitude(-180, 180);
  std::vector<Position> positions;
  for (int i = 0; i < count; ++i) positions.push_back({latitude(random), longitude(random), std::nullopt});
  return positions;
}

TEST(WritePosition, KeepsATenthOfAMillionthOfADegreeEverywhereInEitherTarget) {
  TempDir dir;
  // One JPEG rewritten in place and one HEIC whose sidecar is rewritten. Each is reused for every
  // position, so repeated rewrites of the same file are tested too.
  const std::string photo = dir.Write("p.jpg", testing::CameraJpeg({}));
  const std::string raw = dir.Write("p.heic", testing::CameraHeic({}));
  auto positions = EdgePositions();
  const auto random = RandomPositions(150);
  positions.insert(positions.end(), random.begin(), random.end());
  for (const Position& meant : positions) {
    // The label identifies the failing coordinate, since the loop runs about 160 positions.
    const std::string label = std::to_string(meant.latitude) + "," + std::to_string(meant.longitude);
    const WriteResult in_place = WritePosition({photo, meant, Target::kFile, false, std::nullopt});
    ASSERT_EQ(in_place.code, WriteCode::kOk) << label << ": " << in_place.reason;
    const auto read = testing::ExifPositionOf(photo);
    ASSERT_TRUE(read.has_value()) << label;
    ExpectNear(*read, meant, label);
    // Each coordinate must be three rationals: whole degrees over 1, minutes and seconds each
    // below 60 after any carry, and seconds with a denominator of at least a million so fractional
    // seconds survive. 1e-6 s is about 3e-10°, well inside kTolerance.
    for (const char* tag : {"0002", "0004"}) {
      const auto parts = testing::RationalsOf(photo, tag);
      ASSERT_EQ(parts.size(), 3u) << label;
      EXPECT_EQ(parts[0].second, 1u) << label;
      EXPECT_LT(parts[1].first, 60u * parts[1].second) << label << " minutes";
      EXPECT_LT(parts[2].first, 60u * parts[2].second) << label << " seconds";
      EXPECT_GE(parts[2].second, 1'000'000u) << label << ": never whole seconds";
    }
    // The sidecar path must hold the same precision through its XMP text.
    const WriteResult sidecar = WritePosition({raw, meant, Target::kSidecar, false, std::nullopt});
    ASSERT_EQ(sidecar.code, WriteCode::kOk) << label << ": " << sidecar.reason;
    const auto from_sidecar = testing::XmpPositionOf(Slurp(sidecar.written_path));
    ASSERT_TRUE(from_sidecar.has_value()) << label;
    ExpectNear(*from_sidecar, meant, label);
  }
}

TEST(WritePosition, WritesTheAltitudeAndTheFrameOfThePosition) {
  TempDir dir;
  const std::string photo = dir.Write("p.jpg", testing::CameraJpeg({}));
  // A positive and a negative altitude: the rational holds the magnitude to within a millimetre,
  // and the sign lives in the separate reference tag.
  for (const double altitude : {1234.567, -12.25}) {
    ASSERT_EQ(WritePosition({photo, Position{1, 2, altitude}, Target::kFile, false, std::nullopt}).code, WriteCode::kOk);
    const auto parts = testing::RationalsOf(photo, "0006");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_NEAR(static_cast<double>(parts[0].first) / parts[0].second, std::abs(altitude), 1e-3);
    const std::string bytes = Slurp(photo);
    // The frame name must be written along with the position.
    EXPECT_NE(bytes.find("WGS-84"), std::string::npos);
    // GPSAltitudeRef: a byte, 1 below sea level.
    EXPECT_TRUE(testing::HasTag(photo, "0005"));
  }
  // The version tag accompanies a written position; ClearsThePositionAndLeavesOtherGpsTags expects
  // it to go when the position goes.
  EXPECT_TRUE(testing::HasTag(photo, "0000"));
}

struct ClearCase {
  std::string label;
  std::string name;
  std::string bytes;
  bool keeps_gps_directory;  // another GPS tag (the direction) stays
};

TEST(WritePosition, ClearsThePositionAndLeavesOtherGpsTags) {
  CameraSpec located;
  located.gps = GpsFix{116.4, 39.9};
  CameraSpec directed = located;
  directed.gps_direction = true;
  // The third case also carries the position in an embedded XMP packet, which clearing must remove
  // as well. The last check in the loop covers this for every case.
  const std::vector<ClearCase> cases = {
      {"JPEG with only a position", "a.jpg", testing::CameraJpeg(located), false},
      {"JPEG with a direction too", "b.jpg", testing::CameraJpeg(directed), true},
      {"JPEG with the position in its XMP too", "c.jpg", testing::CameraJpeg(located, testing::XmpPacketWith({116.4, 39.9})), false},
      {"TIFF with a direction too", "d.tif", testing::CameraTiff(directed), true},
      {"WebP with only a position", "e.webp", testing::CameraWebp(located), false},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string photo = dir.Write(c.name, c.bytes);
    const auto other_tags = testing::OtherTagsOf(photo);
    // A nullopt position means the position is cleared.
    const WriteResult result = WritePosition({photo, std::nullopt, Target::kFile, false, std::nullopt});
    ASSERT_EQ(result.code, WriteCode::kOk) << result.reason;
    EXPECT_FALSE(testing::ExifPositionOf(photo).has_value());
    // The direction tag and the version tag stay only when a direction remains; with only a
    // position, both go.
    EXPECT_EQ(testing::HasTag(photo, "0011"), c.keeps_gps_directory);
    EXPECT_EQ(testing::HasTag(photo, "0000"), c.keeps_gps_directory) << "the version goes with the position";
    EXPECT_EQ(testing::OtherTagsOf(photo), other_tags);
    EXPECT_FALSE(testing::XmpPositionOf(testing::EmbeddedXmpOf(photo)).has_value());
  }
}

TEST(WritePosition, ChangesThePhotosOwnXmpOnlyWhenItHoldsAPosition) {
  TempDir dir;
  const std::string packet = testing::XmpPacketWith({-3.5, 50.25});
  const std::string with_position = dir.Write("a.jpg", testing::CameraJpeg({}, packet));
  std::string other = packet;
  // 16 and 17 are the lengths of the two property names, so only those names are swapped for GPS
  // properties that are not a position.
  other.replace(other.find("exif:GPSLatitude"), 16, "exif:GPSSatellite");
  other.replace(other.find("exif:GPSLongitude"), 17, "exif:GPSMeasureMode");
  const std::string without_position = dir.Write("b.jpg", testing::CameraJpeg({}, other));
  const Position meant{-33.8688, 151.2093, std::nullopt};
  // Both photos get the same position; only the packet that already held one may change.
  for (const std::string& photo : {with_position, without_position}) {
    ASSERT_EQ(WritePosition({photo, meant, Target::kFile, false, std::nullopt}).code, WriteCode::kOk) << photo;
  }
  const std::string updated = testing::EmbeddedXmpOf(with_position);
  const auto read = testing::XmpPositionOf(updated);
  ASSERT_TRUE(read.has_value()) << updated;
  ExpectNear(*read, meant, "embedded XMP");
  EXPECT_EQ(testing::OtherXmpOf(updated), testing::OtherXmpOf(packet)) << "the rating stays";
  // Finding the edited packet text anywhere in the file proves it was left byte for byte.
  EXPECT_NE(Slurp(without_position).find(other), std::string::npos)
      << "a packet without a position is kept byte for byte: " << testing::EmbeddedXmpOf(without_position);
}

// A sidecar as a raw developer leaves it: a rating, keywords, an edit
// history in an rdf:Seq of structures, and a namespace nobody registered.
std::string DeveloperSidecar(std::string_view extra = {}) {
  // extra is spliced in as further attributes of rdf:Description, before its closing '>'; the
  // sidecar test uses it to plant an older position.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 4.4.0-Exiv2">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:darktable="http://darktable.sf.net/"
    xmlns:acme="http://example.com/acme/1.0/"
   xmp:Rating="4"
   darktable:xmp_version="5"
   darktable:history_end="2"
   acme:Flavour="salty"
   )") + std::string(extra) + R"(>
   <dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>dusk</rdf:li></rdf:Bag></dc:subject>
   <darktable:history>
    <rdf:Seq>
     <rdf:li darktable:num="0" darktable:operation="exposure" darktable:enabled="1" darktable:params="0000c03f"/>
     <rdf:li darktable:num="1" darktable:operation="colorin" darktable:enabled="1" darktable:params="gz02eJxj"/>
    </rdf:Seq>
   </darktable:history>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";
}

struct SidecarCase {
  std::string label;
  std::vector<std::string> existing;  // sidecars there before, the first one holding the developer's XMP
  std::string written;                // the one that must be written
};

TEST(WritePosition, UpdatesTheExistingSidecarKeepingAllElseItHolds) {
  // Naming rules: with no sidecar present, NAME.EXT.xmp is created. An existing NAME.xmp, or an
  // upper-case variant, is reused under its own name. When both kinds exist, NAME.EXT.xmp is
  // chosen.
  const std::vector<SidecarCase> cases = {
      {"none: NAME.EXT.xmp is made", {}, "IMG_1.CR3.xmp"},
      {"NAME.EXT.xmp", {"IMG_1.CR3.xmp"}, "IMG_1.CR3.xmp"},
      {"NAME.xmp", {"IMG_1.xmp"}, "IMG_1.xmp"},
      {"upper-case NAME.XMP", {"IMG_1.XMP"}, "IMG_1.XMP"},
      {"upper-case NAME.EXT.XMP", {"IMG_1.CR3.XMP"}, "IMG_1.CR3.XMP"},
      {"both: NAME.EXT.xmp wins", {"IMG_1.CR3.xmp", "IMG_1.xmp"}, "IMG_1.CR3.xmp"},
      {"with an older position", {"IMG_1.CR3.xmp"}, "IMG_1.CR3.xmp"},
  };
  const Position meant{64.1466, -21.9426, 15.0};
  for (const SidecarCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // The length 12 is given because the header starts with NUL bytes that would otherwise end the
    // literal early; the rest is filler. A kFile request for this file must fall back to the
    // sidecar, as checked below.
    const std::string photo_bytes = std::string("\0\0\0\x18" "ftypcrx ", 12) + std::string(64, 'r');
    const std::string photo = dir.Write("IMG_1.CR3", photo_bytes);
    std::string before;
    for (const std::string& name : c.existing) {
      // Only the first listed sidecar gets the developer XMP, plus an older position in the case
      // whose label starts with "with". Any other sidecar gets a bare xmpmeta that must stay
      // untouched.
      const std::string text = name == c.existing.front()
                                   ? DeveloperSidecar(c.label.starts_with("with") ? R"(exif:GPSLatitude="1,2.5N" exif:GPSLongitude="3,4.5E")" : "")
                                   : "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
      dir.Write(name, text);
      // before stays empty when the chosen sidecar did not exist yet, and that skips the checks
      // that content was kept.
      if (name == c.written) before = text;
    }
    // Naming is checked through SidecarPathFor before the write, so a wrong choice fails here
    // rather than as a missing position.
    EXPECT_EQ(SidecarPathFor(photo), dir.Path() + "/" + c.written);
    const WriteResult result = WritePosition({photo, meant, Target::kFile, false, std::nullopt});
    ASSERT_EQ(result.code, WriteCode::kOk) << result.reason;
    EXPECT_TRUE(result.fell_back);
    EXPECT_EQ(result.written_path, dir.Path() + "/" + c.written);
    EXPECT_EQ(Slurp(photo), photo_bytes);
    const std::string after = Slurp(result.written_path);
    const auto read = testing::XmpPositionOf(after);
    ASSERT_TRUE(read.has_value()) << after;
    ExpectNear(*read, meant, c.label);
    // Besides the coordinates, the sidecar must carry the version text and the frame name.
    EXPECT_NE(after.find("2.3.0.0"), std::string::npos);
    EXPECT_NE(after.find("WGS-84"), std::string::npos);
    if (!before.empty()) {
      EXPECT_EQ(testing::OtherXmpOf(after), testing::OtherXmpOf(before));
      // Raw-text spot checks add to OtherXmpOf, covering the history entries, the keywords and the
      // unregistered namespace URI, which must all survive the rewrite.
      for (const char* kept : {"colorin", "exposure", "harbour", "dusk", "salty", "http://example.com/acme/1.0/"}) {
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
      }
    }
    for (const std::string& name : c.existing) {
      if (name != c.written) {
        EXPECT_EQ(Slurp(dir.Path() + "/" + name), "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
      }
    }
    EXPECT_TRUE(testing::TemporariesIn(dir.Path()).empty());
    // Cleared again: the position goes, the rest stays.
    const WriteResult cleared = WritePosition({photo, std::nullopt, Target::kSidecar, false, std::nullopt});
    ASSERT_EQ(cleared.code, WriteCode::kOk) << cleared.reason;
    EXPECT_FALSE(testing::XmpPositionOf(Slurp(result.written_path)).has_value());
    if (!before.empty()) {
      EXPECT_EQ(testing::OtherXmpOf(Slurp(result.written_path)), testing::OtherXmpOf(before));
    }
  }
}

TEST(WritePosition, KeepsTheModeAndTheFileTimesWhenAsked) {
  TempDir dir;
  const std::string photo = dir.Write("p.jpg", testing::CameraJpeg({}));
  // Index 0 is the access time and index 1 the modification time, in the order utimensat takes
  // them. Their 500 ns difference means only a nanosecond-exact restore passes.
  const struct timespec old_times[2] = {{978'307'200, 0}, {978'307'200, 500}};
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    ::chmod(photo.c_str(), 0604);
    ::utimensat(AT_FDCWD, photo.c_str(), old_times, 0);
    // The stamp is taken after the old times are set, so the write is not refused as changed since
    // read.
    const WriteResult result = WritePosition({photo, Position{1, 2, std::nullopt}, Target::kFile, keep, StampOf(photo)});
    ASSERT_EQ(result.code, WriteCode::kOk) << result.reason;
    struct stat info {};
    ::stat(photo.c_str(), &info);
    // The permission bits are kept whether or not keep is set; only the modification time depends
    // on it.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(info.st_mtim.tv_sec == old_times[1].tv_sec && info.st_mtim.tv_nsec == old_times[1].tv_nsec, keep);
  }
}

// Runs `work` in a child process, as an unprivileged user when this one is
// root (so that permissions hold), and returns its exit code; -1 when it
// did not end normally.
int InChild(const std::function<int()>& work, bool unprivileged) {
  constexpr uid_t kNobody = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit 100 tells the parent that dropping to nobody failed. setgid comes first because after
    // setuid the process could no longer change its group.
    if (unprivileged && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A signal or other abnormal end maps to -1, which no test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WritePosition, ARefusedWriteLeavesThePhotoAndNoTemporaryFile) {
  TempDir dir;
  const std::string jpeg = testing::CameraJpeg({});
  const Position meant{10, 20, std::nullopt};
  // A maker note of a form nobody knows may point anywhere in the block:
  // libexiv2 would move it, so the photo is not written.
  CameraSpec unknown_note;
  unknown_note.maker_note = true;
  // A maker note with no make set, unlike the maker-note case in FormatCases, which is written in
  // place.
  const std::string noted_bytes = testing::CameraJpeg(unknown_note);
  const std::string noted = dir.Write("noted.jpg", noted_bytes);
  const WriteResult moved = WritePosition({noted, meant, Target::kFile, false, std::nullopt});
  EXPECT_EQ(moved.code, WriteCode::kVerifyFailed) << moved.reason;
  EXPECT_EQ(Slurp(noted), noted_bytes);
  // A read-only photo: even root does not replace it.
  const std::string locked = dir.Write("locked.jpg", jpeg);
  ::chmod(locked.c_str(), 0444);
  EXPECT_EQ(WritePosition({locked, meant, Target::kFile, false, std::nullopt}).code, WriteCode::kReadOnly);
  EXPECT_EQ(Slurp(locked), jpeg);
  // A read-only sidecar.
  const std::string raw = dir.Write("raw.heic", testing::CameraHeic({}));
  const std::string sidecar = dir.Write("raw.heic.xmp", DeveloperSidecar());
  ::chmod(sidecar.c_str(), 0444);
  EXPECT_EQ(WritePosition({raw, meant, Target::kSidecar, false, std::nullopt}).code, WriteCode::kReadOnly);
  EXPECT_EQ(Slurp(sidecar), DeveloperSidecar());
  // Changed since it was read: nothing is written, not even a sidecar.
  const std::string changed = dir.Write("changed.jpg", jpeg);
  catalogue::FileStamp stale = StampOf(changed);
  // One second older than the file's real time, as if the file had been read before someone else
  // wrote it.
  stale.mtime_ns -= 1'000'000'000;
  for (const Target target : {Target::kFile, Target::kSidecar}) {
    const WriteResult result = WritePosition({changed, meant, target, false, stale});
    EXPECT_EQ(result.code, WriteCode::kChangedSinceRead);
  }
  EXPECT_EQ(Slurp(changed), jpeg);
  // Neither target may create a sidecar for a changed photo.
  EXPECT_NE(::access((changed + ".xmp").c_str(), F_OK), 0);
  // Not a position on the earth.
  for (const Position& wrong : {Position{91, 0, std::nullopt}, Position{0, -180.5, std::nullopt},
                                Position{std::nan(""), 0, std::nullopt}, Position{0, 0, INFINITY}}) {
    // Latitude beyond 90, longitude beyond 180, a NaN and an infinite altitude are all refused
    // without touching the photo.
    EXPECT_EQ(WritePosition({changed, wrong, Target::kFile, false, std::nullopt}).code, WriteCode::kUnsupported);
  }
  EXPECT_EQ(Slurp(changed), jpeg);
  // A missing photo.
  EXPECT_EQ(WritePosition({dir.Path() + "/gone.jpg", meant, Target::kFile, false, std::nullopt}).code,
            WriteCode::kChangedSinceRead);
  EXPECT_TRUE(testing::TemporariesIn(dir.Path()).empty());
}

TEST(WritePosition, AReadOnlyFolderRefusesBothTargets) {
  TempDir dir;
  const std::string folder = dir.Path() + "/ro";
  ::mkdir(folder.c_str(), 0755);
  const std::string jpeg = testing::CameraJpeg({});
  const std::string photo = dir.Write("ro/p.jpg", jpeg);
  // Root writes into any folder: the check runs as "nobody", who owns them.
  if (::geteuid() == 0) {
    for (const std::string& path : {dir.Path(), folder, photo}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ::chmod(folder.c_str(), 0555);
  // Both codes come back through one exit status as in_place*16 + sidecar; e.g. codes 3 and 3
  // would give 51, which is why the expected value is kReadOnly*17. The packing works only while
  // each code is below 16 and the sum fits in an exit status.
  const int codes = InChild(
      [&] {
        const auto in_place = WritePosition({photo, Position{1, 2, std::nullopt}, Target::kFile, false, std::nullopt});
        const auto sidecar = WritePosition({photo, Position{1, 2, std::nullopt}, Target::kSidecar, false, std::nullopt});
        return static_cast<int>(in_place.code) * 16 + static_cast<int>(sidecar.code);
      },
      true);
  // 100 is InChild's exit for a failed drop of privileges.
  ASSERT_NE(codes, 100) << "could not become an unprivileged user";
  EXPECT_EQ(codes, static_cast<int>(WriteCode::kReadOnly) * 17);
  EXPECT_EQ(Slurp(photo), jpeg);
  EXPECT_TRUE(testing::TemporariesIn(folder).empty());
  ::chmod(folder.c_str(), 0755);
}

// In a child with a mount namespace of its own (and a user namespace when
// not root): a 64 KiB tmpfs, filled, then written to. Exit 77: no namespace.
TEST(WritePosition, AFullDiskIsToldAndLeavesThePhotoWhole) {
  TempDir dir;
  const std::string mount_point = dir.Path() + "/small";
  ::mkdir(mount_point.c_str(), 0700);
  const std::string jpeg = testing::CameraJpeg({}) ;
  const int outcome = InChild(
      [&] {
        // Must stay equal to the literal 77 the parent tests for.
        constexpr int kNoNamespace = 77;
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // A non-root process can only make a mount namespace inside a new user namespace of its
        // own.
        const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER;
        if (::unshare(flags) != 0) return kNoNamespace;
        if (uid != 0) {
          // The caller's uid and gid are mapped to 0 in the new user namespace so that it may
          // mount. setgroups must be denied before an unprivileged process may write gid_map.
          std::ofstream("/proc/self/setgroups") << "deny";
          std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
          std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Making every mount private first keeps the tmpfs from propagating back into the parent's
        // namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
          return kNoNamespace;
        }
        const std::string photo = mount_point + "/p.jpg";
        // The photo is written before the filler so that it fits; the filler then takes whatever
        // space remains.
        std::ofstream(photo, std::ios::binary) << jpeg;
        {
          std::ofstream filler(mount_point + "/filler", std::ios::binary);
          // Each 4 KiB block is flushed so that a failure shows up in the loop condition. The loop
          // ends at the first failed write, leaving the disk full.
          const std::string block(4096, 'x');
          while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
        }
        const auto in_place = WritePosition({photo, Position{1, 2, std::nullopt}, Target::kFile, false, std::nullopt});
        const auto sidecar = WritePosition({photo, Position{1, 2, std::nullopt}, Target::kSidecar, false, std::nullopt});
        // 1, 2 and 3 tell the failures apart, as the parent's message spells out.
        if (Slurp(photo) != jpeg || !testing::TemporariesIn(mount_point).empty()) return 1;
        if (::access((photo + ".xmp").c_str(), F_OK) == 0) return 2;
        return in_place.code == WriteCode::kNoSpace && sidecar.code == WriteCode::kNoSpace ? 0 : 3;
      },
      false);
  if (outcome == 77) GTEST_SKIP() << "no mount namespace here (unshare refused), so no small disk to fill";
  EXPECT_EQ(outcome, 0) << "1: the photo changed or a temporary was left, 2: a sidecar was left, 3: another code";
}

TEST(WritePosition, AFileReplacedDuringTheWriteIsNotOverwritten) {
  struct Case {
    std::string label;
    std::string photo;     // in a fresh folder
    Target target;
    std::string sidecar;   // a sidecar there before, or empty
    std::string replaced;  // the file the seam replaces (or creates)
  };
  // The cases replace the photo being written, replace an existing sidecar, replace the photo
  // behind a sidecar write, and create a sidecar that did not exist when the write began.
  const std::vector<Case> cases = {{"photo in place", "p.jpg", Target::kFile, "", "p.jpg"},
                                   {"existing sidecar", "r.heic", Target::kSidecar, "r.heic.xmp", "r.heic.xmp"},
                                   {"the photo of a sidecar", "r.heic", Target::kSidecar, "r.heic.xmp", "r.heic"},
                                   {"a sidecar made meanwhile", "r.heic", Target::kSidecar, "", "r.heic.xmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string photo =
        dir.Write(c.photo, c.photo.ends_with(".jpg") ? testing::CameraJpeg({}) : testing::CameraHeic({}));
    if (!c.sidecar.empty()) dir.Write(c.sidecar, DeveloperSidecar());
    const std::string replaced = dir.Path() + "/" + c.replaced;
    const std::string other = "someone else's bytes for " + c.label;
    // The seam runs just before the writer's rename and acts as another writer. It writes other
    // bytes beside the target and renames them over it, so the target is a different file by the
    // time the writer would replace it.
    SetBeforeRenameSeamForTesting([&](const std::string&) {
      const std::string aside = replaced + ".other";
      std::ofstream(aside, std::ios::binary) << other;
      ::rename(aside.c_str(), replaced.c_str());
    });
    const WriteResult result = WritePosition({photo, Position{5, 6, std::nullopt}, c.target, false, std::nullopt});
    // Reset at once, so later cases and tests run without the seam.
    SetBeforeRenameSeamForTesting({});
    EXPECT_EQ(result.code, WriteCode::kReplacedDuringWrite) << result.reason;
    EXPECT_EQ(Slurp(replaced), other);
    EXPECT_TRUE(testing::TemporariesIn(dir.Path()).empty());
  }
}

TEST(RemoveLeftTemporaries, RemovesThoseOfEndedProcessesOnly) {
  TempDir dir;
  dir.Write("p.jpg", "photo");
  // A child that exits and is reaped yields a pid with no running process, for a temporary name
  // that records its maker's pid.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // Temporary names follow .NAME.tavimo-PID-N.tmp. mine uses this process's pid, left uses the
  // ended one, of_other_file belongs to another photo, and the last has a pid that is not a
  // number.
  const std::string mine = "." + std::string("p.jpg.tavimo-") + std::to_string(::getpid()) + "-3.tmp";
  const std::string left = ".p.jpg.tavimo-" + std::to_string(ended) + "-0.tmp";
  const std::string of_other_file = ".q.jpg.tavimo-" + std::to_string(ended) + "-0.tmp";
  for (const std::string& name : {mine, left, of_other_file, std::string(".p.jpg.tavimo-x-1.tmp")}) dir.Write(name, "half");
  // Only left is removed: mine belongs to a live process, of_other_file to another name, and the x
  // one has no pid to check.
  EXPECT_EQ(RemoveLeftTemporaries(dir.Path(), "p.jpg"), 1);
  auto names = testing::TemporariesIn(dir.Path());
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept = {".p.jpg.tavimo-x-1.tmp", mine, of_other_file};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
  // One an hour old goes whoever made it.
  const struct timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ::utimensat(AT_FDCWD, (dir.Path() + "/" + mine).c_str(), old_times, 0);
  // Once mine's times are set far in the past, it is removed even though this process still runs.
  EXPECT_EQ(RemoveLeftTemporaries(dir.Path(), "p.jpg"), 1);
}

}  // namespace
}  // namespace tavimo::edits
