/*
 * Tests the edit journal and the kept-files helpers that undo relies on. Records carrying awkward
 * values (bytes with NULs, paths that are not UTF-8, times before 1970) are added, closed and
 * reopened to show that every field round-trips. The undo and redo tests drive entry states
 * directly and check which entry LastDone, NextRedo and DoneLaterOn pick. Damaged, foreign and
 * misplaced journal files must be refused and left byte for byte as they were. The kept-files
 * tests cover hashing, copying an original into the backup folder, and putting it back only while
 * the file still matches the look the caller holds.
 */
#include "edits/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edits/kept_files.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::edits {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Uses lstat, so a link reports its own mode rather than its target's; masks to the permission and
// special bits, and gives 0 when the path is missing.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Chooses values a careless store would damage: a negative altitude, a new position without
// altitude, kept bytes holding a NUL and a 0xff byte, and an mtime before the epoch.
JournalRecord SidecarRecord(const std::string& photo) {
  JournalRecord record;
  record.entry.when = 1'790'000'000;
  record.entry.photo = photo;
  record.entry.written_path = photo + ".xmp";
  record.entry.target = Target::kSidecar;
  record.entry.old_position = Position{-33.8568, 151.2153, -12.5};
  record.entry.new_position = Position{39.9087, 116.3975, std::nullopt};
  record.previous.existed = true;
  // The length 31 is passed explicitly so the embedded NUL does not end the string: 11 + 1 + 6 + 1
  // + 12 bytes.
  record.previous.bytes = std::string("<x:xmpmeta>\0 bytes\xff</x:xmpmeta>", 31);
  // The hash is taken from the bytes themselves so the record stays self-consistent.
  record.previous.hash = LookAtBytes(*record.previous.bytes).hash;
  record.previous.size = 31;
  record.previous.mode = 0640;
  record.previous.atime_ns = 1'700'000'000'123'456'789;
  record.previous.mtime_ns = -1'000'000'001;  // before 1970: the times are kept whole
  return record;
}

// Keeps the original as a backup file named by `backup` rather than as bytes, has no old position,
// and uses a read-only mode.
JournalRecord InPlaceRecord(const std::string& photo) {
  JournalRecord record;
  record.entry.when = 1'790'000'100;
  record.entry.photo = photo;
  record.entry.written_path = photo;
  record.entry.target = Target::kFile;
  record.entry.new_position = std::nullopt;  // a cleared position
  record.previous.existed = true;
  record.previous.backup = "1-2-3.original";
  record.previous.backup_size = 12345;
  record.previous.hash = std::string(64, 'a');
  record.previous.size = 12345;
  record.previous.mode = 0444;
  return record;
}

// Compares field by field; `id` is not compared because callers look records up by it.
void ExpectSameRecord(const JournalRecord& got, const JournalRecord& want) {
  EXPECT_EQ(got.entry.when, want.entry.when);
  EXPECT_EQ(got.entry.photo, want.entry.photo);
  EXPECT_EQ(got.entry.written_path, want.entry.written_path);
  EXPECT_EQ(got.entry.target, want.entry.target);
  // Both position pairs go through the same check; presence must match before the coordinates are
  // compared.
  for (const auto& [a, b] : {std::pair{got.entry.old_position, want.entry.old_position},
                             std::pair{got.entry.new_position, want.entry.new_position}}) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) continue;
    EXPECT_EQ(a->latitude, b->latitude);
    EXPECT_EQ(a->longitude, b->longitude);
    EXPECT_EQ(a->altitude, b->altitude);
  }
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.previous.existed, want.previous.existed);
  EXPECT_EQ(got.previous.bytes, want.previous.bytes);
  EXPECT_EQ(got.previous.backup, want.previous.backup);
  EXPECT_EQ(got.previous.backup_size, want.previous.backup_size);
  EXPECT_EQ(got.previous.hash, want.previous.hash);
  EXPECT_EQ(got.previous.size, want.previous.size);
  EXPECT_EQ(got.previous.mode, want.previous.mode);
  EXPECT_EQ(got.previous.atime_ns, want.previous.atime_ns);
  EXPECT_EQ(got.previous.mtime_ns, want.previous.mtime_ns);
  EXPECT_EQ(got.after.hash, want.after.hash);
  EXPECT_EQ(got.after.size, want.after.size);
  EXPECT_EQ(got.after.mtime_ns, want.after.mtime_ns);
}

TEST(Journal, KeepsEveryFieldAcrossAReopen) {
  const TempDir dir;
  // DefaultPath puts tavimo/journal.sqlite3 under an absolute data folder and returns an empty
  // string for a relative one.
  const std::string path = Journal::DefaultPath(dir.Path() + "/data");
  EXPECT_EQ(path, dir.Path() + "/data/tavimo/journal.sqlite3");
  EXPECT_EQ(Journal::DefaultPath("relative"), "");
  std::string error;
  JournalRecord sidecar = SidecarRecord("/photos/\xe5\x8c\x97\xe4\xba\xac \xff.jpg");  // not all UTF-8
  JournalRecord in_place = InPlaceRecord("/photos/b.jpg");
  JournalRecord created = SidecarRecord("/photos/c.jpg");
  // A sidecar with nothing before it, so `previous` must come back as all defaults.
  created.previous = {};
  {
    const auto journal = Journal::Open(path, &error);
    ASSERT_NE(journal, nullptr) << error;
    // Open creates the journal readable only by its owner and its folder accessible only by its
    // owner.
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir.Path() + "/data/tavimo"), 0700u);
    for (JournalRecord* record : {&sidecar, &in_place, &created}) {
      const auto id = journal->Add(*record, &error);
      ASSERT_TRUE(id) << error;
      // Ids are written back into the records so Find can look each one up after the reopen.
      record->entry.id = *id;
    }
    sidecar.after = {std::string(64, 'b'), 99, 1'790'000'000'000'000'001};
    // Only this record is marked done; the other two stay pending across the reopen.
    ASSERT_TRUE(journal->MarkDone(sidecar.entry.id, sidecar.after, true, &error)) << error;
    sidecar.state = EntryState::kDone;
  }
  const auto journal = Journal::Open(path, &error);
  ASSERT_NE(journal, nullptr) << error;
  for (const JournalRecord* record : {&sidecar, &in_place, &created}) {
    const auto found = journal->Find(record->entry.id, &error);
    ASSERT_TRUE(found) << record->entry.photo;
    ExpectSameRecord(*found, *record);
  }
  // The in-place and created records were never marked done.
  EXPECT_EQ(journal->InState(EntryState::kPending, &error).size(), 2u);
  // Only the in-place record names a backup, so the total is its backup_size of 12345.
  EXPECT_EQ(journal->BackupBytes(&error), 12345);
  const std::vector<JournalEntry> history = journal->History(10, &error);
  ASSERT_EQ(history.size(), 3u);
  // History runs newest first, so the last one added comes first and the first added comes last.
  EXPECT_EQ(history[0].id, created.entry.id) << "newest first";
  EXPECT_EQ(history[2].id, sidecar.entry.id);
  EXPECT_TRUE(history[2].can_undo);
  EXPECT_FALSE(history[1].can_undo) << "not done";
  EXPECT_EQ(journal->History(1, &error).size(), 1u);
  // An id that was never issued gives nothing rather than an error record.
  EXPECT_FALSE(journal->Find(12345, &error));
}

TEST(Journal, UndoAndRedoOrder) {
  const TempDir dir;
  std::string error;
  const auto journal = Journal::Open(Journal::DefaultPath(dir.Path()), &error);
  ASSERT_NE(journal, nullptr) << error;
  EXPECT_FALSE(journal->LastDone(&error));
  EXPECT_FALSE(journal->NextRedo(&error));
  std::vector<std::int64_t> ids;
  // a.jpg is written twice, so the first and third entries share the sidecar path /p/a.jpg.xmp.
  for (const char* photo : {"/p/a.jpg", "/p/b.jpg", "/p/a.jpg"}) {
    ids.push_back(*journal->Add(SidecarRecord(photo), &error));
    ASSERT_TRUE(journal->MarkDone(ids.back(), {"h", 1, 1}, true, &error)) << error;
  }
  EXPECT_EQ(journal->LastDone(&error), ids[2]);
  // DoneLaterOn is true only when a later entry that is still done wrote the same path; b's
  // sidecar was written once.
  EXPECT_TRUE(journal->DoneLaterOn(ids[0], "/p/a.jpg.xmp", &error)) << "the third wrote it again";
  EXPECT_FALSE(journal->DoneLaterOn(ids[1], "/p/b.jpg.xmp", &error));
  // Undone newest first, the order UndoLast would use.
  ASSERT_TRUE(journal->SetState(ids[2], EntryState::kUndone, &error));
  ASSERT_TRUE(journal->SetState(ids[1], EntryState::kUndone, &error));
  EXPECT_FALSE(journal->DoneLaterOn(ids[0], "/p/a.jpg.xmp", &error)) << "undone";
  EXPECT_EQ(journal->LastDone(&error), ids[0]);
  // NextRedo offers the entry undone most recently; ids[1] was undone after ids[2].
  EXPECT_EQ(journal->NextRedo(&error), ids[1]) << "undone last, redone first";
  // EndRedo takes ids[1] off the redo chain, which exposes ids[2].
  ASSERT_TRUE(journal->EndRedo(ids[1], &error));
  EXPECT_EQ(journal->NextRedo(&error), ids[2]);
  // A new write ends every redo; a redo's own write does not.
  const std::int64_t redo_write = *journal->Add(SidecarRecord("/p/c.jpg"), &error);
  ASSERT_TRUE(journal->MarkDone(redo_write, {"h", 1, 1}, false, &error));
  EXPECT_EQ(journal->NextRedo(&error), ids[2]);
  const std::int64_t new_write = *journal->Add(SidecarRecord("/p/d.jpg"), &error);
  ASSERT_TRUE(journal->MarkDone(new_write, {"h", 1, 1}, true, &error));
  EXPECT_FALSE(journal->NextRedo(&error));
  // Drop deletes the entry outright, so Find no longer sees it.
  ASSERT_TRUE(journal->Drop(new_write, &error));
  EXPECT_FALSE(journal->Find(new_write, &error));
}

TEST(Journal, ADamagedOrForeignFileIsReportedAndLeftInPlace) {
  const TempDir dir;
  // A journal with a row, then cut short: a real database whose pages are gone.
  std::string whole;
  {
    const std::string path = dir.Path() + "/whole/journal.sqlite3";
    std::string error;
    {
      const auto journal = Journal::Open(path, &error);
      ASSERT_NE(journal, nullptr) << error;
      // 200 rows grow the file past two 4096-byte pages, so the damage below falls on real data
      // pages; Add's result is not needed here.
      for (int i = 0; i < 200; ++i) journal->Add(SidecarRecord("/p/" + std::to_string(i) + ".jpg"), &error);
    }
    whole = Slurp(path);
    ASSERT_GT(whole.size(), 8192u);
  }
  std::string scrambled = whole;
  // Flips every seventh byte from offset 4096 onward, leaving the first 4096 bytes, and with them
  // SQLite's header, intact.
  for (std::size_t i = 4096; i < scrambled.size(); i += 7) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
  const struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"not a database", "these are not SQLite's bytes, nor anyone's journal\n"},
      {"cut short", whole.substr(0, 4096 + 100)},
      {"scrambled pages", scrambled},
  };
  for (const Case& test : cases) {
    // Each case gets its own folder, with the file at the journal's usual name.
    const std::string path = dir.Write(test.name + "/tavimo/journal.sqlite3", test.bytes);
    std::string error;
    EXPECT_EQ(Journal::Open(path, &error), nullptr) << test.name;
    // The error must name the file, so the user can find it.
    EXPECT_NE(error.find(path), std::string::npos) << test.name << ": " << error;
    // Open must neither repair nor rewrite a damaged file.
    EXPECT_EQ(LookAtBytes(Slurp(path)).hash, LookAtBytes(test.bytes).hash) << test.name << ": left as it was";
  }
  // Another program's database, and a journal of another version.
  for (const auto& [name, sql] : {std::pair<std::string, std::string>{"foreign", "CREATE TABLE x (y)"},
                                  {"other version", "PRAGMA user_version = 7"},
                                  {"other table", "CREATE TABLE entry (id INTEGER); PRAGMA user_version = 1"}}) {
    // These three are valid SQLite databases that a schema check must reject: an unknown table,
    // user_version 7, and user_version 1 with a different `entry` table.
    const std::string path = dir.Path() + "/" + name + ".sqlite3";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the bytes are read, so everything is on disk.
    sqlite3_close(db);
    const std::string before = Slurp(path);
    std::string error;
    EXPECT_EQ(Journal::Open(path, &error), nullptr) << name;
    EXPECT_FALSE(error.empty()) << name;
    EXPECT_EQ(LookAtBytes(Slurp(path)).hash, LookAtBytes(before).hash) << name;
  }
  // A folder, and a link, where the file should be.
  fs::create_directories(dir.Path() + "/folder/journal.sqlite3");
  // The link points at a good journal, yet Open must still refuse it rather than follow it.
  fs::create_symlink(dir.Path() + "/whole/journal.sqlite3", dir.Path() + "/link.sqlite3");
  for (const std::string& path : {dir.Path() + "/folder/journal.sqlite3", dir.Path() + "/link.sqlite3"}) {
    std::string error;
    EXPECT_EQ(Journal::Open(path, &error), nullptr) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
  std::string error;
  EXPECT_EQ(Journal::Open("", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(KeptFiles, HashesCopiesAndPutsBackExactly) {
  const TempDir dir;
  std::string error;
  // Pins the hash function and its lowercase hex form to a fixed digest of "abc".
  EXPECT_EQ(LookAtBytes("abc").hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string big(700'000, '\0');  // more than one read's chunk
  // Fills the buffer with a non-repeating-looking pattern so that misplaced chunks change the
  // hash; for example, i = 1 gives 7919 % 251 = 138.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  const std::string photo = dir.Write("photos/a.jpg", big);
  ::chmod(photo.c_str(), 0640);
  const std::optional<FileLook> original = LookAt(photo, true, &error);
  ASSERT_TRUE(original) << error;
  EXPECT_EQ(original->hash, LookAtBytes(big).hash);
  EXPECT_EQ(original->size, 700'000);
  EXPECT_EQ(original->mode, 0640u);
  // A missing file is not an error; it yields a look whose `exists` is false.
  const std::optional<FileLook> missing = LookAt(dir.Path() + "/photos/none.jpg", true, &error);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);

  fs::create_directories(dir.Path() + "/originals");
  // The copy is named by CopyToBackup, is private to its owner, and carries the look of the source
  // it copied.
  const std::optional<BackupCopy> copy = CopyToBackup(photo, dir.Path() + "/originals", &error);
  ASSERT_TRUE(copy) << error;
  const std::string copy_path = dir.Path() + "/originals/" + copy->name;
  EXPECT_EQ(LookAtBytes(Slurp(copy_path)).hash, LookAtBytes(big).hash);
  EXPECT_EQ(ModeOf(copy_path), 0600u);
  EXPECT_EQ(copy->source.hash, original->hash);
  // Copying a missing file fails and leaves nothing in the folder, which still holds exactly one
  // copy.
  EXPECT_FALSE(CopyToBackup(dir.Path() + "/photos/none.jpg", dir.Path() + "/originals", &error));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() + "/originals"), fs::directory_iterator()), 1);

  // The photo rewritten, then put back from the copy and from bytes.
  const auto rewrite = [&] {
    dir.Write("photos/a.jpg", "rewritten");
    ::chmod(photo.c_str(), 0600);
    return *LookAt(photo, true, &error);
  };
  const struct {
    std::string name;
    PreviousBytes from;
  } sources[] = {{"from the copy", {std::nullopt, copy_path}}, {"from bytes", {big, ""}}};
  for (const auto& source : sources) {
    const FileLook written = rewrite();
    bool changed = false;
    // The `written` look is what the caller last saw; PutBack proceeds only while the file still
    // matches it, then restores bytes, mode and both times.
    ASSERT_TRUE(PutBack(photo, source.from, original->mode, original->atime_ns, original->mtime_ns, written, &changed,
                        &error))
        << source.name << ": " << error;
    const FileLook back = *LookAt(photo, true, &error);
    EXPECT_EQ(back.hash, original->hash) << source.name;
    EXPECT_EQ(back.mode, 0640u) << source.name;
    EXPECT_EQ(back.mtime_ns, original->mtime_ns) << source.name;
    EXPECT_EQ(back.atime_ns, original->atime_ns) << source.name;
  }
  // Refused when the file is no longer what the caller saw.
  const FileLook seen = rewrite();
  dir.Write("photos/a.jpg", "changed by someone else");
  bool changed = false;
  // The file changed after `seen` was taken, so PutBack refuses, reports `changed`, and leaves the
  // other writer's bytes alone.
  EXPECT_FALSE(PutBack(photo, {big, ""}, 0644, 0, 0, seen, &changed, &error));
  EXPECT_TRUE(changed);
  EXPECT_EQ(Slurp(photo), "changed by someone else");
  // RemoveWritten applies the same check; with a fresh look, the file is deleted.
  EXPECT_FALSE(RemoveWritten(photo, seen, &changed, &error));
  EXPECT_TRUE(changed);
  const FileLook now = *LookAt(photo, true, &error);
  ASSERT_TRUE(RemoveWritten(photo, now, &changed, &error)) << error;
  EXPECT_FALSE(fs::exists(photo));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() + "/photos"), fs::directory_iterator()), 0)
      << "no temporary file left";
}

TEST(KeptFiles, SameFileNeedsTheSameBytesAndTime) {
  // SameFile needs both equal hashes and equal mtimes; two looks of absent files count as the
  // same.
  FileLook a = LookAtBytes("x");
  a.mtime_ns = 5;
  FileLook touched = a;
  touched.mtime_ns = 6;
  FileLook other = LookAtBytes("y");
  other.mtime_ns = 5;
  const FileLook none;
  EXPECT_TRUE(SameFile(a, a));
  EXPECT_FALSE(SameFile(a, touched));
  EXPECT_FALSE(SameFile(a, other));
  EXPECT_FALSE(SameFile(a, none));
  EXPECT_TRUE(SameFile(none, none));
}

}  // namespace
}  // namespace tavimo::edits
