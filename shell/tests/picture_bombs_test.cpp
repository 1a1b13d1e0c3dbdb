// Files made to cost a decoder dearly: a header claiming billions of pixels,
// a PNG with a huge chunk read a byte at a time. Their thumbnails and
// previews answer at once, in bounded memory, and never hold up the end of
// the picture workers. Headless, and alone in its process: the costs are
// measured in child processes, which must not inherit running threads.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "exif/exif_reader.h"
#include "exif/file_access.h"
#include "platform/local_files.h"
#include "shell/picture_workers.h"
#include "shell/pictures.h"
#include "shell/preview.h"
#include "tests/support/container_builder.h"
#include "tests/support/file_cases.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/scoped_env.h"

namespace tavimo::shell {
namespace {

using testing::TempDir;

// Behaviour bounds in processor time, which a busy machine stretches less
// than the clock, set far from what the work they rule out would cost: a
// refused picture is answered after its header (decoding a bomb's pixels
// takes many seconds), a PNG's large chunk is read a block at a time.
constexpr double kAtOnceMs = 1000;
constexpr std::int64_t kMaxAddedPeak = std::int64_t{50} << 20;
constexpr double kWellUnderASecondMs = 1000;
constexpr auto kShutdownBound = std::chrono::milliseconds(1000);
constexpr auto kGiveUp = std::chrono::seconds(10);

constexpr std::size_t kScanBytes = std::size_t{1} << 20;  // a megabyte of scan after a bomb's header
constexpr std::size_t kExifChunkBytes = std::size_t{30} << 20;

// A header claiming 50,000 x 30,000 pixels, then a megabyte of scan that a
// decoder would read.
std::string PixelBomb() {
  std::string bytes = testing::JpegClaiming(50000, 30000, true);
  bytes.insert(bytes.size() - 2, std::string(kScanBytes, '\0'));
  return bytes;
}

// A raw file whose own JPEG picture is `jpeg`.
std::string RawKeeping(const std::string& jpeg) {
  testing::TiffWriter w(testing::Order::kLittle);
  const std::vector<testing::Entry> entries = {w.Long(0x0201, 0),
                                               w.Long(0x0202, static_cast<std::uint32_t>(jpeg.size()))};
  const std::uint32_t ifd0 = w.AddDirectory(entries);
  w.Put32(testing::TiffWriter::ValueField(ifd0, 0), w.Size());
  w.Append(jpeg);
  return w.Bytes();
}

// A red 1 x 1 PNG with an eXIf chunk of `size` bytes (a TIFF header, then
// zeros) before or after its picture: libpng reads such a chunk a byte at a
// time, and before the picture it lies between the header and the pixels.
std::string PngWithLargeExif(std::size_t size, bool before_picture) {
  std::string exif("MM\0*\0\0\0\x08\0\0\0\0\0\0\0\0", 16);
  exif.resize(size, '\0');
  std::vector<std::string> chunks = {testing::PngChunk("eXIf", exif),
                                     testing::PngChunk("IDAT", testing::Deflated(std::string("\0\xFF\0\0", 4)))};
  if (!before_picture) std::swap(chunks[0], chunks[1]);
  return testing::PngWith(chunks);
}

// The desktop's thumbnail cache in a folder of the test's own.
class Bombs : public ::testing::Test {
 protected:
  TempDir dir_;
  testing::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.Path() + "/cache").c_str()};
  exif::ExifReader reader_;
};

TEST_F(Bombs, APixelBombGetsNoThumbnailOrPreviewAtOnceInBoundedMemory) {
  const std::string bomb = PixelBomb();
  const std::string as_thumbnail = testing::JpegClaiming(50000, 30000, true);
  // (That the decoder never reads the scan is platform's test: here the
  // EXIF reader looks through the file for its block.)
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"the photo itself", dir_.Write("bomb.jpg", bomb)},
      {"its EXIF thumbnail",
       dir_.Write("thumb.jpg", testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, std::nullopt,
                                                                          as_thumbnail})))},
      {"a raw file's own JPEG", dir_.Write("raw.nef", RawKeeping(bomb))},
  };
  for (const auto& c : cases) {
    const std::optional<testing::ChildCost> thumbnail =
        testing::CostInChild([&] { return PhotoThumbnail(reader_, c.file).isNull(); });
    const std::optional<testing::ChildCost> preview =
        testing::CostInChild([&] { return DecodePreview(c.file, {0, 0, 536, 456}, {}).image.isNull(); });
    for (const auto& [what, cost] : {std::pair{"thumbnail", thumbnail}, std::pair{"preview", preview}}) {
      ASSERT_TRUE(cost.has_value()) << c.name << " " << what;
      EXPECT_TRUE(cost->result) << c.name << " " << what << ": nothing is made, the placeholder stays";
      EXPECT_LT(cost->cpu_milliseconds, kAtOnceMs) << c.name << " " << what;
      EXPECT_LE(cost->peak_added_bytes, kMaxAddedPeak) << c.name << " " << what;
    }
  }
  // The same bytes at a size within the budget make a thumbnail: what is
  // refused above is the size, not the builder's bytes.
  const std::string small = dir_.Write("small.jpg", testing::JpegClaiming(640, 480, true));
  EXPECT_EQ(PhotoThumbnail(reader_, small).size(), QSize(kThumbnailSize, kThumbnailSize));
}

TEST_F(Bombs, TheRealPixelBombGetsThePlaceholderAtOnce) {
  const std::string path = std::string(TAVIMO_OUTSIDE_CORPUS_DIR) +
                           "/mei/jpg/ImageTestSuite/6903d4538fd33c8fd0ded32cb30d618e.jpg";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there: the real file's check is skipped";
  const std::optional<testing::ChildCost> cost =
      testing::CostInChild([&] { return PhotoThumbnail(reader_, path).isNull(); });
  ASSERT_TRUE(cost.has_value());
  EXPECT_TRUE(cost->result);
  EXPECT_LT(cost->cpu_milliseconds, kAtOnceMs);
  EXPECT_LE(cost->peak_added_bytes, kMaxAddedPeak);
}

TEST_F(Bombs, APngWithAHugeExifChunkIsThumbnailedWithoutReadingIt) {
  const struct {
    const char* name;
    bool before_picture;
  } cases[] = {{"before the picture (and past the 16 MiB its header must lie in)", true}, {"after it", false}};
  for (const auto& c : cases) {
    const std::string path = dir_.Write("exif.png", PngWithLargeExif(kExifChunkBytes, c.before_picture));
    const std::optional<testing::ChildCost> cost = testing::CostInChild([&] {
      const QImage thumbnail = PhotoThumbnail(reader_, path);
      return thumbnail.size() == QSize(kThumbnailSize, kThumbnailSize) && thumbnail.pixelColor(40, 40).red() > 200;
    });
    ASSERT_TRUE(cost.has_value()) << c.name;
    EXPECT_TRUE(cost->result) << c.name << ": the red pixel, scaled";
    EXPECT_LT(cost->cpu_milliseconds, kWellUnderASecondMs) << c.name;
    // The EXIF reader takes the block in a few large reads; the decoders
    // read the chunk's header only, never a read a byte.
    if (cost->read_calls >= 0) {
      EXPECT_LT(cost->read_calls, 200) << c.name;
    }
  }
}

TEST_F(Bombs, ADecodeGivesUpAtItsNextReadOnceCancelled) {
  // A picture libpng reads in many small pieces: noise, which does not compress.
  QImage noise(1200, 1200, QImage::Format_RGB32);
  std::uint32_t seed = 12345;
  for (int y = 0; y < noise.height(); ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(noise.scanLine(y));
    for (int x = 0; x < noise.width(); ++x) line[x] = (seed = seed * 1664525 + 1013904223);
  }
  const std::string path = dir_.Path() + "/noise.png";
  ASSERT_TRUE(noise.save(QString::fromStdString(path), "PNG", 0));
  const exif::ReadOnlyFile file(path);
  ASSERT_GT(file.Size(), std::int64_t{4} << 20);
  constexpr int kReadsBeforeCancel = 8;
  const struct {
    const char* name;
    int cancel_after;
    bool made;
  } cases[] = {{"left alone", 1 << 30, true}, {"cancelled inside the picture", kReadsBeforeCancel, false}};
  for (const auto& c : cases) {
    int asked = 0;
    const Cancelled cancelled = [&] { return ++asked > c.cancel_after; };
    const std::unique_ptr<QIODevice> device = platform::FileDevice(file, platform::kMaxPhotoBytes, cancelled);
    const std::int64_t before = testing::BytesReadByProcess();
    EXPECT_EQ(MakeThumbnail(device.get(), 0, 0, 0, cancelled).isNull(), !c.made) << c.name;
    const std::int64_t read = testing::BytesReadByProcess() - before;
    if (before < 0) continue;
    // Left alone the decoder reads the whole picture; cancelled, it stops
    // at the read after.
    if (c.made) {
      EXPECT_GE(read, file.Size() - platform::kDeviceBlockBytes) << c.name;
    } else {
      EXPECT_LT(read, file.Size() / 4) << c.name;
    }
  }
}

// A thumbnail maker stuck in a decode until released: one that watches its
// cancel flag as a file device does, or one that never does (a decoder
// working on what it has read). Shared with the worker that runs it, which
// may outlive the test's workers.
struct StuckMaker {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool returned = false;
};

TEST(PictureWorkersShutdown, ReturnsWithinASecondWhateverAWorkerIsDecoding) {
  const struct {
    const char* name;
    bool watches_cancel;
  } cases[] = {{"a decode that gives up at its next read", true}, {"a decode that cannot be told", false}};
  for (const auto& c : cases) {
    const auto stuck = std::make_shared<StuckMaker>();
    const bool watches = c.watches_cancel;
    const auto maker = [stuck, watches](const exif::ExifReader&, const std::string&, const Cancelled& cancelled) {
      std::unique_lock lock(stuck->mutex);
      stuck->entered = true;
      stuck->changed.notify_all();
      const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
      while (!stuck->released && !(watches && cancelled()) && std::chrono::steady_clock::now() < give_up) {
        stuck->changed.wait_for(lock, std::chrono::milliseconds(1));
      }
      stuck->returned = true;
      stuck->changed.notify_all();
      return QImage();
    };
    auto workers = std::make_unique<PictureWorkers>([](std::function<void()>) {}, PictureMakers{maker, {}}, 1);
    workers->MakeThumbnails(exif::ExifReader(), {"stuck.png"}, {0, 0}, [](int, const QImage&) {});
    {
      std::unique_lock lock(stuck->mutex);
      ASSERT_TRUE(stuck->changed.wait_for(lock, kGiveUp, [&] { return stuck->entered; })) << c.name;
    }
    const auto start = std::chrono::steady_clock::now();
    workers->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShutdownBound) << c.name;
    workers.reset();
    // Released, the worker left behind ends on its own with what it holds.
    std::unique_lock lock(stuck->mutex);
    stuck->released = true;
    stuck->changed.notify_all();
    EXPECT_TRUE(stuck->changed.wait_for(lock, kGiveUp, [&] { return stuck->returned; })) << c.name;
  }
}

}  // namespace
}  // namespace tavimo::shell
