#include "edits/position_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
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

constexpr double kTolerance = 1e-7;

void ExpectNear(const Position& read, const Position& meant, const std::string& context) {
  EXPECT_NEAR(read.latitude, meant.latitude, kTolerance) << context;
  EXPECT_NEAR(read.longitude, meant.longitude, kTolerance) << context;
}

catalogue::FileStamp StampOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

struct FormatCase {
  std::string label;
  std::string name;
  std::string bytes;
  bool in_place = true;
};

std::vector<FormatCase> FormatCases() {
  CameraSpec plain;
  CameraSpec located;
  located.gps = GpsFix{-70.5, -33.25};
  located.gps_direction = true;
  CameraSpec canon;
  canon.make = "Canon";
  CameraSpec big_endian = located;
  big_endian.order = testing::Order::kBig;
  CameraSpec thumbnailed = plain;
  thumbnailed.thumbnail = testing::PlainJpeg();
  return {
      {"JPEG without GPS, kept maker note", "a.jpg", testing::CameraJpeg(plain)},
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
  const Position meant{31.2304167, 121.4737011, 12.5};
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string photo = dir.Write(c.name, c.bytes);
    const auto other_tags = testing::OtherTagsOf(photo);
    EXPECT_EQ(WritesInPlace(photo), c.in_place);

    const WriteResult result = WritePosition({photo, meant, Target::kFile, false, StampOf(photo)});
    ASSERT_EQ(result.code, WriteCode::kOk) << result.reason;
    EXPECT_EQ(result.fell_back, !c.in_place);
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

}  // namespace
}  // namespace tavimo::edits
