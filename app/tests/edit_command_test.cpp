/*
 * Runs the real program for --set-position, --clear-position and --undo-last, with XDG_DATA_HOME
 * pointed into a temporary folder so the edit journal is created there. Photos are compared by the
 * hash edits::LookAt computes, so any change to their bytes is seen. The tests cover usage errors
 * that must write nothing, one ordered sequence of writes and undos checked after every run, and a
 * damaged journal that must fail both writing and undoing while staying untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/run_tavimo.h"
#include "edits/kept_files.h"
#include "edits/tests/photo_fixtures.h"
#include "edits/position_editor.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::app {
namespace {

namespace fs = std::filesystem;
using testing::GpsFix;
using testing::Order;
using testing::TempDir;

// A whole baseline JPEG that libexiv2 can change in place.
std::string CameraJpeg() {
  testing::CameraSpec spec;
  spec.order = Order::kBig;
  spec.gps = GpsFix{2.2945, 48.8584};
  return testing::CameraJpeg(spec);
}

// A missing file or a failed look gives "(none)", which differs from every real hash.
std::string HashOf(const std::string& path) {
  std::string error;
  const std::optional<edits::FileLook> look = edits::LookAt(path, true, &error);
  return look && look->exists ? look->hash : "(none)";
}

// rfind(start, 0) can match only at position 0, so only lines beginning with start are counted.
std::size_t LinesOf(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

// The program run with its data folder (journal, copies) in `data`.
CommandOutput RunWithData(const std::string& data, const std::string& arguments) {
  return RunTavimo(arguments, "", "env XDG_DATA_HOME='" + data + "' HOME=/nonexistent ");
}

TEST(EditCommands, UsageErrorsWriteNothing) {
  const TempDir dir;
  const std::string photo = dir.Write("photos/a.jpg", CameraJpeg());
  const std::string before = HashOf(photo);
  const std::string p = " '" + photo + "'";
  // Every case must exit 2, print a "tavimo: " line first and then the usage text. The checks
  // after the loop prove that the photo is unchanged, no sidecar exists and not even the journal
  // was created.
  for (const std::string& arguments : {
           "--set-position" + p,                        // no position: the photo is not one
           "--set-position 116.4" + p,                  // one number
           "--set-position 181,39.9" + p,               // longitude beyond 180
           "--set-position 116.4,-90.5" + p,            // latitude beyond 90
           "--set-position nan,39.9" + p,               // not a number
           "--set-position 116.4,39.9,12" + p,          // a third number
           "--set-position '116.4, 39.9'" + p,          // a blank inside
           std::string("--set-position 116.4,39.9"),    // no photo
           "--clear-position --write both" + p,         // an unknown target
           std::string("--clear-position --write"),     // no target
           "--clear-position --force" + p,              // an unknown option
           "--undo-last" + p,                           // nothing after --undo-last
       }) {
    const CommandOutput run = RunWithData(dir.Path() + "/data", arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.out;
    EXPECT_EQ(run.out.rfind("tavimo: ", 0), 0u) << arguments << "\n" << run.out;
    EXPECT_NE(run.out.find("Usage: tavimo"), std::string::npos) << arguments;
  }
  EXPECT_EQ(HashOf(photo), before);
  EXPECT_FALSE(fs::exists(photo + ".xmp"));
  EXPECT_FALSE(fs::exists(dir.Path() + "/data/tavimo/journal.sqlite3")) << "usage errors open nothing";
}

TEST(EditCommands, WriteReadBackAndUndo) {
  const TempDir dir;
  const std::string data = dir.Path() + "/data";
  const std::string a = dir.Write("photos/a.jpg", CameraJpeg());
  const std::string b = dir.Write("photos/b b.jpg", CameraJpeg());
  const std::string original_a = HashOf(a);
  const std::string original_b = HashOf(b);
  const std::string missing = dir.Path() + "/photos/missing.jpg";
  // Expected state after each step. All steps share one data folder, so each --undo-last sees
  // every earlier write.
  const struct Step {
    std::string arguments;
    int status;
    std::size_t failures;   // "tavimo: PHOTO: reason" lines
    bool a_changed;         // a.jpg's bytes are not the original's
    bool b_changed;
    bool sidecar_a;         // a.jpg.xmp there afterwards
    std::optional<std::pair<double, double>> position_a;  // longitude, latitude read afterwards
  } steps[] = {
      {"--set-position -73.9857,40.7484 --dry-run '" + a + "'", 0, 0, false, false, false, {{2.2945, 48.8584}}},
      {"--set-position -73.9857,40.7484 '" + a + "'", 0, 0, false, false, true, {{-73.9857, 40.7484}}},
      {"--undo-last", 0, 0, false, false, false, {{2.2945, 48.8584}}},
      {"--set-position 116.3975,39.9087 --write file '" + a + "' '" + b + "'", 0, 0, true, true, false,
       {{116.3975, 39.9087}}},
      {"--clear-position --write file '" + a + "' '" + missing + "'", 1, 1, true, true, false, std::nullopt},
      {"--undo-last", 0, 0, true, true, false, {{116.3975, 39.9087}}},
      {"--undo-last", 0, 0, true, false, false, {{116.3975, 39.9087}}},  // b's write, the newer of the two
      {"--undo-last", 0, 0, false, false, false, {{2.2945, 48.8584}}},
      {"--undo-last", 1, 0, false, false, false, {{2.2945, 48.8584}}},  // nothing left: said on one line
  };
  // Trace: the dry run changes nothing. The sidecar write adds a.jpg.xmp but leaves a.jpg's bytes,
  // and undo removes the sidecar. --write file changes both photos. The clear fails only for the
  // missing photo (status 1, one line) yet still clears a. Three undos then put back the clear,
  // b's write and a's write in turn, and a fourth finds nothing to undo.
  for (const Step& step : steps) {
    const CommandOutput run = RunWithData(data, step.arguments);
    EXPECT_EQ(run.status, step.status) << step.arguments << "\n" << run.out;
    // A status-1 step with no photo failures still prints one "tavimo: " line giving the reason.
    EXPECT_EQ(LinesOf(run.out, "tavimo: "), step.failures + (step.status == 1 && step.failures == 0 ? 1 : 0))
        << step.arguments << "\n" << run.out;
    EXPECT_EQ(HashOf(a) != original_a, step.a_changed) << step.arguments;
    EXPECT_EQ(HashOf(b) != original_b, step.b_changed) << step.arguments;
    EXPECT_EQ(fs::exists(a + ".xmp"), step.sidecar_a) << step.arguments;
    const std::optional<edits::Position> read = edits::ReadCurrentPosition(a);
    ASSERT_EQ(read.has_value(), step.position_a.has_value()) << step.arguments;
    if (read) {
      EXPECT_NEAR(read->longitude, step.position_a->first, 1e-7) << step.arguments;
      EXPECT_NEAR(read->latitude, step.position_a->second, 1e-7) << step.arguments;
    }
  }
  // The failed photo is named, the missing one; the dry run said what it would write.
  const CommandOutput failed = RunWithData(data, "--clear-position '" + missing + "'");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.rfind("tavimo: " + missing + ": ", 0), 0u) << failed.out;
  const CommandOutput dry = RunWithData(data, "--clear-position --dry-run '" + a + "'");
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find(a + ": would write " + a + ".xmp (sidecar)"), std::string::npos) << dry.out;
}

// A journal file full of garbage makes both the write and the undo exit 1 with the journal error,
// leaving the photo, the sidecar's absence and the journal's bytes as they were.
TEST(EditCommands, AJournalThatCannotBeOpenedFailsTheWrite) {
  const TempDir dir;
  const std::string photo = dir.Write("photos/a.jpg", CameraJpeg());
  const std::string journal = dir.Write("data/tavimo/journal.sqlite3", "damaged beyond repair");
  const std::string before = HashOf(photo);
  for (const std::string& arguments : {"--set-position 1,2 '" + photo + "'", std::string("--undo-last")}) {
    const CommandOutput run = RunWithData(dir.Path() + "/data", arguments);
    EXPECT_EQ(run.status, 1) << arguments;
    EXPECT_NE(run.out.find("tavimo: cannot open the edit journal: "), std::string::npos) << run.out;
  }
  EXPECT_EQ(HashOf(photo), before);
  EXPECT_FALSE(fs::exists(photo + ".xmp"));
  EXPECT_EQ(HashOf(journal), edits::LookAtBytes("damaged beyond repair").hash) << "left in place";
}

}  // namespace
}  // namespace tavimo::app
