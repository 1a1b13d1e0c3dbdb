#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/geotag_command.h"
#include "app/tests/geotag_fixtures.h"
#include "app/tests/run_tavimo.h"

namespace tavimo::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

CommandOutput RunWithData(const std::string& data, const std::string& arguments) {
  return RunTavimo("--no-cache " + arguments, "", "env XDG_DATA_HOME='" + data + "' HOME=/nonexistent TZ=UTC ");
}

// The output line that starts with `path`, empty when there is none.
std::string LineOf(const std::string& out, const std::string& path) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(path + '\t', 0) == 0) return line;
  }
  return {};
}

std::size_t SidecarsIn(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".xmp" ? 1 : 0;
  return count;
}

TEST(GeotagCommand, UsageErrorsOpenNothing) {
  const TempDir dir;
  const std::string track = dir.Write("t.gpx", FixtureGpx());
  WriteFixtureFolder(dir, "photos");
  const std::string t = " '" + track + "'";
  const std::string f = " '" + dir.Path() + "/photos'";
  for (const std::string& arguments : {
           "--geotag" + t,                                    // no folder
           std::string("--geotag"),                           // nothing
           "--geotag" + t + " --zone Nowhere/Atlantis" + f,   // an unknown zone
           "--geotag" + t + " --zone ../../etc/passwd" + f,   // not a zone name
           "--geotag" + t + " --offset 5:60" + f,             // seconds over 59
           "--geotag" + t + " --offset" ,                     // no offset
           "--geotag" + t + " --max-interpolation -1" + f,    // a negative limit
           "--geotag" + t + " --max-extrapolation soon" + f,  // not a number
           "--geotag" + t + " --write both" + f,              // an unknown target
           "--geotag" + t + " --force" + f,                   // an unknown option
       }) {
    const CommandOutput run = RunWithData(dir.Path() + "/data", arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out;
    EXPECT_EQ(run.out.rfind("tavimo: ", 0), 0u) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find("Usage: tavimo"), std::string::npos) << arguments;
  }
  EXPECT_EQ(SidecarsIn(dir.Path() + "/photos"), 0u);
  EXPECT_FALSE(fs::exists(dir.Path() + "/data/tavimo/journal.sqlite3")) << "usage errors open nothing";
}

TEST(GeotagCommand, ATrackThatCannotBeUsedStopsTheRunBeforeAnyWrite) {
  const TempDir dir;
  WriteFixtureFolder(dir, "photos");
  const std::string good = dir.Write("good.gpx", FixtureGpx());
  const std::string broken = dir.Write("broken.gpx", "<gpx><trk><trkseg><trkpt lat=\"1\"");
  const std::string untimed = dir.Write(
      "untimed.gpx", "<gpx version=\"1.1\"><rte><rtept lat=\"52.5\" lon=\"13.4\"/><rtept lat=\"52.6\" lon=\"13.5\"/></rte></gpx>");
  const std::string folder = " '" + dir.Path() + "/photos'";
  struct Case {
    std::string tracks;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{{"'" + good + "' '" + dir.Path() + "/missing.gpx'", "missing.gpx: cannot be read"},
                                         {"'" + broken + "' '" + good + "'", "broken.gpx: not well-formed"},
                                         {"'" + untimed + "'", "no track point with a time"}}) {
    const CommandOutput run = RunWithData(dir.Path() + "/data", "--geotag " + c.tracks + folder);
    EXPECT_EQ(run.status, 1) << c.tracks << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("photos:"), std::string::npos) << "no photo is matched: " << run.out;
  }
  EXPECT_EQ(SidecarsIn(dir.Path() + "/photos"), 0u);
}

TEST(GeotagCommand, PrintsEachPhotoThenWritesTheMatchedOnesUndoably) {
  const TempDir dir;
  // Two points that cannot be read among the good ones.
  std::string gpx = FixtureGpx();
  gpx.insert(gpx.find("<trkpt"), "<trkpt lat=\"95\" lon=\"13\"><time>2026-10-24T21:31:00Z</time></trkpt>\n"
                                 "<trkpt lat=\"52\" lon=\"13\"><time>yesterday</time></trkpt>\n");
  const std::string track = dir.Write("t.gpx", gpx);
  WriteFixtureFolder(dir, "photos");
  FixturePhoto located{"s_located.jpg", "2026:10:24 23:35:00", "", false, true};
  dir.Write("photos/" + located.name, FixtureJpeg(located));
  const std::string folder = dir.Path() + "/photos";
  const std::string data = dir.Path() + "/data";

  const CommandOutput dry = RunWithData(data, "--geotag '" + track + "' --dry-run '" + folder + "'");
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find("已跳过 2 个无效轨迹点"), std::string::npos) << dry.out;
  EXPECT_EQ(SidecarsIn(folder), 0u) << "a dry run writes nothing";

  struct Line {
    const char* name;
    std::string line;  // after "PATH\t"
  };
  const std::vector<Line> lines = {
      {"a_on_point.jpg", "2026-10-24T21:35:00Z\t52.5056829,13.4082945\t0"},
      {"d_twice_first.jpg", "2026-10-25T00:30:00Z\t"},
      {"f_winter_offset.jpg", "2026-10-25T01:33:20Z\t"},
      {"h_far_east.jpg", "2026-10-24T23:45:50Z\t"},
      {"j_gap_start.jpg", "2026-10-25T01:52:00Z\t"},
      {"k_gap_middle.jpg", "2026-10-25T02:15:00Z\t-\t- (no track point within reach)"},
      {"r_no_date.jpg", "-\t-\t- (no date taken)"},
      {"s_located.jpg", "2026-10-24T21:35:00Z\t-\t- (has a position; --overwrite replaces it)"},
  };
  for (const Line& expected : lines) {
    const std::string line = LineOf(dry.out, folder + "/" + expected.name);
    EXPECT_EQ(line.substr(0, folder.size() + 2 + std::string(expected.name).size() + expected.line.size()),
              folder + "/" + expected.name + "\t" + expected.line)
        << dry.out;
  }
  EXPECT_NE(LineOf(dry.out, folder + "/j_gap_start.jpg").find("\t720"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("19 photos: 14 matched"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("zone Europe/Berlin, clock offset +0 00:00:00; dry run"), std::string::npos) << dry.out;

  const CommandOutput run = RunWithData(data, "--geotag '" + track + "' '" + folder + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(SidecarsIn(folder), 14u) << run.out;
  EXPECT_FALSE(fs::exists(folder + "/s_located.jpg.xmp"));

  // --overwrite places the photo that had a position too.
  const CommandOutput over = RunWithData(data, "--geotag '" + track + "' --overwrite --dry-run '" + folder + "'");
  EXPECT_NE(LineOf(over.out, folder + "/s_located.jpg").find("52.5056829,13.4082945"), std::string::npos) << over.out;

  // A later single write is undone alone; then the whole run at once.
  const std::string single = folder + "/r_no_date.jpg";
  ASSERT_EQ(RunWithData(data, "--set-position 13.4,52.5 '" + single + "'").status, 0);
  EXPECT_EQ(SidecarsIn(folder), 15u);
  const CommandOutput undo_single = RunWithData(data, "--undo-last");
  EXPECT_EQ(undo_single.status, 0) << undo_single.out;
  EXPECT_EQ(SidecarsIn(folder), 14u) << undo_single.out;
  const CommandOutput undo_run = RunWithData(data, "--undo-last");
  EXPECT_EQ(undo_run.status, 0) << undo_run.out;
  EXPECT_EQ(SidecarsIn(folder), 0u) << undo_run.out;
  const CommandOutput nothing = RunWithData(data, "--undo-last");
  EXPECT_EQ(nothing.status, 1) << nothing.out;
}

TEST(UtcInstantText, WritesCivilDates) {
  EXPECT_EQ(UtcInstantText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(UtcInstantText(kTrackStart), "2026-10-24T21:30:00Z");
  EXPECT_EQ(UtcInstantText(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(UtcInstantText(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tavimo::app
