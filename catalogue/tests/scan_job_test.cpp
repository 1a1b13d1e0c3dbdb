// The background scan: the same tables as a scan on one thread, whatever the
// number of workers and the order results arrive in; a cancelled scan never
// finishes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "catalogue/scan_cache.h"
#include "catalogue/scan_job.h"
#include "catalogue/thread_name.h"
#include "geo/conversion.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::catalogue {
namespace {

// The calling thread's name as tools show it.
std::string ThisThreadName() {
  // Sixteen bytes holds the longest name the system keeps, fifteen characters plus the terminator,
  // and the zeroed buffer stays a valid empty string if the call fails.
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// The same list goes to every one-thread reader and every parallel scan here, so both sides read
// photos with the same settings.
const std::vector<std::string> kPointerTags = {"8825", "8769"};

// A photo read with the GCJ-02 position `gcj02`, or that failed for `failure`.
PhotoResult Result(std::uint32_t id, LngLat gcj02, std::string failure = "") {
  // The third field is the gone flag, false here; a failure text alone marks the result
  // unreadable.
  PhotoResult result{id, {}, false, std::move(failure)};
  // The position is set first because the status below is judged from it.
  result.facts.gcj02 = gcj02;
  // As a scan judges it: the status, not the numbers alone, puts a photo on the map.
  result.facts.status = !result.failure.empty() ? PhotoStatus::kUnreadable
                        : HasPosition(gcj02)    ? PhotoStatus::kLocated
                                                : PhotoStatus::kNoGps;
  return result;
}

// Two tables hold the same: names, positions bit for bit (NaN included), points and report.
void ExpectSameTables(const PhotoTables& a, const ScanReport& a_report, const PhotoTables& b, const ScanReport& b_report,
                      const std::string& what) {
  // Names are compared as whole vectors, so order matters as well as content.
  EXPECT_EQ(a.photo_names.ToVector(), b.photo_names.ToVector()) << what;
  // Sizes are asserted, not just expected, so the loop below never indexes past either table.
  ASSERT_EQ(a.photo_table.size(), b.photo_table.size()) << what;
  for (std::size_t i = 0; i < a.photo_table.size(); ++i) {
    const LngLat left = a.photo_table[i];
    const LngLat right = b.photo_table[i];
    // memcmp rather than ==, so NaN matches NaN and -0 differs from +0: the tables must agree to
    // the bit.
    EXPECT_EQ(std::memcmp(&left, &right, sizeof(LngLat)), 0) << what << " " << a.photo_names[i];
  }
  const auto a_points = a.map_points.Snapshot();
  const auto b_points = b.map_points.Snapshot();
  // Asserted for the same reason as the photo table: the loop indexes both lists.
  ASSERT_EQ(a_points->size(), b_points->size()) << what;
  for (std::size_t i = 0; i < a_points->size(); ++i) {
    const MapPoint& left = (*a_points)[i];
    const MapPoint& right = (*b_points)[i];
    // Both coordinates and the id must match per point, so the map lists must also keep the same
    // order.
    EXPECT_EQ(std::memcmp(&left.gcj02, &right.gcj02, sizeof(LngLat)), 0) << what << " point " << i;
    EXPECT_EQ(std::memcmp(&left.wgs84, &right.wgs84, sizeof(LngLat)), 0) << what << " point " << i;
    EXPECT_EQ(left.id, right.id) << what << " point " << i;
  }
  // Only the number of failures is compared, not their names or order; the folder error must be
  // equal outright.
  EXPECT_EQ(a_report.failures.size(), b_report.failures.size()) << what;
  EXPECT_EQ(a_report.folder_error, b_report.folder_error) << what;
}

// The reference is ScanFolder on the calling thread with its own reader and script host; each
// parallel scan fills fresh tables from the same folder.
void ExpectSameAcrossThreadCounts(const std::string& folder) {
  exif::ExifReader reader;
  reader.SetPointerTags(kPointerTags);
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  PhotoTables one;
  one.current_folder = folder;
  const ScanReport one_report = ScanFolder(one, reader, host);
  // An empty reference would make every comparison pass trivially, so the folder must list photos.
  ASSERT_FALSE(one.photo_names.empty()) << folder;
  // Each count gets its own scan into new tables, all checked against the one reference.
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    PhotoTables many;
    many.current_folder = folder;
    const ScanReport many_report = ScanFolderInParallel(many, kPointerTags, threads);
    ExpectSameTables(one, one_report, many, many_report, folder + " with " + std::to_string(threads) + " threads");
  }
}

TEST(ScanJob, SamplesGiveTheSameTablesOnAnyNumberOfThreads) {
  ExpectSameAcrossThreadCounts(std::string(TAVIMO_SAMPLES_DIR) + "/");
}

TEST(ScanJob, CorpusGivesTheSameTablesOnAnyNumberOfThreads) {
  if (!std::filesystem::is_directory(TAVIMO_CORPUS_DIR)) {
    // The real-camera corpus lives beside the project and may be absent; the test is skipped, not
    // failed.
    GTEST_SKIP() << "corpus of real camera files not found at " << TAVIMO_CORPUS_DIR;
  }
  ExpectSameAcrossThreadCounts(std::string(TAVIMO_CORPUS_DIR) + "/");
}

TEST(ReadListedPhoto, ThroughAHeldFolderEachNameIsReadInItsOwnFolder) {
  // The same file name in several folders, each with its own position; a
  // folder left and come back to, one removed after the listing, the root.
  const testing::TempDir dir;
  // "a/p.jpg" appears twice and "a/missing.jpg" is never written, so lookups repeat a folder and
  // hit a name with no file.
  const std::string names[] = {"a/p.jpg", "b/p.jpg", "a/q.jpg", "p.jpg", "b/deep/p.jpg", "gone/p.jpg", "a/missing.jpg", "a/p.jpg"};
  double longitude = 100;
  for (const std::string& name : names) {
    // Skipping existing paths keeps each written file's longitude unique: a/p 101.5, b/p 103, a/q
    // 104.5, p 106, b/deep/p 107.5, gone/p 109.
    if (name.find("missing") != std::string::npos || std::filesystem::exists(dir.Path() + "/" + name)) continue;
    longitude += 1.5;
    dir.Write(name, testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{longitude, 30}, ""})));
  }
  // The gone folder is removed after its photo was written, so the name still appears in the list
  // but the file no longer exists.
  std::filesystem::remove_all(dir.Path() + "/gone");
  exif::ExifReader reader;
  reader.SetPointerTags(kPointerTags);
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  const std::string root = dir.Path() + "/";
  // One held root serves every name, so reads through it must resolve subfolders just as full
  // paths do.
  HeldFolder held(root);
  std::uint32_t id = 0;
  for (const std::string& name : names) {
    const PhotoResult by_path = ReadListedPhoto(reader, host, root, id, name);
    // The same id and name, with an empty sidecar, but read through the held folder; every field
    // below must match the read by path.
    const PhotoResult held_read = ReadListedPhoto(reader, host, root, id, name, {}, &held);
    EXPECT_EQ(held_read.facts.wgs84.lng, by_path.facts.wgs84.lng) << name;
    EXPECT_EQ(held_read.facts.status, by_path.facts.status) << name;
    EXPECT_EQ(held_read.gone, by_path.gone) << name;
    EXPECT_EQ(held_read.failure, by_path.failure) << name;
    // Only the removed folder and the never-written name count as not there.
    const bool there = name.find("gone") == std::string::npos && name.find("missing") == std::string::npos;
    // Absent files must be reported gone, not as failures.
    EXPECT_EQ(by_path.gone, !there) << name;
    if (there) {
      // Every written longitude is at least 101.5, so a value above 100 shows the photo's own
      // position came through.
      EXPECT_GT(by_path.facts.wgs84.lng, 100) << name;
    }
    // The id advances for every name, duplicates included, so each read has its own id.
    ++id;
  }
}

// Photos whose positions test the conversion's edges: on the prime
// meridian and the equator (signed zeros), none at all, a zero denominator.
void WriteEdgePositions(const testing::TempDir& dir) {
  // Positions a billionth of a degree west or south of zero, exactly zero, absent, an ordinary one
  // and one near the antimeridian and pole.
  const std::pair<const char*, std::optional<testing::GpsFix>> photos[] = {
      {"west-zero.jpg", testing::GpsFix{-1e-9, 51.5}}, {"south-zero.jpg", testing::GpsFix{10, -1e-9}},
      {"origin.jpg", testing::GpsFix{0, 0}},           {"none.jpg", std::nullopt},
      {"beijing.jpg", testing::GpsFix{116.3975, 39.9087}}, {"far-west.jpg", testing::GpsFix{-179.99999, -89.5}}};
  for (const auto& [name, fix] : photos) {
    // These are written little-endian; the broken photo below is big-endian.
    dir.Write(name, testing::JpegWithExif(testing::PhotoBlock({testing::Order::kLittle, fix, ""})));
  }
  // Built with a valid position first, so only its denominators are spoiled below.
  std::string broken = testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{1, 2}, ""}));
  // Every denominator of the rationals zeroed: texts the engine must parse itself.
  for (std::size_t at = broken.find(std::string("\0\0\x27\x10", 4)); at != std::string::npos;
       at = broken.find(std::string("\0\0\x27\x10", 4), at)) {
    // Replacing four bytes with four keeps the file's length and offsets intact; the search
    // resumes at the same place and the loop ends when no match remains.
    broken.replace(at, 4, std::string(4, '\0'));
  }
  dir.Write("zero-denominator.jpg", broken);
}

// The batch call must give exactly what one call per text gives, including failures and signed
// zeros.
TEST(ConvertPositions, GiveWhatOneConversionAtATimeGivesBitForBit) {
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  // Plain numbers in and out of China, signed zeros, texts the engine parses
  // itself (hex, exponents past a double, leading zeros, broken values), and
  // texts it refuses.
  const std::vector<std::string> texts = {"116.3975,39.9087", "-0,0", "0,-0", "-0,-0", "-122.4194,37.7749", "1e-320,5",
                                          "0x10,5", "1e400,1", "007,30", "1.#INF,2", "", ",", "abc,def", "116.3975"};
  // The batch takes pointers into texts, which is not changed while they are in use.
  std::vector<const std::string*> positions;
  for (const std::string& text : texts) positions.push_back(&text);
  const std::vector<Conversion> all = ConvertPositions(host, positions);
  // Every text gets a result, empty and refused ones included, in the order given.
  ASSERT_EQ(all.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Conversion one = ConvertPosition(host, texts[i]);
    EXPECT_EQ(all[i].failed, one.failed) << texts[i];
    // Asserted so the byte comparison below never reads past either list.
    ASSERT_EQ(all[i].numbers.size(), one.numbers.size()) << texts[i];
    for (std::size_t k = 0; k < one.numbers.size(); ++k) {
      // memcmp so -0 and +0 differ and NaN equals NaN.
      EXPECT_EQ(std::memcmp(&all[i].numbers[k], &one.numbers[k], sizeof(double)), 0)
          << texts[i] << " [" << k << "] " << all[i].numbers[k] << " vs " << one.numbers[k];
    }
  }
  // The first text is an ordinary position inside China, which must convert.
  EXPECT_FALSE(all[0].failed);
  EXPECT_NE(all[0].numbers[0], 116.3975);  // shifted: the script did convert it
}

// The batch reader must match one read per photo on the edge files and on every corpus present.
TEST(ReadListedPhotos, GiveWhatOnePhotoAtATimeGivesBitForBit) {
  const testing::TempDir edges;
  WriteEdgePositions(edges);
  const std::string folders[] = {edges.Path() + "/", std::string(TAVIMO_SAMPLES_DIR) + "/",
                                 std::string(TAVIMO_CORPUS_DIR) + "/", std::string(TAVIMO_FORMATS_CORPUS_DIR) + "/",
                                 std::string(TAVIMO_OUTSIDE_CORPUS_DIR) + "/", std::string(TAVIMO_XMP_CORPUS_DIR) + "/"};
  exif::ExifReader reader;
  reader.SetPointerTags(kPointerTags);
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  std::set<PhotoStatus> statuses;
  for (const std::string& folder : folders) {
    if (!std::filesystem::is_directory(folder)) continue;  // a corpus beside the project that is not here
    // A photo's id is its index in the listing, which SidecarOf also takes.
    const FolderListing listing = ListPhotoFiles(folder);
    std::vector<ListedPhoto> photos;
    for (std::uint32_t id = 0; id < listing.names.size(); ++id) {
      // A null sidecar becomes an empty name; otherwise the view points into the listing, which
      // outlives this loop's body.
      const ListedSidecar* sidecar = SidecarOf(listing, id);
      photos.push_back({id, listing.names[id], sidecar != nullptr ? std::string_view(sidecar->name) : ""});
    }
    HeldFolder held(folder);
    // The batch reads through a held folder while the single reads below go by path, so this also
    // checks that both routes agree.
    const std::vector<PhotoResult> batch = ReadListedPhotos(reader, host, folder, photos, &held);
    // Results are compared by index, so the batch must return one per photo in the order given.
    ASSERT_EQ(batch.size(), photos.size()) << folder;
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const PhotoResult one = ReadListedPhoto(reader, host, folder, photos[i].id, photos[i].name, photos[i].sidecar);
      const PhotoFacts& a = one.facts;
      const PhotoFacts& b = batch[i].facts;
      const std::string what = folder + std::string(photos[i].name);
      EXPECT_EQ(batch[i].id, one.id) << what;
      EXPECT_EQ(std::memcmp(&a.gcj02, &b.gcj02, sizeof(LngLat)), 0) << what;
      EXPECT_EQ(std::memcmp(&a.wgs84, &b.wgs84, sizeof(LngLat)), 0) << what;
      // std::tie compares six facts in one check and names them together on failure.
      EXPECT_EQ(std::tie(a.status, a.orientation, a.has_thumbnail, a.taken, a.taken_offset, a.source),
                std::tie(b.status, b.orientation, b.has_thumbnail, b.taken, b.taken_offset, b.source))
          << what;
      EXPECT_EQ(std::tie(batch[i].gone, batch[i].failure), std::tie(one.gone, one.failure)) << what;
      // Statuses from all folders are gathered for the check after the loop.
      statuses.insert(a.status);
    }
  }
  // The edge photos alone give a located one, one without GPS and one whose GPS cannot be read.
  for (const PhotoStatus status : {PhotoStatus::kLocated, PhotoStatus::kNoGps, PhotoStatus::kGpsUnreadable}) {
    // A set holds each status at most once, so a count of one means the status turned up
    // somewhere.
    EXPECT_EQ(statuses.count(status), 1u) << static_cast<int>(status);
  }
}

// Rows are shown only up to the first id with no result yet; later results wait until the gap
// fills.
TEST(TablesBuilder, ShowsOnlyResultsWithoutAGapBeforeThem) {
  auto listing = std::make_shared<FolderListing>();
  listing->names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
  PhotoTables tables;
  // A stale row from before, which a new builder must clear.
  tables.AddPhoto("left over", {});
  TablesBuilder builder(tables, listing);
  EXPECT_TRUE(tables.photo_names.empty()) << "a new listing starts empty";
  // Ids 2 and 1 arrive before 0; id 1 failed, so it gets a row but, as unreadable, no map point.
  builder.Add({Result(2, {121.5, 31.2}), Result(1, {0, 0}, "Input/output error")});
  EXPECT_FALSE(builder.Publish()) << "nothing before the gap at a";
  EXPECT_TRUE(tables.photo_names.empty());
  // Read counts results taken in, shown or not.
  EXPECT_EQ(builder.Read(), 2u);
  // Id 0 arrives twice with different positions; only the first is kept.
  builder.Add({Result(0, {116.4, 39.9}), Result(0, {1, 1})});
  EXPECT_TRUE(builder.Publish());
  // a, b and c now run from id 0 without a gap; d has no result yet.
  EXPECT_EQ(tables.photo_names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_EQ(tables.photo_table[0], (LngLat{116.4, 39.9})) << "the first result for an id counts";
  // Points carry the gcj02 position, an empty wgs84 as Result leaves it, and the id; b's failure
  // gives no point.
  EXPECT_EQ(*tables.map_points.Snapshot(), (PointList{{{116.4, 39.9}, {}, 0}, {{121.5, 31.2}, {}, 2}}));
  // Id 3 has no result yet, so the listing is not done.
  EXPECT_FALSE(builder.Complete());
  // Brace form with gone set: the photo vanished after the listing.
  builder.Add({{3, {}, true, ""}});
  // A gone photo adds no row, so nothing new is shown.
  EXPECT_FALSE(builder.Publish());
  EXPECT_TRUE(builder.Complete());
  EXPECT_EQ(tables.photo_names.size(), 3u) << "a photo gone since the listing leaves the tables";
  // Located counts ids 0 and 2 only.
  EXPECT_EQ(builder.Located(), 2u);
  ASSERT_EQ(builder.Report().failures.size(), 1u);
  // The failure is reported under the listed name of id 1.
  EXPECT_EQ(builder.Report().failures[0].name, "b.jpg");
}

TEST(ScanJob, ACancelledScanNeverFinishes) {
  testing::TempDir dir;
  // Four hundred photos, so the scan cannot end before the cancel arrives.
  for (int i = 0; i < 400; ++i) {
    dir.Write("p" + std::to_string(i) + ".jpg",
              testing::JpegWithExif(testing::PhotoBlock({testing::Order::kLittle, testing::GpsFix{116.0 + i * 1e-3, 39.9}, "", 0})));
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t read = 0;
  bool released = false;
  // Atomic because the finish callback runs on a scan thread while the test thread reads it.
  std::atomic<bool> finished = false;
  {
    // The callbacks are listing, results and finish; the listing callback is null here.
    ScanJob job(dir.Path() + "/", kPointerTags, 2,
                {nullptr,
                 [&](std::vector<PhotoResult> results) {
                   std::unique_lock lock(mutex);
                   read += results.size();
                   changed.notify_all();
                   // Each worker stops here with its first batch until the cancel is in.
                   changed.wait(lock, [&] { return released; });
                 },
                 [&] { finished = true; }});
    std::unique_lock lock(mutex);
    // Wait until at least one batch has arrived, so the cancel lands mid-scan.
    changed.wait(lock, [&] { return read > 0; });
    // Cancel comes before release: workers leave the callback only once the cancel is in.
    job.Cancel();
    released = true;
    changed.notify_all();
    // The mutex must be free before Wait, or workers waiting on it could never return and Wait
    // would hang.
    lock.unlock();
    // The job is destroyed at the end of this block, before the checks read finished and read.
    job.Wait();
  }
  EXPECT_FALSE(finished);
  EXPECT_LT(read, 400u) << "the workers stopped at the cancel";
}

TEST(ScanJob, AnEmptyOrMissingFolderFinishesWithItsListing) {
  testing::TempDir dir;
  // One folder exists but is empty; the other was never made.
  for (const std::string& folder : {dir.Path() + "/", dir.Path() + "/gone/"}) {
    std::shared_ptr<const FolderListing> listing;
    bool finished = false;
    // Only listing and finish callbacks; no photos means no results.
    ScanJob job(folder, kPointerTags, 2,
                {[&](std::shared_ptr<const FolderListing> listed) { listing = std::move(listed); }, nullptr,
                 [&] { finished = true; }});
    job.Wait();
    // The listing is delivered even when the folder is missing.
    ASSERT_TRUE(listing) << folder;
    EXPECT_TRUE(listing->names.empty()) << folder;
    EXPECT_TRUE(finished) << folder;
    // Only the missing folder is flagged gone; an empty one is not.
    EXPECT_EQ(listing->report.folder_gone, folder.ends_with("gone/")) << folder;
  }
}

// Replaces the file's bytes with as many others, keeping its time: only a
// scan that reads it can tell.
void SwapBytesKeepingStamp(const std::string& path) {
  // Size and times are taken before the bytes change.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    // Truncate and write as many 'x' bytes as before; the block closes the stream first, since
    // writing after the times are set would move them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(static_cast<std::size_t>(before.st_size), 'x');
  }
  // Access time first, then modification time, as utimensat takes them.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A cache row is trusted when size and modification time match, so changed bytes under the same
// stamp show whether the cache answered.
TEST(ScanJob, TheCacheSparesReadingUnchangedPhotosAndFollowsChanges) {
  testing::TempDir dir;
  const std::string folder = dir.Path() + "/photos/";
  const auto photo = [](double lng) {
    return testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{lng, 31.2}, "", 0}));
  };
  // Longitudes follow each name's first character: 'a' gives 121.97, 'b' 121.98, 'c' 121.99.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) dir.Write(std::string("photos/") + name, photo(121.0 + name[0] * 0.01));
  auto cache = std::make_shared<SharedScanCache>(dir.Path() + "/cache/scan.sqlite3");
  PhotoTables first;
  first.current_folder = folder;
  // This first scan reads every photo and fills the cache.
  const ScanReport first_report = ScanFolderInParallel(first, kPointerTags, 2, cache);
  ASSERT_EQ(first.map_points.Snapshot()->size(), 3u);

  // Same size, same time, other bytes: the cache answers for all three.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) SwapBytesKeepingStamp(folder + name);
  PhotoTables again;
  again.current_folder = folder;
  // The files now hold only 'x' bytes, so equal tables can only come from the cache.
  ExpectSameTables(first, first_report, again, ScanFolderInParallel(again, kPointerTags, 2, cache), "from the cache");
  PhotoTables uncached;
  uncached.current_folder = folder;
  // Without the cache the same bytes give no points, proving they really changed.
  ScanFolderInParallel(uncached, kPointerTags, 2);
  EXPECT_TRUE(uncached.map_points.Snapshot()->empty()) << "the photos' bytes are no photos any more";

  // A newer time is read again; a removed photo leaves the tables and the cache; a new one is read.
  const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "a.jpg").c_str(), later, 0), 0);
  struct stat removed {};
  // b.jpg's stamp is taken before removal, to look up its old row afterwards.
  ASSERT_EQ(::stat((folder + "b.jpg").c_str(), &removed), 0);
  std::filesystem::remove(folder + "b.jpg");
  dir.Write("photos/d.jpg", photo(120.5));
  PhotoTables changed;
  changed.current_folder = folder;
  ScanFolderInParallel(changed, kPointerTags, 2, cache);
  EXPECT_EQ(changed.photo_names, (std::vector<std::string>{"a.jpg", "c.jpg", "d.jpg"}));
  // Read again from its 'x' bytes, a.jpg has no position.
  EXPECT_EQ(changed.photo_table[0], (LngLat{0, 0})) << "a.jpg was read again";
  // c.jpg also holds 'x' bytes, so its old position can only come from the cache.
  EXPECT_EQ(changed.photo_table[1], first.photo_table[2]) << "c.jpg still from the cache";
  EXPECT_TRUE(OnMap(changed.photo_table[2])) << "d.jpg read";
  // Size and modification time in whole nanoseconds: 5 s and 7 ns give 5'000'000'007.
  const FileStamp old_stamp{removed.st_size, removed.st_mtim.tv_sec * 1'000'000'000 + removed.st_mtim.tv_nsec};
  // Rows are keyed by absolute path and stamp; one slot per query comes back, empty when no row
  // exists.
  const auto rows = cache->Get()->Find({{std::filesystem::absolute(folder + "b.jpg").string(), old_stamp}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].has_value()) << "the removed photo's row is gone";
  // Every cache step succeeded, so nothing is pending.
  EXPECT_EQ(cache->TakeNotice().kind, CacheNotice::Kind::kNone);
}

TEST(ScanJob, ACacheThatCannotBeOpenedIsBypassedWithANotice) {
  testing::TempDir dir;
  dir.Write("photos/a.jpg", testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{121.4, 31.2}, "", 0})));
  // A plain file where the cache's folder must go, so the cache cannot be created.
  dir.Write("blocker", "a file where the cache's folder should be");
  auto cache = std::make_shared<SharedScanCache>(dir.Path() + "/blocker/scan.sqlite3");
  PhotoTables tables;
  tables.current_folder = dir.Path() + "/photos/";
  ScanFolderInParallel(tables, kPointerTags, 2, cache);
  // The scan still reads the photo without the cache.
  EXPECT_EQ(tables.map_points.Snapshot()->size(), 1u) << "scanned all the same";
  const CacheNotice notice = cache->TakeNotice();
  EXPECT_EQ(notice.kind, CacheNotice::Kind::kUnusable);
  EXPECT_FALSE(notice.reason.empty());
  // Taking a notice clears it.
  EXPECT_EQ(cache->TakeNotice().kind, CacheNotice::Kind::kNone) << "said once";
}

TEST(ScanJob, SeveralScansAtOnceShareAFreshCacheWithoutANotice) {
  // Three exports started together on a machine without a cache yet.
  testing::TempDir dir;
  for (int i = 0; i < 300; ++i) {
    dir.Write("photos/p" + std::to_string(i) + ".jpg",
              testing::JpegWithExif(testing::PhotoBlock({testing::Order::kLittle, testing::GpsFix{116.3975, 39.9087}, ""})));
  }
  const std::string path = dir.Path() + "/cache/scan-cache.sqlite3";
  std::vector<std::shared_ptr<SharedScanCache>> caches;
  std::vector<PhotoTables> tables(3);
  std::vector<std::thread> scans;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // Each scan has its own cache object, all on one file path not yet created.
    caches.push_back(std::make_shared<SharedScanCache>(path));
    tables[i].current_folder = dir.Path() + "/photos/";
    // Each thread writes only its own tables entry; i is copied so every thread keeps its own
    // index.
    scans.emplace_back([&, i] { ScanFolderInParallel(tables[i], kPointerTags, 2, caches[i]); });
  }
  for (std::thread& scan : scans) scan.join();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i].map_points.Snapshot()->size(), 300u) << i;
    const CacheNotice notice = caches[i]->TakeNotice();
    // Sharing the fresh file must raise no notice in any of the three.
    EXPECT_EQ(notice.kind, CacheNotice::Kind::kNone) << i << ": " << notice.reason;
  }
}

TEST(ScanJob, ACacheLookupThatFailsIsSaid) {
  // Another program takes the cache's table away once the cache is open; the
  // photo is gone before it is read, so nothing is stored: the lookup is the
  // first call to fail. (A writer elsewhere cannot make a lookup wait: the
  // cache keeps a write-ahead log.)
  testing::TempDir dir;
  const std::string photo = dir.Write("photos/a.jpg", testing::JpegWithExif(testing::PhotoBlock({})));
  const std::string path = dir.Path() + "/cache/scan.sqlite3";
  auto cache = std::make_shared<SharedScanCache>(path);
  // Get opens the cache, creating its table before the other connection drops it.
  ASSERT_NE(cache->Get(), nullptr);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // A separate SQLite connection drops the table behind the open cache.
  ASSERT_EQ(sqlite3_exec(other, "DROP TABLE photo", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Cancelled once its photo is read: the scan's end, which would forget
  // the photos gone and fail the same way, never comes.
  std::atomic<ScanJob*> running = nullptr;
  // One reader; the listing callback removes the photo once listed, so its read finds it gone.
  ScanJob job(dir.Path() + "/photos/", kPointerTags, 1,
              {[&](std::shared_ptr<const FolderListing>) { std::filesystem::remove(photo); },
               [&](std::vector<PhotoResult>) {
                 while (running.load() == nullptr) std::this_thread::yield();
                 // Results may arrive before the assignment below, so the callback spins until the
                 // job's address is published.
                 running.load()->Cancel();
               },
               nullptr},
              cache);
  // Publishes the job for the results callback.
  running = &job;
  job.Wait();
  const CacheNotice notice = cache->TakeNotice();
  EXPECT_EQ(notice.kind, CacheNotice::Kind::kFailed) << "used, but a lookup failed";
  // The reason carries SQLite's own message.
  EXPECT_NE(notice.reason.find("no such table"), std::string::npos) << notice.reason;
}

TEST(ScanJob, ItsThreadsAreNamedForWhatTheyDo) {
  const testing::TempDir dir;
  dir.Write("photos/a.jpg", testing::JpegWithoutExif());
  std::mutex mutex;
  std::set<std::string> listing, reading, finishing;
  // Callbacks run on the job's threads, so the sets are filled under a lock.
  const auto note = [&mutex](std::set<std::string>& names) {
    const std::lock_guard lock(mutex);
    names.insert(ThisThreadName());
  };
  ScanJob job(dir.Path() + "/photos/", kPointerTags, 2,
              {[&](std::shared_ptr<const FolderListing>) { note(listing); },
               [&](std::vector<PhotoResult>) { note(reading); }, [&] { note(finishing); }});
  job.Wait();
  // Each callback ran on threads carrying exactly one name.
  EXPECT_EQ(listing, (std::set<std::string>{"tavimo-scan"}));
  EXPECT_EQ(reading, (std::set<std::string>{"tavimo-read"}));
  EXPECT_EQ(finishing, (std::set<std::string>{"tavimo-scan"}));
}

TEST(ScanJob, ItsThreadsRunAtOneNicenessAboveTheProcessNeverCompounded) {
  const testing::TempDir dir;
  for (int i = 0; i < 8; ++i) dir.Write("photos/" + std::to_string(i) + ".jpg", testing::JpegWithoutExif());
  // With PRIO_PROCESS and a thread id, Linux reports that thread's niceness.
  const auto niceness = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
  // The process's niceness is the base the scan threads add to.
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  // Zero leaves scan threads at the base; three must raise them by exactly three.
  for (const int wanted : {0, 3}) {
    SetScanNiceness(wanted);
    std::mutex mutex;
    std::set<int> seen;
    const auto note = [&] {
      const std::lock_guard lock(mutex);
      seen.insert(niceness());
    };
    ScanJob job(dir.Path() + "/photos/", kPointerTags, 2,
                {[&](std::shared_ptr<const FolderListing>) { note(); }, [&](std::vector<PhotoResult>) { note(); },
                 [&] { note(); }});
    job.Wait();
    // The readers are started by the lister: the same niceness, not the lister's lowered again.
    EXPECT_EQ(seen, (std::set<int>{std::min(base + wanted, 19)})) << wanted;
  }
  // Back to zero for whatever runs later.
  SetScanNiceness(0);
  // Only the scan's own threads were lowered.
  EXPECT_EQ(niceness(), base) << "the caller's own thread is left as it was";
}

TEST(NameThisThread, CutsNamesToWhatTheSystemKeeps) {
  std::string seen;
  // Named on a fresh thread so the runner's thread keeps its name.
  std::thread([&seen] {
    NameThisThread("tavimo-a-very-long-name");
    seen = ThisThreadName();
  }).join();
  // The 23-character name is cut to its first 15 characters, what the system keeps.
  EXPECT_EQ(seen, "tavimo-a-very-l");
}

}  // namespace
}  // namespace tavimo::catalogue
