/*
 * Tests ScanCache, an SQLite file keyed by a photo path and a FileStamp (size and modification
 * time in nanoseconds) that holds PhotoFacts. Open creates the file and its folder, or rebuilds an
 * unusable file and says so in a notice. Store writes a batch all or nothing, Find returns one
 * optional per key in the order asked, and ForgetMissing removes rows under an absolute folder
 * whose paths are not in a given list. The Bits helpers compare facts bit for bit. RawDatabase is
 * a second connection that edits rows, adds triggers or holds locks. Each fixture test starts from
 * a fresh temporary folder.
 */
#include "catalogue/scan_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "tests/support/jpeg_builder.h"

namespace tavimo::catalogue {
namespace {

using testing::TempDir;
using Code = CacheError::Code;
using namespace std::string_literals;

// Tests build nearby stamps from this one by changing size or time by one, so any hit must match
// both parts exactly.
constexpr FileStamp kStamp{1'234'567, 1'700'000'000'123'456'789};
// Far above the cache's own busy wait: only a call that waits forever exceeds it.
constexpr auto kHangBound = std::chrono::seconds(10);
// SQLite's default page size, which the cache keeps.
constexpr std::size_t kPageSize = 4096;

// Every field as a 64-bit pattern, so that NaN and negative zero compare by their bits.
using FactBits = std::array<std::int64_t, 8>;
FactBits Bits(const PhotoFacts& facts) {
  // The eight values in a fixed order: the two coordinate pairs as raw bits, then status,
  // orientation, thumbnail flag and time.
  return {std::bit_cast<std::int64_t>(facts.wgs84.lng), std::bit_cast<std::int64_t>(facts.wgs84.lat),
          std::bit_cast<std::int64_t>(facts.gcj02.lng), std::bit_cast<std::int64_t>(facts.gcj02.lat),
          static_cast<std::int64_t>(facts.status),      facts.orientation,
          facts.has_thumbnail ? 1 : 0,                  facts.taken};
}
std::vector<std::optional<FactBits>> Bits(const std::vector<std::optional<PhotoFacts>>& found) {
  std::vector<std::optional<FactBits>> bits;
  // A miss stays a nullopt at its own position, so hits and misses are compared in order.
  for (const auto& facts : found) bits.push_back(facts ? std::optional(Bits(*facts)) : std::nullopt);
  return bits;
}

PhotoFacts Facts(LngLat wgs84, LngLat gcj02, PhotoStatus status, std::uint8_t orientation = 1,
                 bool has_thumbnail = false, std::int64_t taken = kUnknownTime) {
  return {wgs84, gcj02, status, orientation, has_thumbnail, taken};
}
PhotoFacts Located(double lng, double lat) {
  // GCJ-02 is offset from WGS-84 by a small fixed amount, so a swap of the two pairs would show in
  // the bits.
  return Facts({lng, lat}, {lng + 0.005, lat - 0.002}, PhotoStatus::kLocated);
}

std::vector<CacheKey> KeysOf(const std::vector<CacheEntry>& entries) {
  std::vector<CacheKey> keys;
  for (const CacheEntry& entry : entries) keys.push_back(entry.key);
  return keys;
}

// A second connection to the cache's file, as another program would hold one.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  }
  ~RawDatabase() { sqlite3_close(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void Exec(const std::string& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    // The message is copied before sqlite3_free releases it, so the exception can still carry it.
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    if (result != SQLITE_OK) throw std::runtime_error(sql + ": " + text);
  }

 private:
  sqlite3* db_ = nullptr;
};

class ScanCacheTest : public ::testing::Test {
 protected:
  // Opens the cache at path_, failing the test when it cannot.
  std::unique_ptr<ScanCache> OpenCache(std::string* notice = nullptr) {
    CacheError error;
    // EXPECT, not ASSERT: a failed open is recorded, but the pointer, possibly null, is still
    // returned.
    std::unique_ptr<ScanCache> cache = ScanCache::Open(path_, &error, notice);
    EXPECT_NE(cache, nullptr) << error.message;
    return cache;
  }
  void StoreAll(ScanCache& cache, const std::vector<CacheEntry>& entries) {
    CacheError error;
    ASSERT_TRUE(cache.Store(entries, &error)) << error.message;
  }
  // Fills a database of several pages at path_.
  void StoreMany() {
    constexpr int kCount = 2000;
    std::vector<CacheEntry> many;
    // 2000 rows with default facts make a file of several pages, so later damage can hit a page in
    // the middle.
    for (int i = 0; i < kCount; ++i) many.push_back({{"/photos/" + std::to_string(i) + ".jpg", kStamp}, {}});
    StoreAll(*OpenCache(), many);
  }

  TempDir dir_;
  // Initialised from dir_, which works because dir_ is declared first. The cache folder does not
  // exist until Open makes it.
  const std::string path_ = dir_.Path() + "/cache/scan-cache.sqlite3";
};

TEST_F(ScanCacheTest, SortedAndUnsortedKeysFindTheSameRows) {
  // Rows between the keys asked for, a key without a row, one with another
  // stamp, and a path that is a prefix of the next: a sorted batch is read
  // by one walk over the rows, any other one key by key.
  const std::unique_ptr<ScanCache> cache = OpenCache();
  // "/p/a.jpg.jpg" sorts between a.jpg and b.jpg, c.jpg is stored under another size, and the 0xFF
  // byte sorts after every ASCII path.
  StoreAll(*cache, {{{"/p/a.jpg", kStamp}, Located(1, 1)},
                    {{"/p/a.jpg.jpg", kStamp}, Located(2, 2)},
                    {{"/p/b.jpg", kStamp}, Located(3, 3)},
                    {{"/p/c.jpg", {kStamp.size + 1, kStamp.mtime_ns}}, Located(4, 4)},
                    {{"/p/sub/d.jpg", kStamp}, Located(5, 5)},
                    {{"/p/\xFF.jpg", kStamp}, Located(6, 6)}});
  // Byte-sorted keys: ba.jpg has no row, and c.jpg's stamp differs from the stored one, so both
  // miss.
  const std::vector<CacheKey> sorted = {{"/p/a.jpg", kStamp},     {"/p/b.jpg", kStamp},
                                        {"/p/ba.jpg", kStamp},    {"/p/c.jpg", kStamp},
                                        {"/p/sub/d.jpg", kStamp}, {"/p/\xFF.jpg", kStamp}};
  const std::vector<std::optional<FactBits>> expected = {
      Bits(Located(1, 1)), Bits(Located(3, 3)), std::nullopt, std::nullopt, Bits(Located(5, 5)), Bits(Located(6, 6))};
  EXPECT_EQ(Bits(cache->Find(sorted)), expected);
  // Reversed, the same keys go down the key-by-key path and must give the same answers reversed.
  std::vector<CacheKey> reversed(sorted.rbegin(), sorted.rend());
  std::vector<std::optional<FactBits>> reversed_expected(expected.rbegin(), expected.rend());
  EXPECT_EQ(Bits(cache->Find(reversed)), reversed_expected);
  // A key given twice is answered at both positions.
  const std::vector<CacheKey> twice = {{"/p/b.jpg", kStamp}, {"/p/b.jpg", kStamp}};
  EXPECT_EQ(Bits(cache->Find(twice)), (std::vector<std::optional<FactBits>>{Bits(Located(3, 3)), Bits(Located(3, 3))}));
  EXPECT_TRUE(cache->Find({}).empty());
}

// Covers signed zero and NaNs with payloads, paths with invalid UTF-8, an embedded NUL (kept by
// the s suffix) and Chinese, plus the extremes of 64-bit stamps and times.
TEST_F(ScanCacheTest, KeepsEveryFieldBitForBit) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const double nan_with_payload = std::bit_cast<double>(std::int64_t{0x7FF8'0000'0000'0123});
  std::vector<CacheEntry> entries = {
      {{"/photos/plain.jpg", kStamp}, Located(116.3975, 39.9087)},
      {{"/photos/nan.jpg", kStamp},
       Facts({-0.0, 0.0}, {std::numeric_limits<double>::quiet_NaN(), nan_with_payload}, PhotoStatus::kLocated)},
      {{"/photos/\xFF\xFE-not-utf8.jpg", {0, 0}}, Facts({}, {}, PhotoStatus::kNoGps, 8, true, kUnknownTime)},
      {{"/photos/nul\0inside.jpg"s, {-1, -1}},
       Facts({}, {}, PhotoStatus::kNoExif, 1, false, kLargest)},
      {{"/photos/\xE4\xB8\xAD.jpg", {kLargest, std::numeric_limits<std::int64_t>::min()}},
       Facts({-180, -90}, {180, 90}, PhotoStatus::kGpsUnreadable, 255, false, -1)},
  };
  // One entry per status, with orientation, thumbnail flag and time derived from the status number
  // so each row differs.
  for (const PhotoStatus status : {PhotoStatus::kLocated, PhotoStatus::kNoGps, PhotoStatus::kGpsUnreadable,
                                   PhotoStatus::kNoExif, PhotoStatus::kUnreadable}) {
    const int index = static_cast<int>(status);
    entries.push_back({{"/photos/status-" + std::to_string(index) + ".jpg", kStamp},
                       Facts({}, {}, status, static_cast<std::uint8_t>(index + 1), index % 2 == 0, index)});
  }
  StoreAll(*OpenCache(), entries);

  // Starts non-empty, so the empty result shows Open clears the notice when nothing was rebuilt.
  std::string notice = "not cleared";
  const std::unique_ptr<ScanCache> reopened = OpenCache(&notice);
  EXPECT_EQ(notice, "");
  std::vector<std::optional<FactBits>> expected;
  for (const CacheEntry& entry : entries) expected.push_back(Bits(entry.facts));
  CacheError error;
  // A new ScanCache on the same file shows the values survived on disk, not only in the first
  // connection.
  EXPECT_EQ(Bits(reopened->Find(KeysOf(entries), &error)), expected) << error.message;
}

TEST_F(ScanCacheTest, FolderIsPrivate) {
  OpenCache();
  struct stat info {};
  ASSERT_EQ(::stat((dir_.Path() + "/cache").c_str(), &info), 0);
  // Open creates the cache folder with owner-only access.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ScanCacheTest, HitsOnlyOnTheSameSizeAndTime) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  const CacheEntry stored{{"/photos/a.jpg", kStamp}, Located(1, 2)};
  StoreAll(*cache, {stored});

  struct Probe {
    const char* what;
    CacheKey key;
    bool hit;
  };
  // Only the exact path and both stamp parts hit. A path's prefix and stamps one unit off miss.
  const std::vector<Probe> probes = {
      {"same stamp", stored.key, true},
      {"one byte larger", {"/photos/a.jpg", {kStamp.size + 1, kStamp.mtime_ns}}, false},
      {"one byte smaller", {"/photos/a.jpg", {kStamp.size - 1, kStamp.mtime_ns}}, false},
      {"one nanosecond later", {"/photos/a.jpg", {kStamp.size, kStamp.mtime_ns + 1}}, false},
      {"one nanosecond earlier", {"/photos/a.jpg", {kStamp.size, kStamp.mtime_ns - 1}}, false},
      {"another path", {"/photos/b.jpg", kStamp}, false},
      {"a path's prefix", {"/photos/a.jp", kStamp}, false},
  };
  std::vector<CacheKey> keys;
  for (const Probe& probe : probes) keys.push_back(probe.key);
  CacheError error;
  const std::vector<std::optional<PhotoFacts>> found = cache->Find(keys, &error);
  ASSERT_EQ(found.size(), probes.size());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(found[i].has_value(), probes[i].hit) << probes[i].what;
    if (found[i]) {
      EXPECT_EQ(Bits(*found[i]), Bits(stored.facts)) << probes[i].what;
    }
  }
}

TEST_F(ScanCacheTest, AChangedPhotoReplacesItsRow) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  const CacheKey before{"/photos/a.jpg", kStamp};
  const CacheKey after{"/photos/a.jpg", {kStamp.size + 10, kStamp.mtime_ns + 5}};
  StoreAll(*cache, {{before, Located(1, 2)}});
  StoreAll(*cache, {{after, Located(3, 4)}});

  // If the old row were kept beside the new one, the old key would still hit. The miss shows one
  // row per path.
  const std::vector<std::optional<PhotoFacts>> found = cache->Find({before, after});
  EXPECT_FALSE(found[0].has_value());
  ASSERT_TRUE(found[1].has_value());
  EXPECT_EQ(Bits(*found[1]), Bits(Located(3, 4)));
}

TEST_F(ScanCacheTest, ARowThisProgramWouldNotWriteIsAMiss) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  const CacheEntry stored{{"/photos/a.jpg", kStamp}, Facts({}, {}, PhotoStatus::kNoExif, 1, true, 0)};
  // Each change puts one column outside what Store writes, and Find must then treat the row as a
  // miss.
  for (const char* change : {"status = 5", "status = -1", "orientation = 256", "orientation = -1",
                             "has_thumbnail = 2", "has_thumbnail = -1"}) {
    // Stored again each round, which resets the row changed by the round before.
    StoreAll(*cache, {stored});
    ASSERT_TRUE(cache->Find({stored.key})[0].has_value());
    RawDatabase(path_).Exec(std::string("UPDATE photo SET ") + change);
    EXPECT_FALSE(cache->Find({stored.key})[0].has_value()) << change;
  }
}

TEST_F(ScanCacheTest, ForgetsOnlyMissingFilesUnderTheFolder) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  const std::vector<CacheEntry> entries = {
      {{"/trip/kept.jpg", kStamp}, {}},        {{"/trip/deleted.jpg", kStamp}, {}},
      {{"/trip/sub/deleted.jpg", kStamp}, {}}, {{"/trip/sub/kept.jpg", kStamp}, {}},
      {{"/trip0/beside.jpg", kStamp}, {}},     {{"/trip-2/beside.jpg", kStamp}, {}},
      {{"/tri/outside.jpg", kStamp}, {}},      {{"/trip\xFF/beside.jpg", kStamp}, {}},
  };
  // Only the two missing files under /trip, at any depth, are removed. Sibling folders sharing the
  // prefix (/trip0, /trip-2, /trip followed by 0xFF) and /tri are kept, and listing /elsewhere.jpg
  // changes nothing.
  const std::vector<bool> kept_after = {true, false, false, true, true, true, true, true};
  // The folder with and without a trailing slash must forget the same rows. The entries are stored
  // again each round.
  for (const std::string folder : {"/trip/", "/trip"}) {
    SCOPED_TRACE(folder);
    StoreAll(*cache, entries);
    CacheError error;
    ASSERT_TRUE(cache->ForgetMissing(folder, {"/trip/kept.jpg", "/trip/sub/kept.jpg", "/elsewhere.jpg"}, &error))
        << error.message;
    std::vector<bool> kept;
    for (const auto& facts : cache->Find(KeysOf(entries))) kept.push_back(facts.has_value());
    EXPECT_EQ(kept, kept_after);
  }
}

TEST_F(ScanCacheTest, ForgetMissingWantsAnAbsoluteFolder) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  StoreAll(*cache, {{{"trip/a.jpg", kStamp}, {}}});
  // An empty or relative folder is refused with kInvalidArgument, and the relative row stays
  // untouched.
  for (const std::string folder : {"", "trip/"}) {
    CacheError error;
    EXPECT_FALSE(cache->ForgetMissing(folder, {}, &error)) << folder;
    EXPECT_EQ(error.code, Code::kInvalidArgument) << folder;
  }
  EXPECT_TRUE(cache->Find({{"trip/a.jpg", kStamp}})[0].has_value());
}

TEST_F(ScanCacheTest, AFailedBatchWritesNothing) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  const CacheEntry first{{"/photos/a.jpg", kStamp}, Located(1, 2)};
  StoreAll(*cache, {first});
  constexpr std::int64_t kRefusedSize = 666;
  RawDatabase other(path_);
  // A trigger added through the other connection aborts any insert of a row with this size.
  other.Exec("CREATE TRIGGER refuse BEFORE INSERT ON photo WHEN NEW.size = " + std::to_string(kRefusedSize) +
             " BEGIN SELECT RAISE(ABORT, 'refused'); END");

  const CacheEntry replaced{{"/photos/a.jpg", {kStamp.size + 1, kStamp.mtime_ns}}, Located(5, 6)};
  const CacheEntry added{{"/photos/b.jpg", kStamp}, Located(7, 8)};
  const CacheEntry refused{{"/photos/c.jpg", {kRefusedSize, 0}}, {}};
  CacheError error;
  // The refused entry comes last, so the first two entries were already written when the abort
  // came.
  EXPECT_FALSE(cache->Store({replaced, added, refused}, &error));
  EXPECT_NE(error.message.find("refused"), std::string::npos) << error.message;
  const std::vector<std::optional<PhotoFacts>> found = cache->Find({first.key, replaced.key, added.key});
  // The old a.jpg row survives and neither earlier entry remains, so the whole batch was rolled
  // back, including the replacement.
  EXPECT_TRUE(found[0].has_value());
  EXPECT_FALSE(found[1].has_value());
  EXPECT_FALSE(found[2].has_value());

  // The failed batch left no transaction open: the next one goes through.
  other.Exec("DROP TRIGGER refuse");
  StoreAll(*cache, {added});
  EXPECT_TRUE(cache->Find({added.key})[0].has_value());
}

TEST_F(ScanCacheTest, WorkersShareOneCache) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  constexpr int kWorkers = 3;
  constexpr int kBatches = 40;
  std::vector<CacheEntry> all;
  std::vector<std::thread> workers;
  // One counter per worker, so no two threads write the same integer.
  std::array<int, kWorkers> failures{};
  for (int worker = 0; worker < kWorkers; ++worker) {
    std::vector<CacheEntry> mine;
    for (int batch = 0; batch < kBatches; ++batch) {
      const std::string path = "/w" + std::to_string(worker) + "/" + std::to_string(batch) + ".jpg";
      mine.push_back({{path, kStamp}, Located(worker, batch)});
    }
    all.insert(all.end(), mine.begin(), mine.end());
    // mine is captured by value because the loop's vector is destroyed before the thread finishes.
    workers.emplace_back([&cache, &failures, worker, mine] {
      for (const CacheEntry& entry : mine) {
        // Store and Find run together on one shared ScanCache from three threads. Any failure of
        // either is counted.
        failures[static_cast<std::size_t>(worker)] += cache->Store({entry}, nullptr) ? 0 : 1;
        failures[static_cast<std::size_t>(worker)] += cache->Find({entry.key})[0].has_value() ? 0 : 1;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures, (std::array<int, kWorkers>{}));
  for (const auto& facts : cache->Find(KeysOf(all))) EXPECT_TRUE(facts.has_value());
}

TEST_F(ScanCacheTest, AnUnusableFileIsRebuilt) {
  // Each makes, at path_, a file that is not one of our databases.
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"garbage bytes",
       [this] {
         std::string garbage;
         while (garbage.size() < 8192) garbage += "this is not an SQLite database ";
         dir_.Write("cache/scan-cache.sqlite3", garbage);
       }},
      {"a truncated database",
       [this] {
         StoreMany();
         std::filesystem::resize_file(path_, std::filesystem::file_size(path_) / 2);
       }},
      {"a database with a page overwritten",
       [this] {
         StoreMany();
         // Rounded down to a multiple of the page size, so the overwrite covers exactly one whole
         // page.
         const std::uintmax_t middle_page = std::filesystem::file_size(path_) / 2 / kPageSize * kPageSize;
         std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(middle_page));
         file << std::string(kPageSize, '\x5A');
       }},
      {"another schema version",
       [this] {
         OpenCache();
         RawDatabase(path_).Exec("PRAGMA user_version = 99");
       }},
      {"a table of another shape",
       [this] { RawDatabase(path_).Exec("CREATE TABLE photo (name TEXT); PRAGMA user_version = 1"); }},
  };
  for (const auto& [what, make] : damages) {
    SCOPED_TRACE(what);
    // The folder is removed and recreated before each maker, so no damage carries over to the
    // next.
    std::filesystem::remove_all(dir_.Path() + "/cache");
    std::filesystem::create_directories(dir_.Path() + "/cache");
    make();

    std::string notice;
    const std::unique_ptr<ScanCache> cache = OpenCache(&notice);
    ASSERT_NE(cache, nullptr);
    EXPECT_NE(notice.find(path_), std::string::npos) << notice;
    const CacheEntry entry{{"/photos/0.jpg", kStamp}, Located(1, 2)};
    EXPECT_FALSE(cache->Find({entry.key})[0].has_value());
    StoreAll(*cache, {entry});
    EXPECT_TRUE(cache->Find({entry.key})[0].has_value());
  }
}

TEST_F(ScanCacheTest, ALockedCacheIsBusyNotAHang) {
  const std::unique_ptr<ScanCache> cache = OpenCache();
  const CacheEntry stored{{"/photos/a.jpg", kStamp}, Located(1, 2)};
  StoreAll(*cache, {stored});
  RawDatabase other(path_);
  // The other connection holds an exclusive transaction until the COMMIT below.
  other.Exec("BEGIN EXCLUSIVE");

  struct Call {
    const char* what;
    std::function<bool(CacheError*)> run;  // false when the call reports a failure
    bool blocked;  // by another connection's write; readers are not (the file keeps a write-ahead log)
  };
  const std::vector<Call> calls = {
      {"open", [this](CacheError* error) { return ScanCache::Open(path_, error) != nullptr; }, false},
      {"find",
       [&](CacheError* error) {
         // The code is set before the call, yet it is checked only for blocked calls, and Find is
         // not one.
         error->code = Code::kIo;
         return cache->Find({stored.key}, error)[0].has_value();
       },
       false},
      {"store", [&](CacheError* error) { return cache->Store({stored}, error); }, true},
      {"forget", [&](CacheError* error) { return cache->ForgetMissing("/photos/", {}, error); }, true},
  };
  for (const Call& call : calls) {
    CacheError error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call.run(&error), !call.blocked) << call.what << ": " << error.message;
    // Each call must return well within kHangBound, whether it succeeds or reports kBusy.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHangBound) << call.what;
    if (call.blocked) {
      EXPECT_EQ(error.code, Code::kBusy) << call.what << ": " << error.message;
    }
  }

  // Released, the same file answers again with what it held.
  other.Exec("COMMIT");
  EXPECT_TRUE(cache->Find({stored.key})[0].has_value());
  StoreAll(*cache, {stored});
}

TEST_F(ScanCacheTest, AnUnopenablePlaceIsAnError) {
  const std::string folder_in_the_way = dir_.Path() + "/folder.sqlite3";
  std::filesystem::create_directories(folder_in_the_way);
  const std::string regular_file = dir_.Write("plain.txt", "text");
  // A folder at the path, a path through a regular file, and an empty path: each must fail with
  // kCannotOpen and a cleared notice.
  for (const std::string& path : {folder_in_the_way, regular_file + "/scan-cache.sqlite3", std::string()}) {
    CacheError error;
    std::string notice = "not cleared";
    EXPECT_EQ(ScanCache::Open(path, &error, &notice), nullptr) << path;
    EXPECT_EQ(error.code, Code::kCannotOpen) << path << ": " << error.message;
    EXPECT_EQ(notice, "") << path;
  }
  // A failed open leaves what was in the way as it was.
  EXPECT_TRUE(std::filesystem::is_directory(folder_in_the_way));
  EXPECT_TRUE(std::filesystem::is_regular_file(regular_file));
}

TEST_F(ScanCacheTest, TheFileIsItsUsersAloneAndALinkInItsPlaceIsNotFollowed) {
  {
    const std::unique_ptr<ScanCache> cache = OpenCache();
    ASSERT_NE(cache, nullptr);
    StoreAll(*cache, {{{"/photos/a.jpg", kStamp}, Located(1, 2)}});
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir_.Path() + "/cache/scan-cache.sqlite3").c_str(), &info), 0);
  // The file is readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "photo paths and positions";

  // A folder of the user's that others could enter is tightened.
  const TempDir home;
  std::filesystem::create_directories(home.Path() + "/tavimo");
  ::chmod((home.Path() + "/tavimo").c_str(), 0755);
  const std::string elsewhere = home.Write("elsewhere.sqlite3", "");
  std::filesystem::create_symlink(elsewhere, home.Path() + "/tavimo/scan-cache.sqlite3");
  CacheError error;
  // A symbolic link at the cache path makes Open fail rather than open the link's target.
  EXPECT_EQ(ScanCache::Open(home.Path() + "/tavimo/scan-cache.sqlite3", &error), nullptr);
  EXPECT_EQ(error.code, Code::kCannotOpen) << error.message;
  EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u) << "the link's target is not made a cache";
  ASSERT_EQ(::stat((home.Path() + "/tavimo").c_str(), &info), 0);
  // The enclosing folder was 0755 and is tightened to 0700 even though the open failed.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(ScanCacheDefaultPath, IsInTheCacheFolderWhenThatIsAbsolute) {
  // An absolute cache folder gets a fixed subfolder and file name appended, while an empty or
  // relative one gives an empty path.
  EXPECT_EQ(ScanCache::DefaultPath("/var/cache/me"), "/var/cache/me/tavimo/scan-cache.sqlite3");
  for (const char* cache_home : {"", "relative/cache"}) {
    EXPECT_EQ(ScanCache::DefaultPath(cache_home), "") << "nothing is written relative to the working folder";
  }
}

}  // namespace
}  // namespace tavimo::catalogue
