#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/folder_scan.h"
#include "catalogue/photo_catalogue.h"
#include "platform/window_runtime.h"
#include "shell/edit_session.h"
#include "shell/pending_edits.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QCheckBox;

namespace tavimo::shell {

class MainWindow;

// What placing photos by hand uses of the rest of the window.
struct EditingContext {
  const catalogue::PhotoTables& tables;  // the folder shown
  platform::WindowRuntime& window;       // messages
  // The size and time of photo `id` when the scan read it; nullopt when not known.
  std::function<std::optional<catalogue::FileStamp>(std::uint32_t id)> stamp_of;
  // Reads the folder shown again (after a write), on the scan's threads.
  std::function<void()> reread;
  // Runs a script in the built-in map's page; false when the built-in map is
  // not the map shown.
  std::function<bool(const std::string& script)> run_on_map;
  // The GCJ-02 position of a WGS-84 one, as the markers of a GCJ-02 layer sit; nullopt when it cannot be converted.
  std::function<std::optional<catalogue::LngLat>(catalogue::LngLat wgs84)> to_gcj02;
};

// The journal of written positions, newest first, each with a button that
// undoes it. Fills itself from the edit session when shown, and again after
// each undo. Deletes itself when closed.
class HistoryDialog : public QDialog {
  Q_OBJECT

 public:
  // `undone` is called after an entry was undone (the folder is read again).
  HistoryDialog(EditSession& session, platform::WindowRuntime& window, std::function<void()> undone,
                QWidget* parent);
  // Asks for the journal again; the list is filled when it comes.
  void Refresh();
  QTreeWidget* Entries() const { return entries_; }
  // True once the journal asked for last has come.
  bool Filled() const { return filled_; }

 private:
  void Fill(const std::vector<edits::JournalEntry>& entries, const std::string& error);

  EditSession& session_;
  platform::WindowRuntime& window_;
  std::function<void()> undone_;
  QTreeWidget* entries_;
  QLabel* status_;
  bool filled_ = false;
};

// The settings of writing: "写入照片文件", "保留文件时间" (kept as they are
// changed) and the backups of originals with their total size and "清除备份".
class EditSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  EditSettingsDialog(EditSession& session, QWidget* parent);
  // True once the size of the backups has come.
  bool SizeShown() const { return size_shown_; }

 private:
  void AskSize();

  EditSession& session_;
  QCheckBox* write_file_;
  QCheckBox* keep_time_;
  QLabel* size_;
  QPushButton* clear_;
  bool size_shown_ = false;
};

// Placing photos by hand in the window: the pending positions, the "编辑"
// menu, the list's context menu and drag, the status bar's count and save
// progress, the question when the window closes, and the writing, done by an
// EditSession. GUI thread only; `window` and the context's parts must
// outlive it.
class PositionEditing : public QObject {
 public:
  // `publish` hands each snapshot of the pending edits to the map (any thread may read it later).
  PositionEditing(EditingContext context, MainWindow& window, std::string data_home, PendingEdits::Publish publish);
  ~PositionEditing() override;

  PendingEdits& Pending() { return pending_; }
  EditSession& Session() { return *session_; }

  // The map page placed photos `ids` at `wgs84` (a drop, or a marker dragged).
  void Place(const std::vector<std::uint32_t>& ids, catalogue::LngLat wgs84);
  // The page's "编辑位置" control, or the menu's, was flipped.
  void SetEditMode(bool on);

  // The list's context menu entries, on the selected photos.
  void CopyPosition();
  void PastePosition();
  void ClearPosition();
  void ShowOnMap();
  // The list's context menu (its entries are those above).
  QMenu* ContextMenu() const { return context_menu_; }

  // "保存位置": writes the pending positions off the GUI thread; false when
  // there is nothing to write or a save runs.
  bool Save();
  // "取消" while saving.
  void CancelSave();
  // "放弃修改".
  void Discard();
  void Undo();
  void Redo();
  // "修改记录…": the dialog, made once and shown again.
  HistoryDialog* ShowHistory();
  // "设置…", modal.
  void ShowSettings();

  // Asks what to do with pending positions when the window is to close:
  // true closes it. "保存" saves and closes once everything is written.
  bool MayClose();
  // A new listing of the folder shown: the pending edits take its ids.
  void OnListing(const catalogue::FolderListing& listing, const std::string& folder);
  // The tooltip lines of photo `index`: "位置来自 XMP 附属文件" or
  // "位置来自照片内的 XMP" for a position read from XMP, then the position
  // waiting to be saved; empty for neither.
  std::string NotesOf(std::size_t index) const;
  // Whether the list entry with kept value `item_value` has a pending edit.
  bool IsPendingEntry(std::int64_t item_value) const;

 private:
  std::vector<PhotoRef> SelectedPhotos() const;
  std::optional<PhotoRef> RefOf(std::size_t index) const;
  // The position the photo at catalogue `index` has or will have: pending
  // first, then its record; nullopt for none.
  std::optional<catalogue::LngLat> PositionOf(std::size_t index) const;
  void OnPendingChanged();
  void OnSaved(std::vector<edits::EditOutcome> outcomes, std::string error, std::size_t asked);
  void OnUndone(const std::optional<edits::EditOutcome>& outcome, const std::string& error, const char* nothing,
                const char* done);
  std::string NameOf(const std::string& path) const;
  void Notice(const std::string& text);

  EditingContext context_;
  MainWindow& window_;
  PendingEdits pending_;
  std::unique_ptr<EditSession> session_;
  std::optional<catalogue::LngLat> copied_;
  QMenu* context_menu_;
  QLabel* count_;
  QWidget* progress_;
  QLabel* progress_text_;
  QPushButton* cancel_;
  QPointer<HistoryDialog> history_;
  bool close_after_save_ = false;
};

// The text of a byte count for the user: "0 B", "12.3 KB", "4.5 MB", "1.2 GB".
std::string ByteSizeText(std::int64_t bytes);

}  // namespace tavimo::shell
