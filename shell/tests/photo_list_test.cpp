/*
 * Tests how the photo list is filled and how its thumbnails, previews and place descriptions are
 * made. The Listing fixture gives Globals a RecordingRuntime window and a temporary folder. Each
 * test adds table rows, calls the listing or preview functions, then reads back the window's calls
 * as strings such as "insert 图片1 0 2". HeldPosts keeps what worker threads post for the GUI
 * thread, so a test can run those tasks later and in an order it picks. MakerGate holds the
 * thumbnail makers until it is opened and notes each path and thread. The remaining tests call the
 * thumbnail, preview, place and text functions directly, on pictures built in memory or in
 * temporary files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/thumbnail_cache.h"
#include "shell/globals.h"
#include "shell/photo_list.h"
#include "shell/preview.h"
#include "shell/texts.h"
#include "shell/tests/wait_for_pictures.h"
#include "tests/support/container_builder.h"
#include "tests/support/file_cases.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/qt_images.h"
#include "tests/support/recording_runtime.h"

namespace tavimo::shell {
namespace {

using testing::TempDir;

// Size of the sparse files below, many times more than any bounded read should ever reach.
constexpr std::int64_t kFourGiB = std::int64_t{4} << 30;

constexpr int kGiveUpMs = 10000;  // how long a test waits for what must come before it fails

QImage Decode(const std::string& png) { return testing::DecodePng(png); }

// The image as the window was given it.
QImage Decode(const testing::RecordedImage& image) {
  // PNG bytes come first; otherwise raw ARGB32 pixels are wrapped, and copy() gives the returned
  // image its own buffer instead of one that points into the recorded vector.
  if (!image.png.empty()) return Decode(image.png);
  if (image.pixels.empty()) return {};
  return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                QImage::Format_ARGB32)
      .copy();
}

std::string Jpeg(int width, int height, QColor color = Qt::red) { return testing::ColourJpeg(width, height, color); }

// Grey level k of a few that stay apart after JPEG compression.
QColor Grey(int k) { return QColor(20 + 40 * k, 20 + 40 * k, 20 + 40 * k); }

// What the workers hand to the GUI thread, held until the test runs it, in
// the order it chooses. Outlives the workers that post to it.
class HeldPosts {
 public:
  // The closure holds the shared state by value, so a worker that posts late still has a live
  // queue; notify_all wakes any WaitFor.
  PostToGui Post() const {
    return [shared = shared_](std::function<void()> task) {
      const std::lock_guard lock(shared->mutex);
      shared->tasks.push_back(std::move(task));
      shared->arrived.notify_all();
    };
  }
  // Waits until `count` tasks have been posted in all; false when they have
  // not after kGiveUpMs.
  bool WaitFor(std::size_t count) const {
    // Counts tasks already taken as well as those still held, so the count is cumulative across
    // Takes: a second listing of six waits for 12.
    std::unique_lock lock(shared_->mutex);
    return shared_->arrived.wait_for(lock, std::chrono::milliseconds(kGiveUpMs),
                                     [&] { return shared_->tasks.size() + shared_->taken >= count; });
  }
  // The tasks posted since the last Take, in the order they came.
  std::vector<std::function<void()>> Take() {
    const std::lock_guard lock(shared_->mutex);
    // The moved-from vector is valid but unspecified, so it is cleared before new posts are
    // appended to it.
    std::vector<std::function<void()>> tasks = std::move(shared_->tasks);
    shared_->tasks.clear();
    shared_->taken += tasks.size();
    return tasks;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::function<void()>> tasks;
    std::size_t taken = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Holds thumbnail makers until opened, and notes each photo they are given,
// on which thread, and whether they were told to stop while held.
class MakerGate {
 public:
  // The thumbnail maker: PhotoThumbnail once the gate is open; a null image
  // when cancelled while held.
  PictureMakers Makers() {
    // The path and thread are noted before any waiting, so WaitForEntries can tell that a maker
    // has begun even while the gate is shut.
    return {[this](const exif::ExifReader& reader, const std::string& path, const Cancelled& cancelled) {
              std::unique_lock lock(mutex_);
              paths_.push_back(path);
              threads_.push_back(std::this_thread::get_id());
              entered_.notify_all();
              // Held without end by no fault of the code under test, it gives up.
              const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
              while (!open_ && std::chrono::steady_clock::now() < give_up) {
                if (cancelled()) {
                  saw_cancel_ = true;
                  return QImage();
                }
                // Nothing notifies on cancellation, so the cancel flag is polled every millisecond
                // while the gate is shut.
                opened_.wait_for(lock, std::chrono::milliseconds(1));
              }
              // The real decode runs without the gate's lock, so other workers can still enter and
              // note their paths, and Open is never blocked behind a decode.
              lock.unlock();
              return PhotoThumbnail(reader, path, cancelled);
            },
            DecodePreview};
  }
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Waits until the makers have been given `count` photos; false after kGiveUpMs.
  bool WaitForEntries(std::size_t count) {
    std::unique_lock lock(mutex_);
    return entered_.wait_for(lock, std::chrono::milliseconds(kGiveUpMs), [&] { return paths_.size() >= count; });
  }
  std::vector<std::string> Paths() {
    const std::lock_guard lock(mutex_);
    return paths_;
  }
  std::vector<std::thread::id> Threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }
  bool SawCancel() {
    const std::lock_guard lock(mutex_);
    return saw_cancel_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable entered_;
  bool open_ = false;
  bool saw_cancel_ = false;
  std::vector<std::string> paths_;
  std::vector<std::thread::id> threads_;
};

// The photo table of a folder, filled by hand: names and coordinate lists.
class Listing : public ::testing::Test {
 protected:
  // Entries are names relative to current_folder, which ends in a slash, so a photo's path is that
  // folder followed by the name.
  void SetUp() override {
    globals_ = InitGlobals();
    globals_->window = &window_;
    globals_->tables.current_folder = dir_.Path() + "/";
  }
  void AddPhoto(const std::string& name, catalogue::LngLat coordinates, const std::string& bytes = "") {
    // With no bytes given, the file is a 64 x 48 red JPEG.
    dir_.Write(name, bytes.empty() ? Jpeg(64, 48) : bytes);
    AddEntry(name, coordinates);
  }
  // An entry for a file the test makes itself.
  void AddEntry(const std::string& name, catalogue::LngLat coordinates = {0, 0}) {
    // Only the table row is added; the file may be missing, as gone.jpg is.
    globals_->tables.AddPhoto(name, coordinates);
  }
  // The workers with these makers, `threads` thumbnail workers and `post`.
  void UseWorkers(PictureMakers makers, PostToGui post, unsigned threads = 0) {
    // Replaces any workers the globals held before with these.
    globals_->pictures = std::make_unique<PictureWorkers>(std::move(post), std::move(makers), threads);
  }
  // The calls that begin with `kind` and a space, without it.
  std::vector<std::string> Calls(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& call : window_.calls) {
      // rfind at 0 is a starts-with test: kind "insert" turns "insert 图片1 0 2" into "图片1 0 2".
      if (call.rfind(kind + " ", 0) == 0) out.push_back(call.substr(kind.size() + 1));
    }
    return out;
  }
  std::vector<std::string> Inserted() const { return Calls("insert"); }
  // The images the list shows, decoded.
  std::vector<QImage> ShownPictures() const {
    std::vector<QImage> out;
    for (const testing::RecordedImage& image : window_.ShownImages()) out.push_back(Decode(image));
    return out;
  }
  static void RunAll(std::vector<std::function<void()>> tasks) {
    // Runs posted tasks on the calling thread, in the order given.
    for (const auto& task : tasks) task();
  }

  TempDir dir_;
  testing::RecordingRuntime window_;
  MakerGate gate_;  // outlives the workers that may hold on it
  HeldPosts held_;
  // Declared last, so it is destroyed first: its workers and its window pointer go before gate_,
  // held_, window_ and dir_, which they use.
  std::unique_ptr<Globals> globals_;
};

// Listing by position matches coordinate texts by prefix. In each insert, the last number is one
// more than the table position: p2, added second, carries 2.
TEST_F(Listing, MatchesListEntriesInTableOrder) {
  for (int i = 1; i <= 9; ++i) {
    const bool here = i == 2 || i == 5 || i == 9;
    AddPhoto("p" + std::to_string(i) + ".jpg",
             here ? catalogue::LngLat{116.40374357265176, 39.91010349934476} : catalogue::LngLat{121.5, 31.2});
  }
  ListPhotosAt(ListingOf(*globals_), "116.4037435726", "39.9101034993");
  EXPECT_EQ(Inserted(), (std::vector<std::string>{"图片1 0 2", "图片2 1 5", "图片3 2 9"}));
  // Clear, blank, a group shown, then each entry after its placeholder.
  ASSERT_EQ(window_.calls.size(), 10u);
  EXPECT_EQ(window_.calls[0], "list clear");
  EXPECT_EQ(window_.calls[1], "canvas clear");
  EXPECT_EQ(window_.calls[2], "new group 1 80x80");
  EXPECT_EQ(window_.calls[3], "list group 1");
  EXPECT_EQ(window_.calls[4].rfind("add 1 ", 0), 0u) << window_.calls[4];
  EXPECT_EQ(window_.calls[5], "insert 图片1 0 2");
  EXPECT_EQ(std::count_if(window_.calls.begin(), window_.calls.end(),
                          [](const std::string& c) { return c.rfind("add 1 ", 0) == 0; }),
            3);
  // Then each thumbnail takes its entry's place as it comes.
  ASSERT_TRUE(WaitForPictures(*globals_));
  // Workers finish in any order, so the replacements are sorted before they are compared.
  std::vector<std::string> replaced = Calls("replace");
  std::sort(replaced.begin(), replaced.end());
  EXPECT_EQ(replaced, (std::vector<std::string>{"1 0 80x80", "1 1 80x80", "1 2 80x80"}));
}

TEST_F(Listing, ByIdsListsThoseRecordsInTableOrderAsAPositionDoes) {
  // Records whose ids skip some (photos gone since their listing).
  for (const std::uint32_t id : {0u, 2u, 3u, 7u, 9u}) {
    dir_.Write("p" + std::to_string(id) + ".jpg", Jpeg(64, 48));
    catalogue::PhotoFacts facts;
    facts.gcj02 = {116.5, 39.5};
    globals_->tables.catalogue.Add("p" + std::to_string(id) + ".jpg", id, facts);
  }
  ListPhotosByIds(ListingOf(*globals_), {1, 2, 7, 9, 12});
  // Ids 2, 7 and 9 sit at table positions 1, 3 and 4, so their entries carry 2, 4 and 5.
  EXPECT_EQ(Inserted(), (std::vector<std::string>{"图片1 0 2", "图片2 1 4", "图片3 2 5"}))
      << "ids 1 and 12 are no photo's; entries carry table positions, as a listing by position does";
  ListPhotosByIds(ListingOf(*globals_), {});
  // The calls were not cleared, so the three earlier inserts remain and the empty listing added
  // none.
  EXPECT_EQ(Inserted().size(), 3u) << "an empty listing";
}

TEST_F(Listing, APositionListsInTableOrderAClusterInTheOrderTakenAndEntriesTellTheirNameAndDate) {
  const struct {
    const char* name;
    std::int64_t taken;
    std::int16_t offset;
  } photos[] = {
      {"a-late.jpg", 1'776'500'000, 8 * 60},
      {"b-early.jpg", 1'776'400'000, 8 * 60},
      {"c-undated.jpg", catalogue::kUnknownTime, catalogue::kUnknownOffset},
      {"d-early-too.jpg", 1'776'400'000, catalogue::kUnknownOffset},
      {"0-undated.jpg", catalogue::kUnknownTime, catalogue::kUnknownOffset},
  };
  // Ids are given in table order, so each photo's id equals its table position.
  std::uint32_t id = 0;
  for (const auto& photo : photos) {
    dir_.Write(photo.name, Jpeg(64, 48));
    catalogue::PhotoFacts facts;
    facts.gcj02 = facts.wgs84 = {116.5, 39.5};
    facts.status = catalogue::PhotoStatus::kLocated;
    facts.taken = photo.taken;
    facts.taken_offset = photo.offset;
    globals_->tables.catalogue.Add(photo.name, id++, facts);
  }
  ListPhotosAt(ListingOf(*globals_), "116.5", "39.5");
  EXPECT_EQ(Inserted(), (std::vector<std::string>{"图片1 0 1", "图片2 1 2", "图片3 2 3", "图片4 3 4", "图片5 4 5"}))
      << "a marker's photos (and those without a position) come in table order";
  window_.calls.clear();
  ListPhotosByIds(ListingOf(*globals_), {0, 1, 2, 3, 4});
  // Sorted by time taken: b and d share a second and keep table order, then a, then the undated c
  // and 0 in table order. That gives positions 2, 4, 1, 3, 5.
  EXPECT_EQ(Inserted(), (std::vector<std::string>{"图片1 0 2", "图片2 1 4", "图片3 2 1", "图片4 3 3", "图片5 4 5"}))
      << "a cluster's: earliest first; the same second, and the undated last, in table order";
  // The tips take an entry's value, one more than its table position, so 2 is b-early.jpg; 0 and 6
  // match no entry.
  const auto tips = PhotoToolTips(globals_->tables.catalogue, PlacesSourceOf(*globals_));
  EXPECT_EQ(tips(2), "b-early.jpg\n拍摄于 2026-04-17 12:26:40+08:00");
  // With no offset the time is printed as read; with +08:00, the same second is printed eight
  // hours later.
  EXPECT_EQ(tips(4), "d-early-too.jpg\n拍摄于 2026-04-17 04:26:40") << "no offset: the clock as it was read";
  EXPECT_EQ(tips(3), "c-undated.jpg");
  EXPECT_EQ(tips(0), "");
  EXPECT_EQ(tips(6), "") << "no such photo";
}

// Each place row gives a name, a country, a region code, a longitude and a latitude, then further
// columns.
TEST(DescribePhoto, NamesTheNearestPlaceWithItsCountryAndDistance) {
  const catalogue::PlaceIndex places = catalogue::PlaceIndex::FromTsv(
      "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\n"
      "Dalian\tCN\t19\t121.6022\t38.9122\t4087733\n");
  catalogue::PhotoCatalogue catalogue;
  catalogue::PhotoFacts forbidden_city;
  forbidden_city.wgs84 = {116.3972, 39.9163};
  forbidden_city.gcj02 = {116.4035, 39.9177};
  forbidden_city.status = catalogue::PhotoStatus::kLocated;
  catalogue.Add("palace.jpg", 0, forbidden_city);
  catalogue::PhotoFacts at_sea = forbidden_city;
  at_sea.wgs84 = at_sea.gcj02 = {122.5, 38.5};  // the Yellow Sea, off the coast
  catalogue.Add("sea.jpg", 1, at_sea);
  catalogue.Add("unplaced.jpg", 2, catalogue::PhotoFacts{});
  // The distance comes from wgs84: 39.9163 − 39.9075 = 0.0088° of latitude, about 0.98 km, printed
  // as 1.0 km. It is printed whole at 90 km.
  EXPECT_EQ(DescribePhoto(catalogue, 0, &places).place, "Beijing, CN · 1.0 km");
  EXPECT_EQ(DescribePhoto(catalogue, 1, &places).place, "Dalian, CN · 90 km") << "named after the nearest coast town";
  EXPECT_EQ(DescribePhoto(catalogue, 2, &places).place, "") << "no position, no place";
  // With no place index the place is empty, even for a located photo.
  EXPECT_EQ(DescribePhoto(catalogue, 0, nullptr).place, "") << "the places not read (yet)";
}

TEST(DescribePhoto, APlaceIsNamedInTheWindowsLanguageWhereTheDataHasTheName) {
  const catalogue::PlaceIndex places = catalogue::PlaceIndex::FromTsv(
      "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\t北京\n"
      "Dalian\tCN\t19\t121.6022\t38.9122\t4087733\t\n");
  catalogue::PhotoCatalogue catalogue;
  catalogue::PhotoFacts facts;
  facts.status = catalogue::PhotoStatus::kLocated;
  facts.wgs84 = facts.gcj02 = {116.3972, 39.9163};
  catalogue.Add("palace.jpg", 0, facts);
  facts.wgs84 = facts.gcj02 = {121.6, 38.9};
  catalogue.Add("dalian.jpg", 1, facts);
  ASSERT_EQ(CurrentLanguage(), "zh");
  EXPECT_EQ(DescribePhoto(catalogue, 0, &places).place, "北京, CN · 1.0 km");
  // An empty seventh column falls back to the first, so Dalian keeps its own name in Chinese.
  EXPECT_EQ(DescribePhoto(catalogue, 1, &places).place.rfind("Dalian, CN", 0), 0u) << "no Chinese name: GeoNames' own";
  ASSERT_TRUE(UseLanguage(Language::kEnglish));
  EXPECT_EQ(DescribePhoto(catalogue, 0, &places).place, "Beijing, CN · 1.0 km");
  // The language is process-wide, and the next test asserts "zh", so Chinese is restored.
  UseLanguage(Language::kChinese);
}

TEST(DescribePhoto, ThePlacesRegionComesBetweenItAndItsCountryInTheWindowsLanguage) {
  catalogue::PlaceIndex places = catalogue::PlaceIndex::FromTsv(
      "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\t北京\n"
      "Dalian\tCN\t19\t121.6022\t38.9122\t4087733\t大连\n"
      "Windsor\tCA\t08\t-83.0165\t42.3001\t278013\n"
      "Detroit\tUS\tMI\t-83.0457\t42.3314\t677116\n");
  // Regions are keyed by country and region code joined by a dot, such as CN.22; the Chinese name
  // is optional.
  places.SetRegions("CN.22\tBeijing\t北京市\nCN.19\tLiaoning\t辽宁省\nCA.08\tOntario\nUS.MI\tMichigan\n");
  // Windsor's side of the Detroit River, Detroit's downtown nearer.
  places.SetBorders(catalogue::AreaIndex::FromTsv("CA\t-83.5,41.5 -82.5,41.5 -82.5,42.318 -83.5,42.318\n"),
                    catalogue::AreaIndex());
  catalogue::PhotoCatalogue catalogue;
  catalogue::PhotoFacts facts;
  facts.status = catalogue::PhotoStatus::kLocated;
  for (const catalogue::LngLat at : {catalogue::LngLat{116.3972, 39.9163}, catalogue::LngLat{121.6022, 38.9122},
                                     catalogue::LngLat{-83.0364, 42.3149}}) {
    facts.wgs84 = facts.gcj02 = at;
    // The ids run 0, 1, 2 from the catalogue's size; a repeated file name does not matter here.
    catalogue.Add("photo.jpg", static_cast<std::uint32_t>(catalogue.size()), facts);
  }
  ASSERT_EQ(CurrentLanguage(), "zh");
  EXPECT_EQ(DescribePhoto(catalogue, 0, &places).place, "北京, 北京市, CN · 1.0 km");
  EXPECT_EQ(DescribePhoto(catalogue, 1, &places).place, "大连, 辽宁省, CN · 0.0 km");
  EXPECT_EQ(DescribePhoto(catalogue, 2, &places).place, "Windsor, Ontario, CA · 2.3 km") << "no Chinese names: GeoNames' own";
  ASSERT_TRUE(UseLanguage(Language::kEnglish));
  // In English, Beijing's region is also named Beijing, so it is given only once.
  EXPECT_EQ(DescribePhoto(catalogue, 0, &places).place, "Beijing, CN · 1.0 km") << "a region named as its place, once";
  EXPECT_EQ(DescribePhoto(catalogue, 1, &places).place, "Dalian, Liaoning, CN · 0.0 km");
  UseLanguage(Language::kChinese);
}

// Whether `condition` holds within five seconds.
bool Within5s(const std::function<bool()>& condition) {
  // Checks every 10 ms, up to 500 times, then checks once more, so a condition met at the last
  // moment still counts.
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

TEST(PlaceNames, ATableReadIsSearchedAndOneThatCannotBeReadIsSaidToBe) {
  const testing::TempDir folder;
  // The table is read in the background, so Search stays null until the read is done.
  const PlaceNames read(folder.Write("places.tsv", "Beijing\tCN\t22\t116.3972\t39.9075\t11716620\t北京\n"));
  ASSERT_TRUE(Within5s([&] { return read.Search() != nullptr; }));
  EXPECT_FALSE(read.Unreadable());
  ASSERT_EQ(read.Search()->Find("Beij").size(), 1u);

  const PlaceNames missing(folder.Path() + "/none.tsv");
  // A missing file ends as unreadable, with both Search and Index null.
  ASSERT_TRUE(Within5s([&] { return missing.Unreadable(); })) << "a missing table is said to be unreadable";
  EXPECT_EQ(missing.Search(), nullptr);
  EXPECT_EQ(missing.Index(), nullptr);
}

TEST_F(Listing, ALongListingIsFilledASliceAtATimeAndEndsWhenAnotherBeginsOrTheListIsCleared) {
  // Two full slices plus 7. The first slice is inserted at once; each held task inserts the next
  // slice and posts the one after it.
  const std::size_t count = 2 * kListingSlice + 7;
  for (std::size_t i = 0; i < count; ++i) AddEntry("p" + std::to_string(i) + ".jpg");
  // The fill posts through held_, so the test decides when each further slice runs.
  ListingFill fill{GuiGeneration(), held_.Post()};
  ListingContext context = ListingOf(*globals_);
  context.fill = &fill;
  ListPhotosWhere(context, [](std::size_t) { return true; });
  EXPECT_EQ(Inserted().size(), kListingSlice) << "the first slice at once";
  RunAll(held_.Take());
  EXPECT_EQ(Inserted().size(), 2 * kListingSlice);
  RunAll(held_.Take());
  const std::vector<std::string> inserted = Inserted();
  ASSERT_EQ(inserted.size(), count);
  EXPECT_EQ(inserted.back(), "图片" + std::to_string(count) + " " + std::to_string(count - 1) + " " + std::to_string(count));
  EXPECT_EQ(std::count_if(window_.calls.begin(), window_.calls.end(),
                          [](const std::string& c) { return c.rfind("add 1 ", 0) == 0; }),
            static_cast<std::ptrdiff_t>(count))
      << "a placeholder for every entry";
  // After the last slice, nothing more is posted.
  EXPECT_TRUE(held_.Take().empty());

  // A short listing while a long one is filled: nothing more of the long one.
  ListPhotosWhere(context, [](std::size_t) { return true; });
  // The long listing's next slice is held back while a short listing replaces it. Run afterwards,
  // it adds nothing, so only values 1, 2 and 3 remain.
  std::vector<std::function<void()>> long_rest = held_.Take();
  ASSERT_EQ(long_rest.size(), 1u);
  ListPhotosWhere(context, [](std::size_t i) { return i < 3; });
  RunAll(std::move(long_rest));
  EXPECT_EQ(window_.item_values, (std::vector<std::int64_t>{1, 2, 3}));
  // A list cleared (a new folder) while one is filled: it stays clear.
  ListPhotosWhere(context, [](std::size_t) { return true; });
  // A list cleared on the window itself stops the fill: its held slice adds nothing and posts
  // nothing more.
  window_.ListDeleteAll();
  RunAll(held_.Take());
  EXPECT_TRUE(window_.item_values.empty());
  EXPECT_TRUE(held_.Take().empty());
  // Without a fill, as before: every entry at once.
  ListingContext at_once = ListingOf(*globals_);
  // With no fill, every entry is inserted in the same call.
  at_once.fill = nullptr;
  ListPhotosWhere(at_once, [](std::size_t) { return true; });
  EXPECT_EQ(window_.item_values.size(), count);
}

TEST_F(Listing, PrefixesMatchByteForByte) {
  AddPhoto("a.jpg", {116.5, 39.25});
  AddPhoto("b.jpg", {16.5, 39.25});
  AddPhoto("c.jpg", {0, 0});
  // The stored texts are "116.5", "16.5" and "0…". "116.50" is longer than "116.5", and "39.3" is
  // not a prefix of "39.25".
  const std::pair<std::pair<const char*, const char*>, std::vector<std::string>> cases[] = {
      {{"", ""}, {"图片1 0 1", "图片2 1 2", "图片3 2 3"}},
      {{"116.5", "39"}, {"图片1 0 1"}},
      {{"116.50", ""}, {}},          // longer than the stored text
      {{"16.5", ""}, {"图片1 0 2"}},  // a prefix of the text, not a number test
      {{"0.0", "0.0"}, {"图片1 0 3"}},
      {{"116.5", "39.3"}, {}},
  };
  for (const auto& [prefixes, expected] : cases) {
    window_.calls.clear();
    ListPhotosAt(ListingOf(*globals_), prefixes.first, prefixes.second);
    EXPECT_EQ(Inserted(), expected) << prefixes.first << " " << prefixes.second;
  }
}

TEST(MatchesPrefix, ComparesBytes) {
  // An empty prefix matches anything; the comparison is case-sensitive, and a prefix longer than
  // the text fails.
  EXPECT_TRUE(MatchesPrefix("abc", ""));
  EXPECT_TRUE(MatchesPrefix("", ""));
  EXPECT_TRUE(MatchesPrefix("abc", "abc"));
  EXPECT_FALSE(MatchesPrefix("ab", "abc"));
  EXPECT_FALSE(MatchesPrefix("Abc", "abc"));
}

TEST_F(Listing, TenthEntryIsCaptionedTen) {
  for (int i = 0; i < 11; ++i) AddPhoto("p" + std::to_string(i) + ".jpg", {1, 2});
  ListPhotosAt(ListingOf(*globals_), "1", "2");
  const std::vector<std::string> entries = Inserted();
  ASSERT_EQ(entries.size(), 11u);
  // Captions are unpadded decimal numbers, so the tenth entry is 图片10.
  EXPECT_EQ(entries[9], "图片10 9 10");
  EXPECT_EQ(entries[10], "图片11 10 11");
}

TEST_F(Listing, EveryEntryGetsItsOwnEightyPixelImage) {
  // An embedded thumbnail, a photo without one, and a file that is no image.
  const std::string thumbnail = Jpeg(160, 120, Qt::blue);
  // substr(2) drops the green photo's two-byte JPEG start marker before it is joined after the
  // EXIF block that carries the blue thumbnail.
  AddPhoto("embedded.jpg", {1, 2},
           testing::JpegWithExif(testing::PhotoBlock({testing::Order::kLittle, std::nullopt, thumbnail}),
                                 std::string_view(Jpeg(640, 480, Qt::green)).substr(2)));
  AddPhoto("plain.jpg", {1, 2}, Jpeg(640, 480, Qt::red));
  AddPhoto("broken.jpg", {1, 2}, "not an image at all");
  ListPhotosAt(ListingOf(*globals_), "", "");
  ASSERT_TRUE(WaitForPictures(*globals_));
  const std::vector<testing::RecordedImage> images = window_.ShownImages();
  ASSERT_EQ(images.size(), 3u);
  const QImage embedded = Decode(images[0]);
  const QImage plain = Decode(images[1]);
  EXPECT_EQ(embedded.size(), QSize(80, 80));
  EXPECT_EQ(plain.size(), QSize(80, 80));
  // The photo itself is green, so blue at the centre shows the embedded thumbnail was used.
  EXPECT_GT(QColor(embedded.pixel(40, 40)).blue(), 200) << "the embedded thumbnail, not the photo";
  EXPECT_GT(QColor(plain.pixel(40, 40)).red(), 200);
  EXPECT_EQ(images[2].png, PlaceholderThumbnail()) << "what is no image keeps the placeholder";
  EXPECT_EQ(Decode(PlaceholderThumbnail()).size(), QSize(80, 80));
}

TEST_F(Listing, WhatIsNoPhotoGetsThePlaceholderAfterAFewReads) {
  // Neither file shows a JPEG marker within its first gigabytes. A FIFO blocks on open until a
  // writer comes, and gone.jpg does not exist; all four must still end with the placeholder.
  testing::MakeSparseFile(dir_.Path() + "/huge.jpg", kFourGiB, "this is no photo");
  AddEntry("huge.jpg");
  // Begins as a JPEG does, then no marker for gigabytes.
  testing::MakeSparseFile(dir_.Path() + "/soi.jpg", kFourGiB, "\xFF\xD8");
  AddEntry("soi.jpg");
  // Listed as a photo, replaced by a FIFO before the list is shown.
  ASSERT_EQ(::mkfifo((dir_.Path() + "/fifo.jpg").c_str(), 0644), 0);
  AddEntry("fifo.jpg");
  AddEntry("gone.jpg");
  const std::int64_t before = testing::BytesReadByProcess();
  ListPhotosAt(ListingOf(*globals_), "", "");
  ASSERT_TRUE(WaitForPictures(*globals_));
  const std::int64_t read = testing::BytesReadByProcess() - before;
  const std::vector<testing::RecordedImage> images = window_.ShownImages();
  ASSERT_EQ(images.size(), 4u);
  for (const testing::RecordedImage& image : images) EXPECT_EQ(image.png, PlaceholderThumbnail());
  // The placeholder checks have already run. The byte bound below is two searches of 16 MiB for
  // each of the two huge files, 64 MiB, plus 2 MiB to spare.
  if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
  // Each huge file: the EXIF marker searched for in its first 16 MiB, a
  // picture header in its first 16 MiB.
  EXPECT_LT(read, std::int64_t{66} << 20);
}

TEST_F(Listing, PhotosPastPathMaxAndWithNamesThatAreNotUtf8GetTheirThumbnails) {
  // The folder's path is longer than PATH_MAX, and the second name has bytes that are not UTF-8;
  // both still get their own colours.
  const testing::DeepFolder deep(dir_.Path(), PATH_MAX + 100, {{"deep.jpg", Jpeg(64, 48, Qt::red)}});
  AddEntry(deep.Relative() + "/deep.jpg");
  const std::string name = std::string("caf") + testing::kNotUtf8 + ".jpg";
  dir_.Write(name, Jpeg(64, 48, Qt::blue));
  AddEntry(name);
  ListPhotosAt(ListingOf(*globals_), "", "");
  ASSERT_TRUE(WaitForPictures(*globals_));
  const std::vector<QImage> images = ShownPictures();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_GT(QColor(images[0].pixel(40, 40)).red(), 200);
  EXPECT_GT(QColor(images[1].pixel(40, 40)).blue(), 200);
}

TEST_F(Listing, SecondListingReplacesTheFirst) {
  AddPhoto("a.jpg", {1, 2});
  AddPhoto("b.jpg", {3, 4});
  ListPhotosAt(ListingOf(*globals_), "1", "");
  window_.calls.clear();
  ListPhotosAt(ListingOf(*globals_), "3", "");
  // The second listing first clears both the list and the canvas, so only b.jpg's entry remains.
  EXPECT_EQ(window_.calls[0], "list clear");
  EXPECT_EQ(window_.calls[1], "canvas clear");
  EXPECT_EQ(Inserted(), (std::vector<std::string>{"图片1 0 2"}));
  EXPECT_EQ(window_.item_values, (std::vector<std::int64_t>{2}));
}

TEST_F(Listing, EntriesAppearAtOnceAndTheirThumbnailsAreMadeOnWorkers) {
  constexpr int kPhotos = 20;
  for (int i = 0; i < kPhotos; ++i) AddPhoto("p" + std::to_string(i) + ".jpg", {1, 2}, Jpeg(64, 48, Qt::blue));
  // The gate keeps every maker waiting, so any entry or placeholder that shows must have been made
  // before a thumbnail.
  UseWorkers(gate_.Makers(), PostToGuiThread());
  // The makers are held: the list is there before any thumbnail is made.
  ListPhotosAt(ListingOf(*globals_), "", "");
  EXPECT_EQ(Inserted().size(), static_cast<std::size_t>(kPhotos));
  const std::vector<testing::RecordedImage> placeholders = window_.ShownImages();
  ASSERT_EQ(placeholders.size(), static_cast<std::size_t>(kPhotos));
  for (const testing::RecordedImage& image : placeholders) EXPECT_EQ(image.png, PlaceholderThumbnail());
  EXPECT_TRUE(Calls("replace").empty());
  gate_.Open();
  ASSERT_TRUE(WaitForPictures(*globals_));
  const std::vector<std::thread::id> threads = gate_.Threads();
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kPhotos));
  // Twenty makers ran, none of them on the calling thread.
  EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0) << "none on the GUI thread";
  const std::vector<QImage> images = ShownPictures();
  ASSERT_EQ(images.size(), static_cast<std::size_t>(kPhotos));
  for (const QImage& image : images) EXPECT_GT(image.pixelColor(40, 40).blue(), 200);
}

TEST_F(Listing, EntryKGetsThumbnailKWhateverOrderTheThumbnailsArriveIn) {
  constexpr int kPhotos = 6;
  for (int k = 0; k < kPhotos; ++k) AddPhoto("p" + std::to_string(k) + ".jpg", {1, 2}, Jpeg(64, 48, Grey(k)));
  // One worker makes them in listing order; the GUI thread gets them in the
  // order of each case.
  UseWorkers({PhotoThumbnail, DecodePreview}, held_.Post(), 1);
  const std::pair<const char*, std::vector<int>> orders[] = {
      {"as made", {0, 1, 2, 3, 4, 5}},
      {"reversed", {5, 4, 3, 2, 1, 0}},
      {"mixed", {3, 0, 5, 1, 4, 2}},
  };
  std::size_t posted = 0;
  for (const auto& [name, order] : orders) {
    ListPhotosAt(ListingOf(*globals_), "", "");
    // WaitFor counts tasks already taken, so the target grows by six each round.
    posted += kPhotos;
    ASSERT_TRUE(held_.WaitFor(posted)) << name;
    const std::vector<std::function<void()>> tasks = held_.Take();
    ASSERT_EQ(tasks.size(), static_cast<std::size_t>(kPhotos)) << name;
    for (int at : order) tasks[static_cast<std::size_t>(at)]();
    const std::vector<QImage> images = ShownPictures();
    ASSERT_EQ(images.size(), static_cast<std::size_t>(kPhotos)) << name;
    for (int k = 0; k < kPhotos; ++k) {
      // The grey levels are 20, 60, …, 220, 40 apart, so a tolerance of 8 tells any two apart
      // after JPEG loss.
      EXPECT_NEAR(images[static_cast<std::size_t>(k)].pixelColor(40, 40).red(), Grey(k).red(), 8) << name << " " << k;
    }
  }
}

TEST_F(Listing, ANewListingDropsTheThumbnailsOfTheOneBeforeThatArriveLate) {
  for (int i = 0; i < 3; ++i) AddPhoto("here" + std::to_string(i) + ".jpg", {1, 2}, Jpeg(64, 48, Qt::red));
  for (int i = 0; i < 2; ++i) AddPhoto("there" + std::to_string(i) + ".jpg", {3, 4}, Jpeg(64, 48, Qt::blue));
  UseWorkers({PhotoThumbnail, DecodePreview}, held_.Post());
  ListPhotosAt(ListingOf(*globals_), "1", "");
  // Groups are kept by id, so the first listing's images can still be checked after the second is
  // shown.
  const int first_group = window_.shown_group;
  ASSERT_TRUE(held_.WaitFor(3));
  ListPhotosAt(ListingOf(*globals_), "3", "");
  ASSERT_TRUE(held_.WaitFor(5));
  window_.calls.clear();
  // The first listing's thumbnails reach the GUI thread after the second's
  // list is shown, before and after its own.
  RunAll(held_.Take());
  const std::string second_group = std::to_string(window_.shown_group);
  std::vector<std::string> replaced = Calls("replace");
  std::sort(replaced.begin(), replaced.end());
  // All five held tasks run after the second list is shown, but only the second group's two
  // entries are replaced.
  EXPECT_EQ(replaced, (std::vector<std::string>{second_group + " 0 80x80", second_group + " 1 80x80"}));
  for (const testing::RecordedImage& image : window_.groups[first_group]) EXPECT_EQ(image.png, PlaceholderThumbnail());
  const std::vector<QImage> images = ShownPictures();
  ASSERT_EQ(images.size(), 2u);
  for (const QImage& image : images) EXPECT_GT(image.pixelColor(40, 40).blue(), 200);
  // The workers finish their bookkeeping just after their last hand-off.
  EXPECT_TRUE(WaitForPictures(*globals_));
}

struct MeanwhileCase {
  const char* name;
  // Each case makes the first click's preview stale in one way, then every held task runs newest
  // first.
  std::function<void(Globals&, testing::RecordingRuntime&)> meanwhile;  // while the first click's preview is on its way
  std::size_t posts;                                                    // what the workers post in all
  std::vector<std::string> drawn;                                       // what reaches the canvas after it
};

TEST_F(Listing, APreviewOnItsWayIsDroppedForANewerClickOrListing) {
  AddPhoto("wide.jpg", {1, 2}, Jpeg(64, 48, Qt::red));
  AddPhoto("tall.jpg", {1, 2}, Jpeg(48, 64, Qt::blue));
  const MeanwhileCase cases[] = {
      {"newer click",
       [](Globals& globals, testing::RecordingRuntime& window) {
         window.selected = 1;
         ShowPreview(PreviewOf(globals));
       },
       2, {"canvas clear", "draw image 342x456 97,0 342x456"}},
      {"click on no entry",
       [](Globals& globals, testing::RecordingRuntime& window) {
         window.selected = -1;
         ShowPreview(PreviewOf(globals));
       },
       1, {}},
      {"new listing", [](Globals& globals, testing::RecordingRuntime&) { ListPhotosAt(ListingOf(globals), "9", ""); }, 1, {}},
  };
  for (const MeanwhileCase& c : cases) {
    // A fresh queue and fresh workers per case, so each case counts its posts from zero.
    HeldPosts held;
    UseWorkers({PhotoThumbnail, DecodePreview}, held.Post());
    // Rows 0 and 1 carry values 1 and 2, which is how a selected row finds wide.jpg or tall.jpg.
    window_.item_values = {1, 2};
    window_.selected = 0;
    ShowPreview(PreviewOf(*globals_));
    ASSERT_TRUE(held.WaitFor(1)) << c.name;
    window_.calls.clear();
    // The meanwhile step's own calls happen before `before` is taken, so drawn lists only what the
    // held tasks do.
    c.meanwhile(*globals_, window_);
    ASSERT_TRUE(held.WaitFor(c.posts)) << c.name;
    std::vector<std::function<void()>> tasks = held.Take();
    // The newest first, the stale one last.
    std::reverse(tasks.begin(), tasks.end());
    const std::size_t before = window_.calls.size();
    RunAll(std::move(tasks));
    const auto since = window_.calls.begin() + static_cast<std::ptrdiff_t>(before);
    EXPECT_EQ(std::vector<std::string>(since, window_.calls.end()), c.drawn) << c.name;
  }
  // 171, 228 is the centre of the 342 x 456 image drawn for the tall photo.
  EXPECT_GT(Decode(window_.drawn).pixelColor(171, 228).blue(), 200) << "the tall photo is the one drawn";
}

TEST_F(Listing, ThumbnailsInViewAreMadeFirstAndScrollingMovesOthersAhead) {
  constexpr int kPhotos = 12;
  for (int i = 0; i < kPhotos; ++i) AddPhoto("p" + std::to_string(i) + ".jpg", {1, 2});
  UseWorkers(gate_.Makers(), PostToGuiThread(), 1);
  // Rows 5 to 7 are in view, so p5 goes to the single worker first and is held there.
  window_.visible = {5, 7};
  ListPhotosAt(ListingOf(*globals_), "", "");
  ASSERT_TRUE(gate_.WaitForEntries(1));
  // The list scrolls while the first thumbnail is being made.
  window_.visible = {9, 10};
  MakeVisibleThumbnailsFirst(ListingOf(*globals_));
  gate_.Open();
  ASSERT_TRUE(WaitForPictures(*globals_));
  std::vector<std::string> made;
  for (const std::string& path : gate_.Paths()) made.push_back(path.substr(dir_.Path().size() + 1));
  // After the scroll, 9 and 10 go next, then the rest in listing order; 6 and 7, no longer in
  // view, get no priority.
  EXPECT_EQ(made, (std::vector<std::string>{"p5.jpg", "p9.jpg", "p10.jpg", "p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg",
                                            "p4.jpg", "p6.jpg", "p7.jpg", "p8.jpg", "p11.jpg"}));
  EXPECT_EQ(Calls("replace").size(), static_cast<std::size_t>(kPhotos));
}

TEST_F(Listing, ThumbnailsAreMadeAThousandEntriesPastTheFurthestShownAndScrollingAsksForMore) {
  constexpr std::size_t kPhotos = 2600;
  for (std::size_t i = 0; i < kPhotos; ++i) AddEntry("p" + std::to_string(i) + ".jpg");
  std::mutex mutex;
  std::size_t made = 0;
  // Two workers share the counter, so it is guarded by a mutex; each call makes an 8 x 8 blue
  // image without reading the file.
  UseWorkers({[&mutex, &made](const exif::ExifReader&, const std::string&, const Cancelled&) {
                QImage image(8, 8, QImage::Format_RGB32);
                image.fill(Qt::blue);
                const std::lock_guard lock(mutex);
                ++made;
                return image;
              },
              DecodePreview},
             PostToGuiThread(), 2);
  const auto count = [&mutex, &made] {
    const std::lock_guard lock(mutex);
    return made;
  };
  window_.visible = {0, 9};
  ListingContext context = ListingOf(*globals_);
  context.fill = nullptr;
  ListPhotosWhere(context, [](std::size_t) { return true; });
  ASSERT_TRUE(WaitForPictures(*globals_));
  // Rows 0 to 9 are in view, so thumbnails are made to row 1009: 1010 in all.
  EXPECT_EQ(count(), 1010u) << "the ten in view and the thousand after them";
  window_.visible = {2000, 2009};
  MakeVisibleThumbnailsFirst(context);
  ASSERT_TRUE(WaitForPictures(*globals_));
  // In view from 2000, making would go on to row 3009, but the list ends at 2600, so every entry
  // gets its thumbnail.
  EXPECT_EQ(count(), kPhotos) << "scrolled on: on to a thousand past the view, here the end";
  EXPECT_EQ(Calls("replace").size(), kPhotos);
}

TEST_F(Listing, ReleaseGlobalsStopsTheWorkersAndNothingIsShownAfter) {
  for (int i = 0; i < 8; ++i) AddPhoto("p" + std::to_string(i) + ".jpg", {1, 2});
  UseWorkers(gate_.Makers(), PostToGuiThread());
  ListPhotosAt(ListingOf(*globals_), "", "");
  window_.selected = 0;
  ShowPreview(PreviewOf(*globals_));
  ASSERT_TRUE(gate_.WaitForEntries(1));
  // A maker is held in the gate while the preview is pending; releasing must cancel it and clear
  // the workers.
  ReleaseGlobals(*globals_);
  EXPECT_EQ(globals_->pictures, nullptr);
  EXPECT_TRUE(gate_.SawCancel()) << "the thumbnail being made was told to stop";
  const std::size_t given = gate_.Paths().size();
  gate_.Open();
  // Events get 50 ms to run, so any thumbnail or preview still queued would show up in the calls.
  QTest::qWait(50);
  EXPECT_EQ(gate_.Paths().size(), given) << "no thumbnail is started after";
  EXPECT_TRUE(Calls("replace").empty());
  EXPECT_TRUE(Calls("draw").empty());
}

TEST(MakeThumbnail, ScalesTheWholeImageToTheSizeAsked) {
  const std::string jpeg = Jpeg(300, 100);
  // A zero dimension keeps the source's; a nonzero one is used as given, so 30 by 0 gives 30 x
  // 100, not a scaled-down shape.
  EXPECT_EQ(MakeThumbnail(jpeg, 80, 80).size(), QSize(80, 80));
  EXPECT_EQ(MakeThumbnail(jpeg, 0, 0).size(), QSize(300, 100));
  EXPECT_EQ(MakeThumbnail(jpeg, 30, 0).size(), QSize(30, 100));
  EXPECT_TRUE(MakeThumbnail("", 80, 80).isNull());
  EXPECT_TRUE(MakeThumbnail("garbage", 80, 80).isNull());
  // A PNG source works as well.
  EXPECT_EQ(MakeThumbnail(testing::EncodePng(MakeThumbnail(jpeg, 0, 0)), 80, 80).size(), QSize(80, 80));
  // Cancelled, it gives up before decoding.
  EXPECT_TRUE(MakeThumbnail(jpeg, 80, 80, 0, [] { return true; }).isNull());
}

TEST(MakeThumbnail, TurnsTheImageAsItsOrientationSays) {
  // Left half red, right half blue; orientation 6 turns it a quarter clockwise.
  QImage image(200, 100, QImage::Format_RGB32);
  image.fill(Qt::red);
  for (int y = 0; y < 100; ++y) {
    for (int x = 100; x < 200; ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  }
  const QImage turned = MakeThumbnail(testing::EncodePng(image), 0, 0, 6);
  // A quarter turn swaps the sides: 200 x 100 becomes 100 x 200.
  ASSERT_EQ(turned.size(), QSize(100, 200));
  EXPECT_GT(QColor(turned.pixel(50, 20)).red(), 200);   // the left half went to the top
  EXPECT_GT(QColor(turned.pixel(50, 180)).blue(), 200);
}

struct RectCase {
  const char* name;
  int width, height;
  platform::Rect expected;
};

class PreviewRectTable : public ::testing::TestWithParam<RectCase> {};

TEST_P(PreviewRectTable, FitsInsideTheCanvas) {
  // The picture is scaled to fit a 536 x 456 canvas and centred: 4000 x 3000 fits the width as 536
  // x 402, top (456 − 402) / 2 = 27; 3000 x 4000 fits the height as 342 x 456, left 97.
  const platform::Rect r = PreviewRect(GetParam().width, GetParam().height, 536, 456);
  const platform::Rect e = GetParam().expected;
  EXPECT_EQ(std::tie(r.left, r.top, r.width, r.height), std::tie(e.left, e.top, e.width, e.height));
  EXPECT_GE(r.left, 0);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.left + r.width, 536);
  EXPECT_LE(r.top + r.height, 456);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, PreviewRectTable,
    ::testing::Values(RectCase{"Landscape", 4000, 3000, {0, 27, 536, 402}},
                      RectCase{"Portrait", 3000, 4000, {97, 0, 342, 456}},
                      RectCase{"Square", 1000, 1000, {40, 0, 456, 456}},
                      // Fitted to the width it would overflow by 13 rows: fitted to the height.
                      RectCase{"NearlySquareLandscape", 1000, 900, {15, 0, 506, 456}},
                      RectCase{"Panorama", 6000, 1000, {0, 183, 536, 89}},
                      RectCase{"NotLoaded", 0, 0, {0, 0, 0, 0}}),
    [](const auto& test) { return std::string(test.param.name); });

// a.jpg is no image, and sub/b.jpg is a 400 x 300 blue JPEG one folder down.
TEST_F(Listing, PreviewSetsThePathAtOnceAndDrawsThePhotoCentredWhenDecoded) {
  AddPhoto("a.jpg", {1, 2}, "not an image at all");
  AddPhoto("sub/b.jpg", {1, 2}, Jpeg(400, 300, Qt::blue));
  ListPhotosAt(ListingOf(*globals_), "", "");
  ASSERT_TRUE(WaitForPictures(*globals_));
  window_.calls.clear();
  window_.selected = 1;
  ShowPreview(PreviewOf(*globals_));
  const std::string path = dir_.Path() + "/sub/b.jpg";
  // The path is set before any decoding, so it is right even while the preview is still on its
  // way.
  EXPECT_EQ(globals_->current_photo_path, path);
  EXPECT_TRUE(window_.calls.empty()) << "nothing is decoded on the GUI thread";
  ASSERT_TRUE(WaitForPictures(*globals_));
  // 400 x 300 has the landscape shape, so it is drawn as 536 x 402 at 0, 27.
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"canvas clear", "draw image 536x402 0,27 536x402"}));
  EXPECT_GT(Decode(window_.drawn).pixelColor(268, 201).blue(), 200);
  // A picture that does not load leaves the path set and the canvas blank.
  window_.calls.clear();
  window_.selected = 0;
  ShowPreview(PreviewOf(*globals_));
  EXPECT_EQ(globals_->current_photo_path, dir_.Path() + "/a.jpg");
  ASSERT_TRUE(WaitForPictures(*globals_));
  // A picture that fails still clears the canvas but draws nothing.
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"canvas clear"}));
}

TEST_F(Listing, OpenUsesTheLastPreviewEvenAfterTheCanvasWasCleared) {
  // Before any preview there is no photo path, so nothing opens.
  OpenCurrentPhoto(PreviewOf(*globals_));
  EXPECT_TRUE(window_.calls.empty()) << "nothing previewed yet: nothing opens";
  AddPhoto("a.jpg", {1, 2});
  ListPhotosAt(ListingOf(*globals_), "", "");
  window_.selected = 0;
  ShowPreview(PreviewOf(*globals_));
  // Listing "9" matches nothing and clears the canvas, but the path of the last preview stays.
  ListPhotosAt(ListingOf(*globals_), "9", "");
  window_.calls.clear();
  OpenCurrentPhoto(PreviewOf(*globals_));
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"open " + dir_.Path() + "/a.jpg"}));
}

TEST_F(Listing, ClickWithNothingSelectedPointsAtTheFolderAndBlanksTheCanvasAtOnce) {
  AddPhoto("a.jpg", {1, 2});
  window_.selected = -1;
  ShowPreview(PreviewOf(*globals_));
  // With no row selected, the path is the folder itself and the canvas is cleared in the same
  // call.
  EXPECT_EQ(globals_->current_photo_path, dir_.Path() + "/");
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"canvas clear"}));
}

}  // namespace
}  // namespace tavimo::shell

namespace tavimo::shell {
namespace {

// A photo that has no embedded thumbnail is decoded once: the thumbnail goes
// to the desktop's thumbnail cache, and a fresh entry there is used instead
// of the photo until the photo changes.
TEST(ThumbnailCacheInTheList, MadeOnceKeptAndUsedUntilThePhotoChanges) {
  testing::TempDir dir;
  const std::string path = dir.Write("blue.jpg", testing::ColourJpeg(640, 480, Qt::blue));
  exif::ExifReader reader;
  reader.SetPointerTags(exif::ExifReader::CameraPointerTags());
  const platform::ThumbnailCache cache;
  struct stat info {};
  // The cache entry is keyed by the photo's mtime seconds and size, both taken from this stat.
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  ASSERT_TRUE(cache.FindFresh(path, info.st_mtim.tv_sec, info.st_size).isNull());

  const QImage made = PhotoThumbnail(reader, path);
  ASSERT_EQ(made.size(), QSize(kThumbnailSize, kThumbnailSize));
  EXPECT_GT(made.pixelColor(40, 40).blue(), 200);
  const QImage kept = cache.FindFresh(path, info.st_mtim.tv_sec, info.st_size);
  ASSERT_FALSE(kept.isNull()) << "kept in the cache";
  // The entry has the photo's 4:3 shape at 128 x 96, not the list's 80 x 80.
  EXPECT_EQ(kept.size(), QSize(128, 96)) << "the cache's own size, the photo's shape";

  // What the cache holds is what the list shows, while the photo is unchanged.
  QImage red(128, 96, QImage::Format_ARGB32);
  red.fill(Qt::red);
  // A red entry under the same key proves that the list shows what the cache holds instead of
  // decoding the blue photo.
  ASSERT_TRUE(cache.Store(path, info.st_mtim.tv_sec, info.st_size, red));
  EXPECT_GT(PhotoThumbnail(reader, path).pixelColor(40, 40).red(), 200);

  // A newer photo makes the entry stale: decoded again.
  const timespec later[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_GT(PhotoThumbnail(reader, path).pixelColor(40, 40).blue(), 200);
}

// A raw-like file: a TIFF whose IFD0 keeps a 64 x 48 red JPEG (as a raw keeps
// its preview) and, when `own_strip`, a 200 x 150 uncompressed picture of its
// own; `orientation` 0 for none.
std::string RawWithPreview(int orientation, bool own_strip) {
  testing::TiffWriter w(testing::Order::kLittle);
  std::vector<testing::Entry> entries;
  if (own_strip) {
    // The picture's own strip: 200 x 150, one byte per pixel, its offset written below once the
    // strip's place is known.
    entries = {w.Short(0x0100, 200), w.Short(0x0101, 150), w.Short(0x0102, 8), w.Short(0x0103, 1),
               w.Short(0x0106, 1), w.Long(0x0111, 0), w.Short(0x0115, 1), w.Long(0x0117, 200 * 150)};
  }
  if (orientation != 0) entries.push_back(w.Short(0x0112, static_cast<std::uint16_t>(orientation)));
  const std::string jpeg = Jpeg(64, 48, Qt::red);
  entries.push_back(w.Long(0x0201, 0));
  entries.push_back(w.Long(0x0202, static_cast<std::uint32_t>(jpeg.size())));
  // TIFF directories list entries in ascending tag order, so they are sorted before the directory
  // is written.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  const std::uint32_t ifd0 = w.AddDirectory(entries);
  // Finds where an entry's value sits in the written directory, so offsets that are known only
  // after appending can be patched in.
  const auto field = [&](std::uint16_t tag) {
    const auto at = std::find_if(entries.begin(), entries.end(), [tag](const auto& e) { return e.tag == tag; });
    return testing::TiffWriter::ValueField(ifd0, static_cast<std::size_t>(at - entries.begin()));
  };
  // The JPEG is appended right after the directory, so its offset is the size so far.
  w.Put32(field(0x0201), w.Size());
  w.Append(jpeg);
  if (own_strip) {
    w.Put32(field(0x0111), w.Size());
    // A mid-grey strip, one byte for each of the 200 x 150 pixels.
    w.Append(std::string(200 * 150, '\x80'));
  }
  return w.Bytes();
}

TEST(RawPictures, ARawShowsItsOwnJpegTurnedAsItsOrientationSays) {
  testing::TempDir dir;
  const exif::ExifReader reader;
  const std::string upright = dir.Write("upright.nef", RawWithPreview(0, false));
  const std::string portrait = dir.Write("portrait.nef", RawWithPreview(6, false));
  const std::string tiff = dir.Write("own-picture.tif", RawWithPreview(0, true));

  const exif::ReadOnlyFile upright_file(upright);
  const std::optional<RawPicture> raw = RawPictureOf(upright_file, reader.ReadTags(upright_file));
  ASSERT_TRUE(raw.has_value());
  // The shown size is the embedded JPEG's, 64 x 48, with no orientation.
  EXPECT_EQ(raw->shown, QSize(64, 48));
  const QImage thumbnail = PhotoThumbnail(reader, upright);
  ASSERT_EQ(thumbnail.size(), QSize(kThumbnailSize, kThumbnailSize));
  EXPECT_GT(thumbnail.pixelColor(40, 40).red(), 200);

  const exif::ReadOnlyFile portrait_file(portrait);
  const std::optional<RawPicture> turned = RawPictureOf(portrait_file, reader.ReadTags(portrait_file));
  ASSERT_TRUE(turned.has_value());
  // Orientation 6 swaps the sides, so 64 x 48 is shown as 48 x 64.
  EXPECT_EQ(turned->shown, QSize(48, 64)) << "orientation 6 applied";
  const PreviewPicture preview = DecodePreview(portrait, {0, 0, 536, 456}, {});
  ASSERT_FALSE(preview.image.isNull());
  EXPECT_GT(preview.image.height(), preview.image.width()) << "the preview stands upright";

  // A TIFF whose own picture is larger than its JPEG shows its own picture.
  const exif::ReadOnlyFile tiff_file(tiff);
  // The file's own 200 x 150 picture is larger than its 64 x 48 JPEG, so it is not treated as a
  // raw.
  EXPECT_FALSE(RawPictureOf(tiff_file, reader.ReadTags(tiff_file)).has_value());
  const PreviewPicture own = DecodePreview(tiff, {0, 0, 536, 456}, {});
  ASSERT_FALSE(own.image.isNull());
  EXPECT_LT(own.image.pixelColor(own.image.width() / 2, own.image.height() / 2).red(), 200) << "grey, not the red JPEG";
}

TEST(Videos, ShowAFilmStripWithTheirLengthAndAreNeverDecoded) {
  const struct {
    double seconds;
    const char* text;
  } lengths[] = {{0, "0:00"}, {9.6, "0:10"}, {65, "1:05"}, {3599.4, "59:59"}, {3723, "1:02:03"}, {-5, "0:00"}};
  // Lengths are rounded to whole seconds (9.6 gives 0:10); hours appear only from an hour up, and
  // a negative length shows as 0:00.
  for (const auto& length : lengths) EXPECT_EQ(DurationText(length.seconds).toStdString(), length.text) << length.seconds;

  testing::TempDir dir;
  // A phone's video: 10 s long, with a position; named as a photo, read by content.
  const std::string path = dir.Write("clip.jpg", testing::Mp4With("qt  ", testing::Mvhd(0, 3'000'000'000u) +
                                                                   testing::UdtaXyz("+39.9042+116.4074/")));
  const exif::ExifReader reader;
  const QImage thumbnail = PhotoThumbnail(reader, path);
  ASSERT_EQ(thumbnail.size(), QSize(kThumbnailSize, kThumbnailSize));
  // The file is named .jpg but read by content: it gets the film-strip placeholder with its 10 s
  // length, not a decoded picture.
  EXPECT_EQ(thumbnail, VideoPlaceholder(QSize(kThumbnailSize, kThumbnailSize), 10.0));
  EXPECT_NE(thumbnail, VideoPlaceholder(QSize(kThumbnailSize, kThumbnailSize), std::nullopt)) << "the length is drawn";
  const PreviewPicture preview = DecodePreview(path, {0, 0, 536, 456}, {});
  ASSERT_FALSE(preview.image.isNull());
  // The preview image fills its rectangle exactly; the tolerance of 16 allows one row of rounding
  // in a 16:9 frame.
  EXPECT_EQ(preview.image.size(), QSize(preview.where.width, preview.where.height));
  EXPECT_NEAR(preview.where.width * 9, preview.where.height * 16, 16) << "a 16:9 frame";
}

TEST(PngAndWebp, TheirExifOrientationIsApplied) {
  // Left half red, right half blue; a quarter turn clockwise puts red on top.
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 32; ++x) picture.setPixelColor(x, y, Qt::red);
  }
  const std::string png = testing::EncodePng(picture);
  testing::TiffWriter block(testing::Order::kBig);
  block.AddDirectory({block.Short(0x0112, 6)});
  // The eXIf chunk right after IHDR (8 bytes of signature, 25 of IHDR).
  const std::string turned = png.substr(0, 33) + testing::PngChunk("eXIf", block.Bytes()) + png.substr(33);
  testing::TempDir dir;
  const std::string path = dir.Write("turned.png", turned);
  const exif::ExifReader reader;
  const QImage thumbnail = PhotoThumbnail(reader, path);
  ASSERT_FALSE(thumbnail.isNull());
  // In the 80 x 80 thumbnail, the red half turned to the top rows and the blue half lies below.
  EXPECT_GT(thumbnail.pixelColor(40, 10).red(), 200) << "red on top";
  EXPECT_GT(thumbnail.pixelColor(40, 70).blue(), 200) << "blue below";
  const PreviewPicture preview = DecodePreview(path, {0, 0, 536, 456}, {});
  ASSERT_FALSE(preview.image.isNull());
  EXPECT_GT(preview.image.height(), preview.image.width()) << "shown as a portrait";
  EXPECT_GT(preview.image.pixelColor(preview.image.width() / 2, 5).red(), 200);
}

}  // namespace
}  // namespace tavimo::shell
