#pragma once

// Writing positions the user can take back: every write is recorded in the
// edit journal before the file is touched, with what puts its previous bytes
// back exactly, so that any edit can be undone, after a restart too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/photo_record.h"
#include "edits/journal.h"
#include "edits/position_writer.h"

namespace tavimo::edits {

// What became of one photo's edit (or undo, or redo).
struct EditOutcome {
  std::string photo;
  WriteResult result;
  std::int64_t entry = 0;  // the journal entry written or undone; 0 when none
};

struct EditOptions {
  Target target = Target::kSidecar;
  bool keep_file_time = false;  // "保留文件时间"
  bool dry_run = false;         // write nothing, record nothing: say what would be written
};

struct PositionChange {
  std::string photo;                             // absolute path
  std::optional<Position> position;              // nullopt: clear the position
  std::optional<catalogue::FileStamp> expected;  // the photo's stamp when it was read; nullopt: not checked
};

// The position a photo shows with now, read as a scan reads it: its XMP
// sidecar's first, else its EXIF block's, else its embedded XMP packet's;
// nullopt when it has none or cannot be read.
std::optional<Position> ReadCurrentPosition(const std::string& photo);

// Applies and records edits; journal at <data_home>/tavimo/journal.sqlite3,
// copies of originals under <data_home>/tavimo/originals/. Any thread, but
// one at a time (a worker thread owns it in the window).
class PositionEditor {
 public:
  // Opens (making when missing) the journal under `data_home`, and finishes
  // what an interrupted run left: a write recorded but not known done is
  // looked at (its temporary files removed) and kept as done when the file
  // was replaced, or forgotten with its copy when it was not. Null with
  // `error` set when the journal cannot be opened (a damaged one is left in
  // place) or its folders cannot be made.
  static std::unique_ptr<PositionEditor> Open(const std::string& data_home, std::string* error);

  ~PositionEditor();
  PositionEditor(const PositionEditor&) = delete;
  PositionEditor& operator=(const PositionEditor&) = delete;

  // Writes each change in order, each recorded before its file is touched;
  // a write that fails leaves no entry and no copy. Calls `progress` (when
  // set) with (done, total) after each. Once `*cancel` (when given) is set,
  // the changes not begun get the code kCancelled. One outcome per change,
  // in order. With options.dry_run, nothing is written or recorded: each
  // outcome tells the file that would be written (entry 0).
  std::vector<EditOutcome> Apply(const std::vector<PositionChange>& changes, const EditOptions& options,
                                 const std::function<void(std::size_t, std::size_t)>& progress,
                                 const std::atomic<bool>* cancel);

  // Puts back the exact bytes (mode and times too) the file written by entry
  // `id` had before it; a sidecar the write made is removed. Refused,
  // nothing touched: kChangedSinceRead when the file is no longer what the
  // entry wrote (or a newer entry wrote it since), kUnsupported when the
  // entry is not done or what restores it was cleared, kIo when the journal
  // or the file system fails.
  EditOutcome Undo(std::int64_t id);
  // Undoes the newest done entry; nullopt when there is none.
  std::optional<EditOutcome> UndoLast();
  // Writes the position of the entry undone last again, as a new entry;
  // refused (kChangedSinceRead) when the file is no longer what the undo
  // left. nullopt when nothing may be redone (a new write since ends redo).
  std::optional<EditOutcome> RedoLast();

  // Up to `limit` journal entries, newest first; empty when it cannot be read.
  std::vector<JournalEntry> History(std::size_t limit) const;
  // Total size of the kept copies of originals.
  std::int64_t BackupBytes() const;
  // Deletes every kept copy of an original ("清除备份"): the in-place writes
  // they belong to can no longer be undone. False with `error` set when some
  // could not be deleted (those stay kept).
  bool ClearBackups(std::string* error);

  // The folder the copies of originals are kept in.
  const std::string& BackupFolder() const { return backup_folder_; }

 private:
  PositionEditor(std::unique_ptr<Journal> journal, std::string backup_folder);

  // Brings a pending or undoing entry to a known state from what its file holds now.
  void Settle(const JournalRecord& record);
  EditOutcome ApplyOne(const PositionChange& change, const EditOptions& options, bool ends_redo);
  // ApplyOne; when an in-place write was refused because libexiv2 would have
  // changed more of the photo than its position (or could not read it), and
  // nothing was written, the position goes to the sidecar instead:
  // fell_back true, fallback_reason the refusal.
  EditOutcome ApplyOrFallBack(const PositionChange& change, const EditOptions& options, bool ends_redo);
  // Deletes entry `record`'s copy of its original, when it has one.
  bool DeleteBackup(const JournalRecord& record, std::string* error);

  std::unique_ptr<Journal> journal_;
  std::string backup_folder_;
};

}  // namespace tavimo::edits
