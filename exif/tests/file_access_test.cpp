/*
 * Tests the read-only file layer under the EXIF reader. ReadOnlyFile must open only regular files
 * without ever blocking, and report a status, an errno-style reason and a descriptor. Its reads
 * must be positioned and cut at the end, and OpenPath must handle paths beyond PATH_MAX. ReadTags
 * must stop its search for a block after 16 MiB and fetch long values only for listed tags, and
 * FileBytes' cached head and page reads must match direct reads. Each test builds its files in a
 * fresh TempDir; the tests that measure bytes read by the process skip themselves where the system
 * gives no count.
 */
#include "exif/byte_source.h"
#include "exif/file_access.h"

#include <gtest/gtest.h>

#include <ostream>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <tuple>
#include <vector>

#include "exif/exif_reader.h"
#include "tests/support/file_cases.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::exif {
namespace {

using testing::TempDir;

// 4 << 30 = 4294967296, one more than the largest 32-bit unsigned value, so the sparse file's size
// does not fit in 32 bits.
constexpr std::int64_t kFourGiB = std::int64_t{4} << 30;

std::string GpsPhoto() {
  // Big-endian EXIF with a GPS fix; later tests compare whole reads against these bytes and expect
  // the longitude text "116.3975" from tag 0004.
  return testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{116.3975, 39.9087}, ""}));
}

ExifReader CameraReader() {
  ExifReader reader;
  // In the Exif standard 0x8825 points to the GPS directory and 0x8769 to the Exif directory;
  // following both lets GPS tags such as 0002 and Exif tags such as 9003 be reached.
  reader.SetPointerTags({"8825", "8769"});
  return reader;
}

// A UNIX socket bound at `path`; it stays there after the descriptor closes.
void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zero-filled, so a path strictly shorter than sun_path keeps a terminating zero
  // after the copy.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  // Binding creates the socket node in the file system; closing the descriptor does not remove it,
  // so the open test finds a socket at the path.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// A relative target resolves from the link's own folder: "gone.jpg" dangles, and "x.jpg" made at
// x.jpg points to itself.
void Link(const std::string& target, const std::string& path) { std::filesystem::create_symlink(target, path); }

struct OpenCase {
  const char* name;
  // Gets the folder and the full path of x.jpg; making nothing leaves the path missing.
  std::function<void(const TempDir&, const std::string&)> make;  // makes the path
  FileStatus expected;
  // Compared as a prefix; "" matches any reason because rfind of an empty string at position 0
  // returns 0.
  const char* reason;  // the start of the reason expected; "" for none
};

// Lets gtest print a case by its name instead of dumping its raw contents.
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenCases : public ::testing::TestWithParam<OpenCase> {};

// Each case makes "x.jpg" (or a path through it) some kind of thing; opening
// it never waits, and only a regular file is open afterwards.
TEST_P(OpenCases, OnlyRegularFilesOpen) {
  const TempDir dir;
  const std::string path = dir.Path() + "/x.jpg";
  GetParam().make(dir, path);
  // For ThroughAFile, x.jpg is a regular file, so resolving x.jpg/y.jpg meets a non-folder and
  // fails with "Not a directory".
  const std::string target = std::string(GetParam().name) == "ThroughAFile" ? path + "/y.jpg" : path;
  const ReadOnlyFile file(target);
  EXPECT_EQ(file.Status(), GetParam().expected);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(file.Reason().rfind(GetParam().reason, 0), 0u) << file.Reason();
  // A descriptor is held exactly when the status is kOk.
  EXPECT_EQ(file.Descriptor() >= 0, GetParam().expected == FileStatus::kOk);
  // The reader never waits on such a file either: it finds no block there.
  EXPECT_EQ(ExifReader().ReadTags(target).records.empty(), GetParam().expected != FileStatus::kOk);
}

// The test names come from the case names, so those names must stay unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Things, OpenCases,
    ::testing::Values(
        OpenCase{"Regular", [](const TempDir& d, const std::string&) { d.Write("x.jpg", GpsPhoto()); },
                 FileStatus::kOk, ""},
        OpenCase{"Missing", [](const TempDir&, const std::string&) {}, FileStatus::kMissing, "No such file"},
        OpenCase{"ThroughAFile", [](const TempDir& d, const std::string&) { d.Write("x.jpg", GpsPhoto()); },
                 FileStatus::kMissing, "Not a directory"},
        OpenCase{"DanglingLink", [](const TempDir&, const std::string& p) { Link("gone.jpg", p); },
                 FileStatus::kMissing, "No such file"},
        OpenCase{"LinkLoop", [](const TempDir&, const std::string& p) { Link("x.jpg", p); }, FileStatus::kFailed,
                 "Too many levels of symbolic links"},
        OpenCase{"Folder", [](const TempDir&, const std::string& p) { std::filesystem::create_directory(p); },
                 FileStatus::kNotRegular, "not a regular file"},
        // Without O_NONBLOCK the open would wait for a writer forever.
        OpenCase{"Fifo", [](const TempDir&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                 FileStatus::kNotRegular, "not a regular file"},
        OpenCase{"Socket", [](const TempDir&, const std::string& p) { MakeSocket(p); }, FileStatus::kNotRegular,
                 "not a regular file"},
        // Endless bytes: a device must not be read.
        OpenCase{"Device", [](const TempDir&, const std::string& p) { Link("/dev/zero", p); }, FileStatus::kNotRegular,
                 "not a regular file"},
        OpenCase{"Terminal", [](const TempDir&, const std::string& p) { Link("/dev/tty", p); }, FileStatus::kNotRegular,
                 ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Checks reads on a 10-byte file, "0123456789".
TEST(ReadOnlyFile, ReadsArePositionedAndCutAtTheEnd) {
  const TempDir dir;
  const ReadOnlyFile file(dir.Write("a.jpg", "0123456789"));
  ASSERT_EQ(file.Status(), FileStatus::kOk);
  EXPECT_EQ(file.Size(), 10);
  EXPECT_EQ(file.Read(2, 3), "234");
  // The second call gets the same bytes because the reads do not share or advance a file position.
  EXPECT_EQ(file.Read(2, 3), "234") << "positioned: the same bytes again";
  // Eight bytes from offset 8 would end past 10, so only "89" comes back; offset 10 is the end and
  // gives "".
  EXPECT_EQ(file.Read(8, 100), "89");
  EXPECT_EQ(file.Read(10, 1), "");
  EXPECT_EQ(file.Read(-1, 4), "");
  EXPECT_EQ(file.Read(0, -4), "");
  EXPECT_EQ(file.Status(), FileStatus::kOk);
  // A file that failed to open reports size 0, and every read on it is empty.
  const ReadOnlyFile missing(dir.Path() + "/b.jpg");
  EXPECT_EQ(missing.Size(), 0);
  EXPECT_EQ(missing.Read(0, 4), "");
}

TEST(ReadOnlyFile, PermissionDeniedIsAFailureWithItsReason) {
  const TempDir dir;
  // Lets an unprivileged process reach the folder, so that only the file's own cleared permission
  // bits can stop it.
  testing::OpenToOthers(dir.Path());
  const std::string path = dir.Write("locked.jpg", GpsPhoto());
  std::filesystem::permissions(path, std::filesystem::perms::none);
  const auto seen = testing::RunUnprivileged([&] {
    const ReadOnlyFile file(path);
    return std::to_string(static_cast<int>(file.Status())) + " " + file.Reason();
  });
  // RunUnprivileged gives nothing when no process can be made that the permission bits apply to.
  if (!seen) GTEST_SKIP() << "no process the permission bits apply to can be made here";
  EXPECT_EQ(*seen, std::to_string(static_cast<int>(FileStatus::kFailed)) + " Permission denied");
}

TEST(OpenPath, OpensPathsLongerThanPathMax) {
  const TempDir dir;
  // Nests folders until the path is more than PATH_MAX + 100 characters long, then places
  // photo.jpg at the bottom.
  const testing::DeepFolder deep(dir.Path(), PATH_MAX + 100, {{"photo.jpg", GpsPhoto()}});
  const std::string path = deep.Path() + "/photo.jpg";
  // Guards the premise: a single open() of a path this long fails with ENAMETOOLONG on common
  // systems, so a success must come from resolving the path in pieces.
  ASSERT_GT(path.size(), std::size_t{PATH_MAX});
  const ReadOnlyFile file(path);
  ASSERT_EQ(file.Status(), FileStatus::kOk) << file.Reason();
  EXPECT_EQ(file.Read(0, 1 << 20), GpsPhoto());
  // The whole chain, from the long path through the GPS pointer to the degrees text, must work.
  EXPECT_EQ(DegreesTextOf(CameraReader().ReadTags(path), "0004"), "116.3975");

  // Relative to an open folder, and with doubled slashes on the way.
  const int base = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  std::string doubled = deep.Relative() + "/photo.jpg";
  // Inserts a second slash before the first one, giving "a//b/..."; an empty path component must
  // be skipped, not treated as a name.
  doubled.insert(doubled.find('/'), "/");
  // Resolves relative to the open folder `base`; errno is printed if the open fails.
  const int relative = OpenPath(doubled, O_RDONLY | O_CLOEXEC, base);
  EXPECT_GE(relative, 0) << SystemErrorText(errno);
  if (relative >= 0) ::close(relative);
  ::close(base);

  // A folder on the way that is not there, and one name past NAME_MAX.
  EXPECT_EQ(ReadOnlyFile(dir.Path() + "/gone/" + deep.Relative() + "/photo.jpg").Status(), FileStatus::kMissing);
  // One component of PATH_MAX characters exceeds NAME_MAX, so it fails as kFailed with the
  // ENAMETOOLONG text, not as kMissing.
  const ReadOnlyFile too_long(dir.Path() + "/" + std::string(PATH_MAX, 'n'));
  EXPECT_EQ(too_long.Status(), FileStatus::kFailed);
  EXPECT_EQ(too_long.Reason(), SystemErrorText(ENAMETOOLONG));
}

TEST(ReadTags, AHugeFileThatIsNoPhotoIsSearchedOnlyAtItsStart) {
  const TempDir dir;
  const std::string path = dir.Path() + "/huge.jpg";
  testing::MakeSparseFile(path, kFourGiB, "this is no photo");
  // Taken after the sparse file is made, so that only the reader's own reads are counted.
  const std::int64_t before = testing::BytesReadByProcess();
  if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
  const TagRecordList list = CameraReader().ReadTags(path);
  const std::int64_t read = testing::BytesReadByProcess() - before;
  EXPECT_TRUE(list.records.empty());
  // With no block found the reader reports off 5, not the position of a TIFF header.
  EXPECT_EQ(list.off, 5);
  // 16 MiB of search plus 1 MiB of slack for reads outside the search.
  EXPECT_LE(read, std::int64_t{17} << 20) << "the search stops after 16 MiB";
}

TEST(ReadTags, MarkerPastTheFirst16MiBIsNotFound) {
  const std::string block = testing::JpegWithExif(testing::PhotoBlock({testing::Order::kLittle, std::nullopt, ""}));
  const TempDir dir;
  constexpr std::int64_t kBound = 16 << 20;
  // First run: the block ends 2 bytes before the 16 MiB bound, so all of it lies inside. Second
  // run: it starts exactly at the bound, so the search must miss it.
  for (const std::int64_t at : {kBound - static_cast<std::int64_t>(block.size()) - 2, kBound}) {
    const std::string path = dir.Path() + "/far.jpg";
    // A sparse file of zeros that begins with FF D8, the JPEG start-of-image marker.
    testing::MakeSparseFile(path, at + static_cast<std::int64_t>(block.size()), "\xFF\xD8");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The block's first two bytes are left out, as the file already begins with FF D8; the rest
    // lands at `at`.
    ASSERT_EQ(::pwrite(fd, block.data() + 2, block.size() - 2, at), static_cast<ssize_t>(block.size() - 2));
    ::close(fd);
    const TagRecordList list = CameraReader().ReadTags(path);
    EXPECT_EQ(list.records.empty(), at == kBound) << at;
  }
}

// A photo whose Exif directory holds a maker note of `note_bytes` ahead of
// its date, then a GPS directory; the APP1 segment is followed by `rest`.
std::string PhotoWithMakerNote(testing::Order order, std::uint32_t note_bytes, std::string_view rest = {}) {
  testing::TiffWriter w(order);
  // Both pointer values are written as 0 here and patched once the GPS and Exif directories have
  // offsets.
  const std::uint32_t ifd0 = w.AddDirectory({testing::TiffWriter::Ascii(0x010F, "Maker"), w.Long(0x8825, 0),
                                             w.Long(0x8769, 0)});
  const std::uint32_t gps = w.AddDirectory({testing::TiffWriter::Ascii(0x0001, "N"),
                                            w.Rational3(0x0002, {{39, 1}, {54, 1}, {3386, 100}}),
                                            testing::TiffWriter::Ascii(0x0003, "E"),
                                            w.Rational3(0x0004, {{116, 1}, {23, 1}, {4567, 100}})});
  // Entry 1 of IFD0 is 0x8825, so its value field is made to point to the GPS directory.
  w.Put32(testing::TiffWriter::ValueField(ifd0, 1), gps);
  std::string note(note_bytes, '\0');
  // Cycling modulo 251 fills the note with varied bytes, so a value read from the wrong place
  // fails to match.
  for (std::size_t i = 0; i < note.size(); ++i) note[i] = static_cast<char>(i % 251);
  // Type 7 is UNDEFINED with one byte per unit: a note of note_bytes, the 20-byte date, and an
  // 80-byte 0x9286 value.
  const std::uint32_t exif = w.AddDirectory(
      {testing::Entry{0x927C, 7, note_bytes, note, std::nullopt},
       testing::TiffWriter::Ascii(0x9003, "2026:01:01 00:00:00"),
       testing::Entry{0x9286, 7, 80, std::string(80, 'c'), std::nullopt}});
  // Entry 2 of IFD0 is 0x8769 and now points to the Exif directory.
  w.Put32(testing::TiffWriter::ValueField(ifd0, 2), exif);
  return testing::JpegWithExif(w.Bytes(), rest);
}

// Large values ahead of the GPS pointer in a TIFF file: twenty of 60 KiB
// use up the megabyte a block may keep before a listed one of 60 KiB.
std::string TiffWithLargeValues() {
  testing::TiffWriter w(testing::Order::kLittle);
  std::vector<testing::Entry> entries;
  // 20 × 60 KiB = 1,228,800 bytes, more than the 1,048,576 bytes of one megabyte.
  for (int i = 0; i < 20; ++i) entries.push_back(testing::Entry{0xC000, 7, 60u << 10, std::string(60u << 10, 'x'), std::nullopt});
  entries.push_back(testing::Entry{0xC001, 7, 60u << 10, std::string(60u << 10, 'y'), std::nullopt});
  entries.push_back(testing::Entry{0xC002, 7, 100, std::string(100, 'z'), std::nullopt});
  entries.push_back(w.Long(0x8825, 0));
  const std::uint32_t ifd0 = w.AddDirectory(entries);
  // The 0x8825 entry is last in the list, so index size() - 1 is its value field.
  w.Put32(testing::TiffWriter::ValueField(ifd0, entries.size() - 1),
          w.AddDirectory({w.Rational3(0x0002, {{39, 1}, {54, 1}, {3386, 100}})}));
  return w.Bytes();
}

TEST(ReadTags, ListedLongValuesAreThoseOfAFullReadAndOthersStayUnread) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> listed;
    std::size_t unread;  // long values of tags not listed that a full read gives
  };
  std::string past_end = PhotoWithMakerNote(testing::Order::kBig, 100);
  // Sets the APP1 length to 0xFFFF = 65535, far beyond the bytes that follow.
  past_end[4] = '\xFF';  // the APP1 length runs past the end of the file
  past_end[5] = '\xFF';
  const Case cases[] = {
      {"maker note, little-endian", PhotoWithMakerNote(testing::Order::kLittle, 100), {"9003", "0002"}, 2},
      {"maker note listed", PhotoWithMakerNote(testing::Order::kBig, 5000), {"927C"}, 1},
      {"segment past the end", past_end, {"9003"}, 2},
      {"room used by unlisted values", TiffWithLargeValues(), {"C001", "C002"}, 17},
  };
  const TempDir dir;
  const ExifReader reader = CameraReader();
  for (const Case& c : cases) {
    const ReadOnlyFile file(dir.Write("case.jpg", c.bytes));
    // A full read and a read limited to the listed tags must agree on every tag, type and count.
    const TagRecordList all = reader.ReadTags(file, MissingPointer::kTryNext);
    const TagRecordList some = reader.ReadTags(file, MissingPointer::kTryNext, c.listed);
    ASSERT_EQ(some.records.size(), all.records.size()) << c.name;
    ASSERT_GT(all.records.size(), 4u) << c.name;
    std::size_t unread = 0;
    for (std::size_t i = 0; i < all.records.size(); ++i) {
      const TagRecord& full = all.records[i];
      const TagRecord& part = some.records[i];
      EXPECT_EQ(std::tie(part.tag, part.type, part.num), std::tie(full.tag, full.type, full.num)) << c.name << " " << i;
      const bool listed = std::find(c.listed.begin(), c.listed.end(), full.tag) != c.listed.end();
      // Values of 64 bytes or less are kept even when not listed. The 20-byte ASCII date
      // qualifies, while the 80-byte 0x9286 value (80 × 1 > 64) is left empty unless listed.
      if (listed || std::int64_t{full.num} * ExifReader::UnitSize(full.type) <= 64) {
        EXPECT_EQ(part.value, full.value) << c.name << " " << full.tag;
      } else {
        EXPECT_EQ(part.value, "") << c.name << " " << full.tag;
        // Only counts values that the full read actually produced.
        unread += full.value.empty() ? 0 : 1;
      }
    }
    EXPECT_EQ(unread, c.unread) << c.name;
    // 39 + 54/60 + 33.86/3600 = 39 + 0.9 + 0.0094055… = 39.90940555556, reached even when the GPS
    // tags sit after large unread values.
    EXPECT_EQ(DegreesTextOf(some, "0002"), "39.90940555556") << c.name;
  }
}

TEST(ReadTags, APhotoIsReadInItsFirstKilobytesWhenItsLongValuesAreNotWanted) {
  const std::int64_t before_any = testing::BytesReadByProcess();
  if (before_any < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
  // A 60 KiB maker note and 200 KiB of image data after the EXIF block.
  const TempDir dir;
  // The 200 KiB of 0x55 bytes after the APP1 segment make a large file, so a read that ran over it
  // would stand out.
  const ReadOnlyFile file(dir.Write("note.jpg", PhotoWithMakerNote(testing::Order::kBig, 60u << 10,
                                                                   std::string(200u << 10, '\x55'))));
  const ExifReader reader = CameraReader();
  std::int64_t before = testing::BytesReadByProcess();
  const TagRecordList some = reader.ReadTags(file, MissingPointer::kTryNext, {"9003"});
  const std::int64_t read_some = testing::BytesReadByProcess() - before;
  before = testing::BytesReadByProcess();
  const TagRecordList all = reader.ReadTags(file, MissingPointer::kTryNext);
  const std::int64_t read_all = testing::BytesReadByProcess() - before;
  EXPECT_EQ(ValueAt(some, IndexOf(some, "9003")), ValueAt(all, IndexOf(all, "9003")));
  // Reading only the date must fetch little more than the head, plus the window where the
  // directories after the 60 KiB note stand.
  EXPECT_LE(read_some, 12 * 1024) << "the head, and the window where the directories after the note stand";
  // The full read has to fetch at least the 60 KiB note.
  EXPECT_GE(read_all, 60 * 1024);
}

TEST(ReadOnlyFile, ARegularFileIsLeftBlockingAndReadOnly) {
  const TempDir dir;
  const ReadOnlyFile file(dir.Write("a.jpg", GpsPhoto()));
  ASSERT_EQ(file.Status(), FileStatus::kOk);
  const int flags = ::fcntl(file.Descriptor(), F_GETFL);
  ASSERT_GE(flags, 0);
  // Even though a FIFO must not block the open, the regular file ends up with O_NONBLOCK cleared,
  // open read-only and close-on-exec.
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(FileBytes, ReadsInTheHeadAndAcrossItGiveTheFilesBytes) {
  testing::TempDir dir;
  std::string pattern(40 * 1024, '\0');
  // i*7 plus i/251 gives a pattern that does not repeat on short cycles, so a read from the wrong
  // offset shows up.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + i / 251);
  const ReadOnlyFile file(dir.Write("bytes.bin", pattern));
  const FileBytes bytes(file);
  const std::int64_t head = FileBytes::kHeadBytes;
  const std::pair<std::int64_t, std::int64_t> reads[] = {
      {0, 16}, {head - 8, 8}, {head - 1, 2}, {head, 4}, {0, head}, {0, head + 1}, {40 * 1024 - 3, 10}, {40 * 1024, 1},
      {-1, 4}, {5, 0},
      // Short reads beyond the head: in a page read before, across two
      // pages, before the last one read, over three pages, longer than the
      // paged reads, and at the end of the file.
      {10000, 12}, {10020, 40}, {12280, 12}, {9990, 12}, {8190, FileBytes::kMaxPagedBytes},
      {20000, 3 * FileBytes::kPageBytes}, {40 * 1024 - 100, 12}, {40 * 1024 - 50, 12}, {40 * 1024 - 110, 200}};
  for (const auto& [offset, length] : reads) {
    // Every FileBytes read, whether in the head, across its end, paged or out of range, must equal
    // the direct positioned read.
    EXPECT_EQ(bytes.Read(offset, length), file.Read(offset, length)) << offset << "+" << length;
  }
  // Reads a little before one another in one page cost that page alone.
  const FileBytes fresh(file);
  // Each offset is lower than the one before it; the test expects all four to be served from the
  // single page the first read loads.
  const std::int64_t offsets[] = {6664, 6526, 5766, 4100};
  std::vector<std::string> expected;
  for (const std::int64_t offset : offsets) expected.push_back(pattern.substr(static_cast<std::size_t>(offset), 12));
  // Reading the count is a read too: its own cost is taken off.
  const std::int64_t probe = testing::BytesReadByProcess();
  const std::int64_t before = testing::BytesReadByProcess();
  std::vector<std::string> got;
  for (const std::int64_t offset : offsets) got.push_back(fresh.Read(offset, 12));
  const std::int64_t after = testing::BytesReadByProcess();
  EXPECT_EQ(got, expected);
  if (probe >= 0) {
    // The four reads together must cost exactly one page.
    EXPECT_EQ(after - before - (before - probe), FileBytes::kPageBytes);
  }
  // A file shorter than the head.
  const ReadOnlyFile small(dir.Write("small.bin", "abcdef"));
  const FileBytes small_bytes(small);
  // Reads on a 6-byte file are cut at its end, and a read at offset 6 is empty.
  EXPECT_EQ(small_bytes.Read(2, 10), "cdef");
  EXPECT_EQ(small_bytes.Read(6, 1), "");
}

}  // namespace
}  // namespace tavimo::exif
