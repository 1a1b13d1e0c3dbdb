#include "exif/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tavimo::exif {
namespace {

constexpr int kTemporaryTries = 16;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `path` that no file has yet, opened for writing.
int CreateTemporary(const std::string& path, mode_t mode, std::string& temporary) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    temporary = path + ".tmp-" + std::to_string(random() % 1'000'000'000);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Flushes a folder's entries (a rename in it) to the disk.
bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

// Makes `folder` exist as a folder, its missing parents mode 0700 as well.
int MakeFolders(const std::string& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const std::string parent = FolderOf(folder);
  if (parent == folder || parent == ".") return ENOENT;
  if (const int error = MakeFolders(parent); error != 0) return error;
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

std::optional<WriteError> WriteFileAtomically(const std::string& path, std::string_view bytes, WriteOptions options) {
  constexpr mode_t kDocumentMode = 0666;  // less the umask, at creation
  std::string temporary;
  const int fd = CreateTemporary(path, options.mode.value_or(kDocumentMode), temporary);
  if (fd < 0) return WriteError{errno, "create"};
  const auto fail = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return WriteError{error, step};
  };
  // The umask may have taken bits away; the file gets exactly the mode asked.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail("chmod");
  if (!WriteAll(fd, bytes)) return fail("write");
  if (options.to_disk && ::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return WriteError{error, "close"};
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return WriteError{error, "rename"};
  }
  if (options.to_disk && !SyncFolder(FolderOf(path))) return WriteError{errno, "sync folder"};
  return std::nullopt;
}

std::optional<std::string> ReadOwnFile(const std::string& path, std::size_t limit) {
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
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return WriteError{EISDIR, "prepare"};
    if (::unlink(path.c_str()) != 0) return WriteError{errno, "remove"};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return WriteError{errno, "create"};
  std::optional<WriteError> result;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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
