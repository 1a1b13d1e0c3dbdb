#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "catalogue/folder_scan.h"

namespace tavimo::catalogue {

// What became of one listed photo, known by its place in the sorted listing.
struct PhotoResult {
  std::uint32_t id = 0;
  PhotoFacts facts;      // what was read; positions {0, 0} when there is none to read
  bool gone = false;     // removed, or no longer a regular file, since it was listed
  std::string failure;   // why it could not be read, in the system's words; empty when it could
};

// The folder of the photo last opened below a scanned folder, held open so
// that the photos after it in the same folder are opened by their names
// alone (openat) and the system does not walk the whole path again for each.
// One thread at a time.
class HeldFolder {
 public:
  // `root` is the scanned folder, with its trailing "/".
  explicit HeldFolder(std::string root);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The descriptor of the folder holding `name` (relative to the root; still
  // owned by this object), with `*leaf` set to the name in it. -1, with
  // `*leaf` untouched, when that folder cannot be opened: the caller then
  // opens the whole path and learns why.
  int FolderOf(std::string_view name, std::string_view* leaf);

 private:
  std::string root_;
  std::string folder_;  // relative to the root, with its trailing "/"; "" for the root
  int fd_ = -1;
};

// Reads listed photo `id`, named `name` below `folder`, with its sidecar
// `sidecar` (relative to `folder`; empty for none); opened through `held`
// when given. Never fails: what went wrong is in the result.
PhotoResult ReadListedPhoto(const exif::ExifReader& reader, geo::ScriptHost& host, const std::string& folder,
                            std::uint32_t id, std::string_view name, std::string_view sidecar = {},
                            HeldFolder* held = nullptr);

// A listed photo to read: its id, and its name and its sidecar's (empty for
// none) relative to the scanned folder.
struct ListedPhoto {
  std::uint32_t id = 0;
  std::string_view name;
  std::string_view sidecar;
};
// ReadListedPhoto of each of `photos`, the same results in the same order,
// with the positions of all converted in one call into the script. Each
// file is open only while it is read. Stops early, with the results so far,
// once `*cancelled` is set.
std::vector<PhotoResult> ReadListedPhotos(const exif::ExifReader& reader, geo::ScriptHost& host,
                                          const std::string& folder, const std::vector<ListedPhoto>& photos,
                                          HeldFolder* held = nullptr, const std::atomic<bool>* cancelled = nullptr);

// Puts a scan's results, arriving in any order, into the photo tables in
// listing order: the names, the table and the map points grow by the run of
// results that has no gap before it, so readers always see a prefix of the
// final tables. Used on the thread that owns the tables.
class TablesBuilder {
 public:
  // Empties the tables' catalogue and map points for `listing`.
  TablesBuilder(PhotoTables& tables, std::shared_ptr<const FolderListing> listing);

  // Takes results; they show in the tables at the next Publish.
  void Add(std::vector<PhotoResult> results);
  // Appends the results that have no gap before them; true when the map
  // points grew.
  bool Publish();
  // Every listed photo has a result, and all are published.
  bool Complete() const;
  std::size_t Listed() const;   // photos the listing found
  std::size_t Read() const;     // results taken so far
  std::size_t Located() const;  // published photos that go on the map
  // The listing's report with the failures of the photos read so far, by name.
  ScanReport Report() const;

 private:
  PhotoTables& tables_;
  std::shared_ptr<const FolderListing> listing_;
  std::unordered_map<std::uint32_t, PhotoResult> waiting_;  // arrived, not yet published, by id
  std::vector<bool> arrived_;
  std::size_t next_ = 0;  // the first id not yet published
  std::size_t read_ = 0;
  std::size_t located_ = 0;
  std::vector<ReadFailure> failures_;
};

class ScanCache;

// What became of the scan cache that the user should be told once.
struct CacheNotice {
  enum class Kind {
    kNone,      // nothing to tell
    kUnusable,  // it could not be opened or is locked: the scan went on without it
    kRebuilt,   // it was damaged (or of another version) and made anew, empty
    kFailed,    // it was used, but a lookup or a store failed: those photos were read, or not kept
  };
  Kind kind = Kind::kNone;
  std::string reason;  // SQLite's or the system's words
};

// A scan cache opened by the first scan that needs it, on that scan's
// thread (opening checks the whole database), then shared by later scans.
class SharedScanCache {
 public:
  // `path`: the database file; empty for none.
  explicit SharedScanCache(std::string path);
  ~SharedScanCache();
  // The cache, opened on first use; null when there is none or it could not
  // be opened. Any thread.
  ScanCache* Get();
  // What the user should be told about the cache once (it was rebuilt, it
  // cannot be opened, it is locked or failed), then kNone. Any thread.
  CacheNotice TakeNotice();
  // Records a failure of a lookup or a store, with `reason`, for TakeNotice
  // (kFailed; unless something is to be told already); the scan goes on.
  void Note(const std::string& reason);

 private:
  std::mutex mutex_;
  const std::string path_;
  bool tried_ = false;
  std::unique_ptr<ScanCache> cache_;
  CacheNotice notice_;
};

// Called from the scan's own threads; each must be safe to call from any
// thread, and may be called by several threads at once.
struct ScanCallbacks {
  // Once, first: the sorted listing of the folder (possibly empty, with its report).
  std::function<void(std::shared_ptr<const FolderListing>)> listed;
  // Results of some photos, in no particular order.
  std::function<void(std::vector<PhotoResult>)> read;
  // Once, last, when every photo has been read; never after a cancel.
  std::function<void()> finished;
};

// Scans a folder in the background: lists it, then reads its photos on
// worker threads, each with a script host of its own, so the conversion
// gives exactly what a scan on one thread gives.
class ScanJob {
 public:
  // Starts scanning `folder` (ending with "/") with `threads` workers (0:
  // one per core), reading EXIF blocks through `pointer_tags`. With a
  // `cache`, a photo whose size and time are unchanged is not read again,
  // what was read is stored, and a finished scan forgets the photos gone.
  ScanJob(std::string folder, std::vector<std::string> pointer_tags, unsigned threads, ScanCallbacks callbacks,
          std::shared_ptr<SharedScanCache> cache = nullptr);
  // Cancels and waits for the threads.
  ~ScanJob();
  ScanJob(const ScanJob&) = delete;
  ScanJob& operator=(const ScanJob&) = delete;

  // Asks the threads to stop after the photo each is reading; returns at
  // once. `finished` is not called after this.
  void Cancel();
  // Waits until the scan has finished or, cancelled, stopped.
  void Wait();

 private:
  void Run();
  void Work(std::shared_ptr<const FolderListing> listing);

  const std::string folder_;
  const std::vector<std::string> pointer_tags_;
  const unsigned threads_;
  const ScanCallbacks callbacks_;
  const std::shared_ptr<SharedScanCache> cache_;
  std::string cache_folder_;  // the folder as an absolute path, the cache's keys begin with it
  std::atomic<bool> cancelled_ = false;
  std::atomic<std::uint32_t> next_id_ = 0;
  std::thread coordinator_;
};

// Lists and scans `tables.current_folder` on `threads` workers (0: one per
// core) and waits: the tables and report a one-thread ScanFolder gives.
ScanReport ScanFolderInParallel(PhotoTables& tables, const std::vector<std::string>& pointer_tags,
                                unsigned threads = 0, std::shared_ptr<SharedScanCache> cache = nullptr);

}  // namespace tavimo::catalogue
