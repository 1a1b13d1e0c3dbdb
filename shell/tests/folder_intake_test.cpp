/*
 * Tests the folder intake: opening a folder first resets the window in a fixed order and swaps the
 * caption suffix, then scans the folder into the catalogue tables and reports unreadable entries
 * as a status notice. The fixture writes two folders, trip with one GPS-tagged JPEG and other with
 * one JPEG without EXIF. Each call gets its tables, reader, script host and recording window
 * through a context built from the fixture. A drop that is anything but one existing folder only
 * shows a message and leaves the earlier folder's state untouched.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "geo/conversion.h"
#include "shell/folder_intake.h"
#include "tests/support/file_cases.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/recording_runtime.h"

namespace tavimo::shell {
namespace {

using catalogue::PhotoTables;
using testing::TempDir;

class FolderIntake : public ::testing::Test {
 protected:
  // The reader and conversion script are set up here, before any test opens a folder, because the
  // scans inside OpenFolder use them.
  void SetUp() override {
    reader_.SetPointerTags(exif::ExifReader::CameraPointerTags());
    geo::LoadConversionScript(host_);
    dir_.Write("trip/a.jpg", testing::JpegWithExif(
                                 testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{116.3975, 39.9087}, ""})));
    dir_.Write("other/b.jpg", testing::JpegWithoutExif());
  }
  // The context holds references to the fixture's members, so tables and window calls accumulate
  // across calls within one test.
  IntakeContext Context() { return {tables_, reader_, host_, window_, base_title_}; }
  // The path always ends with one slash, the form that current_folder is compared against.
  std::string Folder(const std::string& name) { return dir_.Path() + "/" + name + "/"; }

  TempDir dir_;
  exif::ExifReader reader_;
  geo::ScriptHost host_;
  PhotoTables tables_;
  testing::RecordingRuntime window_;
  const std::string base_title_ = "Tavimo by:Orsel";
};

// Cases: an empty report gives empty text. A vanished folder names the path in the text. An
// unreadable folder puts the error in the text and the path in the details. With 25 failures, the
// details list f100 to f119 and then a line counting the other 5.
TEST(NoticeOf, SaysWhatHappenedAndNamesAtMostTwenty) {
  EXPECT_EQ(NoticeOf({}, "/p/").text, "");
  const ScanNotice gone = NoticeOf({"No such file or directory", true, {}}, "/p/");
  EXPECT_EQ(gone.text, "目录已不存在：/p/");
  const ScanNotice closed = NoticeOf({"Permission denied", false, {}}, "/p/");
  EXPECT_EQ(closed.text, "无法读取目录：Permission denied");
  EXPECT_EQ(closed.details, "/p/");
  catalogue::ScanReport many;
  for (int i = 0; i < 25; ++i) many.failures.push_back({"f" + std::to_string(100 + i) + ".jpg", "Input/output error"});
  const ScanNotice notice = NoticeOf(many, "/p/");
  EXPECT_EQ(notice.text, "25 个照片或子目录无法读取");
  EXPECT_EQ(notice.details.rfind("f100.jpg：Input/output error\nf101.jpg：", 0), 0u);
  EXPECT_NE(notice.details.find("\nf119.jpg：Input/output error\n……另有 5 个"), std::string::npos);
  EXPECT_EQ(notice.details.find("f120.jpg"), std::string::npos);
}

TEST_F(FolderIntake, OpensAFolderInOrder) {
  OpenFolder(Context(), Folder("trip"));
  // The order matters: caption, list clear, canvas clear, map address, then the notice, which is
  // empty when nothing failed.
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"caption Tavimo by:Orsel  - " + Folder("trip"), "list clear",
                                                     "canvas clear", "address javascript:opendraw()", "notice "}));
  EXPECT_EQ(tables_.current_folder, Folder("trip"));
  EXPECT_EQ(tables_.photo_names, (std::vector<std::string>{"a.jpg"}));
  EXPECT_EQ(tables_.map_points.Snapshot()->size(), 1u);
}

TEST_F(FolderIntake, SecondFolderReplacesTheCaptionSuffix) {
  OpenFolder(Context(), Folder("trip"));
  OpenFolder(Context(), Folder("other"));
  EXPECT_EQ(window_.Caption(), "Tavimo by:Orsel  - " + Folder("other"));
  EXPECT_EQ(tables_.photo_names, (std::vector<std::string>{"b.jpg"}));
  EXPECT_TRUE(tables_.map_points.Snapshot()->empty());
}

TEST_F(FolderIntake, AnythingButOneFolderOnlyShowsTheMessage) {
  OpenFolder(Context(), Folder("trip"));
  const std::vector<std::string> before = window_.calls;
  const std::string file = dir_.Path() + "/trip/a.jpg";
  // The second candidate is two folders joined by CRLF, the separator between dropped names; each
  // rejected drop must add exactly one call.
  for (const std::string& names : {file, Folder("trip").substr(0, Folder("trip").size() - 1) + "\r\n" + dir_.Path() + "/other",
                                   dir_.Path() + "/missing", std::string()}) {
    // The calls are reset before each drop so that the size check counts only this drop's calls.
    window_.calls = before;
    OnFolderDropped(Context(), names);
    EXPECT_EQ(window_.calls.size(), before.size() + 1) << names;
    EXPECT_EQ(window_.calls.back(), "message 请拖入目录") << names;
    EXPECT_EQ(tables_.current_folder, Folder("trip")) << names;
    EXPECT_EQ(tables_.photo_names, (std::vector<std::string>{"a.jpg"})) << names;
    EXPECT_EQ(window_.Caption(), "Tavimo by:Orsel  - " + Folder("trip")) << names;
  }
}

// Whether or not the dropped name ends in a slash, current_folder ends up with exactly one.
TEST_F(FolderIntake, DroppedNamesGetOneTrailingSlash) {
  OnFolderDropped(Context(), dir_.Path() + "/trip");
  EXPECT_EQ(tables_.current_folder, Folder("trip"));
  OnFolderDropped(Context(), Folder("other"));
  EXPECT_EQ(tables_.current_folder, Folder("other"));
  EXPECT_EQ(window_.Caption(), "Tavimo by:Orsel  - " + Folder("other"));
}

TEST_F(FolderIntake, FolderNamesInChineseOpen) {
  dir_.Write("旅行 2026/c.jpg", testing::JpegWithoutExif());
  OnFolderDropped(Context(), dir_.Path() + "/旅行 2026");
  EXPECT_EQ(tables_.current_folder, Folder("旅行 2026"));
  EXPECT_EQ(tables_.photo_names, (std::vector<std::string>{"c.jpg"}));
}

TEST_F(FolderIntake, StatusBarTellsWhatCouldNotBeRead) {
  // The symlink points at a missing file, so it fails to read while a.jpg is still scanned.
  std::filesystem::create_symlink("gone.jpg", dir_.Path() + "/trip/dangling.jpg");
  OpenFolder(Context(), Folder("trip"));
  EXPECT_EQ(window_.calls.back(), "notice 1 个照片或子目录无法读取");
  EXPECT_EQ(window_.notice_details, "dangling.jpg：No such file or directory");
  EXPECT_EQ(tables_.photo_names, (std::vector<std::string>{"a.jpg"})) << "the rest is there";
  // The next folder's scan replaces the notice, here with none.
  OpenFolder(Context(), Folder("other"));
  EXPECT_EQ(window_.calls.back(), "notice ");
}

// A window whose caption change runs `during`: the moment between the
// folder test and the scan.
class CaptionHook : public testing::RecordingRuntime {
 public:
  std::function<void()> during;
  void SetCaption(const std::string& text) override {
    RecordingRuntime::SetCaption(text);
    // With no hook set, this behaves like the plain recording window.
    if (during) during();
  }
};

TEST_F(FolderIntake, FolderThatVanishesBeforeItsScanSaysSo) {
  OpenFolder(Context(), Folder("trip"));
  CaptionHook window;
  // The folder is deleted while the caption is set, after it was checked but before its scan runs.
  window.during = [this] { std::filesystem::remove_all(Folder("other")); };
  // The context is built by hand so that the hooked window replaces window_.
  OpenFolder({tables_, reader_, host_, window, base_title_}, Folder("other"));
  EXPECT_EQ(window.calls.back(), "notice 目录已不存在：" + Folder("other"));
  EXPECT_EQ(tables_.current_folder, Folder("other"));
  EXPECT_TRUE(tables_.photo_names.empty()) << "nothing of the folder before stays";
  EXPECT_TRUE(tables_.map_points.Snapshot()->empty());
}

TEST_F(FolderIntake, FolderPathsLongerThanPathMaxOpen) {
  // The folder is nested to a depth given as PATH_MAX + 100; the drop must still open it without a
  // notice.
  const testing::DeepFolder deep(dir_.Path(), PATH_MAX + 100, {{"deep.jpg", testing::JpegWithoutExif()}});
  OnFolderDropped(Context(), deep.Path());
  EXPECT_EQ(tables_.current_folder, deep.Path() + "/");
  EXPECT_EQ(tables_.photo_names, (std::vector<std::string>{"deep.jpg"}));
  EXPECT_EQ(window_.calls.back(), "notice ");
}

}  // namespace
}  // namespace tavimo::shell
