/*
 * Keeps a SQLite journal of photo position edits, one row per edit, holding the old and new
 * positions and what is needed to put the previous file back. Open touches the file only once it
 * is known to be ours or empty. It then switches to WAL with full sync and creates the table once.
 * Every write runs in its own BEGIN IMMEDIATE transaction through Connection::Run, which prepares,
 * binds ?1.. values and steps. Reads select kColumns and decode each row with ReadRecord. Undo and
 * redo order rest on the state, redoable and undo_order columns.
 */
#include "edits/journal.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <utility>
#include <variant>

#include "catalogue/sqlite_file.h"
#include "exif/file_access.h"
#include "exif/safe_files.h"

namespace tavimo::edits {
namespace {

namespace sqlite = catalogue::sqlite;

// DefaultPath joins these under the data folder: data_home /d gives /d/tavimo/journal.sqlite3.
constexpr char kFolderName[] = "tavimo";
constexpr char kFileName[] = "journal.sqlite3";
// The journal's layout; a file of another version is not ours to change.
constexpr int kSchemaVersion = 1;
// The window's worker and a command line may write at once; a write holds
// the lock for one row.
constexpr int kBusyTimeoutMs = 5000;

// STRICT makes SQLite reject a value of the wrong type instead of converting it. undo_order is
// written 0 on insert and raised only when an entry is undone.
constexpr char kCreateTable[] = R"sql(
CREATE TABLE entry (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  made INTEGER NOT NULL,
  photo BLOB NOT NULL,
  written_path BLOB NOT NULL,
  target INTEGER NOT NULL,
  old_lat REAL, old_lng REAL, old_alt REAL,
  new_lat REAL, new_lng REAL, new_alt REAL,
  state INTEGER NOT NULL,
  prev_existed INTEGER NOT NULL,
  prev_bytes BLOB,
  prev_backup TEXT NOT NULL,
  prev_backup_size INTEGER NOT NULL,
  prev_hash TEXT NOT NULL,
  prev_size INTEGER NOT NULL,
  prev_mode INTEGER NOT NULL,
  prev_atime_ns INTEGER NOT NULL,
  prev_mtime_ns INTEGER NOT NULL,
  after_hash TEXT NOT NULL,
  after_size INTEGER NOT NULL,
  after_mtime_ns INTEGER NOT NULL,
  undo_order INTEGER NOT NULL,
  redoable INTEGER NOT NULL,
  pid INTEGER NOT NULL
) STRICT)sql";

// Every reading statement selects these columns, in this order.
constexpr char kColumns[] =
    "id, made, photo, written_path, target, old_lat, old_lng, old_alt, new_lat, new_lng, new_alt, state, "
    "prev_existed, prev_bytes, prev_backup, prev_backup_size, prev_hash, prev_size, prev_mode, prev_atime_ns, "
    "prev_mtime_ns, after_hash, after_size, after_mtime_ns, redoable, pid";
// These are the positions of kColumns' names, in the same order, so changing one means changing
// both. undo_order is selected nowhere and has no entry.
enum Column : int {
  kId,
  kMade,
  kPhoto,
  kWrittenPath,
  kTarget,
  kOldLat,
  kOldLng,
  kOldAlt,
  kNewLat,
  kNewLng,
  kNewAlt,
  kState,
  kPrevExisted,
  kPrevBytes,
  kPrevBackup,
  kPrevBackupSize,
  kPrevHash,
  kPrevSize,
  kPrevMode,
  kPrevAtime,
  kPrevMtime,
  kAfterHash,
  kAfterSize,
  kAfterMtime,
  kRedoable,
  kPid,
};

// ReadRecord skips rows whose state lies outside 0..kLastState.
constexpr std::int64_t kLastState = static_cast<std::int64_t>(EntryState::kUndoing);

// A value bound to a statement's parameter.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string_view, std::string>;

// The binding is chosen by the variant's alternative: a string_view binds as bytes through
// BindBytes, a std::string as UTF-8 text. Text is bound SQLITE_STATIC, so the string must outlive
// the statement's steps, as Run's `values` vector does.
int Bind(sqlite3_stmt* statement, int parameter, const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return sqlite3_bind_null(statement, parameter);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return sqlite3_bind_int64(statement, parameter, *number);
  if (const auto* real = std::get_if<double>(&value)) return sqlite3_bind_double(statement, parameter, *real);
  if (const auto* bytes = std::get_if<std::string_view>(&value)) return sqlite::BindBytes(statement, parameter, *bytes);
  const std::string& text = std::get<std::string>(value);
  return sqlite3_bind_text64(statement, parameter, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

Value Optional(const std::optional<double>& number) {
  return number ? Value(*number) : Value(nullptr);
}

// NULL is tested first because sqlite3_column_double reads NULL as 0.0, which is a valid
// coordinate.
std::optional<double> OptionalColumn(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(statement, column);
}

// sqlite3_column_text gives null for a NULL column. The length comes from sqlite3_column_bytes,
// called after the text so that it counts the UTF-8 bytes just fetched.
std::string TextColumn(sqlite3_stmt* statement, int column) {
  const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return chars == nullptr ? std::string() : std::string(chars, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// A position needs both latitude and longitude, while altitude alone may be NULL. A row holding
// only one of the pair reads as no position.
std::optional<Position> PositionColumns(sqlite3_stmt* statement, int lat, int lng, int alt) {
  const std::optional<double> latitude = OptionalColumn(statement, lat);
  const std::optional<double> longitude = OptionalColumn(statement, lng);
  if (!latitude || !longitude) return std::nullopt;
  return Position{*latitude, *longitude, OptionalColumn(statement, alt)};
}

// The row `statement` stands on; nullopt for values this program never writes.
std::optional<JournalRecord> ReadRecord(sqlite3_stmt* statement) {
  const auto integer = [statement](Column column) { return sqlite3_column_int64(statement, column); };
  const std::int64_t state = integer(kState);
  const std::int64_t target = integer(kTarget);
  // Example: a target of 2, or a state above kLastState, comes from no writer here. Such a row is
  // skipped rather than cast to an enum value with no name.
  if (state < 0 || state > kLastState || (target != 0 && target != 1)) return std::nullopt;
  JournalRecord record;
  JournalEntry& entry = record.entry;
  entry.id = integer(kId);
  entry.when = integer(kMade);
  entry.photo = std::string(sqlite::ColumnBytes(statement, kPhoto));
  entry.written_path = std::string(sqlite::ColumnBytes(statement, kWrittenPath));
  entry.target = static_cast<Target>(target);
  entry.old_position = PositionColumns(statement, kOldLat, kOldLng, kOldAlt);
  entry.new_position = PositionColumns(statement, kNewLat, kNewLng, kNewAlt);
  record.state = static_cast<EntryState>(state);
  PreviousFile& previous = record.previous;
  previous.existed = integer(kPrevExisted) != 0;
  if (sqlite3_column_type(statement, kPrevBytes) != SQLITE_NULL) {
    previous.bytes = std::string(sqlite::ColumnBytes(statement, kPrevBytes));
  }
  previous.backup = TextColumn(statement, kPrevBackup);
  previous.backup_size = integer(kPrevBackupSize);
  previous.hash = TextColumn(statement, kPrevHash);
  previous.size = integer(kPrevSize);
  // Only the permission bits are kept, matching what Add stores.
  previous.mode = static_cast<mode_t>(integer(kPrevMode) & 07777);
  previous.atime_ns = integer(kPrevAtime);
  previous.mtime_ns = integer(kPrevMtime);
  record.after = {TextColumn(statement, kAfterHash), integer(kAfterSize), integer(kAfterMtime)};
  record.redoable = integer(kRedoable) != 0;
  record.pid = integer(kPid);
  // undone and can_undo are derived, not stored. An entry can be undone only once done, and only
  // when its old file can be restored: it did not exist, its bytes are inline, or a backup was
  // kept.
  entry.undone = record.state == EntryState::kUndone;
  entry.can_undo = record.state == EntryState::kDone &&
                   (!previous.existed || previous.bytes.has_value() || !previous.backup.empty());
  return record;
}

}  // namespace

// Holds the open database and the path used in messages; every Journal method goes through it.
struct Journal::Connection {
  std::string path;
  sqlite::Database db;

  // Always returns false, so callers can write `return ok || Fail(...)`.
  bool Fail(std::string* error, const std::string& what) const {
    if (error != nullptr) *error = "journal " + path + ": " + what;
    return false;
  }
  bool FailOn(std::string* error, int result) const {
    // When opening failed there is no handle for sqlite3_errmsg, so the result code's generic text
    // is used instead.
    return Fail(error, db != nullptr ? sqlite3_errmsg(db.get()) : sqlite3_errstr(result));
  }

  // Runs `sql` with `values` bound to ?1, ?2...; `row` is called on each row
  // it gives. SQLITE_OK, or the failing code.
  int Run(const char* sql, const std::vector<Value>& values,
          const std::function<void(sqlite3_stmt*)>& row = nullptr) const {
    sqlite3_stmt* raw = nullptr;
    // A failed prepare leaves raw null, skips binding and stepping, and its code is returned as
    // is.
    int result = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
    const sqlite::Statement statement(raw);
    for (std::size_t i = 0; i < values.size() && result == SQLITE_OK; ++i) {
      result = Bind(raw, static_cast<int>(i + 1), values[i]);
    }
    // Steps until the statement ends or fails. SQLITE_DONE becomes SQLITE_OK, so callers test a
    // single code.
    while (result == SQLITE_OK || result == SQLITE_ROW) {
      result = sqlite3_step(raw);
      if (result == SQLITE_ROW && row) row(raw);
    }
    return result == SQLITE_DONE ? SQLITE_OK : result;
  }

  // Runs a change in a transaction of its own; false with `error` set.
  bool Change(const char* sql, const std::vector<Value>& values, std::string* error) const {
    std::string message;
    // BEGIN IMMEDIATE takes the write lock at once. A second writer therefore waits, up to
    // kBusyTimeoutMs, at the start instead of failing midway.
    const int result =
        sqlite::InTransaction(db.get(), "BEGIN IMMEDIATE", [&] { return Run(sql, values); }, &message);
    return result == SQLITE_OK || Fail(error, message);
  }

  std::vector<JournalRecord> Records(const std::string& where, const std::vector<Value>& values,
                                     std::string* error) const {
    std::vector<JournalRecord> records;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM entry " + where;
    // Rows that ReadRecord rejects are skipped silently. Any failure clears what was read, so an
    // empty result with `error` set means failure.
    const int result = Run(sql.c_str(), values, [&records](sqlite3_stmt* statement) {
      if (std::optional<JournalRecord> record = ReadRecord(statement)) records.push_back(std::move(*record));
    });
    if (result != SQLITE_OK) {
      FailOn(error, result);
      records.clear();
    }
    return records;
  }

  std::optional<std::int64_t> FirstId(const char* sql, const std::vector<Value>& values, std::string* error) const {
    std::optional<std::int64_t> id;
    const int result = Run(sql, values, [&id](sqlite3_stmt* statement) {
      // Only the first row counts; every query passed here ends in LIMIT 1.
      if (!id) id = sqlite3_column_int64(statement, 0);
    });
    if (result != SQLITE_OK) {
      FailOn(error, result);
      return std::nullopt;
    }
    return id;
  }
};

Journal::Journal(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

Journal::~Journal() = default;

std::string Journal::DefaultPath(const std::string& data_home) {
  // A relative or empty data folder gives an empty path, which Open refuses.
  return data_home.empty() || data_home[0] != '/' ? std::string()
                                                   : data_home + "/" + kFolderName + "/" + kFileName;
}

std::unique_ptr<Journal> Journal::Open(const std::string& path, std::string* error) {
  auto connection = std::make_unique<Connection>();
  connection->path = path;
  if (path.empty() || path[0] != '/') {
    connection->Fail(error, "no data folder (neither XDG_DATA_HOME nor HOME is an absolute path)");
    return nullptr;
  }
  const std::filesystem::path file(path);
  if (const auto failed = exif::MakePrivateFolder(file.parent_path().string())) {
    connection->Fail(error, "cannot make its folder: " + exif::SystemErrorText(failed->code));
    return nullptr;
  }
  struct stat info {};
  // lstat, not stat, so a symbolic link at the path is refused rather than followed. A missing
  // file passes this check.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    connection->Fail(error, "not a regular file");
    return nullptr;
  }
  int result = sqlite::OpenFile(path, kBusyTimeoutMs, &connection->db);
  if (result != SQLITE_OK) {
    connection->FailOn(error, result);
    return nullptr;
  }
  sqlite3* db = connection->db.get();
  sqlite::MakePrivate(path);
  // Nothing is changed in the file before it is known to be a journal of
  // ours, or new: another program's database is left as it is.
  std::string version;
  std::string tables;
  result = sqlite::QueryText(db, "PRAGMA user_version", &version);
  if (result == SQLITE_OK) result = sqlite::QueryText(db, "SELECT COUNT(*) FROM sqlite_master", &tables);
  if (result != SQLITE_OK) {
    connection->Fail(error, std::string("unreadable (") + sqlite3_errmsg(db) + "), left as it is");
    return nullptr;
  }
  const std::string ours = std::to_string(kSchemaVersion);
  // Accepts our version, or version 0 with no tables at all, as in a new empty file. Example:
  // version 0 with one table is another program's database and is left alone.
  if (version != ours && !(version == "0" && tables == "0")) {
    connection->Fail(error, "not a journal of this version (version " + version + "), left as it is");
    return nullptr;
  }
  std::string verdict;
  // quick_check(1) stops at the first problem and reports "ok" when it finds none.
  result = sqlite::QueryText(db, "PRAGMA quick_check(1)", &verdict);
  if (result != SQLITE_OK || verdict != "ok") {
    connection->Fail(error, "damaged (" + (result != SQLITE_OK ? std::string(sqlite3_errmsg(db)) : verdict) +
                                "), left as it is");
    return nullptr;
  }
  // The table itself must read: a file of our version with another table is damaged too.
  if (version == ours) {
    // A SELECT that returns no rows still fails to prepare if a column is missing, which catches a
    // file of our version with another layout. For version 0, result keeps quick_check's
    // SQLITE_OK.
    result = connection->Run((std::string("SELECT ") + kColumns + " FROM entry LIMIT 1").c_str(), {});
  }
  if (result != SQLITE_OK) {
    connection->Fail(error, std::string("damaged (") + sqlite3_errmsg(db) + "), left as it is");
    return nullptr;
  }
  // Checked now; otherwise a read-only file would fail only at the first Add.
  if (sqlite3_db_readonly(db, "main") == 1) {
    connection->Fail(error, "opened read-only");
    return nullptr;
  }
  // Several processes may share the file; every commit reaches the disk
  // before the photo it describes is touched.
  std::string mode;
  // WAL lets other processes read while one writes, and synchronous=FULL syncs the file on each
  // commit.
  result = sqlite::QueryText(db, "PRAGMA journal_mode=WAL", &mode);
  if (result == SQLITE_OK) result = sqlite::Exec(db, "PRAGMA synchronous=FULL");
  if (result != SQLITE_OK) {
    connection->FailOn(error, result);
    return nullptr;
  }
  if (version == "0") {
    // A new file, or one another process is making right now.
    std::string message;
    result = sqlite::InTransaction(
        db, "BEGIN IMMEDIATE",
        [db, &ours] {
          std::string again;
          int made = sqlite::QueryText(db, "PRAGMA user_version", &again);
          // Re-read under the write lock. If another process made the table since the first check,
          // user_version is no longer 0 and nothing is created.
          if (made != SQLITE_OK || again != "0") return made;
          made = sqlite::Exec(db, kCreateTable);
          // The table and the version are set in one transaction, so no process sees the table
          // without the version.
          return made != SQLITE_OK ? made : sqlite::Exec(db, "PRAGMA user_version = " + ours);
        },
        &message);
    if (result != SQLITE_OK) {
      connection->Fail(error, message);
      return nullptr;
    }
  }
  return std::unique_ptr<Journal>(new Journal(std::move(connection)));
}

std::optional<std::int64_t> Journal::Add(const JournalRecord& record, std::string* error) {
  const JournalEntry& entry = record.entry;
  const PreviousFile& previous = record.previous;
  // An absent position gives three NULLs; a present one without altitude gives only a NULL
  // altitude.
  const auto position_values = [](const std::optional<Position>& position) {
    return std::array<Value, 3>{position ? Value(position->latitude) : Value(nullptr),
                                position ? Value(position->longitude) : Value(nullptr),
                                position ? Optional(position->altitude) : Value(nullptr)};
  };
  const auto old_values = position_values(entry.old_position);
  const auto new_values = position_values(entry.new_position);
  // The order must match ?1..?24 in the INSERT below: 23 row values, then the pid. undo_order and
  // redoable are written as literal 0.
  const std::vector<Value> values = {
      entry.when,
      std::string_view(entry.photo),
      std::string_view(entry.written_path),
      static_cast<std::int64_t>(entry.target),
      old_values[0], old_values[1], old_values[2],
      new_values[0], new_values[1], new_values[2],
      static_cast<std::int64_t>(record.state),
      std::int64_t{previous.existed ? 1 : 0},
      previous.bytes ? Value(std::string_view(*previous.bytes)) : Value(nullptr),
      previous.backup,
      previous.backup_size,
      previous.hash,
      previous.size,
      static_cast<std::int64_t>(previous.mode & 07777),
      previous.atime_ns,
      previous.mtime_ns,
      record.after.hash,
      record.after.size,
      record.after.mtime_ns,
      static_cast<std::int64_t>(::getpid()),
  };
  std::optional<std::int64_t> id;
  std::string message;
  const int result = sqlite::InTransaction(
      connection_->db.get(), "BEGIN IMMEDIATE",
      [&] {
        const int inserted = connection_->Run(
            "INSERT INTO entry (made, photo, written_path, target, old_lat, old_lng, old_alt, new_lat, new_lng, "
            "new_alt, state, prev_existed, prev_bytes, prev_backup, prev_backup_size, prev_hash, prev_size, "
            "prev_mode, prev_atime_ns, prev_mtime_ns, after_hash, after_size, after_mtime_ns, undo_order, redoable, "
            "pid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
            "?21, ?22, ?23, 0, 0, ?24)",
            values);
        // Read inside the transaction, before another insert on this connection could change it.
        if (inserted == SQLITE_OK) id = sqlite3_last_insert_rowid(connection_->db.get());
        return inserted;
      },
      &message);
  if (result != SQLITE_OK) {
    connection_->Fail(error, message);
    return std::nullopt;
  }
  return id;
}

bool Journal::MarkDone(std::int64_t id, const WrittenFile& after, bool ends_redo, std::string* error) {
  std::string message;
  const int result = sqlite::InTransaction(
      connection_->db.get(), "BEGIN IMMEDIATE",
      [&] {
        int changed = connection_->Run(
            "UPDATE entry SET state = ?2, after_hash = ?3, after_size = ?4, after_mtime_ns = ?5 WHERE id = ?1",
            {id, static_cast<std::int64_t>(EntryState::kDone), after.hash, after.size, after.mtime_ns});
        // A newly done edit clears redoable on every entry, in the same transaction, so nothing
        // undone earlier can be redone after it.
        if (changed == SQLITE_OK && ends_redo) changed = connection_->Run("UPDATE entry SET redoable = 0", {});
        return changed;
      },
      &message);
  return result == SQLITE_OK || connection_->Fail(error, message);
}

bool Journal::SetState(std::int64_t id, EntryState state, std::string* error) {
  if (state == EntryState::kUndone) {
    // Each undo takes an undo_order one above the highest so far, and NextRedo picks the highest,
    // so redo runs in reverse order of the undos. Example: undoing A then B gives them 1 and 2,
    // and B is redone first.
    return connection_->Change(
        "UPDATE entry SET state = ?2, redoable = 1, undo_order = (SELECT MAX(undo_order) + 1 FROM entry) "
        "WHERE id = ?1",
        {id, static_cast<std::int64_t>(state)}, error);
  }
  // Pending and undoing record this process's id, so the row tells which process left it in that
  // state.
  if (state == EntryState::kPending || state == EntryState::kUndoing) {
    return connection_->Change("UPDATE entry SET state = ?2, pid = ?3 WHERE id = ?1",
                               {id, static_cast<std::int64_t>(state), static_cast<std::int64_t>(::getpid())}, error);
  }
  return connection_->Change("UPDATE entry SET state = ?2 WHERE id = ?1", {id, static_cast<std::int64_t>(state)},
                             error);
}

bool Journal::EndRedo(std::int64_t id, std::string* error) {
  return connection_->Change("UPDATE entry SET redoable = 0 WHERE id = ?1", {id}, error);
}

bool Journal::Drop(std::int64_t id, std::string* error) {
  return connection_->Change("DELETE FROM entry WHERE id = ?1", {id}, error);
}

bool Journal::ForgetBackup(std::int64_t id, std::string* error) {
  // Clears only the reference; the row then drops out of WithBackups and BackupBytes.
  return connection_->Change("UPDATE entry SET prev_backup = '', prev_backup_size = 0 WHERE id = ?1", {id}, error);
}

std::optional<JournalRecord> Journal::Find(std::int64_t id, std::string* error) const {
  // A missing id, a row ReadRecord rejects, and a failure all give nullopt. Only a failure sets
  // `error`.
  std::vector<JournalRecord> records = connection_->Records("WHERE id = ?1", {id}, error);
  if (records.empty()) return std::nullopt;
  return std::move(records.front());
}

std::vector<JournalRecord> Journal::InState(EntryState state, std::string* error) const {
  return connection_->Records("WHERE state = ?1 ORDER BY id", {static_cast<std::int64_t>(state)}, error);
}

std::vector<JournalRecord> Journal::WithBackups(std::string* error) const {
  return connection_->Records("WHERE prev_backup <> '' ORDER BY id", {}, error);
}

std::vector<JournalEntry> Journal::History(std::size_t limit, std::string* error) const {
  std::vector<JournalEntry> entries;
  // Newest first by id; only the entry part of each record is kept.
  for (JournalRecord& record :
       connection_->Records("ORDER BY id DESC LIMIT ?1", {static_cast<std::int64_t>(limit)}, error)) {
    entries.push_back(std::move(record.entry));
  }
  return entries;
}

std::optional<std::int64_t> Journal::LastDone(std::string* error) const {
  // The highest id in kDone. Gives nullopt when there is none, or on failure with `error` set.
  return connection_->FirstId("SELECT id FROM entry WHERE state = ?1 ORDER BY id DESC LIMIT 1",
                              {static_cast<std::int64_t>(EntryState::kDone)}, error);
}

std::optional<std::int64_t> Journal::NextRedo(std::string* error) const {
  return connection_->FirstId(
      "SELECT id FROM entry WHERE state = ?1 AND redoable = 1 ORDER BY undo_order DESC LIMIT 1",
      {static_cast<std::int64_t>(EntryState::kUndone)}, error);
}

// True when an entry with a higher id, for the same written file, is done.
bool Journal::DoneLaterOn(std::int64_t id, const std::string& written_path, std::string* error) const {
  return connection_
      ->FirstId("SELECT id FROM entry WHERE id > ?1 AND written_path = ?2 AND state = ?3 LIMIT 1",
                {id, std::string_view(written_path), static_cast<std::int64_t>(EntryState::kDone)}, error)
      .has_value();
}

std::int64_t Journal::BackupBytes(std::string* error) const {
  std::int64_t total = 0;
  // TOTAL gives a float, and 0.0 over no rows, hence the cast back to an integer.
  const int result = connection_->Run("SELECT TOTAL(prev_backup_size) FROM entry WHERE prev_backup <> ''", {},
                                      [&total](sqlite3_stmt* statement) {
                                        total = static_cast<std::int64_t>(sqlite3_column_double(statement, 0));
                                      });
  // On failure the total read so far, 0 if no row came, is returned with `error` set.
  if (result != SQLITE_OK) connection_->FailOn(error, result);
  return total;
}

}  // namespace tavimo::edits
