// A writer killed at any moment leaves every photo and sidecar either as it
// was or whole in its new form, and nothing behind that a cleanup misses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "edits/position_writer.h"
#include "edits/tests/photo_fixtures.h"
#include "edits/tests/writer_checks.h"

namespace tavimo::edits {
namespace {

using testing::CameraSpec;
using testing::Slurp;

// Number of fork-and-kill rounds; each round checks every subject again.
constexpr int kKills = 200;
// Upper bound for how long the child writer runs before it is killed, drawn uniformly from 0 to
// this many microseconds.
constexpr int kLongestRunMicroseconds = 12'000;
// Positions count as equal when both latitude and longitude differ by at most this, allowing for
// rounding in the stored format.
constexpr double kTolerance = 1e-7;

// One photo under test, with the bytes it is created with and whether the writer targets the photo
// itself or its sidecar.
struct Subject {
  std::string name;
  std::string bytes;
  Target target;
  std::string sidecar;  // the sidecar there at the start, or empty
};

// Covers JPEG, TIFF, WebP and HEIC files, with and without a maker note or GPS tags; the two
// subjects with a developer sidecar start with a rating and keyword that a sidecar write must
// keep.
std::vector<Subject> Subjects() {
  CameraSpec plain;
  CameraSpec canon;
  canon.make = "Canon";
  canon.maker_note = true;
  CameraSpec located;
  located.gps = testing::GpsFix{2.35, 48.85};
  located.gps_direction = true;
  const std::string developer =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmp:Rating=\"5\"><dc:subject><rdf:Bag><rdf:li>kept</rdf:li></rdf:Bag></dc:subject></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  return {{"plain.jpg", testing::CameraJpeg(plain), Target::kFile, ""},
          {"canon.jpg", testing::CameraJpeg(canon, testing::XmpPacketWith({1, 1})), Target::kFile, ""},
          {"located.tif", testing::CameraTiff(located), Target::kFile, ""},
          {"located.webp", testing::CameraWebp(located), Target::kFile, ""},
          {"raw.heic", testing::CameraHeic(plain), Target::kSidecar, ""},
          {"edited.heic", testing::CameraHeic(canon), Target::kSidecar, developer},
          {"beside.jpg", testing::CameraJpeg(located), Target::kSidecar, developer}};
}

// The positions the writer cycles through; nullopt clears.
std::vector<std::optional<Position>> Positions() {
  std::vector<std::optional<Position>> positions;
  // Seven distinct positions, e.g. k=0 gives (10, -20) and k=6 gives (10.7407402, -24.5925926),
  // followed by one clear.
  for (int k = 0; k < 7; ++k) positions.push_back(Position{10 + k * 0.1234567, -20 - k * 0.7654321, std::nullopt});
  positions.push_back(std::nullopt);
  return positions;
}

bool IsOneOf(const std::optional<Position>& read, const std::vector<std::optional<Position>>& positions,
             const std::optional<Position>& original) {
  if (!read) return true;  // cleared (every subject may have been)
  const auto near = [&](const std::optional<Position>& p) {
    return p && std::abs(p->latitude - read->latitude) <= kTolerance &&
           std::abs(p->longitude - read->longitude) <= kTolerance;
  };
  // The photo's own starting position is also accepted, since a rewritten file may still carry it.
  return near(original) || std::any_of(positions.begin(), positions.end(), near);
}

[[noreturn]] void WriteForever(const std::string& folder, const std::vector<Subject>& subjects) {
  const auto positions = Positions();
  // Endless loop over the subjects; it ends only when the parent kills this process.
  for (std::size_t i = 0;; ++i) {
    const Subject& subject = subjects[i % subjects.size()];
    WritePosition({folder + "/" + subject.name, positions[(i / subjects.size() + i) % positions.size()], subject.target,
                   false, std::nullopt});
  }
}

TEST(WritePositionKilled, LeavesEveryFileOldOrWholeAndNoTemporaryAfterCleanup) {
  testing::TempDir dir;
  const auto subjects = Subjects();
  const auto positions = Positions();
  // Baselines taken before any write, so later reads can be compared against the untouched state.
  std::map<std::string, std::vector<std::string>> other_tags;
  std::map<std::string, std::optional<Position>> original_positions;
  for (const Subject& subject : subjects) {
    const std::string path = dir.Write(subject.name, subject.bytes);
    if (!subject.sidecar.empty()) dir.Write(subject.name + ".xmp", subject.sidecar);
    other_tags[subject.name] = testing::OtherTagsOf(path);
    original_positions[subject.name] = testing::ExifPositionOf(path);
  }
  // Fixed seed so every run kills at the same sequence of delays.
  std::mt19937 random(1213);
  std::uniform_int_distribution<int> run_for(0, kLongestRunMicroseconds);
  int left_behind = 0;
  int rewritten = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    // The child never returns from WriteForever, so the code after this point runs only in the
    // parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteForever(dir.Path(), subjects);
    // A delay of zero can kill the child before it writes anything; longer delays land the kill at
    // varied points within a write.
    std::this_thread::sleep_for(std::chrono::microseconds(run_for(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    for (const Subject& subject : subjects) {
      SCOPED_TRACE("kill " + std::to_string(kill) + ", " + subject.name);
      const std::string path = dir.Path() + "/" + subject.name;
      const std::string bytes = Slurp(path);
      // Unchanged bytes need no checks; only a photo that differs must be a whole new form.
      if (bytes != subject.bytes) {
        ++rewritten;
        // Sidecar subjects must leave their photo byte for byte as created.
        ASSERT_EQ(subject.target, Target::kFile) << "a sidecar write touched the photo";
        const auto ours = testing::ExifPositionOf(path);
        // A second, independent reader must agree on the position, so a file that only our reader
        // parses fails.
        const auto theirs = testing::Exiv2PositionOf(path);
        ASSERT_TRUE(IsOneOf(ours, positions, original_positions[subject.name]));
        ASSERT_EQ(ours.has_value(), theirs.has_value());
        if (ours) {
          EXPECT_NEAR(ours->latitude, theirs->latitude, kTolerance);
          EXPECT_NEAR(ours->longitude, theirs->longitude, kTolerance);
        }
        // Tags other than the position must match those read before any write.
        ASSERT_EQ(testing::OtherTagsOf(path), other_tags[subject.name]);
      }
      const std::string sidecar = Slurp(path + ".xmp");
      if (subject.target == Target::kSidecar && !sidecar.empty()) {
        // The original position is not passed here, because a sidecar may only hold a position the
        // writer put there.
        ASSERT_TRUE(IsOneOf(testing::XmpPositionOf(sidecar), positions, std::nullopt)) << sidecar;
        ASSERT_TRUE(testing::IsWholeXmp(sidecar)) << sidecar;
        // Content already in a developer sidecar must survive the rewrite.
        if (!subject.sidecar.empty()) {
          ASSERT_EQ(testing::OtherXmpOf(sidecar), testing::OtherXmpOf(subject.sidecar));
        }
      }
    }
    // Counted before cleanup, so the summary shows how often a kill stranded a temporary.
    left_behind += static_cast<int>(testing::TemporariesIn(dir.Path()).size());
    for (const Subject& subject : subjects) {
      // Both the photo's name and its sidecar's name are cleaned, since either can have a
      // temporary.
      RemoveLeftTemporaries(dir.Path(), subject.name);
      RemoveLeftTemporaries(dir.Path(), subject.name + ".xmp");
    }
    // Cleanup must find every temporary, which also makes the next round start from a directory
    // with none.
    ASSERT_TRUE(testing::TemporariesIn(dir.Path()).empty());
  }
  // Summary only; a run passes or fails on the assertions above.
  std::cout << kKills << " kills: " << left_behind << " temporary files left and removed, " << rewritten
            << " photos found rewritten\n";
}

}  // namespace
}  // namespace tavimo::edits
