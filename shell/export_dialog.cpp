/*
 * Turns a save dialog's answer into a path and format, then writes the export on a worker thread.
 * ExportFromWindow builds the dialog's filters from kFilters and proposes a name after the current
 * folder. It maps the chosen filter back to a format, lets ChoiceFor settle suffix and format, and
 * calls WriteExport. WriteExport moves a copy of the catalogue to the worker, renders it with
 * ExportPhotos, writes it atomically and posts the outcome to the GUI thread. The window is held
 * through a QPointer, so an answer that arrives after the window is gone does nothing.
 */
#include "shell/export_dialog.h"

#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>

#include <array>

#include "exif/file_access.h"
#include "exif/safe_files.h"
#include "shell/texts.h"


namespace tavimo::shell {
namespace {

// How long the "nothing to export" and "exported" messages stay in the status bar.
constexpr int kResultMilliseconds = 10000;
constexpr const char* kNothingToExport = QT_TRANSLATE_NOOP("tavimo", "没有可导出的照片：请先拖入照片文件夹");
constexpr const char* kExportTitle = QT_TRANSLATE_NOOP("tavimo", "导出照片位置");
constexpr const char* kExporting = QT_TRANSLATE_NOOP("tavimo", "正在导出到 %1…");
constexpr const char* kExported = QT_TRANSLATE_NOOP("tavimo", "已导出到 %1");
constexpr const char* kExportFailed = QT_TRANSLATE_NOOP("tavimo", "导出失败");
constexpr const char* kNotWritten = QT_TRANSLATE_NOOP("tavimo", "无法写入 %1：%2");

struct FormatFilter {
  catalogue::ExportFormat format;
  const char* filter;
};

// The dialog's filters, in the order it offers them.
constexpr std::array<FormatFilter, 4> kFilters = {{
    {catalogue::ExportFormat::kGeoJson, "GeoJSON (*.geojson *.json)"},
    {catalogue::ExportFormat::kCsv, "CSV (*.csv)"},
    {catalogue::ExportFormat::kGpx, "GPX (*.gpx)"},
    {catalogue::ExportFormat::kKml, "KML (*.kml)"},
}};

}  // namespace

// Example: "trip.JSON" has suffix "json", so it stays as it is and is written as GeoJSON.
// "trip.txt" with the CSV filter names no format, so it becomes "trip.txt.csv" and is written as
// CSV.
ExportChoice ChoiceFor(const QString& path, catalogue::ExportFormat filtered) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  // "json" is mapped to GeoJSON before the name lookup.
  if (suffix == QStringLiteral("json")) return {path, catalogue::ExportFormat::kGeoJson};
  if (const auto named = catalogue::ExportFormatNamed(suffix.toStdString())) return {path, *named};
  return {path + QLatin1Char('.') + QString::fromLatin1(catalogue::ExportSuffix(filtered)), filtered};
}

void WriteExport(WorkerThread& writer, catalogue::PhotoCatalogue catalogue,
                 std::shared_ptr<const catalogue::PlaceIndex> places, ExportChoice choice,
                 std::function<void(const QString& error)> done) {
  // The catalogue arrives by value and is moved in, so the worker renders its own copy. places may
  // be null, and get() then passes null.
  writer.Run([catalogue = std::move(catalogue), places = std::move(places), choice = std::move(choice),
              done = std::move(done)] {
    const std::string text = catalogue::ExportPhotos(catalogue, choice.format, places.get());
    // A document of the user's: the mode their umask gives. A link in its
    // place is replaced, and a full disk is told as the system tells it.
    QString error;
    // A failure comes back only when the write did not happen; its code becomes the system's text
    // for that error.
    if (const auto failed = exif::WriteFileAtomically(QFile::encodeName(choice.path).toStdString(), text,
                                                      {std::nullopt, true})) {
      error = QString::fromStdString(exif::SystemErrorText(failed->code));
    }
    // Runs done on the GUI thread with an empty text on success.
    PostToGuiThread()([done, error] { done(error); });
  });
}

void ExportFromWindow(const ExportContext& context, QMainWindow& window) {
  const catalogue::PhotoTables& tables = context.tables;
  // With no photos the dialog is not shown at all.
  if (tables.catalogue.empty()) {
    window.statusBar()->showMessage(Tr(kNothingToExport), kResultMilliseconds);
    return;
  }
  QStringList filters;
  for (const FormatFilter& f : kFilters) filters << QString::fromLatin1(f.filter);
  QString selected = filters.front();
  const QString folder = QString::fromStdString(tables.current_folder);
  // current_folder ends with "/", which chopped(1) removes before the last name is taken. Example:
  // "/home/a/trip/" proposes "/home/a/trip/trip.geojson". For "/" the name is empty and "photos"
  // is used instead.
  const QString name = QFileInfo(folder.chopped(1)).fileName();
  const QString start = folder + (name.isEmpty() ? QStringLiteral("photos") : name) + QStringLiteral(".geojson");
  const QString path = QFileDialog::getSaveFileName(&window, Tr(kExportTitle), start,
                                                    filters.join(QStringLiteral(";;")), &selected,
                                                    QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) return;
  // The chosen filter is matched by its exact text; GeoJSON is kept if none matches.
  catalogue::ExportFormat filtered = catalogue::ExportFormat::kGeoJson;
  for (const FormatFilter& f : kFilters) {
    if (selected == QString::fromLatin1(f.filter)) filtered = f.format;
  }
  const ExportChoice choice = ChoiceFor(path, filtered);
  window.statusBar()->showMessage(Tr(kExporting).arg(choice.path));
  // Tracks the window so the answer does nothing once the window has been destroyed.
  QPointer<QMainWindow> target(&window);
  WriteExport(context.writer, tables.catalogue, context.places, choice,
              [target, shown = choice.path](const QString& error) {
                if (!target) return;
                if (error.isEmpty()) {
                  target->statusBar()->showMessage(Tr(kExported).arg(shown), kResultMilliseconds);
                  return;
                }
                // Removes the "exporting…" message, which had no timeout, before the warning is
                // shown.
                target->statusBar()->clearMessage();
                QMessageBox::warning(target, Tr(kExportFailed),
                                     Tr(kNotWritten).arg(shown, error));
              });
}

}  // namespace tavimo::shell
