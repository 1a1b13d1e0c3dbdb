/*
 * Implements the file steps the edit journal relies on. It describes a path with lstat, streams
 * SHA-256 through OpenSSL's EVP interface, makes a flushed copy of an original in the backup
 * folder, and restores a file by writing a temporary beside it and renaming that over it. Reads go
 * through ReadAll in 256 KiB chunks and writes through WriteAll, and Descriptor closes files on
 * early returns. PutBack and RemoveWritten check the target with StillAsExpected just before
 * changing it, so a file edited since the write is left alone and reported through `changed`. Each
 * folder change ends with SyncFolder so it reaches the disk.
 */
#include "edits/kept_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "exif/file_access.h"
#include "exif/safe_files.h"

namespace tavimo::edits {
namespace {

using exif::FolderOf;
using exif::NameOf;

constexpr std::size_t kChunk = 256 * 1024;
constexpr mode_t kBackupMode = 0600;
// Bounds how many fresh names are tried when O_EXCL finds one already taken; after that many
// clashes the call fails with EEXIST.
constexpr int kNameTries = 16;

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// C++ division truncates toward zero, so a negative remainder is folded back into [0, 1e9): -1 ns
// gives seconds 0 and rest -1, corrected to seconds -1 and rest 999999999.
timespec TimeOf(std::int64_t nanoseconds) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  std::int64_t seconds = nanoseconds / kBillion;
  std::int64_t rest = nanoseconds % kBillion;
  if (rest < 0) {
    rest += kBillion;
    --seconds;
  }
  timespec time{};
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(rest);
  return time;
}

// Only the permission bits, including setuid, setgid and sticky, are kept as the mode; the file
// type goes into `regular` instead.
void Describe(const struct stat& info, FileLook& look) {
  look.exists = true;
  look.regular = S_ISREG(info.st_mode);
  look.size = static_cast<std::int64_t>(info.st_size);
  look.mode = info.st_mode & 07777;
  look.atime_ns = Nanoseconds(info.st_atim);
  look.mtime_ns = Nanoseconds(info.st_mtim);
}

// Always returns false so callers can write `return Fail(...)`; a null `error` just drops the
// text.
bool Fail(std::string* error, const std::string& what, int code) {
  if (error != nullptr) *error = what + ": " + exif::SystemErrorText(code);
  return false;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 of a stream of bytes.
class Sha256 {
 public:
  // ok_ latches failure: once setup or any update fails, Hex returns empty rather than a digest of
  // partial input.
  Sha256() : context_(EVP_MD_CTX_new()) {
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  void Add(const char* bytes, std::size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes, size) == 1;
  }
  // Lower-case hex; empty when the library failed.
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Each digest byte becomes two digits, high nibble first, so SHA-256's 32 bytes give 64
    // characters.
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) return {};
    constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 0xF];
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> context_;
  bool ok_ = false;
};

// Retries interrupted writes and continues after short ones; a write of zero bytes sets EIO so the
// caller still has an errno to report.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads `fd` to its end, handing each chunk to `take` (false stops: errno
// set). False with errno set on failure.
template <typename Take>
bool ReadAll(int fd, Take take) {
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.get(), kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!take(chunk.get(), static_cast<std::size_t>(got))) return false;
  }
}

// A file descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes it now; false with errno set when the close failed.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Whether `path` still stands as `expected` said (size and time; both missing counts).
bool StillAsExpected(const std::string& path, const FileLook& expected) {
  struct stat info {};
  // A missing path matches only an expected absence; any other lstat failure counts as changed.
  if (::lstat(path.c_str(), &info) != 0) return !expected.exists && errno == ENOENT;
  FileLook now;
  Describe(info, now);
  // Compares size and modification time only, without rehashing, so the check stays cheap right
  // before the rename or unlink.
  return expected.exists && now.regular && now.size == expected.size && now.mtime_ns == expected.mtime_ns;
}

}  // namespace

std::optional<FileLook> LookAt(const std::string& path, bool with_hash, std::string* error) {
  FileLook look;
  struct stat info {};
  // lstat describes a symbolic link itself, and a link is not regular, so it is never opened or
  // hashed here.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return look;
    Fail(error, path, errno);
    return std::nullopt;
  }
  Describe(info, look);
  if (!look.regular || !with_hash) return look;
  // O_NOFOLLOW refuses a link put in after the lstat, and O_NONBLOCK stops a FIFO put there from
  // blocking the open.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
    Fail(error, path, errno);
    return std::nullopt;
  }
  // If the path was replaced between lstat and open, this fails with EAGAIN rather than hashing a
  // different file than the one described.
  if (opened.st_ino != info.st_ino || opened.st_dev != info.st_dev) {
    Fail(error, path + " (replaced while looked at)", EAGAIN);
    return std::nullopt;
  }
  Describe(opened, look);
  Sha256 digest;
  std::int64_t read = 0;
  if (!ReadAll(fd.get(), [&](const char* bytes, std::size_t size) {
        digest.Add(bytes, size);
        read += static_cast<std::int64_t>(size);
        return true;
      })) {
    Fail(error, path, errno);
    return std::nullopt;
  }
  // Size is taken from the bytes actually hashed, so hash and size agree even if the file grew or
  // shrank after fstat.
  look.size = read;
  look.hash = digest.Hex();
  if (look.hash.empty()) {
    Fail(error, path + " (hashing)", EIO);
    return std::nullopt;
  }
  return look;
}

FileLook LookAtBytes(std::string_view bytes) {
  Sha256 digest;
  digest.Add(bytes.data(), bytes.size());
  FileLook look;
  look.exists = true;
  look.regular = true;
  look.size = static_cast<std::int64_t>(bytes.size());
  look.hash = digest.Hex();
  return look;
}

bool SameFile(const FileLook& now, const FileLook& then) {
  // Two missing files match; a missing one never matches one that exists. An empty hash never
  // matches, so a look taken without hashing is never the same file.
  if (!now.exists || !then.exists) return now.exists == then.exists;
  return now.regular && then.regular && !now.hash.empty() && now.hash == then.hash && now.size == then.size &&
         now.mtime_ns == then.mtime_ns;
}

std::optional<BackupCopy> CopyToBackup(const std::string& source, const std::string& folder, std::string* error) {
  const Descriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
    Fail(error, source, errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    Fail(error, source, EINVAL);
    return std::nullopt;
  }
  // Names join the wall-clock nanoseconds, the pid and a counter shared by every call in this
  // process, for example "12345-678-0.original", so clashes need the same instant, process and
  // count.
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string stem = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "-" +
                           std::to_string(::getpid()) + "-";
  BackupCopy copy;
  std::string path;
  int out_fd = -1;
  for (int attempt = 0; attempt < kNameTries && out_fd < 0; ++attempt) {
    copy.name = stem + std::to_string(counter++) + ".original";
    path = folder + "/" + copy.name;
    out_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kBackupMode);
    // Any error other than an existing name stops the retries at once.
    if (out_fd < 0 && errno != EEXIST) break;
  }
  if (out_fd < 0) {
    Fail(error, folder, errno);
    return std::nullopt;
  }
  Descriptor out(out_fd);
  Sha256 digest;
  std::int64_t copied = 0;
  const bool written = ReadAll(in.get(), [&](const char* bytes, std::size_t size) {
    digest.Add(bytes, size);
    copied += static_cast<std::int64_t>(size);
    return WriteAll(out.get(), bytes, size);
  });
  // fsync runs only when every byte was written, and the close result counts too, so a write error
  // reported late still fails the copy.
  const bool flushed = written && ::fsync(out.get()) == 0;
  const bool closed = out.Close() && flushed;
  // The partial copy is unlinked on any failure, so no incomplete backup is left in the folder.
  if (!closed || !SyncFolder(folder)) {
    Fail(error, "copy of " + source + " in " + folder, errno);
    ::unlink(path.c_str());
    return std::nullopt;
  }
  // The fstat of the opened source describes the copied file; its size is replaced by the count of
  // bytes actually copied.
  Describe(info, copy.source);
  copy.source.size = copied;
  copy.source.hash = digest.Hex();
  return copy;
}

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(path);
  // For a file in the root folder, this keeps the name from starting with two slashes.
  return (folder == "/" ? "" : folder) + "/." + NameOf(path) + ".tavimo-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + ".tmp";
}

bool PutBack(const std::string& path, const PreviousBytes& from, mode_t mode, std::int64_t atime_ns,
             std::int64_t mtime_ns, const FileLook& expected, bool* changed, std::string* error) {
  *changed = false;
  std::string temporary;
  int out_fd = -1;
  for (int attempt = 0; attempt < kNameTries && out_fd < 0; ++attempt) {
    temporary = TemporaryNameFor(path);
    out_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kBackupMode);
    if (out_fd < 0 && errno != EEXIST) break;
  }
  if (out_fd < 0) return Fail(error, path, errno);
  Descriptor out(out_fd);
  // errno is captured before unlink, which could overwrite it.
  const auto fail = [&](const std::string& what) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Fail(error, what, code);
  };
  // Bytes held in memory win; the copy path is read only when there are none.
  if (from.bytes) {
    if (!WriteAll(out.get(), from.bytes->data(), from.bytes->size())) return fail(path);
  } else {
    const Descriptor in(::open(from.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return fail(from.copy);
    if (!ReadAll(in.get(), [&](const char* bytes, std::size_t size) { return WriteAll(out.get(), bytes, size); })) {
      return fail(path);
    }
  }
  // Mode and times are set after the contents, since writing would change mtime again, and fsync
  // follows so they reach the disk before the rename.
  const std::array<timespec, 2> times = {TimeOf(atime_ns), TimeOf(mtime_ns)};
  if (::fchmod(out.get(), mode & 07777) != 0 || ::futimens(out.get(), times.data()) != 0 ||
      ::fsync(out.get()) != 0) {
    return fail(path);
  }
  if (!out.Close()) return fail(path);
  // The target is checked as late as possible; a mismatch discards the temporary and reports
  // `changed` with no system error code.
  if (!StillAsExpected(path, expected)) {
    ::unlink(temporary.c_str());
    *changed = true;
    if (error != nullptr) *error = path + ": changed since it was written";
    return false;
  }
  // The temporary sits in the same folder, so the rename replaces `path` in one step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(path);
  if (!SyncFolder(FolderOf(path))) return Fail(error, FolderOf(path), errno);
  return true;
}

bool RemoveWritten(const std::string& path, const FileLook& expected, bool* changed, std::string* error) {
  *changed = false;
  if (!StillAsExpected(path, expected)) {
    *changed = true;
    if (error != nullptr) *error = path + ": changed since it was written";
    return false;
  }
  if (::unlink(path.c_str()) != 0) return Fail(error, path, errno);
  if (!SyncFolder(FolderOf(path))) return Fail(error, FolderOf(path), errno);
  return true;
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // EINVAL counts as success for file systems that cannot flush a folder; errno is kept across
  // close so the caller reports the fsync's error.
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot
  const int code = errno;
  ::close(fd);
  errno = code;
  return synced;
}

}  // namespace tavimo::edits
