#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "edits/journal.h"
#include "edits/position_editor.h"
#include "edits/position_writer.h"
#include "shell/gui_thread.h"

namespace tavimo::shell {

// How positions are written, as the settings keep them.
struct EditSettings {
  bool write_file = false;      // "写入照片文件": into the photo where its format allows; else the sidecar
  bool keep_file_time = false;  // "保留文件时间"
  friend bool operator==(const EditSettings&, const EditSettings&) = default;
};
// The settings kept by QSettings; the defaults when none are kept.
EditSettings LoadEditSettings();
void SaveEditSettings(const EditSettings& settings);
// The writer's options for `settings`.
edits::EditOptions OptionsOf(const EditSettings& settings);

// Why a write failed, in the user's words: "照片已被修改，请重新读取" for a
// photo changed since it was read, and a sentence for each other code, the
// writer's own reason after it where it gives one. Empty for kOk.
std::string WriteFailureText(const edits::WriteResult& result);

// The position editor on a thread of its own ("tavimo-write"): the journal is
// opened there, once, on first use, and every write, undo and look-up runs
// there; the answers are posted to the GUI thread through `post`. The GUI
// thread never waits for it, except when the session goes (the running
// write is cancelled after the photo it is writing, and what is queued is
// dropped). Made and used on the GUI thread.
class EditSession {
 public:
  // The journal and backups go below `data_home` (see PositionEditor::Open).
  EditSession(std::string data_home, PostToGui post);
  ~EditSession();
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  // `error`: why the journal could not be opened; empty when it was.
  using ProgressDone = std::function<void(std::size_t done, std::size_t total)>;
  using SaveDone = std::function<void(std::vector<edits::EditOutcome> outcomes, std::string error)>;
  using OutcomeDone = std::function<void(std::optional<edits::EditOutcome> outcome, std::string error)>;
  using HistoryDone = std::function<void(std::vector<edits::JournalEntry> entries, std::string error)>;
  using BytesDone = std::function<void(std::int64_t bytes, std::string error)>;
  using ClearDone = std::function<void(bool cleared, std::string error)>;

  // Writes `changes`; `progress` hears after each photo, `done` once at the
  // end with one outcome per change written (fewer when cancelled). Only one
  // save runs at a time: false, and nothing done, while one runs.
  bool Save(std::vector<edits::PositionChange> changes, edits::EditOptions options, ProgressDone progress,
            SaveDone done);
  // Stops the running save after the photo it is writing; the rest is not written.
  void CancelSave();
  // True from Save until its `done` has run.
  bool Saving() const { return saving_; }

  // Undoes the last change written (nullopt: nothing to undo), redoes the last
  // one undone, or undoes journal entry `id`.
  void UndoLast(OutcomeDone done);
  void RedoLast(OutcomeDone done);
  void Undo(std::int64_t id, OutcomeDone done);
  // The journal's newest `limit` entries, newest first.
  void History(std::size_t limit, HistoryDone done);
  // The kept originals' total size, and removing them ("清除备份").
  void BackupBytes(BytesDone done);
  void ClearBackups(ClearDone done);

  // The thread the last task ran on (none before any): tests see that the
  // writing is not done on the GUI thread.
  std::thread::id LastWorkerThread() const;

 private:
  struct Shared;
  // Runs `work` with the open editor on the worker thread (or with null and
  // the error when it cannot be opened) and posts `answer` to the GUI thread.
  void Run(std::function<std::function<void()>(edits::PositionEditor* editor, const std::string& error)> work);

  std::shared_ptr<Shared> shared_;
  PostToGui post_;
  GuiGeneration generation_;  // closed when the session goes
  bool saving_ = false;
  WorkerThread worker_{"tavimo-write"};  // last: goes first, while the rest is there
};

}  // namespace tavimo::shell
