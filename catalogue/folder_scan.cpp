#include "catalogue/folder_scan.h"

#include "catalogue/taken_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "catalogue/scan_job.h"
#include "exif/decimal_text.h"
#include "geo/conversion.h"

namespace tavimo::catalogue {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The numbers of the conversion's "lng,lat" text.
using CoordinateList = std::vector<double>;

// Extensions of the photos and videos a scan lists, lower case. What a file
// is, and how it is read, is decided by its first bytes, not by this name.
constexpr std::array<std::string_view, 26> kPhotoExtensions = {
    "jpg", "jpeg", "jpe",                                                          // JPEG
    "heic", "heif", "hif", "avif",                                                 // HEIF, AVIF
    "png", "webp",                                                                 // PNG, WebP
    "tif", "tiff", "dng", "cr2", "nef", "nrw", "arw", "orf", "rw2", "pef", "srw",  // TIFF and raw
    "cr3", "raf",                                                                  // Canon, Fujifilm raw
    "mp4", "mov", "m4v", "3gp"};                                                   // videos


// The degrees text of the first record carrying `tag`, negated when the
// first `reference` record begins with `negative` and the text is a finite,
// non-zero number ("0" and the "1.#..." texts stay as they are).
std::string SignedDegrees(const exif::TagRecordList& list, std::string_view tag, std::string_view reference,
                          char negative) {
  std::string text = exif::DegreesTextOf(list, tag);
  const std::string_view ref = exif::ValueAt(list, exif::IndexOf(list, reference));
  if (ref.empty() || ref[0] != negative || text == "0" || text.find('#') != std::string::npos) return text;
  return text[0] == '-' ? text.substr(1) : "-" + text;
}

CoordinateList SplitCoordinates(const std::string& text) {
  CoordinateList coordinates;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    double value = 0;
    // The pieces are the engine's number texts; anything else reads as 0.
    const auto [end, error] = std::from_chars(text.data() + from, text.data() + comma, value);
    coordinates.push_back(error == std::errc() && end == text.data() + comma ? value : 0.0);
    from = comma + 1;
  }
  return coordinates;
}

// A file's size and modification time.
FileStamp StampOf(const struct stat& info) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanosPerSecond + info.st_mtim.tv_nsec};
}

// A degrees text as a number; not a number for the "1.#..." texts of broken values.
double NumberOf(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : std::nan("");
}

// An error that means the thing is no longer there (or was replaced by a
// file where a folder was): nothing to report, it has left the folder.
bool Vanished(int error) { return error == ENOENT || error == ENOTDIR; }

// A folder whose entries are being read, and its path relative to the
// scanned folder: empty, or ending with "/".
struct OpenFolder {
  DIR* stream = nullptr;
  std::string prefix;
};

// Walks a folder tree depth first, one descriptor per level, each folder
// opened relative to the one above it.
class TreeWalk {
 public:
  // Photos go to `listing` in the order met, failures to its report.
  TreeWalk(FolderListing& listing, const std::atomic<bool>* cancelled) : listing_(listing), cancelled_(cancelled) {}
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;
  ~TreeWalk() {
    for (const OpenFolder& folder : open_) ::closedir(folder.stream);
  }

  // Lists the folder open as `fd`, which the walk takes over.
  void Run(int fd) {
    if (!Enter(fd, "")) return;
    while (!open_.empty() && (cancelled_ == nullptr || !*cancelled_)) {
      errno = 0;
      const dirent* entry = ::readdir(open_.back().stream);
      if (entry != nullptr) {
        Visit(*entry);
        continue;
      }
      if (errno != 0) Fail(open_.back().prefix, errno);
      ::closedir(open_.back().stream);
      open_.pop_back();
    }
  }

 private:
  bool Enter(int fd, std::string prefix) {
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      Fail(prefix, errno);
      ::close(fd);
      return false;
    }
    open_.push_back({stream, std::move(prefix)});
    return true;
  }

  void Visit(const dirent& entry) {
    const std::string name = entry.d_name;
    if (name == "." || name == "..") return;
    const int at = ::dirfd(open_.back().stream);
    const std::string relative = open_.back().prefix + name;
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        type = static_cast<unsigned char>(IFTODT(info.st_mode));
      }
    }
    if (type == DT_DIR) {
      // Symbolic links to folders are not followed, so no tree can loop.
      const int fd = ::openat(at, name.c_str(), kFolderFlags | O_NOFOLLOW);
      if (fd >= 0) {
        Enter(fd, relative + "/");
      } else if (!Vanished(errno)) {
        Fail(relative + "/", errno);
      }
      return;
    }
    if (!HasPhotoSuffix(name)) return;
    // What it is, or for a link what it leads to, decides; its size and time go with it.
    struct stat target {};
    if (::fstatat(at, name.c_str(), &target, 0) == 0) {
      if (S_ISREG(target.st_mode)) {
        listing_.names.Append(relative);
        listing_.stamps.push_back(StampOf(target));
      }
      return;
    }
    const int error = errno;
    struct stat self {};
    // A name that is itself gone has left the folder; a broken link has not.
    if (::fstatat(at, name.c_str(), &self, AT_SYMLINK_NOFOLLOW) != 0 && Vanished(errno)) return;
    Fail(relative, error);
  }

  void Fail(const std::string& relative, int error) {
    if (relative.empty()) {
      listing_.report.folder_error = exif::SystemErrorText(error);
    } else {
      listing_.report.failures.push_back({relative, exif::SystemErrorText(error)});
    }
  }

  FolderListing& listing_;
  const std::atomic<bool>* cancelled_;
  std::vector<OpenFolder> open_;
};

bool ByName(const ReadFailure& a, const ReadFailure& b) { return a.name < b.name; }

}  // namespace

bool IsFolder(const std::string& path) {
  const int fd = exif::OpenPath(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool HasPhotoSuffix(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot - 1 > 4) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  return std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), extension) != kPhotoExtensions.end();
}

FolderListing ListPhotoFiles(const std::string& folder, const std::atomic<bool>* cancelled) {
  FolderListing listing;
  const int fd = exif::OpenPath(folder, kFolderFlags);
  if (fd < 0) {
    listing.report.folder_gone = Vanished(errno);
    listing.report.folder_error = exif::SystemErrorText(errno);
    return listing;
  }
  FolderListing found;
  TreeWalk(found, cancelled).Run(fd);
  // Sorted by moving indices, then copied once in order: the names stay packed.
  std::vector<std::uint32_t> order(found.names.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return found.names[a] < found.names[b]; });
  listing.names.Reserve(order.size(), found.names.TextBytes());
  listing.stamps.reserve(order.size());
  for (const std::uint32_t i : order) {
    listing.names.Append(found.names[i]);
    listing.stamps.push_back(found.stamps[i]);
  }
  listing.report = std::move(found.report);
  std::sort(listing.report.failures.begin(), listing.report.failures.end(), ByName);
  return listing;
}

PhotoFacts ReadPhotoFacts(const exif::ExifReader& reader, geo::ScriptHost& host, const exif::ReadOnlyFile& photo) {
  PhotoFacts facts;
  // A photo without a GPS directory still has its date in the Exif one.
  const exif::TagRecordList records = reader.ReadTags(photo, exif::MissingPointer::kTryNext);
  // Positions are signed by their hemisphere references: without it a photo
  // taken west of Greenwich or south of the equator would land in the
  // opposite hemisphere (and, in China's mirror, be shifted as if there).
  std::string lng = SignedDegrees(records, "0004", "0003", 'W');
  std::string lat = SignedDegrees(records, "0002", "0001", 'S');
  // A video has no EXIF block: its ISO 6709 text gives signed decimal
  // degrees, written as the same degrees texts a photo's rationals give, so
  // the conversion and everything after it treat both alike. Its mvhd time
  // is the date taken.
  std::optional<exif::VideoFacts> video;
  if (records.container == exif::Container::kVideo) {
    video = exif::ReadVideoFacts(photo);
    if (video->position) {
      lng = exif::DecimalText(video->position->longitude);
      lat = exif::DecimalText(video->position->latitude);
    }
    // mvhd times are UTC; one past the years a date text can hold is garbage.
    if (video->created && InDateRange(*video->created)) {
      facts.taken = *video->created;
      facts.taken_offset = 0;
    }
  } else if (const std::optional<TakenTime> taken = TakenTimeOf(records)) {
    facts.taken = taken->seconds;
    facts.taken_offset = taken->offset_minutes ? static_cast<std::int16_t>(*taken->offset_minutes) : kUnknownOffset;
  }
  const std::string result = geo::ConvertToGcj02(host, lng + "," + lat);
  // A position that cannot be read counts as none, so the photo shows among
  // those without one instead of nowhere.
  const CoordinateList gcj02 = result.empty() ? CoordinateList{0, 0} : SplitCoordinates(result);
  facts.gcj02 = {gcj02.empty() ? 0 : gcj02[0], gcj02.size() < 2 ? 0 : gcj02[1]};
  const bool located = !gcj02.empty() && HasPosition(facts.gcj02);
  facts.wgs84 = {NumberOf(lng), NumberOf(lat)};
  facts.orientation = static_cast<std::uint8_t>(exif::OrientationOf(records));
  facts.has_thumbnail =
      records.thumbnail_in_file && exif::IndexOf(records, "0201") >= 0 && exif::IndexOf(records, "0202") >= 0;
  if (photo.Status() != exif::FileStatus::kOk) {
    facts.status = PhotoStatus::kUnreadable;
  } else if (video) {
    // A video whose moov was read has metadata, only no position in it.
    if (located) {
      facts.status = PhotoStatus::kLocated;
    } else {
      facts.status = video->status == exif::LocateStatus::kFound ? PhotoStatus::kNoGps : PhotoStatus::kNoExif;
    }
  } else if (records.records.empty()) {
    facts.status = PhotoStatus::kNoExif;
  } else if (located) {
    facts.status = PhotoStatus::kLocated;
  } else if (result.empty() || lng.find('#') != std::string::npos || lat.find('#') != std::string::npos) {
    facts.status = PhotoStatus::kGpsUnreadable;
  } else {
    facts.status = PhotoStatus::kNoGps;
  }
  return facts;
}

std::optional<LngLat> ReadExifPosition(const exif::ExifReader& reader, const exif::ReadOnlyFile& photo) {
  constexpr double kMaxLatitude = 90;
  constexpr double kMaxLongitude = 180;
  const exif::TagRecordList records = reader.ReadTags(photo, exif::MissingPointer::kTryNext);
  std::optional<LngLat> position;
  if (records.container == exif::Container::kVideo) {
    const exif::VideoFacts video = exif::ReadVideoFacts(photo);
    if (video.position) position = LngLat{video.position->longitude, video.position->latitude};
  } else if (exif::IndexOf(records, "0002") >= 0 && exif::IndexOf(records, "0004") >= 0) {
    position = LngLat{NumberOf(SignedDegrees(records, "0004", "0003", 'W')),
                      NumberOf(SignedDegrees(records, "0002", "0001", 'S'))};
  }
  // NaN fails both comparisons.
  if (position && !(std::abs(position->lat) <= kMaxLatitude && std::abs(position->lng) <= kMaxLongitude)) {
    return std::nullopt;
  }
  return position;
}

LngLat ReadPhotoPosition(const exif::ExifReader& reader, geo::ScriptHost& host, const exif::ReadOnlyFile& photo) {
  return ReadPhotoFacts(reader, host, photo).gcj02;
}

ScanReport ScanListedPhotos(PhotoTables& tables, FolderListing listing, const exif::ExifReader& reader,
                            geo::ScriptHost& host) {
  auto shared = std::make_shared<const FolderListing>(std::move(listing));
  TablesBuilder builder(tables, shared);
  std::vector<PhotoResult> results;
  results.reserve(shared->names.size());
  for (std::uint32_t id = 0; id < shared->names.size(); ++id) {
    results.push_back(ReadListedPhoto(reader, host, tables.current_folder, id, shared->names[id]));
  }
  builder.Add(std::move(results));
  builder.Publish();
  return builder.Report();
}

ScanReport ScanFolder(PhotoTables& tables, const exif::ExifReader& reader, geo::ScriptHost& host) {
  return ScanListedPhotos(tables, ListPhotoFiles(tables.current_folder), reader, host);
}

}  // namespace tavimo::catalogue
