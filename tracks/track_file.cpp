/*
 * Reads a track file, or bytes already in memory, into a TrackFile. The bytes are wrapped as a
 * streambuf, and the first buffered chunk is sniffed past a BOM and blanks: '<' sends them to the
 * XML reader and '{' to the JSON reader. The TrackBuilder both readers share appends each line's
 * points as they come, then squeezes out the ones not to keep when the line ends, while counting
 * every point met against the limit and watching the cancel flag. ReadTrackFile checks the size
 * before reading and again while reading. Its read errors and size overrun, looked at after the
 * parse, take precedence over the parser's result.
 */
#include "tracks/track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>
#include <limits>
#include <utility>

#include "tracks/track_builder.h"

namespace tavimo::tracks {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;
// How many points pass between two looks at the cancel flag.
constexpr std::size_t kCancelCheckEvery = 4096;
// The bytes read from a file at a time.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// How far into the bytes the format is looked for (blanks and a BOM first).
constexpr std::size_t kSniffBytes = 4096;

// Reads a file descriptor in chunks; remembers the errno of a failed read,
// and ends (TooLarge) once more than `max_bytes` came: a file that grows
// while read, or one that is not a regular file, stops there.
class FileBytes : public std::streambuf {
 public:
  FileBytes(int fd, std::uint64_t max_bytes) : fd_(fd), max_bytes_(max_bytes), buffer_(kChunkBytes) {}
  int Error() const { return error_; }
  bool TooLarge() const { return too_large_; }
  // Up to `size` bytes buffered and not yet taken.
  std::string_view Head(std::size_t size) const {
    // Only the current get area is seen, so this is at most one chunk; the sniff's 4096 bytes fall
    // short when the first read returns fewer.
    return {gptr(), std::min(size, static_cast<std::size_t>(egptr() - gptr()))};
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      // A read interrupted by a signal is retried; 0 bytes is end of file, and a negative count
      // keeps its errno for Error.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) error_ = errno;
        return traits_type::eof();
      }
      total_ += static_cast<std::uint64_t>(got);
      // Counts every byte read, so a pipe, or a file grown since fstat, ends here; the parser only
      // sees an early end, and the caller reports TooLarge.
      if (total_ > max_bytes_) {
        too_large_ = true;
        return traits_type::eof();
      }
      setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int fd_;
  std::uint64_t max_bytes_;
  std::vector<char> buffer_;
  std::uint64_t total_ = 0;
  int error_ = 0;
  bool too_large_ = false;
};

// Bytes in memory as a stream (read only).
class MemoryBytes : public std::streambuf {
 public:
  explicit MemoryBytes(std::string_view bytes) {
    // setg takes char*, but no put area is set, so the stream only reads through these pointers.
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
};

struct FileCloser {
  int fd;
  // Closes the descriptor on every return path of ReadTrackFile, early failures included.
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The file name without its folder.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Splits on '/' only: "dir/a.gpx" gives "a.gpx", and a path with no slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TrackRead Failure(TrackReadCode code, std::string reason) {
  TrackRead read;
  read.code = code;
  read.reason = std::move(reason);
  return read;
}

}  // namespace

// --- TrackBuilder ---

TrackBuilder::TrackBuilder(TrackFile& file, const TrackLimits& limits, const std::atomic<bool>* cancel)
    : file_(file), limits_(limits), cancel_(cancel) {}

bool TrackBuilder::Meet(std::size_t count) {
  if (stopped_ != TrackReadCode::kOk) return false;
  met_ += count;
  // The test is '>', so exactly max_points points still pass; skipped points count too.
  if (met_ > limits_.max_points) {
    Stop(TrackReadCode::kTooManyPoints);
    return false;
  }
  // next_cancel_check_ starts at 0, so the first call checks the flag; after met_ 1 the next check
  // comes at 4097. Once stopped, every later call returns false.
  if (met_ >= next_cancel_check_) {
    next_cancel_check_ = met_ + kCancelCheckEvery;
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
      Stop(TrackReadCode::kCancelled);
      return false;
    }
  }
  return true;
}

void TrackBuilder::BeginLine(LineKind kind, std::string name) {
  // The open line is ended as the kind it was begun with.
  if (line_open_) EndLine(file_.lines.back().kind);
  TrackLine line;
  line.kind = kind;
  line.name = std::move(name);
  line.begin = static_cast<std::uint32_t>(file_.lat.size());
  line.end = line.begin;
  file_.lines.push_back(std::move(line));
  line_begin_ = file_.lat.size();
  line_open_ = true;
}

bool TrackBuilder::AddPoint(double lat, double lng, double ele, double time, bool counted) {
  // With counted the point is met as 0: stop and cancel are still checked, but it is not counted
  // twice. A point with no line open is still counted.
  if (!Meet(counted ? 0 : 1)) return false;
  if (!line_open_) return true;
  // Written as negated '<=' so NaN and infinities fail too: lat 91, or lng NaN, makes both NaN,
  // and EndLine later skips the point.
  if (!(std::fabs(lat) <= kMaxLatitude) || !(std::fabs(lng) <= kMaxLongitude)) lat = lng = kNaN;
  file_.lat.push_back(lat);
  file_.lng.push_back(lng);
  file_.ele.push_back(std::isfinite(ele) ? ele : kNaN);
  file_.time.push_back(std::isfinite(time) ? time : kNaN);
  return true;
}

void TrackBuilder::EndLine(LineKind kind) {
  if (!line_open_) return;
  line_open_ = false;
  const bool timed = kind == LineKind::kTrack;
  std::size_t kept = line_begin_;
  // In-place stable compaction: kept never passes i, so no unread entry is overwritten.
  for (std::size_t i = line_begin_; i < file_.lat.size(); ++i) {
    if (std::isnan(file_.lat[i]) || (timed && std::isnan(file_.time[i]))) {
      ++file_.skipped;
      continue;
    }
    file_.lat[kept] = file_.lat[i];
    file_.lng[kept] = file_.lng[i];
    file_.ele[kept] = file_.ele[i];
    // Only kTrack lines keep times; others get NaN even where the file had one.
    file_.time[kept] = timed ? file_.time[i] : kNaN;
    ++kept;
  }
  file_.lat.resize(kept);
  file_.lng.resize(kept);
  file_.ele.resize(kept);
  file_.time.resize(kept);
  TrackLine& line = file_.lines.back();
  line.kind = kind;
  line.end = static_cast<std::uint32_t>(kept);
  // A line left with no points is removed, e.g. a kTrack line whose points all lacked a time;
  // those points were counted as skipped above.
  if (line.end == line.begin) file_.lines.pop_back();
}

bool TrackBuilder::AddWaypoint(std::string name, double lat, double lng, double time, bool counted) {
  if (!Meet(counted ? 0 : 1)) return false;
  // Unlike AddPoint, the waypoint is dropped at once, as no line end follows.
  if (!(std::fabs(lat) <= kMaxLatitude) || !(std::fabs(lng) <= kMaxLongitude)) {
    ++file_.skipped;
    return true;
  }
  file_.waypoints.push_back(Waypoint{std::move(name), lat, lng, std::isfinite(time) ? time : kNaN});
  return true;
}

bool TrackBuilder::Skip(std::size_t count) {
  if (!Meet(count)) return false;
  file_.skipped += count;
  return true;
}

// --- CappedText ---

void CappedText::append(const char* data, std::size_t size) {
  // After the cap, further appends are ignored, so the text stays at 1024 bytes.
  if (overlong) return;
  if (text.size() + size > kMostBytes) {
    // Fills up to the cap exactly: 1000 bytes held plus 50 appended takes 24 of them.
    text.append(data, kMostBytes - text.size());
    overlong = true;
    return;
  }
  text.append(data, size);
}

std::string CappedText::Name() const {
  if (!overlong) return text;
  std::size_t cut = text.size();
  // Back off continuation bytes (10xxxxxx) and the lead byte they follow.
  while (cut > 0 && (static_cast<unsigned char>(text[cut - 1]) & 0xC0) == 0x80) --cut;
  // The lead byte is dropped too, so a multi-byte character that happened to end exactly at the
  // cap is dropped as well; an ASCII last byte is kept.
  if (cut > 0 && (static_cast<unsigned char>(text[cut - 1]) & 0x80) != 0) --cut;
  return text.substr(0, cut);
}

// --- reading ---

namespace {

// Reads `bytes` (a stream whose first chunk the sniff may look at) into a
// file named `path`.
TrackRead ParseStream(std::streambuf& bytes, std::string_view head, const std::string& path,
                      const TrackLimits& limits, const std::atomic<bool>* cancel) {
  std::size_t at = 0;
  // The sniff only reads head and never advances the stream, so the parser still gets the BOM and
  // the blanks.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
  // Bytes that are all blank within the sniffed head, or empty input, land here.
  if (at >= head.size() || (head[at] != '<' && head[at] != '{')) {
    return Failure(TrackReadCode::kUnknownFormat, "neither XML nor a JSON object");
  }
  auto file = std::make_shared<TrackFile>();
  file->path = path;
  TrackBuilder builder(*file, limits, cancel);
  const ParseOutcome outcome =
      head[at] == '<' ? ParseXmlTrack(bytes, builder) : ParseJsonTrack(bytes, builder);
  // The builder gives no reason text for this code, so the limit is named here.
  if (outcome.code == TrackReadCode::kTooManyPoints) {
    return Failure(outcome.code, "more than " + std::to_string(limits.max_points) + " points");
  }
  if (outcome.code == TrackReadCode::kCancelled) return Failure(outcome.code, "cancelled");
  if (outcome.code != TrackReadCode::kOk) return Failure(outcome.code, outcome.reason);
  if (file->lat.empty() && file->waypoints.empty()) {
    // The reason tells a file of only unreadable points from one with none at all.
    return Failure(TrackReadCode::kNoPoints, file->skipped > 0 ? "every point was unreadable" : "no point");
  }
  if (file->name.empty()) file->name = BaseName(path);
  TrackRead read;
  read.file = std::move(file);
  return read;
}

}  // namespace

TrackRead ParseTrackBytes(std::string_view bytes, const std::string& name, const TrackLimits& limits,
                          const std::atomic<bool>* cancel) {
  // Checked before any parsing, so the in-memory path never reaches FileBytes' running count.
  if (bytes.size() > limits.max_bytes) {
    return Failure(TrackReadCode::kTooLarge, std::to_string(bytes.size()) + " bytes");
  }
  MemoryBytes stream(bytes);
  return ParseStream(stream, bytes.substr(0, kSniffBytes), name, limits, cancel);
}

TrackRead ParseTrackBytes(std::string_view bytes, const std::string& name, const std::atomic<bool>* cancel) {
  return ParseTrackBytes(bytes, name, TrackLimits{}, cancel);
}

TrackRead ReadTrackFile(const std::string& path, const TrackLimits& limits, const std::atomic<bool>* cancel) {
  // O_CLOEXEC keeps the descriptor out of child processes started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure(TrackReadCode::kUnreadable, std::strerror(errno));
  const FileCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure(TrackReadCode::kUnreadable, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return Failure(TrackReadCode::kUnreadable, std::strerror(EISDIR));
  // st_size is trusted only for regular files; others are bounded by FileBytes counting bytes.
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limits.max_bytes) {
    return Failure(TrackReadCode::kTooLarge, std::to_string(info.st_size) + " bytes");
  }
  FileBytes stream(fd, limits.max_bytes);
  // The first chunk is buffered by this peek; the sniff looks into it.
  stream.sgetc();
  if (stream.Error() != 0) return Failure(TrackReadCode::kUnreadable, std::strerror(stream.Error()));
  TrackRead read = ParseStream(stream, stream.Head(kSniffBytes), path, limits, cancel);
  // A read error or overrun replaces whatever the parser returned, since the parser saw those as a
  // plain end of input.
  if (stream.Error() != 0) return Failure(TrackReadCode::kUnreadable, std::strerror(stream.Error()));
  if (stream.TooLarge()) return Failure(TrackReadCode::kTooLarge, "more than " + std::to_string(limits.max_bytes) + " bytes");
  return read;
}

TrackRead ReadTrackFile(const std::string& path, const std::atomic<bool>* cancel) {
  return ReadTrackFile(path, TrackLimits{}, cancel);
}

bool HasTrackExtension(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  // A slash after the last dot means the dot is in a folder name: "a.b/c" gives false.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) {
    // Lowercases ASCII only, so "GPX" and "Kml" match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "gpx" || extension == "kml" || extension == "geojson";
}

}  // namespace tavimo::tracks
