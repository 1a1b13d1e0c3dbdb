// A folder from a phone and a camera card in the window: HEIC, DNG, CR3,
// WebP, PNG, MOV and MP4 on the map with pictures, a raw without a position
// in the list of photos without one. Real files of the format corpus, linked
// into a scratch folder; skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <QDir>
#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <iostream>

#include "shell/desktop.h"
#include "shell/photo_list.h"
#include "shell/tests/wait_for_pictures.h"
#include "shell/tests/wait_for_scan.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::shell {
namespace {

namespace fs = std::filesystem;

TEST(PhoneAndCameraFolder, EveryLocatedPhotoAndVideoIsOnTheMapWithAPicture) {
  const std::string corpus = TAVIMO_FORMATS_CORPUS_DIR;
  if (!fs::exists(corpus + "/expected.tsv")) {
    GTEST_SKIP() << "the format corpus is not at " << corpus << ": the phone and camera folder is skipped";
  }
  const struct {
    const char* source;
    const char* name;  // in the folder
    bool located;
    bool video;
  } files[] = {
      {"exifr/heic-iphone7.heic", "DCIM/IMG_0001.HEIC", true, false},
      {"nom-exif/exif.avif", "DCIM/IMG_0002.avif", true, false},
      {"metadata-extractor-images/with-gps.mov", "DCIM/IMG_0003.MOV", true, true},
      {"metadata-extractor-images/with-gps.mp4", "Camera/VID_0004.mp4", true, true},
      {"exiv2/exiv2-bug1199.webp", "Camera/export.webp", true, false},
      {"exifr/png_with_exif_and_gps.png", "Camera/screen.png", true, false},
      {"nom-exif/canon-r6.cr3", "card/IMG_0005.CR3", true, false},
      {"file-type/fixture-sony-zv-e10.arw", "card/DSC_0006.ARW", false, false},
  };
  testing::TempDir folder;
  int located = 0;
  for (const auto& file : files) {
    fs::create_directories(fs::path(folder.Path() + "/" + file.name).parent_path());
    fs::create_symlink(corpus + "/" + file.source, folder.Path() + "/" + file.name);
    located += file.located ? 1 : 0;
  }
  Desktop desktop;
  desktop.Window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&desktop.Window()));
  Globals& state = desktop.State();
  OnFolderDropped(IntakeOf(state), folder.Path());
  ASSERT_TRUE(WaitForScan(state));
  ASSERT_EQ(state.tables.photo_names.size(), std::size(files));
  EXPECT_EQ(state.tables.map_points.Snapshot()->size(), static_cast<std::size_t>(located));

  // Every file gets a picture of its own: a decoded one, or a video's strip.
  const exif::ExifReader reader;
  const QImage strip = VideoPlaceholder(QSize(kThumbnailSize, kThumbnailSize), std::nullopt);
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const QImage thumbnail = PhotoThumbnail(reader, folder.Path() + "/" + file.name);
    ASSERT_EQ(thumbnail.size(), QSize(kThumbnailSize, kThumbnailSize));
    if (file.video) {
      EXPECT_NE(thumbnail, strip) << "a video's strip shows its length";
      EXPECT_EQ(thumbnail.pixelColor(40, 2), strip.pixelColor(40, 2)) << "a strip of film";
    }
  }

  // The list of every photo, with thumbnails, looked at as a screenshot.
  ListPhotosAt(ListingOf(state), "", "");
  ASSERT_EQ(desktop.Window().PhotoList()->count(), static_cast<int>(std::size(files)));
  ASSERT_TRUE(WaitForPictures(state));
  // The raw without a position is listed by the button, and only it.
  ListPhotosAt(ListingOf(state), "0.0", "0.0");
  EXPECT_EQ(desktop.Window().PhotoList()->count(), 1);
  ListPhotosAt(ListingOf(state), "", "");
  ASSERT_TRUE(WaitForPictures(state));
  QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
  const QString shot = QStringLiteral(TAVIMO_ARTEFACTS_DIR "/phone_and_camera_folder.png");
  EXPECT_TRUE(desktop.Window().grab().save(shot));
  std::cout << "screenshot: " << shot.toStdString() << '\n';
}

}  // namespace
}  // namespace tavimo::shell
