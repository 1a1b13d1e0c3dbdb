#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavimo::exif {

// Files Tavimo writes of its own (the map page, settings, caches, exports):
// written whole or not at all, never through a symbolic link, never by
// opening a FIFO or a device, with the mode set on what was created.

// The folder part of `path`: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path);
// The last part of `path`, the file's own name.
std::string NameOf(const std::string& path);

// Why a file could not be written.
struct WriteError {
  int code = 0;      // errno's value
  std::string step;  // what failed: "create", "write", "sync", "rename", ...
};

// Mode of files only their user may read: scan cache, settings, written pages.
inline constexpr mode_t kPrivateFileMode = 0600;
// Mode of a folder only its user may enter.
inline constexpr mode_t kPrivateFolderMode = 0700;

// How a file is written.
struct WriteOptions {
  // Its mode, exactly; nullopt: 0666 less the umask, as the user's documents get.
  std::optional<mode_t> mode = kPrivateFileMode;
  // Flushed to the disk before it takes the old file's place, and the folder
  // after; a cache's files need not be.
  bool to_disk = true;
  // The file the new one stands in for, as stat gave it: the new file gets
  // its mode (over `mode`), and its owner and group where the system lets it.
  const struct stat* like = nullptr;
  // With `like`: the new file keeps its access and modification times.
  bool keep_times = false;
  // The temporary file's path for `path`; unset: "<path>.tmp-<random>". The
  // name is created exclusively; one that exists already is an error (EEXIST).
  std::function<std::string(const std::string& path)> temporary_name = {};
  // After flushing, the new file is read back from the disk and must hold
  // exactly `bytes` (EIO, step "read back", otherwise).
  bool read_back = false;
  // Called with the temporary file's path once it is whole (and read back),
  // just before it takes the old file's place. An error returned stops the
  // write: the temporary file is removed, `path` untouched, the error given.
  std::function<std::optional<WriteError>(const std::string& temporary)> before_rename = {};
  // A file that stands at `path` by then is never replaced (EEXIST, step
  // "rename"): for files that did not exist when the write began.
  bool no_replace = false;
};

// Makes `bytes` the whole content of `path`: written to a new file beside it
// (created exclusively), flushed, renamed over `path`, as `options` say.
// Whatever is at `path` (a file, a link, a FIFO) is replaced, never opened or
// followed; a folder there is an error. nullopt when written; the error
// otherwise, and then `path` is as it was and no temporary file is left.
std::optional<WriteError> WriteFileAtomically(const std::string& path, std::string_view bytes,
                                              WriteOptions options = {});

// The whole content of `path` when it is a regular file (not a link to one)
// of at most `limit` bytes; nullopt for anything else, and when it cannot be
// read. Never waits on a FIFO.
std::optional<std::string> ReadOwnFile(const std::string& path, std::size_t limit);

// Readies `path` for a writer that replaces a file but keeps its mode (Qt's
// settings): a regular file of mode 0600 there, made empty when missing, its
// mode tightened when it is one, and whatever else stands there (a link, a
// FIFO) removed first, so that nothing is written through it. Its folder is
// made private as MakePrivateFolder does. nullopt when ready; the error
// otherwise.
std::optional<WriteError> PrepareOwnFile(const std::string& path);

// Makes sure `folder` is a folder its user alone may enter: made with mode
// 0700 when missing (its missing parents too), and when it exists, is no
// link and belongs to this user, its mode tightened to 0700. nullopt when it
// is such a folder now; the error otherwise (ENOTDIR for a link or a file,
// EPERM for another user's folder).
std::optional<WriteError> MakePrivateFolder(const std::string& folder);

}  // namespace tavimo::exif
