#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavimo::catalogue::sqlite {

// What the program's SQLite files (the scan cache, the edit journal) share:
// owning handles and the few calls each of them makes the same way.

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens `path` read-write, creating it when missing, never through a link
// put in its place; extended result codes on, `busy_timeout_ms` of waiting
// for another connection's lock. SQLite's result code; `db` holds the
// connection (for its error message) even when the open failed.
int OpenFile(const std::string& path, int busy_timeout_ms, Database* db);

// Runs `sql` (statements without results); SQLite's result code.
int Exec(sqlite3* db, const std::string& sql);

// Runs `body` (SQLITE_OK on success, else the failing code) between `begin`
// ("BEGIN", "BEGIN IMMEDIATE") and COMMIT, rolling back on any failure.
// SQLITE_OK, or the first failing code; `message`, when given, then holds
// SQLite's words for it, taken before the rollback replaces them.
int InTransaction(sqlite3* db, const char* begin, const std::function<int()>& body, std::string* message);

// The first column of the first row `sql` gives, as text; `text` is left as
// it was when there is no row. SQLite's result code (SQLITE_OK when read).
int QueryText(sqlite3* db, const char* sql, std::string* text);

// Prepares a statement kept for the connection's life.
int Prepare(sqlite3* db, const char* sql, Statement* statement);

// Readies a reused statement for its next bindings.
void Reset(sqlite3_stmt* statement);

// Steps a statement that gives no rows to its end, then resets it; SQLITE_OK
// when it ran, the failing code otherwise.
int RunOnce(sqlite3_stmt* statement);

// Binds bytes that outlive the statement's next step (not copied).
int BindBytes(sqlite3_stmt* statement, int parameter, std::string_view bytes);

// A column's bytes, valid until the statement moves on; empty for NULL.
std::string_view ColumnBytes(sqlite3_stmt* statement, int column);

// Gives the database file at `path` the mode 0600 when it is a regular file:
// photo paths and positions are no one else's business. Through a
// descriptor, so that a link is not followed. Does nothing otherwise.
void MakePrivate(const std::string& path);

}  // namespace tavimo::catalogue::sqlite
