#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "app/inspect.h"
#include "app/tests/run_tavimo.h"
#include "tests/support/container_builder.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::app {
namespace {

using testing::Order;
using testing::TempDir;

exif::ExifReader CameraReader() {
  exif::ExifReader reader;
  reader.SetPointerTags(tavimo::exif::ExifReader::CameraPointerTags());
  return reader;
}

TEST(InspectLine, SaysWhenThePacketInsidePlacesAFileWithoutGps) {
  const TempDir dir;
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='51,10.72N' "
      "exif:GPSLongitude='1,49.5W'/></rdf:RDF></x:xmpmeta>";
  const std::string with_gps = testing::PhotoBlock({Order::kBig, testing::GpsFix{-74.0445, 40.6892}, ""});
  const std::string without_gps = testing::PhotoBlock({Order::kBig, std::nullopt, ""});
  const std::string after = testing::XmpSegment(packet) + "\xFF\xD9";
  const auto line = nlohmann::json::parse(
      InspectLine(CameraReader(), dir.Write("placed.jpg", testing::JpegWithExif(without_gps, after))));
  EXPECT_EQ(line["source"], "xmp");
  EXPECT_EQ(line["xmp_latitude"], "51.17866666667");
  EXPECT_EQ(line["xmp_longitude"], "-1.825");
  EXPECT_EQ(line["longitude"], "0") << "the block's own keys as they were";
  // EXIF wins; a file without a packet keeps the line it had.
  for (const std::string& bytes : {testing::JpegWithExif(with_gps, after), testing::JpegWithExif(without_gps)}) {
    const std::string text = InspectLine(CameraReader(), dir.Write("other.jpg", bytes));
    EXPECT_EQ(text.find("source"), std::string::npos) << text;
    EXPECT_EQ(text.find("xmp_"), std::string::npos) << text;
  }
}

TEST(InspectLine, DescribesACameraBlock) {
  const TempDir dir;
  const std::string thumb = "\xFF\xD8thumb\xFF\xD9";
  const std::string path = dir.Write(
      "a.jpg", testing::JpegWithExif(testing::PhotoBlock({Order::kBig, testing::GpsFix{-74.0445, 40.6892}, thumb})));
  const auto line = nlohmann::json::parse(InspectLine(CameraReader(), path));
  EXPECT_EQ(line["file"], path);
  EXPECT_EQ(line["byteorder"], false);
  EXPECT_EQ(line["off"], 13);
  EXPECT_EQ(line["longitude"], "74.0445");
  EXPECT_EQ(line["latitude"], "40.6892");
  EXPECT_EQ(line["thumbnail"], thumb.size());
  EXPECT_EQ(line["records"][0], (nlohmann::json{{"tag", "010F"}, {"type", 2}, {"num", 7}, {"value", "546176696D6F00"}}));
  EXPECT_EQ(line["records"][1]["tag"], "8825");
  EXPECT_EQ(line["records"][1]["value"].get<std::string>().size(), 8u);
}

TEST(InspectLine, KeepsTheDocumentedKeyOrder) {
  const TempDir dir;
  const std::string line = InspectLine(CameraReader(), dir.Write("plain.jpg", testing::JpegWithoutExif()));
  EXPECT_EQ(line.substr(line.find("\"byteorder\"")),
            R"("byteorder":true,"off":5,"records":[],"longitude":"0","latitude":"0","thumbnail":0})");
}

TEST(InspectLine, NamesTheContainerAndWhyThereIsNoBlock) {
  const TempDir dir;
  testing::HeifLayout heic;
  heic.tiff = testing::PhotoBlock({Order::kBig, testing::GpsFix{-74.0445, 40.6892}, "", 0});
  const auto heif = nlohmann::json::parse(InspectLine(CameraReader(), dir.Write("a.jpg", testing::HeifWithExif(heic))));
  EXPECT_EQ(heif["container"], "heif");
  EXPECT_FALSE(heif.contains("reason"));
  EXPECT_EQ(heif["off"], testing::HeifTiffAt(heic) + 1);
  EXPECT_EQ(heif["latitude"], "40.6892");
  const auto plain = nlohmann::json::parse(InspectLine(CameraReader(), dir.Write("b.jpg", testing::JpegWithoutExif())));
  EXPECT_EQ(plain["container"], "jpeg");
  EXPECT_EQ(plain["reason"], "no \"Exif\\0\\0\" marker in the first 16 MiB");
  const auto video = nlohmann::json::parse(InspectLine(
      CameraReader(), dir.Write("c.mp4", testing::Mp4With("mp42", testing::Mvhd(0, 3'797'488'800) +
                                                                      testing::UdtaXyz("+39.9042+116.4074/")))));
  EXPECT_EQ(video["container"], "video");
  EXPECT_EQ(video["iso6709"], "+39.9042+116.4074/");
  EXPECT_EQ(video["created"], 1'714'644'000);
}

TEST(InspectCommand, PrintsOneLinePerFileAndFailsWithoutFiles) {
  const TempDir dir;
  const std::string a = dir.Write("a b.jpg", testing::JpegWithoutExif());
  const CommandOutput run = RunTavimo("--inspect '" + a + "' '" + dir.Path() + "/none.jpg'");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
  EXPECT_EQ(nlohmann::json::parse(run.out.substr(0, run.out.find('\n')))["file"], a);

  EXPECT_EQ(RunTavimo("--inspect").status, 2);
  EXPECT_EQ(RunTavimo("--help").status, 0);
}

}  // namespace
}  // namespace tavimo::app
