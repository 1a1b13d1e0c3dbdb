#pragma once

// The file operations the edit journal rests on: what a file is now (its
// bytes' SHA-256, size, mode and times), a flushed copy of an original, and
// putting a file's previous bytes back atomically, mode and times included.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavimo::edits {

// What stands at a path, by lstat (links are not followed).
struct FileLook {
  bool exists = false;   // something stands there
  bool regular = false;  // a regular file (not a link, folder, FIFO...)
  std::string hash;      // SHA-256 of its bytes, lower-case hex; empty when not read
  std::int64_t size = 0;
  mode_t mode = 0;       // permission bits
  std::int64_t atime_ns = 0, mtime_ns = 0;
};

// What stands at `path`; its bytes hashed when it is a regular file and
// `with_hash`. nullopt with `error` (the system's words) set when it cannot
// be looked at or read; a missing file is no error (exists false).
std::optional<FileLook> LookAt(const std::string& path, bool with_hash, std::string* error);

// The same for bytes in memory (exists and regular; mode and times zero).
FileLook LookAtBytes(std::string_view bytes);

// Whether `path` holds the same file as `look` said: both missing, or both
// regular with the same hash, size and modification time.
bool SameFile(const FileLook& now, const FileLook& then);

// A copy of an original made before the original is changed.
struct BackupCopy {
  std::string name;  // file name in the backup folder
  FileLook source;   // the original as it was copied (hash of the copied bytes)
};

// Copies the regular file `source` (not through a link) into `folder` under
// a new name, flushed to the disk with the folder's entry, mode 0600. The
// copy, or nullopt with `error` set; then no copy is left.
std::optional<BackupCopy> CopyToBackup(const std::string& source, const std::string& folder, std::string* error);

// The temporary name a replacement of `path` is written under:
// ".<file name>.tavimo-<pid>-<counter>.tmp" beside it, as the position
// writer names its own, so that what an interrupted run left is found the
// same way.
std::string TemporaryNameFor(const std::string& path);

// Where a file's previous bytes come from.
struct PreviousBytes {
  std::optional<std::string> bytes;  // the bytes themselves, or
  std::string copy;                  // the path of a copy holding them
};

// Makes `path` hold `from`'s bytes again with mode `mode` and the times
// given: a new file beside it, flushed, renamed over it, the folder flushed.
// `path` must still be `expected` just before the rename (else nothing is
// changed: false, `changed` set). True when done; false with `error` set
// otherwise, `path` then untouched and no temporary file left.
bool PutBack(const std::string& path, const PreviousBytes& from, mode_t mode, std::int64_t atime_ns,
             std::int64_t mtime_ns, const FileLook& expected, bool* changed, std::string* error);

// Removes the file at `path` (which did not exist before a write), when it is
// still `expected`; the folder flushed after. Same results as PutBack.
bool RemoveWritten(const std::string& path, const FileLook& expected, bool* changed, std::string* error);

// Flushes the folder `folder`'s entries to the disk; false when it cannot.
bool SyncFolder(const std::string& folder);

}  // namespace tavimo::edits
