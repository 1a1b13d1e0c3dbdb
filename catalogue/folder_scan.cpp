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
#include <unordered_map>
#include <utility>

#include "catalogue/scan_job.h"
#include "exif/decimal_text.h"
#include "exif/xmp_reader.h"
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

constexpr std::string_view kSidecarSuffix = ".xmp";

// True when `name` ends in ".xmp" in any letter case.
bool HasSidecarSuffix(std::string_view name) {
  if (name.size() <= kSidecarSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSidecarSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if (static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c) != kSidecarSuffix[i]) return false;
  }
  return true;
}

// The file name of a "/" separated path.
std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The best sidecar of the photo named `photo` among `candidates` (file names
// in its folder): the lowest rank, then the lowest name byte-wise; empty
// when none fits.
std::string_view BestSidecar(std::string_view photo, const std::vector<std::string>& candidates) {
  std::string_view best;
  int best_rank = 0;
  for (const std::string& candidate : candidates) {
    const int rank = SidecarRank(photo, candidate);
    if (rank == 0) continue;
    if (best_rank == 0 || rank < best_rank || (rank == best_rank && std::string_view(candidate) < best)) {
      best = candidate;
      best_rank = rank;
    }
  }
  return best;
}

// A folder whose entries are being read, and its path relative to the
// scanned folder: empty, or ending with "/". The photos met in it (their
// places in the listing) and its ".xmp" names wait for the end of the
// folder, when every name of it has been seen.
struct OpenFolder {
  DIR* stream = nullptr;
  std::string prefix;
  std::vector<std::uint32_t> photos;
  std::vector<std::string> sidecars;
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
      MatchSidecars(open_.back());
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
    open_.push_back({stream, std::move(prefix), {}, {}});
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
    if (!HasPhotoSuffix(name)) {
      if (HasSidecarSuffix(name)) open_.back().sidecars.push_back(name);
      return;
    }
    // What it is, or for a link what it leads to, decides; its size and time go with it.
    struct stat target {};
    if (::fstatat(at, name.c_str(), &target, 0) == 0) {
      if (S_ISREG(target.st_mode)) {
        open_.back().photos.push_back(static_cast<std::uint32_t>(listing_.names.size()));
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

  // Gives each photo of `folder` its sidecar, when the folder holds one for
  // it that is a regular file (or a link to one): NAME.EXT.xmp, else
  // NAME.xmp. A folder without ".xmp" names costs nothing; one with many
  // costs a lookup per photo.
  void MatchSidecars(const OpenFolder& folder) {
    if (folder.sidecars.empty()) return;
    // Each stem's sidecar: of names differing only in the suffix's letter
    // case, the lowest byte-wise.
    std::unordered_map<std::string_view, std::string_view> by_stem;
    by_stem.reserve(folder.sidecars.size());
    for (const std::string& name : folder.sidecars) {
      const std::string_view stem = std::string_view(name).substr(0, name.size() - kSidecarSuffix.size());
      auto [at, added] = by_stem.emplace(stem, name);
      if (!added && std::string_view(name) < at->second) at->second = name;
    }
    const int fd = ::dirfd(folder.stream);
    for (const std::uint32_t photo : folder.photos) {
      const std::string_view name = BaseName(listing_.names[photo]);
      const std::size_t dot = name.rfind('.');
      const std::string_view stems[] = {name, dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : ""};
      for (const std::string_view stem : stems) {
        const auto found = stem.empty() ? by_stem.end() : by_stem.find(stem);
        if (found == by_stem.end()) continue;
        struct stat info {};
        if (::fstatat(fd, std::string(found->second).c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
        listing_.sidecars.push_back({photo, folder.prefix + std::string(found->second), StampOf(info)});
        break;
      }
    }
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

int SidecarRank(std::string_view photo, std::string_view candidate) {
  if (photo.empty() || !HasSidecarSuffix(candidate)) return 0;
  const std::string_view stem = candidate.substr(0, candidate.size() - kSidecarSuffix.size());
  if (stem == photo) return 1;
  const std::size_t dot = photo.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && stem == photo.substr(0, dot)) return 2;
  return 0;
}

const ListedSidecar* SidecarOf(const FolderListing& listing, std::uint32_t id) {
  const auto found = std::lower_bound(listing.sidecars.begin(), listing.sidecars.end(), id,
                                      [](const ListedSidecar& sidecar, std::uint32_t key) { return sidecar.photo < key; });
  return found != listing.sidecars.end() && found->photo == id ? &*found : nullptr;
}

FileStamp SidecarStampOf(const FolderListing& listing, std::uint32_t id) {
  const ListedSidecar* sidecar = SidecarOf(listing, id);
  return sidecar != nullptr ? sidecar->stamp : kNoSidecar;
}

std::string FindSidecar(const std::string& folder, std::string_view name) {
  std::string where = folder;
  std::string_view photo = name;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    if (!where.empty() && where.back() != '/') where += '/';
    where += std::string(name.substr(0, slash));
    photo = name.substr(slash + 1);
  }
  const int fd = exif::OpenPath(where.empty() ? std::string(".") : where, kFolderFlags);
  if (fd < 0) return {};
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return {};
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(stream)) {
    if (SidecarRank(photo, entry->d_name) != 0) candidates.emplace_back(entry->d_name);
  }
  // The best one that is a regular file.
  std::string found;
  while (!candidates.empty() && found.empty()) {
    const std::string best(BestSidecar(photo, candidates));
    struct stat info {};
    if (::fstatat(::dirfd(stream), best.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) {
      found = where.empty() || where.back() == '/' ? where + best : where + "/" + best;
    }
    candidates.erase(std::find(candidates.begin(), candidates.end(), best));
  }
  ::closedir(stream);
  return found;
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
  std::vector<std::uint32_t> place(order.size());  // a photo's place in `found` -> in `listing`
  for (const std::uint32_t i : order) {
    place[i] = static_cast<std::uint32_t>(listing.names.size());
    listing.names.Append(found.names[i]);
    listing.stamps.push_back(found.stamps[i]);
  }
  listing.sidecars = std::move(found.sidecars);
  for (ListedSidecar& sidecar : listing.sidecars) sidecar.photo = place[sidecar.photo];
  std::sort(listing.sidecars.begin(), listing.sidecars.end(),
            [](const ListedSidecar& a, const ListedSidecar& b) { return a.photo < b.photo; });
  listing.report = std::move(found.report);
  std::sort(listing.report.failures.begin(), listing.report.failures.end(), ByName);
  return listing;
}

const std::vector<std::string>& ScanFactTags() {
  static const std::vector<std::string> tags = [] {
    std::vector<std::string> all = TakenTimeTags();
    for (const char* tag : {"0001", "0002", "0003", "0004", "0112", "0201", "0202"}) all.emplace_back(tag);
    return all;
  }();
  return tags;
}

UnconvertedFacts ReadUnconvertedFacts(const exif::ExifReader& reader, const exif::ByteSource& photo) {
  UnconvertedFacts read;
  PhotoFacts& facts = read.facts;
  // A photo without a GPS directory still has its date in the Exif one.
  const exif::TagRecordList records = reader.ReadTags(photo, exif::MissingPointer::kTryNext, ScanFactTags());
  // Positions are signed by their hemisphere references: without it a photo
  // taken west of Greenwich or south of the equator would land in the
  // opposite hemisphere (and, in China's mirror, be shifted as if there).
  std::string lng = SignedDegrees(records, "0004", "0003", 'W');
  std::string lat = SignedDegrees(records, "0002", "0001", 'S');
  // A video has no EXIF block: its ISO 6709 text gives signed decimal
  // degrees, written as the same degrees texts a photo's rationals give, so
  // the conversion and everything after it treat both alike. Its mvhd time
  // is the date taken.
  if (records.container == exif::Container::kVideo) {
    const exif::VideoFacts video = exif::ReadVideoFacts(photo);
    read.video_status = video.status;
    if (video.position) {
      lng = exif::DecimalText(video.position->longitude);
      lat = exif::DecimalText(video.position->latitude);
    }
    // mvhd times are UTC; one past the years a date text can hold is garbage.
    if (video.created && InDateRange(*video.created)) {
      facts.taken = *video.created;
      facts.taken_offset = 0;
    }
  } else if (const std::optional<TakenTime> taken = TakenTimeOf(records)) {
    facts.taken = taken->seconds;
    facts.taken_offset = taken->offset_minutes ? static_cast<std::int16_t>(*taken->offset_minutes) : kUnknownOffset;
  }
  read.has_records = !records.records.empty();
  read.position = lng + "," + lat;
  read.unreadable_texts = lng.find('#') != std::string::npos || lat.find('#') != std::string::npos;
  facts.wgs84 = {NumberOf(lng), NumberOf(lat)};
  facts.orientation = static_cast<std::uint8_t>(exif::OrientationOf(records));
  facts.has_thumbnail =
      records.thumbnail_in_file && exif::IndexOf(records, "0201") >= 0 && exif::IndexOf(records, "0202") >= 0;
  return read;
}

namespace {

// The file's facts once `converted` (the conversion of read.position) is in.
PhotoFacts SettleFileFacts(UnconvertedFacts read, const Conversion& converted, bool file_read) {
  PhotoFacts& facts = read.facts;
  // A position that cannot be read counts as none, so the photo shows among
  // those without one instead of nowhere.
  const CoordinateList& gcj02 = converted.numbers;
  facts.gcj02 = {gcj02.empty() ? 0 : gcj02[0], gcj02.size() < 2 ? 0 : gcj02[1]};
  const bool located = !gcj02.empty() && HasPosition(facts.gcj02);
  if (!file_read) {
    facts.status = PhotoStatus::kUnreadable;
  } else if (read.video_status) {
    // A video whose moov was read has metadata, only no position in it.
    if (located) {
      facts.status = PhotoStatus::kLocated;
    } else {
      facts.status = *read.video_status == exif::LocateStatus::kFound ? PhotoStatus::kNoGps : PhotoStatus::kNoExif;
    }
  } else if (!read.has_records) {
    facts.status = PhotoStatus::kNoExif;
  } else if (located) {
    facts.status = PhotoStatus::kLocated;
  } else if (converted.failed || read.unreadable_texts) {
    facts.status = PhotoStatus::kGpsUnreadable;
  } else {
    facts.status = PhotoStatus::kNoGps;
  }
  return facts;
}

// What the sidecar at `path` says; nothing when it cannot be read or is
// larger than XMP is allowed to be.
std::optional<exif::XmpFacts> ReadSidecar(const std::string& path) {
  const exif::ReadOnlyFile file(path);
  if (file.Status() != exif::FileStatus::kOk || file.Size() > static_cast<std::int64_t>(exif::kMaxXmpBytes)) {
    return std::nullopt;
  }
  const std::string text = file.Read(0, file.Size());
  if (file.Status() != exif::FileStatus::kOk) return std::nullopt;
  return exif::ParseXmp(text);
}

// Puts an XMP position into `facts`, converted as an EXIF one is, when it
// converts to a place on the map; true when it did.
bool TakeXmpPosition(geo::ScriptHost& host, const exif::XmpPosition& position, PositionSource source,
                     PhotoFacts& facts) {
  const std::string lng = exif::DecimalText(position.longitude);
  const std::string lat = exif::DecimalText(position.latitude);
  const std::string result = geo::ConvertToGcj02(host, lng + "," + lat);
  if (result.empty()) return false;
  const CoordinateList gcj02 = SplitCoordinates(result);
  const LngLat converted{gcj02.empty() ? 0 : gcj02[0], gcj02.size() < 2 ? 0 : gcj02[1]};
  if (gcj02.empty() || !HasPosition(converted)) return false;
  facts.gcj02 = converted;
  facts.wgs84 = {NumberOf(lng), NumberOf(lat)};
  facts.status = PhotoStatus::kLocated;
  facts.source = source;
  return true;
}

void TakeXmpDate(const exif::XmpFacts& xmp, PhotoFacts& facts) {
  if (!xmp.taken || !InDateRange(*xmp.taken)) return;
  facts.taken = *xmp.taken;
  facts.taken_offset =
      xmp.taken_offset_minutes ? static_cast<std::int16_t>(*xmp.taken_offset_minutes) : kUnknownOffset;
}

}  // namespace

Conversion ConvertPosition(geo::ScriptHost& host, const std::string& position) {
  const std::string result = geo::ConvertToGcj02(host, position);
  return {result.empty(), result.empty() ? CoordinateList{0, 0} : SplitCoordinates(result)};
}

std::vector<Conversion> ConvertPositions(geo::ScriptHost& host, const std::vector<const std::string*>& positions) {
  std::vector<Conversion> converted(positions.size());
  std::vector<LngLat> plain;
  std::vector<std::size_t> plain_at;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (const std::optional<LngLat> numbers = geo::PlainPosition(*positions[i])) {
      plain.push_back(*numbers);
      plain_at.push_back(i);
    }
  }
  const std::vector<std::optional<LngLat>> all = geo::Wgs84ToGcj02All(host, plain);
  std::vector<bool> done(positions.size(), false);
  for (std::size_t k = 0; k < plain_at.size(); ++k) {
    if (!all[k]) continue;
    // The engine writes -0 as "0": the one-at-a-time text reads back as +0.
    const double lng = all[k]->lng == 0 ? 0.0 : all[k]->lng;
    const double lat = all[k]->lat == 0 ? 0.0 : all[k]->lat;
    converted[plain_at[k]] = {false, {lng, lat}};
    done[plain_at[k]] = true;
  }
  // Every other text goes through the engine's own parser, one at a time.
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!done[i]) converted[i] = ConvertPosition(host, *positions[i]);
  }
  return converted;
}

bool MayWantXmpPacket(const UnconvertedFacts& read) {
  if (read.facts.taken == kUnknownTime) return true;
  const std::optional<LngLat> plain = geo::PlainPosition(read.position);
  return !plain || !HasPosition(*plain);
}

std::optional<exif::XmpFacts> ReadXmpPacketFacts(const exif::ByteSource& photo) {
  const std::optional<std::string> packet = exif::ReadXmpPacket(photo);
  if (!packet) return std::nullopt;
  return exif::ParseXmp(*packet);
}

PhotoFacts FinishPhotoFacts(geo::ScriptHost& host, UnconvertedFacts read, const Conversion& converted, bool file_read,
                            const std::string& sidecar, const PacketReader& read_packet) {
  PhotoFacts facts = SettleFileFacts(std::move(read), converted, file_read);
  if (!file_read) return facts;
  const std::optional<exif::XmpFacts> beside = sidecar.empty() ? std::nullopt : ReadSidecar(sidecar);
  // The packet inside is read only when it may be wanted, and once.
  std::optional<exif::XmpFacts> inside;
  bool inside_read = false;
  const auto packet_inside = [&]() -> const std::optional<exif::XmpFacts>& {
    if (!inside_read) {
      inside_read = true;
      inside = read_packet();
    }
    return inside;
  };
  const bool from_sidecar =
      beside && beside->position && TakeXmpPosition(host, *beside->position, PositionSource::kSidecar, facts);
  if (!from_sidecar && facts.status != PhotoStatus::kLocated) {
    if (const auto& packet = packet_inside(); packet && packet->position) {
      TakeXmpPosition(host, *packet->position, PositionSource::kEmbeddedXmp, facts);
    }
  }
  if (facts.taken == kUnknownTime && beside) TakeXmpDate(*beside, facts);
  if (facts.taken == kUnknownTime) {
    if (const auto& packet = packet_inside()) TakeXmpDate(*packet, facts);
  }
  return facts;
}

PhotoFacts ReadPhotoFacts(const exif::ExifReader& reader, geo::ScriptHost& host, const exif::ReadOnlyFile& photo,
                          const std::string& sidecar) {
  const exif::FileBytes bytes(photo);
  UnconvertedFacts read = ReadUnconvertedFacts(reader, bytes);
  const bool file_read = photo.Status() == exif::FileStatus::kOk;
  const Conversion converted = ConvertPosition(host, read.position);
  return FinishPhotoFacts(host, std::move(read), converted, file_read, sidecar,
                          [&bytes] { return ReadXmpPacketFacts(bytes); });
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
  HeldFolder held(tables.current_folder);
  for (std::uint32_t id = 0; id < shared->names.size(); ++id) {
    const ListedSidecar* sidecar = SidecarOf(*shared, id);
    results.push_back(ReadListedPhoto(reader, host, tables.current_folder, id, shared->names[id],
                                      sidecar != nullptr ? std::string_view(sidecar->name) : std::string_view(),
                                      &held));
  }
  builder.Add(std::move(results));
  builder.Publish();
  return builder.Report();
}

ScanReport ScanFolder(PhotoTables& tables, const exif::ExifReader& reader, geo::ScriptHost& host) {
  return ScanListedPhotos(tables, ListPhotoFiles(tables.current_folder), reader, host);
}

}  // namespace tavimo::catalogue
