/*
 * Helpers for tests that touch the file system and processes. They build a folder chain deeper
 * than a path can name, reached only through openat, and sparse files. They read I/O counters from
 * /proc/self/io. Two fork-based runners send results back through a pipe: one measures the cost of
 * some work in a fresh child, the other runs work as the "nobody" user when started as root. The
 * parent reads everything, then calls waitpid, and returns nullopt if the pipe, fork, exit status
 * or result fails.
 */
#include "tests/support/file_cases.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tavimo::testing {
namespace {

// Each folder name is its index followed by 200 'd's, so a few levels exceed a path length, and
// the index keeps the names apart.
constexpr std::size_t kFolderNameBytes = 200;
// Used when getpwnam finds no "nobody" entry.
constexpr uid_t kNobodyFallback = 65534;
// Exit code of a child that could not give up root.
constexpr int kCannotDrop = 97;

struct Nobody {
  uid_t uid = kNobodyFallback;
  gid_t gid = kNobodyFallback;
};

Nobody FindNobody() {
  Nobody nobody;
  if (const passwd* entry = ::getpwnam("nobody")) {
    nobody.uid = entry->pw_uid;
    nobody.gid = entry->pw_gid;
  }
  return nobody;
}

int OpenFolderAt(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open folder " + name);
  return fd;
}

}  // namespace

// Adds levels until the path is longer than `length`, each made and opened from the previous
// descriptor, so no call gets the full path. Base "/tmp/x" with length 300 gives 208, then 410, so
// two levels.
DeepFolder::DeepFolder(const std::string& base, std::size_t length,
                       const std::vector<std::pair<std::string, std::string>>& files)
    : base_(base), path_(base) {
  int fd = OpenFolderAt(AT_FDCWD, base);
  while (path_.size() <= length) {
    const std::string name = std::to_string(names_.size()) + std::string(kFolderNameBytes, 'd');
    if (::mkdirat(fd, name.c_str(), 0755) != 0) throw std::runtime_error("cannot make a deep folder");
    const int next = OpenFolderAt(fd, name);
    ::close(fd);
    // The parent's descriptor was closed only after the child folder opened, so one directory
    // descriptor is held at a time.
    fd = next;
    names_.push_back(name);
    path_ += "/" + name;
  }
  for (const auto& [name, bytes] : files) {
    const int out = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as failure, and the descriptor is closed before throwing.
    const bool written = out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (out >= 0) ::close(out);
    if (!written) throw std::runtime_error("cannot write " + name + " in a deep folder");
    // Only files that were fully written are recorded for removal.
    files_.push_back(name);
  }
  ::close(fd);
}

// Reopens the chain level by level from the base. Errors are ignored, and a folder that is not
// empty is left in place.
DeepFolder::~DeepFolder() {
  std::vector<int> fds{::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (const std::string& name : names_) {
    if (fds.back() < 0) break;
    fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // Files are removed only when every level could be opened.
  if (fds.size() == names_.size() + 1 && fds.back() >= 0) {
    for (const std::string& file : files_) ::unlinkat(fds.back(), file.c_str(), 0);
  }
  // Walks back up, closing each level and then removing it from its parent's descriptor.
  for (std::size_t i = fds.size(); i-- > 1;) {
    if (fds[i] >= 0) ::close(fds[i]);
    if (fds[i - 1] >= 0) ::unlinkat(fds[i - 1], names_[i - 1].c_str(), AT_REMOVEDIR);
  }
  if (fds[0] >= 0) ::close(fds[0]);
}

const std::string& DeepFolder::Path() const { return path_; }

// The path below the base, without the joining slash.
std::string DeepFolder::Relative() const { return path_.substr(base_.size() + 1); }

// ftruncate extends the file past `head` without writing, so the rest reads as zeros. A `size`
// below the head's length cuts the head.
void MakeSparseFile(const std::string& path, std::int64_t size, std::string_view head) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool made = fd >= 0 && ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (fd >= 0) ::close(fd);
  if (!made) throw std::runtime_error("cannot make the sparse file " + path);
}

namespace {

// Keys include their colon, as in "rchar:". Returns -1 when the file cannot be read or the key is
// missing.
std::int64_t ProcessIo(const std::string& wanted) {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (in >> key >> value) {
    if (key == wanted) return value;
  }
  return -1;
}

std::int64_t PeakResidentBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux, so it is scaled to bytes. It is a peak, so only growth
  // above the earlier peak shows.
  return std::int64_t{usage.ru_maxrss} * 1024;
}

// User and system time this process has used, in milliseconds.
double ProcessorMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto milliseconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3; };
  return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

}  // namespace

std::int64_t BytesReadByProcess() { return ProcessIo("rchar:"); }

std::int64_t ReadCallsByProcess() { return ProcessIo("syscr:"); }

// The work runs in a forked child, so the counters and peak memory belong to that run alone. The
// child sends its ChildCost as raw bytes; this works because both sides share one program image.
std::optional<ChildCost> CostInChild(const std::function<bool()>& work) {
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    ChildCost cost;
    // Baselines are taken in the child just before the work, and each figure is the difference
    // after it.
    const std::int64_t peak = PeakResidentBytes();
    const std::int64_t bytes = BytesReadByProcess();
    const std::int64_t calls = ReadCallsByProcess();
    const double processor = ProcessorMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    cost.result = work();
    cost.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cost.cpu_milliseconds = ProcessorMilliseconds() - processor;
    cost.peak_added_bytes = PeakResidentBytes() - peak;
    // The counters are read before the figures are written: the reads of
    // /proc/self/io count as reads too.
    const std::int64_t bytes_after = BytesReadByProcess();
    const std::int64_t calls_after = ReadCallsByProcess();
    // When /proc/self/io cannot be read, these fields keep ChildCost's defaults.
    if (bytes >= 0 && bytes_after >= 0) cost.bytes_read = bytes_after - bytes;
    if (calls >= 0 && calls_after >= 0) cost.read_calls = calls_after - calls;
    // _exit skips atexit handlers and static destructors copied from the parent.
    const bool sent = ::write(pipe_fds[1], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  ChildCost cost;
  std::size_t got = 0;
  // A pipe read may return less than asked, so the loop goes on until the struct is complete or
  // EOF or an error comes.
  while (got < sizeof cost) {
    const ssize_t n = ::read(pipe_fds[0], reinterpret_cast<char*>(&cost) + got, sizeof cost - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal, a non-zero exit or a short result all give nullopt.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof cost) return std::nullopt;
  return cost;
}

// Output is read before waitpid, so a child with more output than the pipe holds does not block
// forever.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& work) {
  std::array<int, 2> pipe_fds{};
  if (::pipe(pipe_fds.data()) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Groups, then gid, then uid: once the uid is dropped the gid could no longer change. Any
    // failure exits with kCannotDrop.
    if (::geteuid() == 0) {
      const Nobody nobody = FindNobody();
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody.gid, nobody.gid, nobody.gid) != 0 ||
          ::setresuid(nobody.uid, nobody.uid, nobody.uid) != 0) {
        ::_exit(kCannotDrop);
      }
    }
    // When not root, the work runs under the current user.
    const std::string result = work();
    std::size_t done = 0;
    while (done < result.size()) {
      const ssize_t wrote = ::write(pipe_fds[1], result.data() + done, result.size() - done);
      if (wrote <= 0) ::_exit(1);
      done += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string result;
  std::array<char, 4096> buffer{};
  ssize_t got = 0;
  // Reads until EOF, which only comes once the child exits, because the parent's own copy of the
  // write end was closed first.
  while ((got = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0) {
    result.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

void OpenToOthers(const std::string& folder) {
  if (::chmod(folder.c_str(), 0755) != 0) throw std::runtime_error("cannot open " + folder + " to others");
}

std::optional<std::string> UnprivilegedLauncher() {
  // An empty prefix means a command runs as it is, since the user is not root.
  if (::geteuid() != 0) return std::string();
  const Nobody nobody = FindNobody();
  // The trailing space lets the caller append a command directly.
  const std::string launcher = "setpriv --reuid=" + std::to_string(nobody.uid) + " --regid=" +
                               std::to_string(nobody.gid) + " --clear-groups ";
  // Probes by running `true` under the prefix, and gives nullopt when setpriv is missing or cannot
  // switch users.
  if (std::system((launcher + "true 2>/dev/null").c_str()) != 0) return std::nullopt;
  return launcher;
}

}  // namespace tavimo::testing
