/*
 * Thin wrappers over the SQLite C API that the program's database files share. OpenFile yields an
 * owning Database and Prepare yields an owning Statement. The other calls take the raw pointers
 * those handles hold. A reused prepared statement is bound, stepped, then passed through Reset or
 * RunOnce, which clear its bindings so each use binds afresh. InTransaction wraps a caller's body
 * between a begin statement and COMMIT, and MakePrivate sets the file's permission bits through a
 * descriptor.
 */
#include "catalogue/sqlite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exif/safe_files.h"

namespace tavimo::catalogue::sqlite {

int OpenFile(const std::string& path, int busy_timeout_ms, Database* db) {
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  // The handle is stored before the result is checked, because sqlite3_open_v2 can return a
  // connection even when it fails; the Database then closes it, and its error message stays
  // readable.
  db->reset(raw);
  if (result != SQLITE_OK) return result;
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  return SQLITE_OK;
}

int Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

int InTransaction(sqlite3* db, const char* begin, const std::function<int()>& body, std::string* message) {
  int result = Exec(db, begin);
  // Each stage runs only after the one before gave SQLITE_OK, so result ends as the first failing
  // code, whether it came from begin, body or COMMIT.
  if (result == SQLITE_OK) result = body();
  if (result == SQLITE_OK) result = Exec(db, "COMMIT");
  if (result == SQLITE_OK) return result;
  // The message is read before ROLLBACK runs, because ROLLBACK replaces the connection's last
  // error text.
  if (message != nullptr) *message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
  // sqlite3_get_autocommit returns 0 only while a transaction is open, so no ROLLBACK is sent when
  // begin itself failed or the transaction has already ended.
  if (sqlite3_get_autocommit(db) == 0) Exec(db, "ROLLBACK");
  return result;
}

int QueryText(sqlite3* db, const char* sql, std::string* text) {
  sqlite3_stmt* raw = nullptr;
  int result = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  // Wrapping raw at once finalizes it on every return below, the early ones included.
  const Statement statement(raw);
  if (result != SQLITE_OK) return result;
  result = sqlite3_step(raw);
  // No row at all still counts as success, with text untouched.
  if (result == SQLITE_DONE) return SQLITE_OK;
  if (result != SQLITE_ROW) return result;
  // A NULL column gives a null pointer, which becomes an empty string.
  const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  *text = chars == nullptr ? std::string() : std::string(chars);
  return SQLITE_OK;
}

int Prepare(sqlite3* db, const char* sql, Statement* statement) {
  sqlite3_stmt* raw = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be reused many times.
  const int result = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  statement->reset(raw);
  return result;
}

void Reset(sqlite3_stmt* statement) {
  // sqlite3_reset keeps bound values, so clearing them sets every parameter back to NULL, and a
  // value from the last use cannot carry into the next.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

int RunOnce(sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  Reset(statement);
  // SQLITE_DONE becomes SQLITE_OK; a SQLITE_ROW from a statement that returns rows is passed back
  // as is.
  return result == SQLITE_DONE ? SQLITE_OK : result;
}

int BindBytes(sqlite3_stmt* statement, int parameter, std::string_view bytes) {
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes must stay alive
  // until the statement is reset or rebound.
  return sqlite3_bind_blob64(statement, parameter, bytes.data(), bytes.size(), SQLITE_STATIC);
}

std::string_view ColumnBytes(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  // A NULL value or a zero-length blob gives a null pointer, which maps to an empty view.
  return bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
}

void MakePrivate(const std::string& path) {
  // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from blocking the
  // open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  // Only the permission bits (07777) are compared, so fchmod runs only when they differ; its
  // result is not checked.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != exif::kPrivateFileMode) {
    ::fchmod(fd, exif::kPrivateFileMode);
  }
  ::close(fd);
}

}  // namespace tavimo::catalogue::sqlite
