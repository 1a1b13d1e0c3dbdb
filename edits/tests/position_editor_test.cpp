/*
 * Exercises PositionEditor from end to end: writing positions in place or to sidecars, undo and
 * redo, dry runs, fallbacks to a sidecar, kept copies of originals, and recovery after a process
 * dies mid-write. A Snapshot records each file's hash, mode and mtime, so "put back" means
 * identical bytes, permissions and times. The recovery tests fork a child that writes through the
 * editor and stop it at a known point (via SetBeforeRenameSeamForTesting) or at a random moment.
 * The parent then reopens the editor over the same data folder and checks that temporaries,
 * pending entries and copies were cleared, or kept while their writer still runs.
 */
#include "edits/position_editor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "edits/journal.h"
#include "edits/kept_files.h"
#include "edits/tests/photo_fixtures.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::edits {
namespace {

namespace fs = std::filesystem;
using testing::GpsFix;
using testing::Order;
using testing::TempDir;

constexpr Position kBeijing{39.9087, 116.3975, std::nullopt};
constexpr Position kSydney{-33.8568, 151.2153, std::nullopt};
// A sidecar holding only a rating, so a sidecar write must add the position while keeping the
// rating.
constexpr char kOldSidecar[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
    "</rdf:RDF></x:xmpmeta>\n";

// A whole baseline JPEG with a camera-like EXIF block: one libexiv2 can
// change in place without touching anything but the block.
std::string CameraJpeg(std::optional<GpsFix> fix) {
  // No maker note, so libexiv2 can change this JPEG in place.
  testing::CameraSpec spec;
  spec.gps = fix;
  return testing::CameraJpeg(spec);
}

// Every file of a folder (not below it): its bytes' hash, mode and modification time.
struct Snapshot {
  // Map equality compares every file name together with its hash, mode and mtime.
  std::map<std::string, std::string> files;  // name -> "hash mode mtime"
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Not recursive; folders, links and paths LookAt cannot read are skipped.
Snapshot SnapshotOf(const std::string& folder) {
  Snapshot snapshot;
  std::string error;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::optional<FileLook> look = LookAt(item.path().string(), true, &error);
    if (!look || !look->regular) continue;
    snapshot.files[item.path().filename().string()] =
        look->hash + " " + std::to_string(look->mode) + " " + std::to_string(look->mtime_ns);
  }
  return snapshot;
}

std::string Describe(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [name, look] : snapshot.files) text += name + ": " + look + "\n";
  return text;
}

// Temporary files left beside the photos.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

std::size_t FilesIn(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Moves only the modification time by `seconds_later`, keeping the access time; a negative value
// makes the file older.
void Touch(const std::string& path, std::int64_t seconds_later) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  timespec times[2] = {info.st_atim, info.st_mtim};
  times[1].tv_sec += seconds_later;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Uses EXPECT rather than ASSERT so the helper can return; callers check for null themselves.
std::unique_ptr<PositionEditor> OpenEditor(const std::string& data_home) {
  std::string error;
  std::unique_ptr<PositionEditor> editor = PositionEditor::Open(data_home, &error);
  EXPECT_NE(editor, nullptr) << error;
  return editor;
}

// One change with no expected stamp, no progress callback and no cancel flag; anything other than
// exactly one outcome comes back as a default outcome.
EditOutcome ApplyOne(PositionEditor& editor, const std::string& photo, std::optional<Position> position,
                     Target target) {
  EditOptions options;
  options.target = target;
  std::vector<EditOutcome> outcomes = editor.Apply({{photo, position, std::nullopt}}, options, nullptr, nullptr);
  return outcomes.size() == 1 ? outcomes.front() : EditOutcome{};
}

// A photo set up as each case needs, in a folder of its own.
struct UndoCase {
  std::string name;
  Target target;
  bool sidecar_before;  // a sidecar stands beside the photo already
};

const UndoCase kUndoCases[] = {
    {"sidecar that existed", Target::kSidecar, true},
    {"sidecar that did not exist", Target::kSidecar, false},
    {"in-place JPEG", Target::kFile, false},
    {"in-place JPEG beside a sidecar", Target::kFile, true},
};

std::string PhotoFor(const TempDir& dir, const UndoCase& test) {
  // GpsFix takes longitude first, as the checks on old_position below show, so this photo sits at
  // longitude 2.2945, latitude 48.8584.
  const std::string photo = dir.Write(test.name + "/IMG_0001.JPG", CameraJpeg(GpsFix{2.2945, 48.8584}));
  ::chmod(photo.c_str(), 0640);
  Touch(photo, -86400);  // an old photo: its time must come back too
  if (test.sidecar_before) {
    const std::string sidecar = dir.Write(test.name + "/IMG_0001.JPG.xmp", kOldSidecar);
    ::chmod(sidecar.c_str(), 0604);
    Touch(sidecar, -3600);
  }
  return photo;
}

TEST(PositionEditor, UndoAfterARestartPutsBackTheExactBytes) {
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  for (const UndoCase& test : kUndoCases) {
    const std::string photo = PhotoFor(dir, test);
    const std::string folder = dir.Path() + "/" + test.name;
    // Taken before any write, so the comparison after the undo covers the sidecar's absence or
    // exact presence as well as the photo.
    const Snapshot before = SnapshotOf(folder);
    std::int64_t id = 0;
    {
      const auto editor = OpenEditor(data_home);
      ASSERT_NE(editor, nullptr);
      const EditOutcome outcome = ApplyOne(*editor, photo, kBeijing, test.target);
      ASSERT_EQ(outcome.result.code, WriteCode::kOk) << test.name << ": " << outcome.result.reason;
      EXPECT_GT(outcome.entry, 0) << test.name;
      EXPECT_EQ(outcome.result.written_path, test.target == Target::kFile ? photo : photo + ".xmp") << test.name;
      EXPECT_NE(SnapshotOf(folder), before) << test.name;
      id = outcome.entry;
      // Only an in-place write keeps a copy of the original; a sidecar's previous bytes do not
      // count toward BackupBytes.
      EXPECT_EQ(editor->BackupBytes() > 0, test.target == Target::kFile) << test.name << ": a copy of the original";
    }
    const auto editor = OpenEditor(data_home);  // the restart
    ASSERT_NE(editor, nullptr);
    const std::vector<JournalEntry> history = editor->History(1);
    ASSERT_EQ(history.size(), 1u) << test.name;
    EXPECT_EQ(history[0].id, id);
    EXPECT_EQ(history[0].photo, photo);
    EXPECT_TRUE(history[0].can_undo) << test.name;
    EXPECT_FALSE(history[0].undone) << test.name;
    ASSERT_TRUE(history[0].new_position) << test.name;
    EXPECT_EQ(history[0].new_position->latitude, kBeijing.latitude);
    // Only the in-place case reads an old position, taken from the photo's EXIF.
    if (test.target == Target::kFile) {
      ASSERT_TRUE(history[0].old_position) << test.name << ": read from the photo's EXIF";
      EXPECT_NEAR(history[0].old_position->longitude, 2.2945, 1e-6);
      EXPECT_NEAR(history[0].old_position->latitude, 48.8584, 1e-6);
    }
    const EditOutcome undone = editor->Undo(id);
    ASSERT_EQ(undone.result.code, WriteCode::kOk) << test.name << ": " << undone.result.reason;
    // The whole folder must match: a sidecar that did not exist is gone, and any bytes, modes and
    // times that did exist are back.
    EXPECT_EQ(SnapshotOf(folder), before) << test.name << ":\n" << Describe(SnapshotOf(folder)) << "want\n"
                                          << Describe(before);
    EXPECT_TRUE(Temporaries(folder).empty()) << test.name;
    EXPECT_TRUE(editor->History(1).front().undone) << test.name;
    EXPECT_FALSE(editor->History(1).front().can_undo) << test.name;
    // The undo also deletes the original's copy, so nothing is left in the backup folder.
    EXPECT_EQ(editor->BackupBytes(), 0) << test.name << ": the copy goes with the undo";
    EXPECT_EQ(FilesIn(editor->BackupFolder()), 0u) << test.name;
    // A second undo of the same entry is refused.
    EXPECT_EQ(editor->Undo(id).result.code, WriteCode::kUnsupported) << test.name << ": undone already";
  }
}

TEST(PositionEditor, UndoIsRefusedWhenThePhotoChangedSince) {
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  const struct {
    std::string name;
    Target target;
    void (*change)(const std::string& path);
  } cases[] = {
      {"sidecar touched", Target::kSidecar, [](const std::string& path) { Touch(path, 10); }},
      {"photo touched", Target::kFile, [](const std::string& path) { Touch(path, 10); }},
      {"sidecar rewritten", Target::kSidecar,
       [](const std::string& path) { std::ofstream(path, std::ios::app) << "<!-- edited elsewhere -->"; }},
      {"photo rewritten, same size and time", Target::kFile,
       [](const std::string& path) {
         // Flips the third byte from the end, then restores both times, so the size and mtime
         // match and only the hash can reveal the change.
         struct stat info {};
         ::stat(path.c_str(), &info);
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(-3, std::ios::end);
         file.put('\x5A');
         file.close();
         const timespec times[2] = {info.st_atim, info.st_mtim};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
      {"sidecar removed", Target::kSidecar, [](const std::string& path) { fs::remove(path); }},
  };
  for (const auto& test : cases) {
    const std::string photo = dir.Write(test.name + "/a.jpg", CameraJpeg(std::nullopt));
    const std::string folder = dir.Path() + "/" + test.name;
    const auto editor = OpenEditor(data_home);
    const EditOutcome outcome = ApplyOne(*editor, photo, kSydney, test.target);
    ASSERT_EQ(outcome.result.code, WriteCode::kOk) << test.name << ": " << outcome.result.reason;
    // Changes whichever file the write replaced, the photo or its sidecar.
    test.change(outcome.result.written_path);
    const Snapshot changed = SnapshotOf(folder);
    const EditOutcome undone = editor->Undo(outcome.entry);
    EXPECT_EQ(undone.result.code, WriteCode::kChangedSinceRead) << test.name;
    EXPECT_FALSE(undone.result.reason.empty()) << test.name;
    // A refused undo must touch nothing, including the other writer's change.
    EXPECT_EQ(SnapshotOf(folder), changed) << test.name << ": nothing touched";
    EXPECT_FALSE(editor->History(1).front().undone) << test.name;
  }
}

TEST(PositionEditor, AnOlderChangeIsNotUndoneOverANewerOne) {
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  for (const Target target : {Target::kSidecar, Target::kFile}) {
    const std::string name = target == Target::kFile ? "file" : "sidecar";
    const std::string photo = dir.Write(name + "/a.jpg", CameraJpeg(GpsFix{2.2945, 48.8584}));
    const std::string folder = dir.Path() + "/" + name;
    const Snapshot original = SnapshotOf(folder);
    const auto editor = OpenEditor(data_home);
    const EditOutcome first = ApplyOne(*editor, photo, kBeijing, target);
    // Even the same position written again produces a new file with a new time, so the first
    // entry's after-look no longer matches.
    const EditOutcome second = ApplyOne(*editor, photo, kBeijing, target);  // the same position again
    ASSERT_EQ(first.result.code, WriteCode::kOk) << name << ": " << first.result.reason;
    ASSERT_EQ(second.result.code, WriteCode::kOk) << name << ": " << second.result.reason;
    const Snapshot newer = SnapshotOf(folder);
    EXPECT_EQ(editor->Undo(first.entry).result.code, WriteCode::kChangedSinceRead) << name;
    EXPECT_EQ(SnapshotOf(folder), newer) << name;
    EXPECT_EQ(editor->Undo(second.entry).result.code, WriteCode::kOk) << name;
    // After the second undo, the file matches the first write's result again, bytes and time
    // included, so the first undo can go ahead.
    EXPECT_EQ(editor->Undo(first.entry).result.code, WriteCode::kOk) << name << ": in order, both undo";
    EXPECT_EQ(SnapshotOf(folder), original) << name;
  }
}

TEST(PositionEditor, RedoWritesTheUndonePositionAgainUntilANewWrite) {
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  const std::string photo = dir.Write("photos/a.jpg", CameraJpeg(std::nullopt));
  const std::string other = dir.Write("photos/b.jpg", CameraJpeg(std::nullopt));
  const auto editor = OpenEditor(data_home);
  EXPECT_FALSE(editor->UndoLast());
  EXPECT_FALSE(editor->RedoLast());
  const Snapshot original = SnapshotOf(dir.Path() + "/photos");
  ASSERT_EQ(ApplyOne(*editor, photo, kBeijing, Target::kFile).result.code, WriteCode::kOk);
  ASSERT_EQ(ApplyOne(*editor, other, kSydney, Target::kFile).result.code, WriteCode::kOk);
  const Snapshot written = SnapshotOf(dir.Path() + "/photos");
  // UndoLast takes the newest done entry, so b is undone before a.
  const std::optional<EditOutcome> undo_b = editor->UndoLast();
  ASSERT_TRUE(undo_b);
  EXPECT_EQ(undo_b->photo, other);
  const std::optional<EditOutcome> undo_a = editor->UndoLast();
  ASSERT_TRUE(undo_a);
  EXPECT_EQ(undo_a->result.code, WriteCode::kOk);
  EXPECT_EQ(SnapshotOf(dir.Path() + "/photos"), original);
  EXPECT_FALSE(editor->UndoLast()) << "nothing left";
  // Redone in the reverse order of the undos, each as a new entry.
  const std::optional<EditOutcome> redo_a = editor->RedoLast();
  ASSERT_TRUE(redo_a);
  EXPECT_EQ(redo_a->result.code, WriteCode::kOk) << redo_a->result.reason;
  EXPECT_EQ(redo_a->photo, photo);
  // A redo is recorded as a new entry, numbered after every earlier one.
  EXPECT_GT(redo_a->entry, undo_b->entry);
  const std::optional<Position> read = ReadCurrentPosition(photo);
  ASSERT_TRUE(read);
  EXPECT_NEAR(read->latitude, kBeijing.latitude, 1e-7);
  EXPECT_NEAR(read->longitude, kBeijing.longitude, 1e-7);
  // A new write ends the redo of b.
  ASSERT_EQ(ApplyOne(*editor, photo, kSydney, Target::kFile).result.code, WriteCode::kOk);
  EXPECT_FALSE(editor->RedoLast());
  EXPECT_NE(SnapshotOf(dir.Path() + "/photos"), written);
  // Undo all, back to the first bytes.
  while (const std::optional<EditOutcome> undone = editor->UndoLast()) {
    ASSERT_EQ(undone->result.code, WriteCode::kOk) << undone->result.reason;
  }
  EXPECT_EQ(SnapshotOf(dir.Path() + "/photos"), original);
}

TEST(PositionEditor, RedoIsRefusedWhenThePhotoChangedAfterTheUndo) {
  const TempDir dir;
  const std::string photo = dir.Write("photos/a.jpg", CameraJpeg(std::nullopt));
  const auto editor = OpenEditor(dir.Path() + "/data");
  ASSERT_EQ(ApplyOne(*editor, photo, kBeijing, Target::kFile).result.code, WriteCode::kOk);
  ASSERT_EQ(editor->UndoLast()->result.code, WriteCode::kOk);
  // Both the time and the size change, so the redo's stamp check refuses the write.
  Touch(photo, 5);
  std::ofstream(photo, std::ios::app) << "x";
  const Snapshot changed = SnapshotOf(dir.Path() + "/photos");
  const std::optional<EditOutcome> redo = editor->RedoLast();
  ASSERT_TRUE(redo);
  EXPECT_EQ(redo->result.code, WriteCode::kChangedSinceRead);
  EXPECT_EQ(SnapshotOf(dir.Path() + "/photos"), changed);
}

TEST(PositionEditor, AFailedOrDryWriteLeavesNoEntryAndNoCopy) {
  const TempDir dir;
  const std::string photo = dir.Write("photos/a.jpg", CameraJpeg(std::nullopt));
  const std::string folder = dir.Path() + "/photos";
  const Snapshot before = SnapshotOf(folder);
  const auto editor = OpenEditor(dir.Path() + "/data");
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  // The right size with the wrong time (12345) is enough for kChangedSinceRead.
  const catalogue::FileStamp stale{static_cast<std::int64_t>(info.st_size), 12345};
  const struct {
    std::string name;
    PositionChange change;
    Target target;
    WriteCode code;
  } cases[] = {
      {"missing photo", {folder + "/none.jpg", kBeijing, std::nullopt}, Target::kSidecar, WriteCode::kIo},
      {"not a position", {photo, Position{91, 0, std::nullopt}, std::nullopt}, Target::kFile,
       WriteCode::kUnsupported},
      {"NaN", {photo, Position{std::nan(""), 0, std::nullopt}, std::nullopt}, Target::kSidecar,
       WriteCode::kUnsupported},
      {"changed since read", {photo, kBeijing, stale}, Target::kFile, WriteCode::kChangedSinceRead},
      {"folder", {folder, kBeijing, std::nullopt}, Target::kFile, WriteCode::kUnsupported},
  };
  for (const auto& test : cases) {
    EditOptions options;
    options.target = test.target;
    const std::vector<EditOutcome> outcomes = editor->Apply({test.change}, options, nullptr, nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result.code, test.code) << test.name << ": " << outcomes[0].result.reason;
    // A failed write leaves no journal entry.
    EXPECT_EQ(outcomes[0].entry, 0) << test.name;
  }
  // A dry run says what it would write and writes nothing.
  for (const Target target : {Target::kSidecar, Target::kFile}) {
    EditOptions options;
    options.target = target;
    // A dry run reports the path and target it would use, records no entry, and writes nothing.
    options.dry_run = true;
    const std::vector<EditOutcome> outcomes =
        editor->Apply({{photo, kBeijing, std::nullopt}}, options, nullptr, nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result.code, WriteCode::kOk);
    EXPECT_EQ(outcomes[0].entry, 0);
    EXPECT_EQ(outcomes[0].result.written_path, target == Target::kFile ? photo : photo + ".xmp");
    EXPECT_EQ(outcomes[0].result.written_to, target);
  }
  // Neither the failures nor the dry runs added history, copies or any change to the folder.
  EXPECT_TRUE(editor->History(10).empty());
  EXPECT_EQ(FilesIn(editor->BackupFolder()), 0u);
  EXPECT_EQ(SnapshotOf(folder), before);
}

TEST(PositionEditor, APhotoLibexiv2WouldChangeBeyondItsPositionGetsASidecarInstead) {
  const TempDir dir;
  // A maker note of unknown form: moving it could break its offsets, so the
  // photo itself is not written.
  testing::CameraSpec unknown_note;
  unknown_note.maker_note = true;
  const std::string bytes = testing::CameraJpeg(unknown_note);
  const std::string photo = dir.Write("noted/a.jpg", bytes);
  const auto editor = OpenEditor(dir.Path() + "/data");
  const EditOutcome outcome = ApplyOne(*editor, photo, kBeijing, Target::kFile);
  ASSERT_EQ(outcome.result.code, WriteCode::kOk) << outcome.result.reason;
  EXPECT_TRUE(outcome.result.fell_back);
  EXPECT_FALSE(outcome.result.fallback_reason.empty());
  EXPECT_EQ(outcome.result.written_to, Target::kSidecar);
  EXPECT_EQ(outcome.result.written_path, photo + ".xmp");
  std::string error;
  // The photo's bytes are exactly as they were before.
  EXPECT_EQ(LookAt(photo, true, &error)->hash, LookAtBytes(bytes).hash);
  const std::optional<Position> read = ReadCurrentPosition(photo);
  ASSERT_TRUE(read.has_value());
  EXPECT_NEAR(read->latitude, kBeijing.latitude, 1e-7);
  EXPECT_NEAR(read->longitude, kBeijing.longitude, 1e-7);
  // The entry is the sidecar's: undoing it removes the sidecar, and no copy
  // of the photo was kept.
  ASSERT_NE(outcome.entry, 0);
  EXPECT_EQ(FilesIn(editor->BackupFolder()), 0u);
  ASSERT_TRUE(editor->UndoLast().has_value());
  EXPECT_FALSE(fs::exists(photo + ".xmp"));
  EXPECT_EQ(LookAt(photo, true, &error)->hash, LookAtBytes(bytes).hash);
}

TEST(PositionEditor, APhotoWhoseSidecarHoldsItsPositionIsWrittenThereEvenWhenTheFileIsAsked) {
  const TempDir dir;
  // Read back, the sidecar's position wins over the file's: a new one
  // written into the file would never show.
  const std::string bytes = CameraJpeg(GpsFix{2.2945, 48.8584});
  const std::string photo = dir.Write("placed/a.jpg", bytes);
  // The sidecar uses the NAME.xmp form, so the writer updates this one rather than creating
  // a.jpg.xmp; its fix is Sydney, longitude first.
  dir.Write("placed/a.xmp", testing::XmpPacketWith(GpsFix{151.2153, -33.8568}));
  const auto editor = OpenEditor(dir.Path() + "/data");
  const EditOutcome outcome = ApplyOne(*editor, photo, kBeijing, Target::kFile);
  ASSERT_EQ(outcome.result.code, WriteCode::kOk) << outcome.result.reason;
  EXPECT_TRUE(outcome.result.fell_back);
  EXPECT_EQ(outcome.result.written_to, Target::kSidecar);
  EXPECT_EQ(outcome.result.written_path, dir.Path() + "/placed/a.xmp");
  std::string error;
  EXPECT_EQ(LookAt(photo, true, &error)->hash, LookAtBytes(bytes).hash);
  const std::optional<Position> read = ReadCurrentPosition(photo);
  ASSERT_TRUE(read.has_value());
  EXPECT_NEAR(read->latitude, kBeijing.latitude, 1e-7);
  EXPECT_NEAR(read->longitude, kBeijing.longitude, 1e-7);
}

TEST(PositionEditor, ProgressAndCancel) {
  const TempDir dir;
  std::vector<PositionChange> changes;
  for (int i = 0; i < 4; ++i) {
    // The options are left at their defaults, and these writes go to sidecars, as the check on
    // changes[3] assumes.
    changes.push_back({dir.Write("photos/" + std::to_string(i) + ".jpg", CameraJpeg(std::nullopt)), kBeijing, {}});
  }
  const auto editor = OpenEditor(dir.Path() + "/data");
  std::atomic<bool> cancel{false};
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  const std::vector<EditOutcome> outcomes = editor->Apply(
      changes, {}, [&](std::size_t done, std::size_t total) {
        reports.emplace_back(done, total);
        // Cancelling after the second report stops the run before the third photo, so no third
        // report is made.
        if (done == 2) cancel = true;
      },
      &cancel);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[1].result.code, WriteCode::kOk);
  EXPECT_EQ(outcomes[2].result.code, WriteCode::kCancelled);
  EXPECT_EQ(outcomes[3].result.code, WriteCode::kCancelled);
  EXPECT_FALSE(fs::exists(changes[3].photo + ".xmp"));
  EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 4}, {2, 4}}));
  // Only the two finished writes are in the history.
  EXPECT_EQ(editor->History(10).size(), 2u);
}

TEST(PositionEditor, CopiesOfOriginalsAreCountedAndCleared) {
  const TempDir dir;
  const std::string a = dir.Write("photos/a.jpg", CameraJpeg(std::nullopt));
  // The trailing 1000 bytes give b a different size, so the total below checks that both copies
  // are counted.
  const std::string b = dir.Write("photos/b.jpg", CameraJpeg(GpsFix{1, 2}) + std::string(1000, '\0'));
  const std::string c = dir.Write("photos/c.jpg", CameraJpeg(std::nullopt));
  const auto editor = OpenEditor(dir.Path() + "/data");
  EXPECT_EQ(editor->BackupBytes(), 0);
  // Sizes are taken before the writes; the copies hold the originals.
  const std::int64_t sizes = static_cast<std::int64_t>(fs::file_size(a) + fs::file_size(b));
  const EditOutcome in_place_a = ApplyOne(*editor, a, kBeijing, Target::kFile);
  const EditOutcome in_place_b = ApplyOne(*editor, b, kBeijing, Target::kFile);
  const EditOutcome sidecar = ApplyOne(*editor, c, kBeijing, Target::kSidecar);
  for (const EditOutcome* outcome : {&in_place_a, &in_place_b, &sidecar}) {
    ASSERT_EQ(outcome->result.code, WriteCode::kOk) << outcome->photo << ": " << outcome->result.reason;
  }
  EXPECT_EQ(editor->BackupBytes(), sizes);
  EXPECT_EQ(FilesIn(editor->BackupFolder()), 2u);
  const Snapshot written = SnapshotOf(dir.Path() + "/photos");
  std::string error;
  // ClearBackups deletes the copies, which ends the undo of in-place entries; sidecar entries keep
  // their previous bytes in the journal and stay undoable.
  ASSERT_TRUE(editor->ClearBackups(&error)) << error;
  EXPECT_EQ(editor->BackupBytes(), 0);
  EXPECT_EQ(FilesIn(editor->BackupFolder()), 0u);
  for (const JournalEntry& entry : editor->History(10)) {
    EXPECT_EQ(entry.can_undo, entry.target == Target::kSidecar) << entry.photo << ": a sidecar's bytes are kept";
  }
  const EditOutcome refused = editor->Undo(in_place_a.entry);
  // A refused undo leaves the photos as written.
  EXPECT_EQ(refused.result.code, WriteCode::kUnsupported);
  EXPECT_NE(refused.result.reason.find("can no longer be undone"), std::string::npos) << refused.result.reason;
  EXPECT_EQ(SnapshotOf(dir.Path() + "/photos"), written);
  EXPECT_EQ(editor->Undo(sidecar.entry).result.code, WriteCode::kOk);
  EXPECT_FALSE(fs::exists(c + ".xmp"));
}

TEST(PositionEditor, ADamagedJournalIsReportedAndKept) {
  const TempDir dir;
  const std::string bytes = "this is not a database at all, not even close";
  // A damaged journal at the default path under the data folder.
  const std::string journal = dir.Write("data/tavimo/journal.sqlite3", bytes);
  std::string error;
  EXPECT_EQ(PositionEditor::Open(dir.Path() + "/data", &error), nullptr);
  // Open fails, names the journal, and leaves its size unchanged.
  EXPECT_NE(error.find(journal), std::string::npos) << error;
  EXPECT_EQ(fs::file_size(journal), bytes.size());
  // A relative data folder has no journal path and is refused.
  EXPECT_EQ(PositionEditor::Open("relative/data", &error), nullptr);
}

// Interruptions: a write recorded but not known done, as a killed process leaves it.

TEST(PositionEditorRecovery, AWriteKilledBeforeTheRenameIsForgottenWithItsCopyAndTemporary) {
  // The child dies once the new file is complete but before the rename; reopening in the parent
  // must delete the temporary and the original's copy, drop the pending entry, and leave the
  // folder as before.
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  for (const Target target : {Target::kFile, Target::kSidecar}) {
    const std::string folder = dir.Path() + (target == Target::kFile ? "/file" : "/sidecar");
    // The folder path minus its TempDir prefix and slash, which is the relative name dir.Write
    // expects.
    const std::string photo = dir.Write(folder.substr(dir.Path().size() + 1) + "/a.jpg", CameraJpeg(std::nullopt));
    const Snapshot before = SnapshotOf(folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Dies with the new file whole beside the photo, before it takes its place.
      SetBeforeRenameSeamForTesting([](const std::string&) { ::_exit(0); });
      std::string error;
      const auto editor = PositionEditor::Open(data_home, &error);
      if (editor != nullptr) ApplyOne(*editor, photo, kBeijing, target);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 can come only from the seam; status 3 means ApplyOne returned without reaching
    // the rename.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "killed in its write";
    EXPECT_FALSE(Temporaries(folder).empty()) << "left behind by the write";
    const auto editor = OpenEditor(data_home);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(Temporaries(folder).empty());
    EXPECT_EQ(SnapshotOf(folder), before);
    EXPECT_TRUE(editor->History(10).empty());
    EXPECT_EQ(FilesIn(editor->BackupFolder()), 0u);
  }
}

// The child pauses inside the seam while still alive, so the parent's reopen must leave its
// temporary, copy and pending entry alone; once the child is killed, another reopen clears them.
TEST(PositionEditorRecovery, AWriteUnderWayInAnotherProcessIsLeftToIt) {
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  const std::string photo = dir.Write("photos/a.jpg", CameraJpeg(std::nullopt));
  const std::string folder = dir.Path() + "/photos";
  const Snapshot before = SnapshotOf(folder);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stops with its new file whole beside the photo, and says so.
    SetBeforeRenameSeamForTesting([&ready](const std::string&) {
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
      for (;;) ::pause();
    });
    std::string error;
    const auto editor = PositionEditor::Open(data_home, &error);
    if (editor != nullptr) ApplyOne(*editor, photo, kBeijing, Target::kFile);
    ::_exit(3);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  {
    const auto editor = OpenEditor(data_home);
    EXPECT_FALSE(Temporaries(folder).empty()) << "the other process's new file stays";
    EXPECT_EQ(FilesIn(editor->BackupFolder()), 1u) << "and so does its copy of the original";
    std::string error;
    const auto journal = Journal::Open(Journal::DefaultPath(data_home), &error);
    EXPECT_EQ(journal->InState(EntryState::kPending, &error).size(), 1u);
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const auto editor = OpenEditor(data_home);
  EXPECT_TRUE(Temporaries(folder).empty());
  EXPECT_EQ(FilesIn(editor->BackupFolder()), 0u);
  EXPECT_TRUE(editor->History(10).empty());
  EXPECT_EQ(SnapshotOf(folder), before);
}

// Setting a successful write back to pending mimics a death between the rename and the journal's
// mark; the reopened editor must still treat the write as made and undoable.
TEST(PositionEditorRecovery, AWriteKilledAfterTheRenameIsKeptAndUndoable) {
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  for (const Target target : {Target::kFile, Target::kSidecar}) {
    const std::string name = target == Target::kFile ? "file" : "sidecar";
    const std::string photo = dir.Write(name + "/a.jpg", CameraJpeg(GpsFix{5, 6}));
    const std::string folder = dir.Path() + "/" + name;
    const Snapshot before = SnapshotOf(folder);
    std::int64_t id = 0;
    {
      const auto editor = OpenEditor(data_home);
      const EditOutcome outcome = ApplyOne(*editor, photo, kBeijing, target);
      ASSERT_EQ(outcome.result.code, WriteCode::kOk) << outcome.result.reason;
      id = outcome.entry;
    }
    {
      // As if the process died between the rename and the journal's mark.
      std::string error;
      const auto journal = Journal::Open(Journal::DefaultPath(data_home), &error);
      ASSERT_NE(journal, nullptr) << error;
      ASSERT_TRUE(journal->SetState(id, EntryState::kPending, &error)) << error;
    }
    const auto editor = OpenEditor(data_home);
    const std::vector<JournalEntry> history = editor->History(1);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].can_undo) << name;
    EXPECT_EQ(editor->Undo(id).result.code, WriteCode::kOk) << name;
    EXPECT_EQ(SnapshotOf(folder), before) << name;
    // Nothing else is left to undo, including the entry from the first pass.
    EXPECT_EQ(editor->UndoLast(), std::nullopt);
  }
}

// With kUndoing set while the write still stands, the reopen keeps the entry undoable; with
// kUndoing set after the previous bytes are back, the reopen completes the undo.
TEST(PositionEditorRecovery, AnUndoKilledHalfwayIsFinishedOrTakenBack) {
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  const std::string photo = dir.Write("photos/a.jpg", CameraJpeg(std::nullopt));
  const std::string folder = dir.Path() + "/photos";
  const Snapshot before = SnapshotOf(folder);
  std::int64_t id = 0;
  {
    const auto editor = OpenEditor(data_home);
    id = ApplyOne(*editor, photo, kBeijing, Target::kFile).entry;
  }
  std::string error;
  {
    // Killed before the previous bytes were put back: the write stands, still undoable.
    const auto journal = Journal::Open(Journal::DefaultPath(data_home), &error);
    ASSERT_TRUE(journal->SetState(id, EntryState::kUndoing, &error));
  }
  {
    const auto editor = OpenEditor(data_home);
    const JournalEntry entry = editor->History(1).front();
    EXPECT_FALSE(entry.undone);
    EXPECT_TRUE(entry.can_undo);
    ASSERT_EQ(editor->Undo(id).result.code, WriteCode::kOk);
  }
  {
    // Killed after they were back but before the mark: the undo is finished.
    const auto journal = Journal::Open(Journal::DefaultPath(data_home), &error);
    ASSERT_TRUE(journal->SetState(id, EntryState::kUndoing, &error));
  }
  const auto editor = OpenEditor(data_home);
  EXPECT_TRUE(editor->History(1).front().undone);
  EXPECT_EQ(SnapshotOf(folder), before);
}

// A child writes forever, alternating positions and targets, and is killed at a random moment
// after its first write; every reopen must find no temporaries and no pending entries, and every
// photo must hold a position it had or was given.
TEST(PositionEditorRecovery, ApplyKilledAtRandomLeavesEveryPhotoOldOrNew) {
  constexpr int kPhotos = 4;
  constexpr int kKills = 12;
  const TempDir dir;
  const std::string data_home = dir.Path() + "/data";
  const std::string folder = dir.Path() + "/photos";
  std::vector<std::string> photos;
  for (int i = 0; i < kPhotos; ++i) {
    photos.push_back(dir.Write("photos/" + std::to_string(i) + ".jpg", CameraJpeg(GpsFix{10.0 + i, 20})));
  }
  const Snapshot original = SnapshotOf(folder);
  // A fixed seed makes the sleeps, and so the kill points, repeat from run to run.
  std::mt19937 random(20261213);
  for (int kill = 0; kill < kKills; ++kill) {
    int written[2];
    ASSERT_EQ(::pipe(written), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(written[0]);
      std::string error;
      const auto editor = PositionEditor::Open(data_home, &error);
      if (editor == nullptr) ::_exit(2);
      for (int round = 0;; ++round) {
        for (int i = 0; i < kPhotos; ++i) {
          // (i + round) % 2 alternates each photo between file and sidecar from one round to the
          // next, so both kinds of write get interrupted.
          const Target target = (i + round) % 2 == 0 ? Target::kFile : Target::kSidecar;
          ApplyOne(*editor, photos[static_cast<std::size_t>(i)], round % 2 == 0 ? kBeijing : kSydney, target);
          if (round == 0 && i == 0) {
            const char byte = 1;
            if (::write(written[1], &byte, 1) != 1) ::_exit(4);
          }
        }
      }
    }
    ::close(written[1]);
    // Killed at a random moment after its first write, however slow the machine.
    char byte = 0;
    ASSERT_EQ(::read(written[0], &byte, 1), 1);
    ::close(written[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child never ends on its own; an exit instead of a signal means Open failed (2) or the
    // pipe write failed (4).
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    const auto editor = OpenEditor(data_home);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(Temporaries(folder).empty()) << "kill " << kill;
    for (std::size_t i = 0; i < photos.size(); ++i) {
      // Whole, and with the position it had or one that was written.
      const std::optional<Position> read = ReadCurrentPosition(photos[i]);
      ASSERT_TRUE(read) << photos[i] << ", kill " << kill;
      const auto near = [&read](double latitude, double longitude) {
        return std::abs(read->latitude - latitude) < 1e-6 && std::abs(read->longitude - longitude) < 1e-6;
      };
      // The original fix was GpsFix{10 + i, 20}, that is longitude 10 + i and latitude 20.
      EXPECT_TRUE(near(20, 10.0 + static_cast<double>(i)) || near(kBeijing.latitude, kBeijing.longitude) ||
                  near(kSydney.latitude, kSydney.longitude))
          << photos[i] << ": " << read->longitude << "," << read->latitude;
    }
    std::string error;
    const auto journal_check = Journal::Open(Journal::DefaultPath(data_home), &error);
    ASSERT_NE(journal_check, nullptr) << error;
    EXPECT_TRUE(journal_check->InState(EntryState::kPending, &error).empty()) << "kill " << kill;
  }
  // Every change undone in turn puts back the first bytes.
  const auto editor = OpenEditor(data_home);
  std::size_t undone = 0;
  while (const std::optional<EditOutcome> outcome = editor->UndoLast()) {
    ASSERT_EQ(outcome->result.code, WriteCode::kOk) << outcome->photo << ": " << outcome->result.reason;
    ++undone;
  }
  EXPECT_GT(undone, 0u);
  // Undoing every entry newest first must restore the first bytes, modes and times of all photos
  // and leave no copies behind.
  EXPECT_EQ(SnapshotOf(folder), original) << Describe(SnapshotOf(folder)) << "want\n" << Describe(original);
  EXPECT_EQ(editor->BackupBytes(), 0);
}

}  // namespace
}  // namespace tavimo::edits
