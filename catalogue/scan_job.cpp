#include "catalogue/scan_job.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "catalogue/scan_cache.h"
#include "catalogue/thread_name.h"
#include "geo/conversion.h"

namespace tavimo::catalogue {
namespace {

// A worker hands on its results in batches of this many, or sooner when
// this much time has passed, so that a slow disk still shows progress.
constexpr std::size_t kBatchSize = 64;
constexpr std::chrono::milliseconds kBatchTime{100};

std::string Joined(std::string_view folder, std::string_view name) { return std::string(folder).append(name); }

}  // namespace

SharedScanCache::SharedScanCache(std::string path) : path_(std::move(path)) {}
SharedScanCache::~SharedScanCache() = default;

ScanCache* SharedScanCache::Get() {
  const std::lock_guard lock(mutex_);
  if (!tried_ && !path_.empty()) {
    tried_ = true;
    CacheError error;
    std::string rebuilt;
    cache_ = ScanCache::Open(path_, &error, &rebuilt);
    if (!cache_) {
      notice_ = {CacheNotice::Kind::kUnusable, error.message};
    } else if (!rebuilt.empty()) {
      notice_ = {CacheNotice::Kind::kRebuilt, rebuilt};
    }
  }
  return cache_.get();
}

CacheNotice SharedScanCache::TakeNotice() {
  const std::lock_guard lock(mutex_);
  return std::exchange(notice_, CacheNotice{});
}

void SharedScanCache::Note(const std::string& reason) {
  const std::lock_guard lock(mutex_);
  if (notice_.kind == CacheNotice::Kind::kNone) notice_ = {CacheNotice::Kind::kFailed, reason};
}

HeldFolder::HeldFolder(std::string root) : root_(std::move(root)) {}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int HeldFolder::FolderOf(std::string_view name, std::string_view* leaf) {
  const std::size_t slash = name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
  if (fd_ < 0 || folder != folder_) {
    if (fd_ >= 0) ::close(fd_);
    folder_.assign(folder);
    // O_PATH: the folder is only a place to open names in, never read.
    const std::string path = folder.empty() ? root_ : Joined(root_, folder);
    fd_ = exif::OpenPath(path.empty() ? std::string(".") : path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd_ < 0) return -1;
  *leaf = name.substr(folder.size());
  return fd_;
}

namespace {

// Opens listed photo `name` below `folder`, through `held` when given.
std::unique_ptr<exif::ReadOnlyFile> OpenListed(const std::string& folder, std::string_view name, HeldFolder* held) {
  std::string_view leaf;
  const int folder_fd = held != nullptr ? held->FolderOf(name, &leaf) : -1;
  return folder_fd >= 0 ? std::make_unique<exif::ReadOnlyFile>(folder_fd, std::string(leaf))
                        : std::make_unique<exif::ReadOnlyFile>(Joined(folder, name));
}

// What the first step of a batch leaves for the last about one photo.
struct ReadingPhoto {
  std::size_t result = 0;  // its place among the batch's results
  UnconvertedFacts read;
  bool file_read = false;  // the EXIF block (or moov) was read without a failure
  std::string failure;     // why it was not
  // The XMP packet inside, read while the file was open when it may be wanted.
  std::optional<std::optional<exif::XmpFacts>> packet;
  std::string packet_failure;  // why that read failed; empty when it did not
};

// How much of each photo a batch asks the system to read ahead: the first
// page and the directories and values that usually follow it.
constexpr off_t kReadAheadBytes = 32 * 1024;

// Asks the system to start reading the first kReadAheadBytes of each of
// `photos` at once, so that on a cold disk their reads are in flight
// together instead of one after another, and the reads that follow find
// them in memory. Does nothing more when the first photo's first page is
// already in memory: the tree is warm.
void ReadAhead(const std::string& folder, const std::vector<ListedPhoto>& photos, HeldFolder* held) {
  bool first = true;
  for (const ListedPhoto& listed : photos) {
    // Opened as it is read: only regular files, so a FIFO or a device is never read, ahead or not.
    const std::unique_ptr<exif::ReadOnlyFile> photo = OpenListed(folder, listed.name, held);
    if (photo->Status() != exif::FileStatus::kOk) continue;
    const int fd = photo->Descriptor();
    if (first) {
      first = false;
      char byte = 0;
      iovec one{&byte, 1};
      if (::preadv2(fd, &one, 1, 0, RWF_NOWAIT) == 1) return;
    }
    ::posix_fadvise(fd, 0, kReadAheadBytes, POSIX_FADV_WILLNEED);
  }
}

}  // namespace

PhotoResult ReadListedPhoto(const exif::ExifReader& reader, geo::ScriptHost& host, const std::string& folder,
                            std::uint32_t id, std::string_view name, std::string_view sidecar, HeldFolder* held) {
  const std::unique_ptr<exif::ReadOnlyFile> photo = OpenListed(folder, name, held);
  // Removed, or replaced by something that is no photo, since it was listed.
  if (photo->Status() == exif::FileStatus::kMissing || photo->Status() == exif::FileStatus::kNotRegular) {
    return {id, {}, true, ""};
  }
  const std::string sidecar_path = sidecar.empty() ? std::string() : Joined(folder, sidecar);
  PhotoResult result{id, ReadPhotoFacts(reader, host, *photo, sidecar_path), false, ""};
  if (photo->Status() != exif::FileStatus::kOk) result.failure = photo->Reason();
  return result;
}

std::vector<PhotoResult> ReadListedPhotos(const exif::ExifReader& reader, geo::ScriptHost& host,
                                          const std::string& folder, const std::vector<ListedPhoto>& photos,
                                          HeldFolder* held, const std::atomic<bool>* cancelled) {
  std::vector<PhotoResult> results;
  results.reserve(photos.size());
  std::vector<ReadingPhoto> reading;
  reading.reserve(photos.size());
  if (photos.size() > 1) ReadAhead(folder, photos, held);
  for (const ListedPhoto& listed : photos) {
    if (cancelled != nullptr && *cancelled) break;
    const std::unique_ptr<exif::ReadOnlyFile> photo = OpenListed(folder, listed.name, held);
    if (photo->Status() == exif::FileStatus::kMissing || photo->Status() == exif::FileStatus::kNotRegular) {
      results.push_back({listed.id, {}, true, ""});
      continue;
    }
    ReadingPhoto& next = reading.emplace_back();
    next.result = results.size();
    results.push_back({listed.id, {}, false, ""});
    const exif::FileBytes bytes(*photo);
    next.read = ReadUnconvertedFacts(reader, bytes);
    next.file_read = photo->Status() == exif::FileStatus::kOk;
    next.failure = photo->Reason();
    if (next.file_read && MayWantXmpPacket(next.read)) {
      next.packet = ReadXmpPacketFacts(bytes);
      next.packet_failure = photo->Reason();
    }
  }
  std::vector<const std::string*> positions;
  positions.reserve(reading.size());
  for (const ReadingPhoto& photo : reading) positions.push_back(&photo.read.position);
  const std::vector<Conversion> converted = ConvertPositions(host, positions);
  for (std::size_t i = 0; i < reading.size(); ++i) {
    ReadingPhoto& photo = reading[i];
    PhotoResult& result = results[photo.result];
    const ListedPhoto& listed = photos[photo.result];
    const std::string sidecar_path = listed.sidecar.empty() ? std::string() : Joined(folder, listed.sidecar);
    // A read of the packet counts, as its failure does, only when it is asked for.
    std::string packet_failure;
    const PacketReader read_packet = [&]() -> std::optional<exif::XmpFacts> {
      if (photo.packet) {
        packet_failure = photo.packet_failure;
        return *photo.packet;
      }
      // Not foreseen: the file is opened again for it.
      const exif::ReadOnlyFile again(Joined(folder, listed.name));
      std::optional<exif::XmpFacts> packet = ReadXmpPacketFacts(exif::FileBytes(again));
      // Gone meanwhile, it has no packet to give; a read that failed is said.
      if (again.Status() == exif::FileStatus::kFailed) packet_failure = again.Reason();
      return packet;
    };
    result.facts = FinishPhotoFacts(host, std::move(photo.read), converted[i], photo.file_read, sidecar_path,
                                    read_packet);
    result.failure = photo.file_read ? packet_failure : photo.failure;
  }
  return results;
}

TablesBuilder::TablesBuilder(PhotoTables& tables, std::shared_ptr<const FolderListing> listing)
    : tables_(tables), listing_(std::move(listing)) {
  arrived_.resize(listing_->names.size());
  tables_.Clear();
  tables_.catalogue.Reserve(listing_->names.size(), listing_->names.TextBytes());
}

void TablesBuilder::Add(std::vector<PhotoResult> results) {
  for (PhotoResult& result : results) {
    if (result.id >= arrived_.size() || arrived_[result.id]) continue;
    arrived_[result.id] = true;
    ++read_;
    if (!result.failure.empty()) failures_.push_back({std::string(listing_->names[result.id]), result.failure});
    const std::uint32_t id = result.id;
    waiting_.emplace(id, std::move(result));
  }
}

bool TablesBuilder::Publish() {
  PointList points;
  for (; next_ < arrived_.size() && arrived_[next_]; ++next_) {
    const auto node = waiting_.extract(static_cast<std::uint32_t>(next_));
    const PhotoResult& result = node.mapped();
    if (result.gone) continue;
    // The catalogue's own judgement: "/" leaves out what the AMap page did not draw.
    if (result.facts.status == PhotoStatus::kLocated && HasPosition(result.facts.gcj02)) {
      points.push_back({result.facts.gcj02, result.facts.wgs84, result.id,
                        LocalTakenTime(result.facts.taken, result.facts.taken_offset), result.facts.source});
    }
    tables_.catalogue.Add(listing_->names[next_], result.id, result.facts);
  }
  located_ += points.size();
  const bool grew = !points.empty();
  tables_.map_points.Append(std::move(points));
  return grew;
}

bool TablesBuilder::Complete() const { return next_ == arrived_.size(); }
std::size_t TablesBuilder::Listed() const { return arrived_.size(); }
std::size_t TablesBuilder::Read() const { return read_; }
std::size_t TablesBuilder::Located() const { return located_; }

ScanReport TablesBuilder::Report() const {
  ScanReport report = listing_->report;
  report.failures.insert(report.failures.end(), failures_.begin(), failures_.end());
  std::sort(report.failures.begin(), report.failures.end(),
            [](const ReadFailure& a, const ReadFailure& b) { return a.name < b.name; });
  return report;
}

ScanJob::ScanJob(std::string folder, std::vector<std::string> pointer_tags, unsigned threads, ScanCallbacks callbacks,
                 std::shared_ptr<SharedScanCache> cache)
    : folder_(std::move(folder)),
      pointer_tags_(std::move(pointer_tags)),
      threads_(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())),
      callbacks_(std::move(callbacks)),
      cache_(std::move(cache)) {
  std::error_code error;
  cache_folder_ = std::filesystem::absolute(folder_, error).string();
  if (error) cache_folder_.clear();  // no keys, no cache
  coordinator_ = std::thread([this] { Run(); });
}

ScanJob::~ScanJob() {
  Cancel();
  Wait();
}

void ScanJob::Cancel() { cancelled_ = true; }

void ScanJob::Wait() {
  if (coordinator_.joinable()) coordinator_.join();
}

void ScanJob::Run() {
  NameThisThread("tavimo-scan");
  RunAtScanPriority();
  auto listing = std::make_shared<const FolderListing>(ListPhotoFiles(folder_, &cancelled_));
  if (cancelled_) return;
  if (callbacks_.listed) callbacks_.listed(listing);
  std::vector<std::thread> workers;
  const unsigned count = std::min<unsigned>(threads_, static_cast<unsigned>(std::max<std::size_t>(1, listing->names.size())));
  for (unsigned i = 0; i < count; ++i) workers.emplace_back([this, listing] { Work(listing); });
  for (std::thread& worker : workers) worker.join();
  if (cancelled_) return;
  ScanCache* cache = cache_ && !cache_folder_.empty() ? cache_->Get() : nullptr;
  if (cache != nullptr) {
    std::vector<std::string> present;
    present.reserve(listing->names.size());
    for (const std::string_view name : listing->names) present.push_back(Joined(cache_folder_, name));
    CacheError error;
    if (!cache->ForgetMissing(cache_folder_, present, &error)) cache_->Note(error.message);
  }
  if (callbacks_.finished) callbacks_.finished();
}

void ScanJob::Work(std::shared_ptr<const FolderListing> listing) {
  NameThisThread("tavimo-read");
  RunAtScanPriority();
  // The engine belongs to the thread that made it: one per worker, made at
  // the first photo the cache does not know.
  std::optional<geo::ScriptHost> host;
  exif::ExifReader reader;
  reader.SetPointerTags(pointer_tags_);
  ScanCache* cache = cache_ && !cache_folder_.empty() && listing->stamps.size() == listing->names.size()
                         ? cache_->Get()
                         : nullptr;
  const std::uint32_t count = static_cast<std::uint32_t>(listing->names.size());
  HeldFolder held(folder_);
  std::vector<PhotoResult> batch;
  std::vector<CacheEntry> fresh;
  auto since = std::chrono::steady_clock::now();
  while (!cancelled_) {
    // Ids are taken a batch at a time, so that the cache is asked once a batch.
    const std::uint32_t first = next_id_.fetch_add(kBatchSize);
    if (first >= count) break;
    const std::uint32_t end = std::min<std::uint32_t>(count, first + static_cast<std::uint32_t>(kBatchSize));
    std::vector<std::optional<PhotoFacts>> cached(end - first);
    if (cache != nullptr) {
      std::vector<CacheKey> keys;
      for (std::uint32_t id = first; id < end; ++id) {
        keys.push_back(
            {Joined(cache_folder_, listing->names[id]), listing->stamps[id], SidecarStampOf(*listing, id)});
      }
      // A lookup that fails reads the batch's photos anew and is said, as a
      // store that fails is.
      CacheError error;
      cached = cache->Find(keys, &error);
      if (!error.message.empty()) cache_->Note(error.message);
      if (cached.size() != keys.size()) cached.assign(keys.size(), std::nullopt);
    }
    std::vector<ListedPhoto> unknown;
    for (std::uint32_t id = first; id < end; ++id) {
      if (const auto& facts = cached[id - first]) {
        batch.push_back({id, *facts, false, ""});
        continue;
      }
      const ListedSidecar* sidecar = SidecarOf(*listing, id);
      unknown.push_back({id, listing->names[id], sidecar != nullptr ? std::string_view(sidecar->name) : std::string_view()});
    }
    if (!unknown.empty()) {
      if (!host) geo::LoadConversionScript(host.emplace());
      for (PhotoResult& result : ReadListedPhotos(reader, *host, folder_, unknown, &held, &cancelled_)) {
        // What could not be read, or is gone, is tried again next time.
        const std::uint32_t id = result.id;
        if (cache != nullptr && !result.gone && result.facts.status != PhotoStatus::kUnreadable) {
          fresh.push_back(
              {{Joined(cache_folder_, listing->names[id]), listing->stamps[id], SidecarStampOf(*listing, id)},
               result.facts});
        }
        batch.push_back(std::move(result));
      }
    }
    if (batch.size() >= kBatchSize || std::chrono::steady_clock::now() - since >= kBatchTime) {
      if (callbacks_.read) callbacks_.read(std::move(batch));
      batch.clear();
      since = std::chrono::steady_clock::now();
    }
    if (fresh.size() >= kBatchSize) {
      CacheError error;
      if (!cache->Store(fresh, &error)) cache_->Note(error.message);
      fresh.clear();
    }
  }
  if (cancelled_) return;
  if (!batch.empty() && callbacks_.read) callbacks_.read(std::move(batch));
  if (!fresh.empty()) {
    CacheError error;
    if (!cache->Store(fresh, &error)) cache_->Note(error.message);
  }
}

ScanReport ScanFolderInParallel(PhotoTables& tables, const std::vector<std::string>& pointer_tags, unsigned threads,
                                std::shared_ptr<SharedScanCache> cache) {
  std::mutex mutex;
  std::shared_ptr<const FolderListing> listing;
  std::vector<PhotoResult> results;
  ScanJob job(tables.current_folder, pointer_tags, threads,
              {[&](std::shared_ptr<const FolderListing> listed) {
                 const std::lock_guard lock(mutex);
                 listing = std::move(listed);
               },
               [&](std::vector<PhotoResult> read) {
                 const std::lock_guard lock(mutex);
                 std::move(read.begin(), read.end(), std::back_inserter(results));
               },
               nullptr},
              std::move(cache));
  job.Wait();
  TablesBuilder builder(tables, listing);
  builder.Add(std::move(results));
  builder.Publish();
  return builder.Report();
}

}  // namespace tavimo::catalogue
