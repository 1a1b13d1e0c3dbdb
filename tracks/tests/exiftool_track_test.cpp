// The points read from a track file agree with the ones exiftool's geotag
// reads from it: for each timed point, exiftool is asked to geotag a photo
// at exactly that point's time, and the fix it reports for that time must
// be the point read here (position and time to the millisecond). Skipped
// when exiftool is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tracks/track_file.h"

namespace tavimo::tracks {
namespace {

// Runs the command through the shell with stderr merged into stdout, reads everything in 4096-byte
// chunks, and returns the text only on exit status zero.
std::optional<std::string> Output(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk{};
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), got);
  const int status = ::pclose(pipe);
  return status == 0 ? std::optional(out) : std::nullopt;
}

// "2026:05:01 08:00:30.250" (exiftool's form) of UTC seconds, to the millisecond.
std::string ExifToolTime(double seconds) {
  // Rounds to whole milliseconds before splitting, so 1.9996 s carries into the next second as
  // ".000" and never prints ".1000".
  const long long ms = std::llround(seconds * 1000);
  const std::time_t whole = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::array<char, 40> text{};
  std::strftime(text.data(), text.size(), "%Y:%m:%d %H:%M:%S", &utc);
  std::array<char, 48> full{};
  std::snprintf(full.data(), full.size(), "%s.%03lld", text.data(), ms % 1000);
  return full.data();
}

class ExifToolTrack : public ::testing::Test {
 protected:
  // Skips the test when exiftool cannot run; otherwise mkdtemp fills in the X's to make a fresh
  // folder, and the no-position sample is copied there as the photo to tag.
  void SetUp() override {
    if (!Output("exiftool -ver")) GTEST_SKIP() << "exiftool is not installed (package libimage-exiftool-perl)";
    char pattern[] = "/tmp/tavimo-track-exiftool-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::ifstream photo(TAVIMO_SAMPLES_DIR "/no-position.jpg", std::ios::binary);
    ASSERT_TRUE(photo);
    std::ofstream(folder_ + "/photo.jpg", std::ios::binary) << photo.rdbuf();
  }
  // The error_code overload keeps a failed removal from throwing; folder_ stays empty when SetUp
  // skipped before creating it.
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // Reads `bytes` as file `name` here and through exiftool, point by point.
  void Compare(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    const TrackRead read = ReadTrackFile(path);
    ASSERT_EQ(read.code, TrackReadCode::kOk) << read.reason;
    const TrackFile& file = *read.file;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < file.lat.size(); ++i) {
      if (std::isnan(file.time[i])) continue;
      // Each timed point gets its own exiftool run, geotagging at exactly that time with a Z
      // suffix for UTC.
      const std::string when = ExifToolTime(file.time[i]);
      SCOPED_TRACE(when);
      // The shell status is that of the trailing rm -f, so exiftool's success is judged from its
      // "1 image files created" line; removing out.jpg lets the next run write it again.
      const auto out = Output("exiftool -geotag '" + path + "' '-geotime=" + when + "Z' -v3 -o '" + folder_ +
                              "/out.jpg' '" + folder_ + "/photo.jpg'; rm -f '" + folder_ + "/out.jpg'");
      ASSERT_TRUE(out);
      ASSERT_NE(out->find("1 image files created"), std::string::npos) << "exiftool did not geotag:\n" << *out;
      // "    2026:05:01 08:00:30.250 UTC - alt=1 lat=47.2 lon=8.6"
      const std::string fix = when + " UTC - ";
      std::istringstream lines(*out);
      bool found = false;
      for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        // Only indented lines that begin with this exact time's fix text are read; start 0 means
        // no indent.
        if (start == 0 || start == std::string::npos || line.compare(start, fix.size(), fix) != 0) continue;
        const std::size_t lat = line.find(" lat="), lng = line.find(" lon=");
        ASSERT_NE(lat, std::string::npos) << line;
        ASSERT_NE(lng, std::string::npos) << line;
        // Positions must agree to 1e-9 degrees, about a tenth of a millimetre.
        EXPECT_NEAR(std::stod(line.substr(lat + 5)), file.lat[i], 1e-9) << line;
        EXPECT_NEAR(std::stod(line.substr(lng + 5)), file.lng[i], 1e-9) << line;
        found = true;
        break;
      }
      EXPECT_TRUE(found) << "exiftool has no fix at this time:\n" << *out;
      ++compared;
    }
    // Each test supplies at least four timed points, so a reader that drops points fails here.
    EXPECT_GE(compared, 4u);
  }

  std::string folder_;
};

TEST_F(ExifToolTrack, GpxPointsAndTimesAgree) {
  // Times carry offsets, fractions, and in one case no zone; the +02:00 point is 08:00:30.250 UTC
  // and the -05:30 one 08:01:10.5 UTC.
  Compare("walk.gpx",
          "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
          "<trk><trkseg>"
          "<trkpt lat=\"47.1000001\" lon=\"8.5000002\"><ele>400</ele><time>2026-05-01T08:00:00Z</time></trkpt>"
          "<trkpt lat=\"47.2\" lon=\"-8.6\"><time>2026-05-01T10:00:30.250+02:00</time></trkpt>"
          "<trkpt lat=\"-47.3\" lon=\"8.7\"><time>2026-05-01T08:01:00</time></trkpt>"
          "</trkseg><trkseg>"
          "<trkpt lat=\"47.4\" lon=\"8.8\"><time>2026-05-01T02:31:10.5-05:30</time></trkpt>"
          "<trkpt lat=\"47.5\" lon=\"8.9\"><time>2026-05-01T23:59:59.999Z</time></trkpt>"
          "</trkseg></trk></gpx>");
}

TEST_F(ExifToolTrack, KmlTrackPointsAndTimesAgree) {
  // gx:Track lists all times first and then coordinates as longitude, latitude, altitude, matched
  // by index; 09:00:10.5+01:00 is 08:00:10.5 UTC.
  Compare("ride.kml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\" "
          "xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Document><Placemark><gx:Track>"
          "<when>2026-05-01T08:00:00Z</when><when>2026-05-01T09:00:10.5+01:00</when>"
          "<when>2026-05-01T08:00:20Z</when><when>2026-05-01T08:00:40Z</when>"
          "<gx:coord>8.5 47.1 400</gx:coord><gx:coord>8.6 47.2 400</gx:coord><gx:coord>-8.7 -47.3 400</gx:coord>"
          "<gx:coord>8.8 47.4 400</gx:coord></gx:Track></Placemark></Document></kml>");
}

}  // namespace
}  // namespace tavimo::tracks
