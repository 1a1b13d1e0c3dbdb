// Files Tavimo writes of its own: whole or not at all, never through a link
// or into a FIFO, with the mode asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "exif/safe_files.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::exif {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The whole file as binary bytes; a path that cannot be opened gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// lstat is the default, so a link reports its own mode. A failed call returns 0, which S_ISREG
// rejects.
mode_t ModeOf(const std::string& path, bool follow = false) {
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return 0;
  return info.st_mode;
}

// The names in `folder`, to see that no temporary file is left.
std::vector<std::string> Names(const std::string& folder) {
  // Sorted so that the comparison does not depend on directory order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What may stand where a file is to be written.
enum class Before { kNothing, kFile, kLinkToFile, kDanglingLink, kFifo };

// Each case leaves something different at dir/out. The dangling link names made-through-link,
// which must never come to exist.
std::string Place(const TempDir& dir, Before before) {
  const std::string path = dir.Path() + "/out";
  switch (before) {
    case Before::kNothing: break;
    case Before::kFile: dir.Write("out", "old"); break;
    case Before::kLinkToFile:
      dir.Write("elsewhere", "not ours");
      fs::create_symlink(dir.Path() + "/elsewhere", path);
      break;
    case Before::kDanglingLink: fs::create_symlink(dir.Path() + "/made-through-link", path); break;
    case Before::kFifo: ::mkfifo(path.c_str(), 0600); break;
  }
  return path;
}

// WriteFileAtomically returns an error only on failure, so a false result is success. Under umask
// 022 the file still comes out 0600, so the mode is set by the call itself. A link or a FIFO is
// replaced by a regular file instead of being followed or opened.
TEST(WriteFileAtomically, ReplacesWhateverStandsThereAndNeverWritesThroughIt) {
  for (const Before before : {Before::kNothing, Before::kFile, Before::kLinkToFile, Before::kDanglingLink,
                              Before::kFifo}) {
    const TempDir dir;
    const std::string path = Place(dir, before);
    const ::mode_t umask = ::umask(022);
    EXPECT_FALSE(WriteFileAtomically(path, "page")) << static_cast<int>(before);
    ::umask(umask);
    EXPECT_TRUE(S_ISREG(ModeOf(path))) << static_cast<int>(before);
    EXPECT_EQ(ModeOf(path) & 07777, 0600u) << static_cast<int>(before);
    EXPECT_EQ(Contents(path), "page") << static_cast<int>(before);
    if (before == Before::kLinkToFile) {
      EXPECT_EQ(Contents(dir.Path() + "/elsewhere"), "not ours");
    }
    EXPECT_FALSE(fs::exists(dir.Path() + "/made-through-link")) << "a link's target is never made";
    std::vector<std::string> expected = {"out"};
    if (before == Before::kLinkToFile) expected.insert(expected.begin(), "elsewhere");
    EXPECT_EQ(Names(dir.Path()), expected) << "no temporary file is left";
  }
}

// The times are set with nanoseconds 5 and 7, so the comparison must match tv_nsec as well. The
// modification time is kept only when keep_times is set. The mode 0640 comes from like both times.
TEST(WriteFileAtomically, StandsInForAFileWithItsModeTimesAndTheTemporaryNameAsked) {
  TempDir dir;
  const std::string path = dir.Write("photo.jpg", "old bytes");
  ::chmod(path.c_str(), 0640);
  const struct timespec old_times[2] = {{1'000'000'000, 5}, {1'100'000'000, 7}};
  ::utimensat(AT_FDCWD, path.c_str(), old_times, 0);
  struct stat like {};
  ASSERT_EQ(::stat(path.c_str(), &like), 0);
  // like was taken before the loop, so the second pass still compares against the original times.
  for (const bool keep_times : {false, true}) {
    SCOPED_TRACE(keep_times);
    std::string seen;
    WriteOptions options;
    options.like = &like;
    options.keep_times = keep_times;
    options.read_back = true;
    options.temporary_name = [&](const std::string& target) { return target + ".mine"; };
    options.before_rename = [&](const std::string& temporary) -> std::optional<WriteError> {
      seen = Contents(temporary);
      return std::nullopt;
    };
    ASSERT_FALSE(WriteFileAtomically(path, "new bytes", options));
    EXPECT_EQ(seen, "new bytes") << "the step before the rename sees the whole new file";
    EXPECT_EQ(Contents(path), "new bytes");
    EXPECT_EQ(ModeOf(path) & 07777, 0640u);
    struct stat now {};
    ::stat(path.c_str(), &now);
    EXPECT_EQ(now.st_mtim.tv_sec == like.st_mtim.tv_sec && now.st_mtim.tv_nsec == like.st_mtim.tv_nsec, keep_times);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo.jpg"});
  }
}

// An error from before_rename is returned as it is and leaves the target unchanged.
TEST(WriteFileAtomically, ARefusalBeforeTheRenameOrAFileThatAppearedLeavesAllAsItWas) {
  TempDir dir;
  const std::string path = dir.Write("photo.jpg", "old bytes");
  WriteOptions refusing;
  refusing.before_rename = [](const std::string&) -> std::optional<WriteError> { return WriteError{ESTALE, "check"}; };
  const auto refused = WriteFileAtomically(path, "new bytes", refusing);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, ESTALE);
  EXPECT_EQ(Contents(path), "old bytes");

  // With no_replace an existing target gives EEXIST, but a name that does not exist yet is
  // created.
  WriteOptions fresh;
  fresh.no_replace = true;
  const auto taken = WriteFileAtomically(path, "new bytes", fresh);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->code, EEXIST);
  EXPECT_EQ(Contents(path), "old bytes");
  EXPECT_FALSE(WriteFileAtomically(dir.Path() + "/new.xmp", "sidecar", fresh));
  EXPECT_EQ(Contents(dir.Path() + "/new.xmp"), "sidecar");

  WriteOptions clashing;
  // A temporary name that already exists gives EEXIST, and the file standing there is neither
  // opened nor removed.
  clashing.temporary_name = [&](const std::string&) { return path; };
  const auto clash = WriteFileAtomically(dir.Path() + "/other", "x", clashing);
  ASSERT_TRUE(clash) << "a temporary name that exists is never opened";
  EXPECT_EQ(clash->code, EEXIST);
  EXPECT_EQ(Contents(path), "old bytes");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"new.xmp", "photo.jpg"}));
}

// The two braced values set the first two WriteOptions fields in order. With that setting the mode
// follows the umask: 0666 & ~027 = 0640.
TEST(WriteFileAtomically, ADocumentGetsTheUmasksModeAndAFailureChangesNothing) {
  const TempDir dir;
  const ::mode_t umask = ::umask(027);
  EXPECT_FALSE(WriteFileAtomically(dir.Path() + "/doc", "text", {std::nullopt, true}));
  ::umask(umask);
  EXPECT_EQ(ModeOf(dir.Path() + "/doc") & 07777, 0640u);

  fs::create_directory(dir.Path() + "/folder");
  // A folder as the target gives EISDIR, and a missing parent gives ENOENT; neither leaves
  // anything behind.
  const auto onto_folder = WriteFileAtomically(dir.Path() + "/folder", "text");
  ASSERT_TRUE(onto_folder);
  EXPECT_EQ(onto_folder->code, EISDIR);
  const auto nowhere = WriteFileAtomically(dir.Path() + "/missing/doc", "text");
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->code, ENOENT);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"doc", "folder"}));
}

// The second argument is a size limit: a 5-byte file passes at 5 and fails at 4. Links, FIFOs,
// folders and missing paths all give nullopt, and the FIFO is not left waiting for a writer.
TEST(ReadOwnFile, ReadsRegularFilesOnlyAndNeverWaits) {
  const TempDir dir;
  dir.Write("file", "bytes");
  fs::create_symlink(dir.Path() + "/file", dir.Path() + "/link");
  ::mkfifo((dir.Path() + "/fifo").c_str(), 0600);
  EXPECT_EQ(ReadOwnFile(dir.Path() + "/file", 5), "bytes");
  EXPECT_EQ(ReadOwnFile(dir.Path() + "/file", 4), std::nullopt) << "over the limit";
  EXPECT_EQ(ReadOwnFile(dir.Path() + "/link", 100), std::nullopt);
  EXPECT_EQ(ReadOwnFile(dir.Path() + "/fifo", 100), std::nullopt) << "no writer waited for";
  EXPECT_EQ(ReadOwnFile(dir.Path(), 100), std::nullopt);
  EXPECT_EQ(ReadOwnFile(dir.Path() + "/missing", 100), std::nullopt);
}

// Missing parents are created, each with mode 0700, and an existing 0755 folder is tightened to
// 0700. A link to a folder gives ENOTDIR and its target keeps 0755. A regular file in the way
// gives an error.
TEST(MakePrivateFolder, MakesOrTightensTheUsersOwnAndLeavesLinksAlone) {
  const TempDir dir;
  EXPECT_FALSE(MakePrivateFolder(dir.Path() + "/a/b/c"));
  for (const char* made : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(dir.Path() + made) & 07777, 0700u) << made;

  fs::create_directory(dir.Path() + "/open");
  ::chmod((dir.Path() + "/open").c_str(), 0755);
  EXPECT_FALSE(MakePrivateFolder(dir.Path() + "/open"));
  EXPECT_EQ(ModeOf(dir.Path() + "/open") & 07777, 0700u);

  fs::create_directory(dir.Path() + "/target");
  ::chmod((dir.Path() + "/target").c_str(), 0755);
  fs::create_directory_symlink(dir.Path() + "/target", dir.Path() + "/link");
  const auto linked = MakePrivateFolder(dir.Path() + "/link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->code, ENOTDIR);
  EXPECT_EQ(ModeOf(dir.Path() + "/target") & 07777, 0755u) << "what a link points to keeps its mode";
  dir.Write("file", "");
  EXPECT_TRUE(MakePrivateFolder(dir.Path() + "/file"));
}

// An existing file keeps its contents while 0644 becomes 0600. A link or a FIFO is replaced by an
// empty 0600 regular file, and the file the link pointed to is left as it was.
TEST(PrepareOwnFile, LeavesA0600RegularFileWhereverALinkOrAFifoStood) {
  for (const Before before : {Before::kNothing, Before::kFile, Before::kLinkToFile, Before::kDanglingLink,
                              Before::kFifo}) {
    const TempDir dir;
    const std::string path = Place(dir, before);
    if (before == Before::kFile) ::chmod(path.c_str(), 0644);
    EXPECT_FALSE(PrepareOwnFile(path)) << static_cast<int>(before);
    EXPECT_TRUE(S_ISREG(ModeOf(path))) << static_cast<int>(before);
    EXPECT_EQ(ModeOf(path) & 07777, 0600u) << static_cast<int>(before);
    EXPECT_EQ(Contents(path), before == Before::kFile ? "old" : "") << static_cast<int>(before);
    if (before == Before::kLinkToFile) {
      EXPECT_EQ(Contents(dir.Path() + "/elsewhere"), "not ours");
    }
    EXPECT_FALSE(fs::exists(dir.Path() + "/made-through-link"));
  }
}

}  // namespace
}  // namespace tavimo::exif
