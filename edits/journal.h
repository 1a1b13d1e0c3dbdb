#pragma once

// The edit journal: every position written to a photo or its sidecar, with
// what puts the file's previous bytes back exactly. Kept in SQLite under the
// user's data folder, flushed on every change: it is what makes an edit
// undoable after a restart, so it is never rebuilt; a damaged journal is an
// error for the caller to report, left in place for the user.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edits/position_writer.h"

namespace tavimo::edits {

// One recorded write, as a history list shows it.
struct JournalEntry {
  std::int64_t id = 0;
  std::int64_t when = 0;            // seconds since the epoch
  std::string photo;                // absolute path
  std::string written_path;         // what was written (sidecar or photo)
  Target target = Target::kSidecar;
  std::optional<Position> old_position, new_position;  // nullopt: none
  bool undone = false;
  // Done, and what restores its previous bytes is still kept (a copy of an
  // original not cleared away). Whether the file is still what the write
  // made is only known when Undo looks.
  bool can_undo = false;
};

// How far a recorded write got.
enum class EntryState : std::uint8_t {
  kPending = 0,  // recorded, the file maybe not yet replaced (the process may have died)
  kDone = 1,     // the file was replaced and read back
  kUndone = 2,   // the previous bytes were put back
  kUndoing = 3,  // the previous bytes are being put back (the process may have died)
};

// What puts the written file's previous bytes back.
struct PreviousFile {
  bool existed = false;               // false: there was no file (a new sidecar); undo removes it
  std::optional<std::string> bytes;   // the old bytes themselves (a sidecar), or
  std::string backup;                 // the name of a copy under the originals folder; empty once cleared
  std::int64_t backup_size = 0;       // that copy's size in bytes
  std::string hash;                   // SHA-256 of the old bytes, lower-case hex; empty when none existed
  std::int64_t size = 0;
  mode_t mode = 0;                    // permission bits
  std::int64_t atime_ns = 0, mtime_ns = 0;
};

// A written file as it was left by the write: what Undo expects to find.
struct WrittenFile {
  std::string hash;  // SHA-256, lower-case hex; empty: not known (Undo then refuses)
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// One row of the journal, whole.
struct JournalRecord {
  JournalEntry entry;  // entry.undone and entry.can_undo follow from `state` and `previous`
  EntryState state = EntryState::kPending;
  PreviousFile previous;
  WrittenFile after;
  bool redoable = false;  // undone, and no other write was made since
  std::int64_t pid = 0;   // the process that made the entry or last began to undo it
};

// The journal file. One thread at a time; other processes (another Tavimo,
// the command line) may use the same file: SQLite's locks keep them apart.
class Journal {
 public:
  // <data_home>/tavimo/journal.sqlite3; empty when `data_home` is not absolute.
  static std::string DefaultPath(const std::string& data_home);

  // Opens the journal at `path`, making it (and its folder, private) when
  // missing. Null with `error` set when it cannot be opened or made, is not a
  // journal of this version, or fails SQLite's integrity check; the file is
  // then left as it is.
  static std::unique_ptr<Journal> Open(const std::string& path, std::string* error);

  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Records `record` (its entry.id and pid ignored: this process's pid is
  // kept) flushed to the disk; its id, or nullopt with `error` set.
  std::optional<std::int64_t> Add(const JournalRecord& record, std::string* error);
  // Marks entry `id` done, the written file being `after`; a new write (not
  // a redo: `ends_redo` false) also ends every undone entry's redo.
  bool MarkDone(std::int64_t id, const WrittenFile& after, bool ends_redo, std::string* error);
  // Sets entry `id`'s state; kUndone makes it the next to redo. kPending and
  // kUndoing record this process as the one at work on it.
  bool SetState(std::int64_t id, EntryState state, std::string* error);
  // Entry `id` may no longer be redone (it was).
  bool EndRedo(std::int64_t id, std::string* error);
  // Forgets entry `id` (a write that did not happen).
  bool Drop(std::int64_t id, std::string* error);
  // Entry `id`'s copy of its original is gone: the entry can no longer be undone.
  bool ForgetBackup(std::int64_t id, std::string* error);

  // Entry `id`; nullopt when there is none (or it cannot be read: `error` then set).
  std::optional<JournalRecord> Find(std::int64_t id, std::string* error) const;
  // The entries in `state`, oldest first.
  std::vector<JournalRecord> InState(EntryState state, std::string* error) const;
  // The entries whose copy of an original is still kept.
  std::vector<JournalRecord> WithBackups(std::string* error) const;
  // Up to `limit` entries, newest first.
  std::vector<JournalEntry> History(std::size_t limit, std::string* error) const;
  // The newest done entry; nullopt when none.
  std::optional<std::int64_t> LastDone(std::string* error) const;
  // The entry undone last that may be redone; nullopt when none.
  std::optional<std::int64_t> NextRedo(std::string* error) const;
  // True when an entry newer than `id` wrote `written_path` and is done.
  bool DoneLaterOn(std::int64_t id, const std::string& written_path, std::string* error) const;
  // Total size of the kept copies of originals.
  std::int64_t BackupBytes(std::string* error) const;

 private:
  struct Connection;
  explicit Journal(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace tavimo::edits
