#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "catalogue/photo_catalogue.h"
#include "catalogue/photo_export.h"
#include "catalogue/place_index.h"
#include "shell/gui_thread.h"

class QMainWindow;

namespace tavimo::shell {

// Where an export goes, and in which format.
struct ExportChoice {
  QString path;
  catalogue::ExportFormat format = catalogue::ExportFormat::kGeoJson;
};

// The choice a save dialog's answer makes: the format the file name's
// suffix names (".csv", ".geojson" or ".json", ".gpx", ".kml", in any case),
// else the format of the dialog's filter, `filtered`, whose suffix the name
// then gets.
ExportChoice ChoiceFor(const QString& path, catalogue::ExportFormat filtered);

// Writes `catalogue` as `choice` says (see catalogue::ExportPhotos) on
// `writer`, through a temporary file flushed to the disk and renamed over the
// target (a link there is replaced, not followed), so that a file is never
// left half written. `done` then runs on the GUI thread with an empty text,
// or with the system's words for why the file could not be written.
void WriteExport(WorkerThread& writer, catalogue::PhotoCatalogue catalogue,
                 std::shared_ptr<const catalogue::PlaceIndex> places, ExportChoice choice,
                 std::function<void(const QString& error)> done);

// What an export from the window reads and uses.
struct ExportContext {
  const catalogue::PhotoTables& tables;                 // the folder shown
  std::shared_ptr<const catalogue::PlaceIndex> places;  // may be null
  WorkerThread& writer;                                 // writes the file
};

// The "导出…" item: asks where and in which format to export the photos of
// the folder shown, then writes them and says how it went in the window's
// status bar (a message box when it failed). Says so when there is nothing
// to export.
void ExportFromWindow(const ExportContext& context, QMainWindow& window);

}  // namespace tavimo::shell
