// The window with folders of bad files: things that are no photos, broken
// links, paths past PATH_MAX, names that are not UTF-8 or that hold "[*]".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <climits>
#include <filesystem>

#include "platform/canvas.h"
#include "shell/desktop.h"
#include "shell/tests/wait_for_pictures.h"
#include "shell/tests/wait_for_scan.h"
#include "shell/photo_list.h"
#include "tests/support/file_cases.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/qt_images.h"

namespace tavimo::shell {
namespace {

using testing::TempDir;

namespace fs = std::filesystem;

// Every photo in these tests is a 64 by 48 JPEG filled with one colour.
std::string ColourJpeg(QColor colour) { return testing::ColourJpeg(64, 48, colour); }

TEST(DroppedNamesBytes, NamesThatAreNotUtf8KeepTheirBytes) {
  // %FF%FE are percent-encoded bytes that are not UTF-8. The expectation requires them back as raw
  // bytes, with the names joined by CRLF and the space decoded.
  const QUrl url = QUrl::fromEncoded("file:///photos/trip%FF%FE/a%20b");
  EXPECT_EQ(DroppedNames({url, QUrl::fromLocalFile(QStringLiteral("/旅行"))}), "/photos/trip\xFF\xFE/a b\r\n/旅行");
}

class BadFolderWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window must be shown and exposed before each test, so the visibility and geometry checks
    // below describe a real layout.
    desktop_.Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop_.Window()));
  }
  QLabel* Notice() { return desktop_.Window().findChild<QLabel*>(QStringLiteral("scanNotice")); }

  Desktop desktop_;
  TempDir dir_;
};

TEST_F(BadFolderWindow, StatusBarCountsWhatCouldNotBeReadAndTheRestIsThere) {
  const std::string folder = dir_.Path() + "/trip";
  dir_.Write("trip/a.jpg", ColourJpeg(Qt::red));
  // One link points at a missing file and the other at itself. The expected count of 2 on the
  // status bar comes from these two.
  fs::create_symlink("gone.jpg", folder + "/dangling.jpg");
  fs::create_symlink("loop.jpg", folder + "/loop.jpg");
  OnFolderDropped(IntakeOf(desktop_.State()), folder);
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  // The window lays itself out again with its new status bar.
  QCoreApplication::sendPostedEvents();
  QLabel* notice = Notice();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), QStringLiteral("2 个照片或子目录无法读取"));
  // The tooltip carries the details: each failed entry's name followed by the reason the system
  // gave.
  EXPECT_TRUE(notice->toolTip().contains(QStringLiteral("dangling.jpg：No such file or directory")));
  EXPECT_EQ(desktop_.State().tables.photo_names, (std::vector<std::string>{"a.jpg"}));
  // The bar takes its room from the window's area; every control stays in view.
  EXPECT_LE(notice->mapTo(&desktop_.Window(), QPoint(0, 0)).y() + notice->height(), desktop_.Window().height());
  QWidget* area = desktop_.Window().centralWidget();
  // Only the central area's direct children are checked, each against the area's own rectangle.
  for (QWidget* control : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_TRUE(area->rect().contains(control->geometry())) << control->objectName().toStdString();
  }
  QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
  // The screenshot is saved as an artefact to inspect, not compared.
  ASSERT_TRUE(desktop_.Window().grab().save(QStringLiteral(TAVIMO_ARTEFACTS_DIR "/scan_notice.png")));
  // A folder read in full takes the notice away.
  dir_.Write("clean/b.jpg", ColourJpeg(Qt::red));
  OnFolderDropped(IntakeOf(desktop_.State()), dir_.Path() + "/clean");
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  // The label found for the first scan is expected to survive the second scan and be hidden, not
  // replaced.
  EXPECT_FALSE(notice->isVisible());
}

TEST_F(BadFolderWindow, CaptionShowsTheFolderNameAsItStands) {
  // "[*]" in a Qt window title is the modified-marker placeholder; the test checks that it appears
  // literally in the caption.
  const std::string folder = dir_.Path() + "/tit[*]le";
  dir_.Write("tit[*]le/a.jpg", ColourJpeg(Qt::red));
  OnFolderDropped(IntakeOf(desktop_.State()), folder);
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  // The expected caption ends with the folder path and a trailing slash.
  const std::string caption = "Tavimo by:Orsel  - " + folder + "/";
  EXPECT_EQ(desktop_.Window().windowHandle()->title().toStdString(), caption);
  EXPECT_EQ(desktop_.Runtime().Caption(), caption);
  EXPECT_EQ(desktop_.State().tables.photo_names, (std::vector<std::string>{"a.jpg"}));
}

TEST_F(BadFolderWindow, PhotoWithANameThatIsNotUtf8IsPreviewed) {
  const std::string folder = dir_.Path() + "/trip" + testing::kNotUtf8;
  // Both the folder name and the photo name carry a byte that is not valid UTF-8 on its own.
  dir_.Write("trip" + std::string(1, testing::kNotUtf8) + "/caf\xE9.jpg", ColourJpeg(Qt::red));
  OnFolderDropped(IntakeOf(desktop_.State()), folder);
  ASSERT_TRUE(WaitForScan(desktop_.State()));
  ASSERT_EQ(desktop_.State().tables.photo_names.size(), 1u);
  // Lists the folder's photos so the list has an entry to click.
  ListPhotosAt(ListingOf(desktop_.State()), "", "");
  QListWidget* list = desktop_.Window().PhotoList();
  ASSERT_EQ(list->count(), 1);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
  // The current photo path is set by the click itself, before any decoding ends, and it keeps the
  // raw bytes.
  EXPECT_EQ(desktop_.State().current_photo_path, folder + "/caf\xE9.jpg");
  ASSERT_TRUE(WaitForPictures(desktop_.State()));
  const QColor middle = desktop_.Window().Preview()->Content().pixelColor(268, 228);
  // A strong red with little green shows the photo was drawn; a blank canvas fails this check.
  EXPECT_GT(middle.red(), 200) << "the photo is drawn, not a blank canvas";
  EXPECT_LT(middle.green(), 60);
}

}  // namespace
}  // namespace tavimo::shell
