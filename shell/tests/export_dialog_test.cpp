/*
 * Tests the export path from a chosen name and filter to the written file. ChoiceFor is checked
 * against a table of typed paths and chosen filters. WriteExport runs on a WorkerThread, and
 * Written polls the event loop until its callback reports. The window test runs the export action
 * end to end: first with nothing shown, then after scanning a folder, with a timer answering the
 * modal save dialog.
 */
#include "shell/export_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

#include "shell/desktop.h"
#include "shell/folder_intake.h"
#include "shell/tests/wait_for_scan.h"
#include "tests/support/jpeg_builder.h"

namespace tavimo::shell {
namespace {

using catalogue::ExportFormat;
using testing::TempDir;

// Upper bound for every polling loop below, in milliseconds; at 10 ms a step that is at most 1000
// turns of the event loop.
constexpr int kGiveUpMs = 10000;

TEST(ChoiceFor, TheNamesSuffixWinsElseTheFilterAddsItsOwn) {
  const struct {
    const char* path;
    ExportFormat filtered;
    const char* chosen_path;
    ExportFormat chosen;
  } cases[] = {
      {"/t/trip.csv", ExportFormat::kGeoJson, "/t/trip.csv", ExportFormat::kCsv},
      {"/t/trip.KML", ExportFormat::kCsv, "/t/trip.KML", ExportFormat::kKml},
      {"/t/trip.json", ExportFormat::kGpx, "/t/trip.json", ExportFormat::kGeoJson},
      {"/t/trip", ExportFormat::kGpx, "/t/trip.gpx", ExportFormat::kGpx},
      {"/t/trip.2026", ExportFormat::kGeoJson, "/t/trip.2026.geojson", ExportFormat::kGeoJson},
  };
  // A suffix the code knows wins over the filter, whatever its case (.KML) and even where it names
  // another format (.json gives GeoJSON under the GPX filter). Otherwise the filter's suffix is
  // appended, including after a dotted part such as .2026 that names no format.
  for (const auto& c : cases) {
    const ExportChoice choice = ChoiceFor(QString::fromUtf8(c.path), c.filtered);
    EXPECT_EQ(choice.path.toStdString(), c.chosen_path) << c.path;
    EXPECT_EQ(choice.format, c.chosen) << c.path;
  }
}

// Runs WriteExport and the event loop until it is done; the error it gave.
std::optional<QString> Written(const catalogue::PhotoCatalogue& catalogue, ExportChoice choice) {
  std::optional<QString> result;
  WorkerThread writer("tavimo-export");
  // The callback's string is empty on success and holds the error otherwise; until it runs, result
  // stays empty and the loop below keeps waiting.
  WriteExport(writer, catalogue, nullptr, std::move(choice), [&result](const QString& error) { result = error; });
  // qWait keeps the event loop turning so the callback can be run; on timeout the nullopt makes
  // the caller's ASSERT fail.
  for (int waited = 0; !result && waited < kGiveUpMs; waited += 10) QTest::qWait(10);
  return result;
}

TEST(WriteExport, WritesWhatTheExportSaysOrSaysWhyNotAndLeavesNoHalfFile) {
  catalogue::PhotoCatalogue catalogue;
  catalogue::PhotoFacts facts;
  facts.wgs84 = {116.3975, 39.9087};
  facts.gcj02 = {116.40374357265176, 39.91010349934476};
  facts.status = catalogue::PhotoStatus::kLocated;
  catalogue.Add("a.jpg", 0, facts);
  const TempDir dir;
  const QString target = QString::fromStdString(dir.Path() + "/out.kml");
  const std::optional<QString> done = Written(catalogue, {target, ExportFormat::kKml});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->toStdString(), "");
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compared with the catalogue's own export in the same format, so the writer must add or drop
  // nothing.
  EXPECT_EQ(file.readAll().toStdString(), catalogue::ExportPhotos(catalogue, ExportFormat::kKml, nullptr));

  // The parent folder does not exist, so the write must fail with the system's message and leave
  // no file behind.
  const QString nowhere = QString::fromStdString(dir.Path() + "/no such folder/out.csv");
  const std::optional<QString> failed = Written(catalogue, {nowhere, ExportFormat::kCsv});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->toStdString(), "No such file or directory") << "the system's words, not \"Unknown error\"";
  EXPECT_FALSE(QFile::exists(nowhere));
}

// Answers the next save dialog with `name` and the filter that names `filter`:
// the filter first, and the name once the dialog has taken the filter (it
// renames what its name field holds to the filter's suffix).
void AnswerSaveDialog(const QString& name, const QString& filter) {
  // The timer has no parent; it removes itself with deleteLater once it has answered. The counter
  // sits in a shared_ptr because the lambda's copies cannot change a captured int.
  auto* poll = new QTimer;
  auto filtered = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, name, filter, filtered] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // First tick with a dialog up picks the filter. Ticks two to four only increment; on the fifth
    // the count reaches 5 and the name is entered, about 80 ms after the filter at a 20 ms
    // interval.
    if ((*filtered)++ == 0) {
      for (const QString& offered : dialog->nameFilters()) {
        if (offered.startsWith(filter)) dialog->selectNameFilter(offered);
      }
      return;
    }
    if (*filtered < 5) return;  // a few turns of the event loop
    poll->stop();
    poll->deleteLater();
    // Typed, as a user would: the dialog takes a full path in its name field.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (field != nullptr) field->setText(name);
    // Called by name, as if the user pressed the dialog's accept button.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  // Started before the action is triggered, since its ticks must arrive while the modal dialog is
  // open.
  poll->start(20);
}

TEST(ExportFromWindow, WritesTheFolderShownWhereTheDialogSays) {
  Desktop desktop;
  MainWindow& window = desktop.Window();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.ExportAction()->text(), QStringLiteral("导出…"));
  // Nothing is shown yet, so no dialog opens and the status bar says why.
  window.ExportAction()->trigger();
  EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(QStringLiteral("没有可导出的照片")))
      << "nothing shown yet: no dialog, a word why";

  const TempDir dir;
  dir.Write("photos/beijing.jpg",
            testing::JpegWithExif(testing::PhotoBlock({testing::Order::kLittle, testing::GpsFix{116.3975, 39.9087}, ""},
                                                      "2026:04:18 09:12:05", "+08:00")));
  Globals& state = desktop.State();
  OnFolderDropped(IntakeOf(state), dir.Path() + "/photos");
  ASSERT_TRUE(WaitForScan(state));
  // No suffix typed: the GPX filter chosen gives its own.
  const QString typed = QString::fromStdString(dir.Path() + "/trip");
  AnswerSaveDialog(typed, QStringLiteral("GPX"));
  window.ExportAction()->trigger();
  // The name was typed with no suffix, so the GPX filter adds .gpx, as in ChoiceFor's fourth case.
  const QString written = typed + QStringLiteral(".gpx");
  for (int waited = 0; !window.statusBar()->currentMessage().startsWith(QStringLiteral("已导出")) && waited < kGiveUpMs;
       waited += 10) {
    QTest::qWait(10);
  }
  EXPECT_EQ(window.statusBar()->currentMessage().toStdString(), (QStringLiteral("已导出到 ") + written).toStdString());
  QFile file(written);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string gpx = file.readAll().toStdString();
  EXPECT_NE(gpx.find("<wpt lat=\"39.9087\" lon=\"116.3975\">"), std::string::npos) << gpx;
  // The EXIF time at +08:00 is written as UTC: 09:12:05 minus eight hours is 01:12:05Z.
  EXPECT_NE(gpx.find("<time>2026-04-18T01:12:05Z</time>"), std::string::npos) << gpx;
}

}  // namespace
}  // namespace tavimo::shell
