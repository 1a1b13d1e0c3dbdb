// The decode budget: what a JPEG's header tells before it is decoded, which
// sizes any decoder takes on, and the device decoders read files through.
// Alone in its process: costs are measured in child processes, which must
// not inherit running threads.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <string>

#include "exif/file_access.h"
#include "platform/decode_budget.h"
#include "platform/local_files.h"
#include "tests/support/container_builder.h"
#include "tests/support/file_cases.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::platform {
namespace {

using testing::TempDir;

// How much a refused picture may cost at most, as a behaviour bound: what
// it answers is decided by its header, before any decode. Processor time,
// which a busy machine stretches less than the clock, and far below what
// decoding the bomb's pixels would take: the bytes read and the memory
// below are the finer checks.
constexpr double kAtOnceMs = 1000;
constexpr std::int64_t kMaxAddedPeak = std::int64_t{50} << 20;

// A JPEG frame of `components` components with marker `sof`, whose first
// scan holds `scanned` of them: only its headers, enough to walk.
std::string JpegFrameOnly(char sof, int components, int scanned) {
  const auto segment = [](char marker, const std::string& payload) {
    const auto length = static_cast<int>(payload.size() + 2);
    return std::string{'\xFF', marker, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + payload;
  };
  std::string frame("\x08\x0B\xB8\x0F\xA0", 5);  // 8 bits, 3000 high, 4000 wide
  frame += static_cast<char>(components);
  for (int c = 1; c <= components; ++c) frame += std::string{static_cast<char>(c), '\x11', '\0'};
  std::string scan(1, static_cast<char>(scanned));
  for (int c = 1; c <= scanned; ++c) scan += std::string{static_cast<char>(c), '\0'};
  scan += std::string("\x00\x3F\x00", 3);
  return std::string("\xFF\xD8", 2) + segment(sof, frame) + segment('\xDA', scan) + std::string(8, '\0');
}

TEST(ReadJpegFrame, TellsTheClaimedSizeAndWhetherTheDecoderWorksInBands) {
  const std::string exif_first =
      testing::JpegWithExif(testing::PhotoBlock({}), testing::JpegClaiming(640, 480, false).substr(2));
  const struct {
    const char* name;
    std::string bytes;
    JpegFrame expected;
  } cases[] = {
      {"baseline", testing::JpegClaiming(50000, 30000, false), {true, true, QSize(50000, 30000)}},
      {"progressive", testing::JpegClaiming(50000, 30000, true), {true, false, QSize(50000, 30000)}},
      {"after an EXIF block", exif_first, {true, true, QSize(640, 480)}},
      {"extended sequential, every component scanned", JpegFrameOnly('\xC1', 3, 3), {true, true, QSize(4000, 3000)}},
      {"baseline whose first scan holds one component of three", JpegFrameOnly('\xC0', 3, 1),
       {true, false, QSize(4000, 3000)}},
      {"arithmetic progressive", JpegFrameOnly('\xCA', 1, 1), {true, false, QSize(4000, 3000)}},
      {"cut before its scan", JpegFrameOnly('\xC0', 1, 1).substr(0, 15), {}},
      {"a PNG", testing::PngWith({}), {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    // Read from the middle of a larger buffer, as a device is handed over.
    QByteArray data = QByteArray("pad") + QByteArray(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(3);
    const JpegFrame frame = ReadJpegFrame(&buffer, kPhotoHeaderBytes);
    EXPECT_EQ(frame.jpeg, c.expected.jpeg) << c.name;
    EXPECT_EQ(frame.banded, c.expected.banded) << c.name;
    if (c.expected.jpeg) {
      EXPECT_EQ(frame.size, c.expected.size) << c.name;
    }
    EXPECT_EQ(buffer.pos(), 3) << c.name << ": the device is left where it was";
  }
  // A frame header beyond the bytes looked through is not found.
  QByteArray late = QByteArray::fromStdString(exif_first);
  QBuffer buffer(&late);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_FALSE(ReadJpegFrame(&buffer, 64).jpeg);
}

TEST(WithinDecodeBudget, RefusesWhatWouldHoldMorePixelsThanTheBudget) {
  const QSize preview(536, 456);
  const struct {
    const char* name;
    QSize stored;
    QSize decoded;
    bool banded;
    bool within;
  } cases[] = {
      {"a 24 MP photo", QSize(6000, 4000), preview, false, true},
      {"the budget exactly", QSize(8192, 8192), QSize(), false, true},
      {"one row more", QSize(8192, 8193), preview, false, false},
      {"a 200 MP phone photo decoded in bands, scaled", QSize(16320, 12240), preview, true, true},
      {"the same decoded whole", QSize(16320, 12240), preview, false, false},
      {"the same in bands at its own size", QSize(16320, 12240), QSize(), true, false},
      {"a pixel bomb even in bands", QSize(50000, 30000), preview, true, false},
      {"a pixel bomb", QSize(50000, 30000), preview, false, false},
      {"no size known", QSize(), preview, false, false},
      {"no pixels", QSize(0, 480), preview, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(WithinDecodeBudget(c.stored, c.decoded, c.banded), c.within) << c.name;
}

// A pattern no two blocks share at the same offset.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
  return bytes;
}

TEST(FileDevice, ReadsTheFileExactlyThroughItsBlock) {
  TempDir dir;
  const std::string bytes = Pattern(static_cast<std::size_t>(3 * kDeviceBlockBytes + 123));
  const exif::ReadOnlyFile file(dir.Write("p.bin", bytes));
  const std::unique_ptr<QIODevice> device = FileDevice(file, file.Size() - 23);
  ASSERT_NE(device, nullptr);
  const qint64 size = device->size();
  EXPECT_EQ(size, static_cast<qint64>(bytes.size()) - 23);
  const struct {
    qint64 at;
    qint64 length;
  } reads[] = {
      {0, 1},                                   // the first byte
      {kDeviceBlockBytes - 3, 10},              // across a block's end
      {5, 2 * kDeviceBlockBytes + 7},           // larger than a block
      {2, 3},                                   // back into a block read before
      {size - 4, 100},                          // cut at the end of the head
      {size, 10},                               // nothing past it
  };
  for (const auto& read : reads) {
    ASSERT_TRUE(device->seek(read.at)) << read.at;
    const QByteArray got = device->read(read.length);
    const qint64 expected = std::clamp<qint64>(size - read.at, 0, read.length);
    EXPECT_EQ(got.toStdString(), bytes.substr(static_cast<std::size_t>(read.at), static_cast<std::size_t>(expected)))
        << read.at << " +" << read.length;
  }
}

TEST(FileDevice, SmallReadsCostOneSystemCallPerBlock) {
  TempDir dir;
  constexpr int kBlocks = 16;
  const exif::ReadOnlyFile file(dir.Write("p.bin", Pattern(static_cast<std::size_t>(kBlocks * kDeviceBlockBytes))));
  const std::unique_ptr<QIODevice> device = FileDevice(file, kMaxPhotoBytes);
  const std::optional<testing::ChildCost> cost = testing::CostInChild([&] {
    char byte = 0;
    qint64 read = 0;
    while (device->read(&byte, 1) == 1) ++read;
    return read == kBlocks * kDeviceBlockBytes;
  });
  ASSERT_TRUE(cost.has_value());
  EXPECT_TRUE(cost->result) << "every byte read, one at a time";
  if (cost->read_calls < 0) GTEST_SKIP() << "this system does not count read calls";
  // A block each, and the few the counters take.
  EXPECT_LE(cost->read_calls, kBlocks + 8);
}

TEST(FileDevice, EveryReadFailsOnceCancelled) {
  TempDir dir;
  const exif::ReadOnlyFile file(dir.Write("p.bin", Pattern(1000)));
  std::atomic<bool> cancelled = false;
  int asked = 0;
  const std::unique_ptr<QIODevice> device = FileDevice(file, kMaxPhotoBytes, [&] {
    ++asked;
    return cancelled.load();
  });
  char byte = 0;
  EXPECT_EQ(device->read(&byte, 1), 1);
  cancelled = true;
  EXPECT_EQ(device->read(&byte, 1), -1) << "even what the block holds";
  device->seek(500);
  EXPECT_EQ(device->read(&byte, 1), -1);
  EXPECT_EQ(asked, 3);
}

TEST(FileDevice, APngReadsWithoutItsLargeAncillaryChunksButItsColourProfile) {
  TempDir dir;
  const std::string header = testing::PngChunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13));
  const std::string pixels = testing::PngChunk("IDAT", testing::Deflated(std::string("\0\xFF\0\0", 4)));
  const std::string end = testing::PngChunk("IEND", "");
  const std::string large(static_cast<std::size_t>(kDeviceBlockBytes) * 4, 'x');
  const std::string exif = testing::PngChunk("eXIf", large);
  const std::string text = testing::PngChunk("tEXt", "Comment\0" + large);
  const std::string profile = testing::PngChunk("iCCP", large);
  const std::string small = testing::PngChunk("eXIf", "MM\0*\0\0\0\x08");
  const std::string signature("\x89PNG\r\n\x1A\n", 8);
  const struct {
    const char* name;
    std::string file;
    std::string shown;
  } cases[] = {
      {"large EXIF and text cut out", signature + header + exif + text + pixels + exif + end,
       signature + header + pixels + end},
      {"a colour profile and small chunks kept", signature + header + profile + small + pixels + end,
       signature + header + profile + small + pixels + end},
      {"a chunk cut short shown as it is", signature + header + exif.substr(0, 100),
       signature + header + exif.substr(0, 100)},
      {"no PNG: as it is", "GIF89a" + exif, "GIF89a" + exif},
  };
  for (const auto& c : cases) {
    const exif::ReadOnlyFile file(dir.Write("p.png", c.file));
    const std::unique_ptr<QIODevice> device = FileDevice(file, kMaxPhotoBytes);
    EXPECT_EQ(device->size(), static_cast<qint64>(c.shown.size())) << c.name;
    EXPECT_EQ(device->readAll().toStdString(), c.shown) << c.name;
    // Read again from the middle, as a decoder seeks back after its probe.
    device->seek(10);
    EXPECT_EQ(device->read(40).toStdString(), c.shown.substr(10, 40)) << c.name;
  }
  // The head's limit counts what is shown: the chunks cut out are not read.
  const exif::ReadOnlyFile file(dir.Write("p.png", signature + header + exif + exif + pixels + end));
  const std::unique_ptr<QIODevice> device = FileDevice(file, 100);
  EXPECT_EQ(device->readAll().toStdString(), (signature + header + pixels + end).substr(0, 100));
}

// The pictures a decode is asked of: a header claiming 50,000 x 30,000
// pixels followed by a megabyte of scan, which a decoder would read.
struct BombCase {
  const char* name;
  int width;
  int height;
  bool progressive;
  bool decoded;
};

TEST(DecodePicture, APictureOverTheBudgetIsRefusedAtOnceAfterItsHeader) {
  constexpr std::size_t kScanBytes = std::size_t{1} << 20;
  const BombCase cases[] = {
      {"progressive bomb", 50000, 30000, true, false},
      {"baseline bomb", 50000, 30000, false, false},
      {"baseline beyond what bands allow", 20000, 16000, false, false},
      {"progressive within the budget", 4000, 3000, true, true},
      {"baseline 192 MP, in bands", 16000, 12000, false, true},
  };
  for (const BombCase& c : cases) {
    TempDir dir;
    std::string bytes = testing::JpegClaiming(c.width, c.height, c.progressive);
    bytes.insert(bytes.size() - 2, std::string(kScanBytes, '\0'));
    const exif::ReadOnlyFile file(dir.Write("bomb.jpg", bytes));
    const std::optional<testing::ChildCost> cost =
        testing::CostInChild([&] { return !DecodePicture(file, QSize(536, 456)).isNull(); });
    ASSERT_TRUE(cost.has_value()) << c.name;
    EXPECT_EQ(cost->result, c.decoded) << c.name;
    if (c.decoded) continue;
    EXPECT_LT(cost->cpu_milliseconds, kAtOnceMs) << c.name;
    EXPECT_LE(cost->peak_added_bytes, kMaxAddedPeak) << c.name;
    // The decoder never read the scan: the header and a block at most.
    if (cost->bytes_read >= 0) {
      EXPECT_LT(cost->bytes_read, static_cast<std::int64_t>(kScanBytes) / 4) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavimo::platform
