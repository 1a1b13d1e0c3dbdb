/*
 * Runs the position editor's work on a worker thread and hands each answer back to the GUI thread;
 * it also loads and saves the two edit settings and turns a write code into a sentence for the
 * user. Every public call wraps its task in Run. Run captures the shared state (held by
 * shared_ptr, so a queued task keeps it alive), the post function and the generation guard. On the
 * worker, the first task opens the journal, each task gets the editor or null plus the open error,
 * and the closure it returns is posted tagged with the generation read when it was queued. Save
 * also uses the GUI-only saving_ flag and the shared cancel flag, which Apply reads.
 */
#include "shell/edit_session.h"

#include <QSettings>
#include <mutex>
#include <utility>

#include "shell/texts.h"
namespace tavimo::shell {
namespace {

constexpr const char* kWriteFileKey = "edit/writeFile";
constexpr const char* kKeepFileTimeKey = "edit/keepFileTime";
// %1 is the editor's own error text, or data_home when that text is empty.
constexpr const char* kNoJournal = QT_TRANSLATE_NOOP("tavimo", "无法打开修改记录：%1");
// Puts the writer's reason in brackets after the sentence: %1 is the sentence, %2 the reason.
constexpr const char* kWithReason = QT_TRANSLATE_NOOP("tavimo", "%1（%2）");

// The sentence for each way a write can fail.
const char* CodeText(edits::WriteCode code) {
  // kOk maps to an empty string, but WriteFailureText returns before it looks kOk up. The return
  // after the switch covers a value outside the listed codes.
  switch (code) {
    case edits::WriteCode::kOk:
      return "";
    case edits::WriteCode::kChangedSinceRead:
      return QT_TRANSLATE_NOOP("tavimo", "照片已被修改，请重新读取");
    case edits::WriteCode::kReadOnly:
      return QT_TRANSLATE_NOOP("tavimo", "文件或所在文件夹是只读的，未写入");
    case edits::WriteCode::kNoSpace:
      return QT_TRANSLATE_NOOP("tavimo", "磁盘空间不足，未写入");
    case edits::WriteCode::kReplacedDuringWrite:
      return QT_TRANSLATE_NOOP("tavimo", "写入时照片被其他程序替换，未写入");
    case edits::WriteCode::kVerifyFailed:
      return QT_TRANSLATE_NOOP("tavimo", "写入后读回的内容不符，原文件未改动");
    case edits::WriteCode::kUnsupported:
      return QT_TRANSLATE_NOOP("tavimo", "不支持此文件格式");
    case edits::WriteCode::kIo:
      return QT_TRANSLATE_NOOP("tavimo", "读写文件出错，原文件未改动");
    case edits::WriteCode::kCancelled:
      return QT_TRANSLATE_NOOP("tavimo", "已取消，未写入");
  }
  return QT_TRANSLATE_NOOP("tavimo", "未知错误");
}

}  // namespace

// A default-constructed QSettings uses the application's organisation and name; both flags read
// false when nothing is stored.
EditSettings LoadEditSettings() {
  const QSettings settings;
  return {settings.value(QLatin1StringView(kWriteFileKey), false).toBool(),
          settings.value(QLatin1StringView(kKeepFileTimeKey), false).toBool()};
}

void SaveEditSettings(const EditSettings& edit) {
  QSettings settings;
  settings.setValue(QLatin1StringView(kWriteFileKey), edit.write_file);
  settings.setValue(QLatin1StringView(kKeepFileTimeKey), edit.keep_file_time);
}

// write_file picks kFile, and false picks kSidecar. The other EditOptions fields keep their
// defaults.
edits::EditOptions OptionsOf(const EditSettings& settings) {
  edits::EditOptions options;
  options.target = settings.write_file ? edits::Target::kFile : edits::Target::kSidecar;
  options.keep_file_time = settings.keep_file_time;
  return options;
}

// Example: kNoSpace with reason "No space left on device" gives the translated sentence with that
// reason in brackets. kNoSpace with an empty reason, or kChangedSinceRead with any reason, gives
// the sentence alone.
std::string WriteFailureText(const edits::WriteResult& result) {
  if (result.code == edits::WriteCode::kOk) return {};
  const std::string text = TrText(CodeText(result.code));
  // The changed photo's sentence says all there is; the others add the system's words.
  if (result.code == edits::WriteCode::kChangedSinceRead || result.reason.empty()) return text;
  return Fill(TrText(kWithReason), {text, result.reason});
}

// What the worker thread holds; touched there only, but for the flags.
struct EditSession::Shared {
  std::string data_home;
  // Set on the first task even when Open fails, so a failed open is never retried and every later
  // task gets the same open_error.
  bool tried = false;  // Open was called
  // Null when the journal could not be opened; only the worker touches it.
  std::unique_ptr<edits::PositionEditor> editor;
  std::string open_error;
  std::atomic<bool> cancel = false;   // the running save stops
  std::atomic<bool> closing = false;  // the session goes: queued tasks are dropped
  // Guards last_thread only: the worker writes it and LastWorkerThread reads it on the GUI thread.
  mutable std::mutex thread_mutex;
  std::thread::id last_thread;
};

EditSession::EditSession(std::string data_home, PostToGui post)
    : shared_(std::make_shared<Shared>()), post_(std::move(post)) {
  shared_->data_home = std::move(data_home);
}

// The generation is closed before the flags are set. closing makes each task still queued return
// at once, and cancel ends the running Apply after its current photo. Stop comes last, once both
// flags are visible to the worker.
EditSession::~EditSession() {
  generation_.Close();
  shared_->closing = true;
  shared_->cancel = true;
  // The photo being written is finished whole; nothing after it starts.
  worker_.Stop();
}

void EditSession::Run(
    std::function<std::function<void()>(edits::PositionEditor* editor, const std::string& error)> work) {
  // Read on the GUI thread when the task is queued; the answer carries it so the guard can tell
  // answers of a closed generation.
  const std::uint64_t generation = generation_.Current();
  worker_.Run([shared = shared_, post = post_, guard = generation_, generation, work = std::move(work)] {
    // Tasks still queued when the session goes do nothing, and do not open the journal either.
    if (shared->closing) return;
    {
      const std::lock_guard lock(shared->thread_mutex);
      shared->last_thread = std::this_thread::get_id();
    }
    // Only the worker thread reads or writes tried and editor, so they need no lock. Whatever task
    // runs first opens the journal.
    if (!shared->tried) {
      shared->tried = true;
      std::string error;
      shared->editor = edits::PositionEditor::Open(shared->data_home, &error);
      if (!shared->editor) shared->open_error = Fill(TrText(kNoJournal), {error.empty() ? shared->data_home : error});
    }
    std::function<void()> answer = work(shared->editor.get(), shared->open_error);
    // A task that returns an empty function posts nothing.
    if (answer) guard.Post(post, generation, std::move(answer));
  });
}

bool EditSession::Save(std::vector<edits::PositionChange> changes, edits::EditOptions options, ProgressDone progress,
                       SaveDone done) {
  // saving_ is only touched on the GUI thread. A second Save while one runs returns false, and its
  // progress and done never run.
  if (saving_) return false;
  saving_ = true;
  // Reset before the task is queued. A CancelSave made any time after this, even before the worker
  // reaches the task, still stops Apply.
  shared_->cancel = false;
  const std::uint64_t generation = generation_.Current();
  Run([this, changes = std::move(changes), options, progress = std::move(progress), done = std::move(done),
       shared = shared_, post = post_, guard = generation_, generation](edits::PositionEditor* editor,
                                                                         const std::string& error) mutable {
    std::vector<edits::EditOutcome> outcomes;
    // With no editor the outcomes stay empty, and done gets the open error instead.
    if (editor != nullptr) {
      outcomes = editor->Apply(
          changes, options,
          [&](std::size_t written, std::size_t total) {
            // This runs on the worker; each report is posted separately, tagged with the save's
            // generation.
            if (progress) guard.Post(post, generation, [progress, written, total] { progress(written, total); });
          },
          &shared->cancel);
    }
    // `this` is used on the GUI thread only, and only while the session is there.
    return std::function<void()>([this, done = std::move(done), outcomes = std::move(outcomes), error]() mutable {
      // Cleared only when the answer runs on the GUI thread, so Saving() stays true until done has
      // been called.
      saving_ = false;
      if (done) done(std::move(outcomes), error);
    });
  });
  return true;
}

// Does nothing when no save runs, so it never leaves cancel set for the next one.
void EditSession::CancelSave() {
  if (saving_) shared_->cancel = true;
}

void EditSession::UndoLast(OutcomeDone done) {
  Run([done = std::move(done)](edits::PositionEditor* editor, const std::string& error) {
    // With no editor the outcome is nullopt, as when there is nothing to undo; the error text
    // tells the two cases apart.
    std::optional<edits::EditOutcome> outcome = editor != nullptr ? editor->UndoLast() : std::nullopt;
    return std::function<void()>([done, outcome = std::move(outcome), error] { done(outcome, error); });
  });
}

void EditSession::RedoLast(OutcomeDone done) {
  Run([done = std::move(done)](edits::PositionEditor* editor, const std::string& error) {
    std::optional<edits::EditOutcome> outcome = editor != nullptr ? editor->RedoLast() : std::nullopt;
    return std::function<void()>([done, outcome = std::move(outcome), error] { done(outcome, error); });
  });
}

void EditSession::Undo(std::int64_t id, OutcomeDone done) {
  Run([id, done = std::move(done)](edits::PositionEditor* editor, const std::string& error) {
    std::optional<edits::EditOutcome> outcome;
    if (editor != nullptr) outcome = editor->Undo(id);
    return std::function<void()>([done, outcome = std::move(outcome), error] { done(outcome, error); });
  });
}

void EditSession::History(std::size_t limit, HistoryDone done) {
  Run([limit, done = std::move(done)](edits::PositionEditor* editor, const std::string& error) {
    std::vector<edits::JournalEntry> entries;
    if (editor != nullptr) entries = editor->History(limit);
    return std::function<void()>(
        [done, entries = std::move(entries), error]() mutable { done(std::move(entries), error); });
  });
}

void EditSession::BackupBytes(BytesDone done) {
  Run([done = std::move(done)](edits::PositionEditor* editor, const std::string& error) {
    // 0 when the journal could not be opened.
    const std::int64_t bytes = editor != nullptr ? editor->BackupBytes() : 0;
    return std::function<void()>([done, bytes, error] { done(bytes, error); });
  });
}

void EditSession::ClearBackups(ClearDone done) {
  Run([done = std::move(done)](edits::PositionEditor* editor, const std::string& error) {
    // Starts as the open error; ClearBackups gets the chance to put its own reason in its place.
    // cleared is false whenever the editor is null.
    std::string why = error;
    const bool cleared = editor != nullptr && editor->ClearBackups(&why);
    return std::function<void()>([done, cleared, why] { done(cleared, why); });
  });
}

// Gives a default-constructed id until the first task has run.
std::thread::id EditSession::LastWorkerThread() const {
  const std::lock_guard lock(shared_->thread_mutex);
  return shared_->last_thread;
}

}  // namespace tavimo::shell
