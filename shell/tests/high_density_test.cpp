// The window on a screen of two device pixels per widget pixel: run with
// QT_SCALE_FACTOR=2 (the test command does), which Qt reads at start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTest>
#include <QWebEngineView>
#include <memory>

#include "platform/canvas.h"
#include "shell/desktop.h"
#include "shell/photo_list.h"
#include "shell/preview.h"
#include "shell/tests/wait_for_pictures.h"
#include "shell/tests/wait_for_scan.h"

namespace tavimo::shell {
namespace {

const std::string kSamples = TAVIMO_SAMPLES_DIR;

// The first and last column of row `y` of `image` that are not white; -1, -1 for none.
std::pair<int, int> DrawnColumns(const QImage& image, int y) {
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixelColor(x, y) == QColor(Qt::white)) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

// The text of `script`'s value in `view`'s page; empty after 5 s.
QString PageValue(QWebEngineView& view, const QString& script) {
  auto answer = std::make_shared<std::pair<QString, bool>>();
  view.page()->runJavaScript(script, [answer](const QVariant& value) { *answer = {value.toString(), true}; });
  for (int i = 0; i < 500 && !answer->second; ++i) QTest::qWait(10);
  return answer->first;
}

TEST(HighDensity, ThePreviewIsDecodedAndDrawnInDevicePixelsAndThePageAtTheScreensDensity) {
  ASSERT_GE(qApp->devicePixelRatio(), 2) << "run with QT_SCALE_FACTOR=2, as its test does";
  Desktop desktop;
  MainWindow& window = desktop.Window();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  OnFolderDropped(IntakeOf(desktop.State()), kSamples);
  ASSERT_TRUE(WaitForScan(desktop.State()));
  ListPhotosAt(ListingOf(desktop.State()), "", "");
  QListWidget* list = window.PhotoList();
  ASSERT_GT(list->count(), 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(2)).center());
  ASSERT_TRUE(WaitForPictures(desktop.State()));

  // The canvas holds twice its widget size, and the photo fills the rect
  // fitted into that: a picture decoded for the widget's size would fill half.
  const platform::Canvas& canvas = *window.Preview();
  ASSERT_EQ(canvas.Content().size(), canvas.size() * 2);
  const platform::Rect pixels = desktop.Runtime().CanvasSize();
  EXPECT_EQ(pixels.width, canvas.width() * 2);
  const PreviewPicture decoded = DecodePreview(desktop.State().current_photo_path, pixels, [] { return false; });
  ASSERT_FALSE(decoded.image.isNull());
  EXPECT_EQ(decoded.image.width(), decoded.where.width) << "decoded at the size it is drawn";
  const auto [first, last] = DrawnColumns(canvas.Content(), decoded.where.top + decoded.where.height / 2);
  EXPECT_NEAR(first, decoded.where.left, 1);
  EXPECT_NEAR(last + 1, decoded.where.left + decoded.where.width, 1);
  EXPECT_GT(decoded.where.width, canvas.width()) << "wider than the widget's own pixels";

  // The map page draws at the screen's density too.
  QWebEngineView* browser = window.Browser();
  const QString drawn = QStringLiteral("String(!!(window.tavimoMap && tavimoMap.counters().offline > 0 && tavimoMap.settled()))");
  for (int i = 0; i < 500 && PageValue(*browser, drawn) != QStringLiteral("true"); ++i) QTest::qWait(20);
  ASSERT_EQ(PageValue(*browser, drawn), QStringLiteral("true")) << "the built-in map did not draw";
  EXPECT_EQ(PageValue(*browser, QStringLiteral("String(window.devicePixelRatio)")), QStringLiteral("2"));

  QTest::qWait(500);
  const QPixmap shot = window.grab();
  EXPECT_EQ(shot.devicePixelRatio(), 2);
  QDir().mkpath(QStringLiteral(TAVIMO_ARTEFACTS_DIR));
  ASSERT_TRUE(shot.save(QStringLiteral(TAVIMO_ARTEFACTS_DIR "/main_window_scale2.png")));
}

}  // namespace
}  // namespace tavimo::shell
