#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/scan_job.h"
#include "platform/window_runtime.h"
#include "shell/gui_thread.h"

class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;

namespace tavimo::shell {

// What a scan in the window reads and fills.
struct ScanContext {
  catalogue::PhotoTables& tables;      // filled with the folder's photos as they are read
  platform::WindowRuntime& window;     // the map redrawn, the notices shown
  std::vector<std::string> pointer_tags;  // the EXIF reader's
  std::shared_ptr<catalogue::SharedScanCache> cache;  // null: every photo is read
};

// The scan of the folder being shown, run in the background: results go into
// the photo tables on the GUI thread as they arrive, the map is redrawn at
// most every 500 ms and once at the end, and the status bar shows progress
// with a cancel button (Esc cancels too). A new folder cancels the scan
// running. Lives on the GUI thread; never waits for the scan's threads except
// at Shutdown. A scan that ends, or is replaced or cancelled, is handed to a
// thread of the session's own ("tavimo-reap"), which waits for its threads
// to end (each after the photo it is reading) and frees them, so no thread
// outlives its scan by more than a moment.
class ScanSession : public QObject {
 public:
  // `bar` shows the progress; it and context.window belong to the main
  // window and must outlive Shutdown (or the session).
  ScanSession(ScanContext context, QStatusBar* bar);
  ~ScanSession() override;

  // Scans `folder` (context.tables.current_folder), cancelling a scan running.
  void Start(const std::string& folder);
  // Stops the running scan; what was read so far stays shown. Nothing when none runs.
  void Cancel();
  // True while a scan runs.
  bool Running() const;
  // Cancels and waits for the scan's threads: for the end of the program.
  void Shutdown();
  // Called on the GUI thread with each listing of the newest scan, before
  // its photos come: record id k is the listing's name k.
  void OnListing(std::function<void(const catalogue::FolderListing& listing)> listed);
  // Called on the GUI thread when the newest scan has ended and every photo
  // it read is in the tables (also when it was cancelled or failed).
  void OnScanned(std::function<void()> scanned);
  // The size and time of photo `id` as the newest scan's listing saw it;
  // nullopt when that listing has no such photo (or none came yet).
  std::optional<catalogue::FileStamp> StampOf(std::uint32_t id) const;

 private:
  // What the newest scan's threads hand on, taken on the GUI thread.
  void OnListed(std::shared_ptr<const catalogue::FolderListing> listing);
  void TakeRead();  // what the workers put in the inbox
  void OnFinished();
  void PublishAndRedraw();
  void ShowProgress();
  void Retire();

  ScanContext context_;
  QStatusBar* bar_;
  // The newest listing's sizes and times, by record id: all StampOf needs of
  // it, so that the listing's names go with its scan.
  std::vector<catalogue::FileStamp> stamps_;
  std::function<void(const catalogue::FolderListing&)> listed_;
  std::function<void()> scanned_;
  std::string folder_;
  // The newest scan's results are taken; those of older scans, and all
  // after Shutdown, are dropped on the GUI thread.
  GuiGeneration generation_;
  std::unique_ptr<catalogue::ScanJob> job_;
  std::unique_ptr<catalogue::TablesBuilder> builder_;
  WorkerThread reaper_{"tavimo-reap"};  // ends the scans retired
  // Results the scan's threads have read, until the GUI thread takes them.
  struct Inbox {
    std::mutex mutex;
    std::vector<catalogue::PhotoResult> results;
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  QTimer* redraw_;
  std::size_t located_drawn_ = 0;  // the located photos the last redraw showed
  QTimer* take_;
  QWidget* progress_;
  QLabel* progress_text_;
  QPushButton* cancel_;
};

}  // namespace tavimo::shell
