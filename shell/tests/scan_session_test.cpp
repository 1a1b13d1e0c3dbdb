// The folder scan in the window: it runs in the background with progress in
// the status bar, and a cancel or a newer folder ends it for good.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <dirent.h>

#include <fstream>
#include <set>

#include "shell/desktop.h"
#include "shell/tests/wait_for_scan.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::shell {
namespace {

const std::string kSamples = std::string(TAVIMO_SAMPLES_DIR) + "/";

// The names of this process's threads, one entry each.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  ::closedir(tasks);
  return names;
}

// How many memory mappings this process has: each thread's stack is one,
// with its guard page another, until the thread is joined.
// The process's memory mappings, but the browser's shared memory: the page
// maps and unmaps it as it draws, dozens within a second.
std::size_t Mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/dev/shm/.org.chromium.") == std::string::npos) ++lines;
  }
  return lines;
}

class ScanInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop_.Window()));
  }
  void Open(const std::string& folder) { OnFolderDropped(IntakeOf(desktop_.State()), folder); }
  QWidget* Progress() { return desktop_.Window().findChild<QWidget*>(QStringLiteral("scanProgress")); }
  std::string Notice() {
    auto* notice = desktop_.Window().findChild<QLabel*>(QStringLiteral("scanNotice"));
    return notice != nullptr && notice->isVisible() ? notice->text().toStdString() : std::string();
  }

  Desktop desktop_;
  testing::TempDir dir_;
};

TEST_F(ScanInWindow, ProgressShowsWhileItRunsAndTheResultStaysWhenItEnds) {
  Open(kSamples);
  ASSERT_NE(Progress(), nullptr);
  EXPECT_TRUE(Progress()->isVisible()) << "shown while the scan runs";
  EXPECT_TRUE(desktop_.State().scan->Running());
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  EXPECT_FALSE(Progress()->isVisible());
  EXPECT_EQ(desktop_.State().tables.photo_names.size(), 11u);
  EXPECT_EQ(desktop_.State().tables.map_points.Snapshot()->size(), 10u);
  EXPECT_EQ(Notice(), "") << "everything could be read";
}

TEST_F(ScanInWindow, ACancelledScanNeverShowsAsFinished) {
  desktop_.Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&desktop_.Window()));
  for (const bool by_key : {false, true}) {
    // Cancelled before the event loop runs again, so before any result is taken.
    Open(kSamples);
    if (by_key) {
      QTest::keyClick(&desktop_.Window(), Qt::Key_Escape);
    } else {
      Progress()->findChild<QPushButton*>(QStringLiteral("scanCancel"))->click();
    }
    EXPECT_FALSE(desktop_.State().scan->Running()) << by_key;
    // Whatever the scan's threads still send is dropped.
    QTest::qWait(300);
    EXPECT_TRUE(desktop_.State().tables.photo_names.empty()) << by_key;
    EXPECT_EQ(Notice().rfind("已取消读取", 0), 0u) << by_key << " " << Notice();
    EXPECT_FALSE(Progress()->isVisible());
  }
}

TEST_F(ScanInWindow, ANewFolderReplacesTheScanRunning) {
  dir_.Write("one/only.jpg",
             testing::JpegWithExif(testing::PhotoBlock({testing::Order::kBig, testing::GpsFix{121.49, 31.24}, "", 0})));
  Open(kSamples);
  Open(dir_.Path() + "/one/");
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  QTest::qWait(200);  // anything late from the first scan would land now
  EXPECT_EQ(desktop_.State().tables.current_folder, dir_.Path() + "/one/");
  EXPECT_EQ(desktop_.State().tables.photo_names, (std::vector<std::string>{"only.jpg"}));
  EXPECT_EQ(desktop_.State().tables.map_points.Snapshot()->size(), 1u);
}

TEST_F(ScanInWindow, AFolderWithoutPhotosSaysSo) {
  dir_.Write("empty/readme.txt", "no photos here");
  Open(dir_.Path() + "/empty/");
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  EXPECT_EQ(Notice(), "目录中没有照片：" + dir_.Path() + "/empty/");
}

TEST_F(ScanInWindow, ClosingTheWindowDuringAScanEndsIt) {
  Open(kSamples);
  ReleaseGlobals(desktop_.State());
  EXPECT_EQ(desktop_.State().scan, nullptr) << "the scan's threads were ended with the rest";
}

TEST_F(ScanInWindow, TheFolderAndItsPhotosChangeTogether) {
  dir_.Write("one/only.jpg", testing::JpegWithoutExif());
  Open(kSamples);
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  QListWidget* list = desktop_.Window().PhotoList();
  // Between the intake and the listing of the next folder, which have not
  // met the event loop yet: no name of the folder before is joined to it.
  Open(dir_.Path() + "/one/");
  EXPECT_EQ(desktop_.State().tables.current_folder, dir_.Path() + "/one/");
  EXPECT_TRUE(desktop_.State().tables.photo_names.empty());
  QTest::mouseClick(desktop_.Window().NoPositionButton(), Qt::LeftButton);
  EXPECT_EQ(list->count(), 0) << "the samples' photo without a position is not listed under the new folder";
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  QTest::mouseClick(desktop_.Window().NoPositionButton(), Qt::LeftButton);
  ASSERT_EQ(list->count(), 1);
  list->setCurrentRow(0);
  ShowPreview(PreviewOf(desktop_.State()));
  EXPECT_EQ(desktop_.State().current_photo_path, dir_.Path() + "/one/only.jpg");
}

TEST_F(ScanInWindow, OpeningFolderAfterFolderLeavesNoThreadNorStackBehind) {
  dir_.Write("a/one.jpg", testing::JpegWithoutExif());
  dir_.Write("b/two.jpg", testing::JpegWithoutExif());
  const auto open_many = [this](int times) {
    // Each folder replaces the scan before it, running or finished.
    for (int i = 0; i < times; ++i) {
      Open(dir_.Path() + (i % 2 == 0 ? "/a/" : "/b/"));
      if (i % 3 == 0) QTest::qWait(5);
    }
    return WaitForScan(desktop_.State());
  };
  // Settles whatever the first scans start once (the places, the cache, Qt's own).
  ASSERT_TRUE(open_many(10));
  QTest::qWait(300);
  const std::size_t mappings = Mappings();
  ASSERT_TRUE(open_many(50));
  // The scans retired last are ended a moment later. (The browser's own
  // threads come and go: only ours are counted.)
  const auto scan_threads = [] {
    const std::multiset<std::string> names = ThreadNames();
    return names.count("tavimo-scan") + names.count("tavimo-read");
  };
  for (int waited = 0; waited < 5000 && scan_threads() > 0; waited += 20) QTest::qWait(20);
  QTest::qWait(100);
  EXPECT_EQ(scan_threads(), 0u) << "no scan thread outlives its scan";
  EXPECT_EQ(ThreadNames().count("tavimo-reap"), 1u) << "one reaper for them all";
  // A thread never joined keeps its 8 MiB stack and its guard page mapped:
  // 50 scans left 100 mappings and more.
  EXPECT_LT(Mappings(), mappings + 50) << "from " << mappings;
}

TEST_F(ScanInWindow, EveryThreadOfOursIsNamed) {
  Open(kSamples);
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  const std::multiset<std::string> names = ThreadNames();
  for (const char* name : {"tavimo-thumb", "tavimo-preview", "tavimo-places", "tavimo-reap", "tavimo-listen"}) {
    EXPECT_GE(names.count(name), 1u) << name;
  }
  EXPECT_EQ(names.count("tavimo-scan"), 0u) << "a finished scan's threads have ended";
  EXPECT_EQ(names.count("tavimo-read"), 0u);
}

}  // namespace
}  // namespace tavimo::shell
