/*
 * Writes a file by creating a new file beside it, filling it, optionally setting its mode, owner
 * and times, syncing it and reading it back, and only then renaming it onto the target. The other
 * functions look after the program's own files: they read one up to a size limit, and they create
 * a regular file and its folders with private modes, owned by this user. Each failure returns
 * errno and the name of the step as a WriteError. Any failure between creating the temporary and
 * renaming it unlinks the temporary first.
 */
#include "exif/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace tavimo::exif {
namespace {

// The number of random names tried before giving up with EEXIST; only an existing name leads to
// another try.
constexpr int kTemporaryTries = 16;
constexpr std::size_t kReadChunk = 64 * 1024;

// A name beside `path` that no file has yet, opened for writing: the one
// `naming` gives, else a random one.
int CreateTemporary(const std::string& path, mode_t mode, const WriteOptions& options, std::string& temporary) {
  // O_EXCL fails on any existing name, symlinks included, so a successful open means this call
  // created the file.
  constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (options.temporary_name) {
    temporary = options.temporary_name(path);
    // A supplied name gets one try, and any failure of it goes back to the caller.
    return ::open(temporary.c_str(), kCreateFlags, mode);
  }
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    temporary = path + ".tmp-" + std::to_string(random() % 1'000'000'000);
    const int fd = ::open(temporary.c_str(), kCreateFlags, mode);
    // Any error other than EEXIST ends the search at once, with errno as open set it.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried, and a partial write advances past the bytes written.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so EIO is set for the caller's WriteError.
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// True when the file at `path` holds exactly `bytes`, as read back anew.
bool HoldsExactly(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[kReadChunk];
  bool same = true;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // End of file counts as a match only when every expected byte has been seen; a read error
      // counts as a difference.
      same = same && got == 0 && bytes.empty();
      break;
    }
    const auto length = static_cast<std::size_t>(got);
    if (length > bytes.size() || std::memcmp(chunk, bytes.data(), length) != 0) {
      same = false;
      break;
    }
    bytes.remove_prefix(length);
  }
  ::close(fd);
  return same;
}

// Gives the new file `like`'s mode, owner and group (the last two only where
// the system lets this user), and its times when asked.
bool TakeOver(int fd, const struct stat& like, bool keep_times) {
  // Another user's file can be replaced by one who may write its folder, but
  // not given away: the new file then stays this user's.
  if ((like.st_uid != ::geteuid() || like.st_gid != ::getegid()) && ::fchown(fd, like.st_uid, like.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0 && errno != EPERM) {
    return false;
  }
  if (::fchmod(fd, like.st_mode & 07777) != 0) return false;
  if (keep_times) {
    // futimens takes the access time first and then the modification time.
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    if (::futimens(fd, times) != 0) return false;
  }
  return true;
}

// Puts `from` in the place of `to`; with `no_replace`, only when nothing is there.
bool Rename(const std::string& from, const std::string& to, bool no_replace) {
  if (!no_replace) return ::rename(from.c_str(), to.c_str()) == 0;
  // RENAME_NOREPLACE fails with EEXIST when path exists, with no gap between the check and the
  // rename.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Flushes a folder's entries (a rename in it) to the disk.
bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot
  // errno is kept across close so the caller sees the error from fsync.
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

// Makes `folder` exist as a folder, its missing parents mode 0700 as well.
int MakeFolders(const std::string& folder) {
  // An existing entry counts as success even when it is not a folder; MakePrivateFolder's
  // O_DIRECTORY open catches that case.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const std::string parent = FolderOf(folder);
  // A path with nothing left to make above it, such as "/" or a bare name, stops with ENOENT
  // instead of recursing.
  if (parent == folder || parent == ".") return ENOENT;
  if (const int error = MakeFolders(parent); error != 0) return error;
  // The parents exist now, and an EEXIST from a concurrent creator also counts as success.
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<WriteError> WriteFileAtomically(const std::string& path, std::string_view bytes, WriteOptions options) {
  constexpr mode_t kDocumentMode = 0666;  // less the umask, at creation
  std::string temporary;
  const int fd = CreateTemporary(path, options.mode.value_or(kDocumentMode), options, temporary);
  if (fd < 0) return WriteError{errno, "create"};
  // errno is saved before close and unlink can change it.
  const auto fail = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return WriteError{error, step};
  };
  // The umask may have taken bits away; the file gets exactly the mode asked.
  if (options.like == nullptr && options.mode && ::fchmod(fd, *options.mode) != 0) return fail("chmod");
  if (!WriteAll(fd, bytes)) return fail("write");
  // Times last: writing would set them again.
  if (options.like != nullptr && !TakeOver(fd, *options.like, options.keep_times)) return fail("chmod");
  if (options.to_disk && ::fsync(fd) != 0) return fail("sync");
  // close can report a write error that was deferred. The descriptor is gone after close, so
  // fail() is not used here.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return WriteError{error, "close"};
  }
  // The file is read back through a fresh open after close, so the comparison uses what the file
  // system returns.
  if (options.read_back && !HoldsExactly(temporary, bytes)) {
    ::unlink(temporary.c_str());
    return WriteError{EIO, "read back"};
  }
  if (options.before_rename) {
    // The hook sees the finished temporary by name and can veto the rename; its WriteError is
    // returned as it is.
    if (auto refused = options.before_rename(temporary)) {
      ::unlink(temporary.c_str());
      return refused;
    }
  }
  if (!Rename(temporary, path, options.no_replace)) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return WriteError{error, "rename"};
  }
  // The new file is already in place when this sync fails.
  if (options.to_disk && !SyncFolder(FolderOf(path))) return WriteError{errno, "sync folder"};
  return std::nullopt;
}

std::optional<std::string> ReadOwnFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO from blocking the open, and the fstat below then requires a regular
  // file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= limit) {
    std::string bytes;
    char chunk[kReadChunk];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // The limit is also checked against the bytes actually read, in case the file grew after
      // fstat. Going over the limit or a read error leaves nullopt.
      if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > limit) break;
      if (got == 0) {
        content = std::move(bytes);
        break;
      }
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return content;
}

std::optional<WriteError> PrepareOwnFile(const std::string& path) {
  if (auto failed = MakePrivateFolder(FolderOf(path))) return failed;
  struct stat info {};
  // A symlink or other non-regular entry is removed so the open creates a regular file, but a
  // folder is refused.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return WriteError{EISDIR, "prepare"};
    if (::unlink(path.c_str()) != 0) return WriteError{errno, "remove"};
  }
  // O_CREAT without O_TRUNC leaves an existing file's content as it is; the mode applies only at
  // creation.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return WriteError{errno, "create"};
  std::optional<WriteError> result;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // errno can be 0 when fstat succeeded on an entry that is not regular, and EINVAL is reported
    // then.
    result = WriteError{errno != 0 ? errno : EINVAL, "stat"};
  } else if ((info.st_mode & 07777) != kPrivateFileMode && ::fchmod(fd, kPrivateFileMode) != 0) {
    result = WriteError{errno, "chmod"};
  }
  ::close(fd);
  return result;
}

std::optional<WriteError> MakePrivateFolder(const std::string& folder) {
  if (const int error = MakeFolders(folder); error != 0) return WriteError{error, "mkdir"};
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW turns a symlink into ELOOP, which is reported as ENOTDIR.
  if (fd < 0) return WriteError{errno == ELOOP ? ENOTDIR : errno, "open folder"};
  struct stat info {};
  std::optional<WriteError> result;
  if (::fstat(fd, &info) != 0) {
    result = WriteError{errno, "stat folder"};
  } else if (info.st_uid != ::geteuid()) {
    result = WriteError{EPERM, "owner"};
  } else if ((info.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd, kPrivateFolderMode) != 0) {
    result = WriteError{errno, "chmod folder"};
  }
  ::close(fd);
  return result;
}

}  // namespace tavimo::exif
