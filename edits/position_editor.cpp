#include "edits/position_editor.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>

#include "catalogue/folder_scan.h"
#include "edits/kept_files.h"
#include "exif/exif_reader.h"
#include "exif/file_access.h"
#include "exif/safe_files.h"
#include "exif/xmp_reader.h"

namespace tavimo::edits {
namespace {

using exif::FolderOf;
using exif::NameOf;

constexpr char kFolderName[] = "tavimo";
constexpr char kBackupFolderName[] = "originals";
// An old sidecar up to this size is kept in the journal itself; a larger
// one is copied beside the originals.
constexpr std::size_t kMaxBytesInJournal = 4 * 1024 * 1024;
// A copy of an original that no entry names is what a process killed
// between making it and recording it left; removed once this old.
constexpr auto kStrayCopyAge = std::chrono::hours(1);
// How close a position read back must be to the one written.
constexpr double kSamePositionDegrees = 1e-7;
constexpr char kChangedText[] = "照片已被修改，请重新读取";
constexpr char kSidecarWins[] = "its XMP sidecar holds its position, which wins over the file's";

bool SamePosition(const std::optional<Position>& a, const std::optional<Position>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::abs(a->latitude - b->latitude) <= kSamePositionDegrees &&
         std::abs(a->longitude - b->longitude) <= kSamePositionDegrees;
}

// The file `record` wrote, as it was left by the write.
FileLook AfterLook(const JournalRecord& record) {
  FileLook look;
  look.exists = true;
  look.regular = true;
  look.hash = record.after.hash;
  look.size = record.after.size;
  look.mtime_ns = record.after.mtime_ns;
  return look;
}

// True when `now` is the file `record`'s write replaced (or, for a file the
// write made, nothing).
bool HoldsPrevious(const JournalRecord& record, const FileLook& now) {
  if (!record.previous.existed) return !now.exists;
  // The time counts too: a write of the same position again makes the same
  // bytes, and only its time tells the new file from the old.
  return now.exists && now.regular && now.hash == record.previous.hash && now.size == record.previous.size &&
         now.mtime_ns == record.previous.mtime_ns;
}

// Whether the process `pid` (not this one) is alive: its journal entries under way are its own.
bool StillRunning(std::int64_t pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

EditOutcome Refused(EditOutcome outcome, WriteCode code, std::string reason) {
  outcome.result.code = code;
  outcome.result.reason = std::move(reason);
  return outcome;
}

std::optional<Position> FromXmp(const exif::XmpFacts& facts) {
  if (!facts.position) return std::nullopt;
  return Position{facts.position->latitude, facts.position->longitude, facts.position->altitude};
}

// The position an XMP sidecar holds; nullopt when none, or it cannot be read.
std::optional<Position> SidecarPosition(const std::string& sidecar) {
  if (sidecar.empty()) return std::nullopt;
  const exif::ReadOnlyFile file(sidecar);
  if (file.Status() != exif::FileStatus::kOk || file.Size() > static_cast<std::int64_t>(exif::kMaxXmpBytes)) {
    return std::nullopt;
  }
  const std::string text = file.Read(0, file.Size());
  if (file.Status() != exif::FileStatus::kOk) return std::nullopt;
  return FromXmp(exif::ParseXmp(text));
}

// The position a photo holds itself: its EXIF block's, else its embedded XMP packet's.
std::optional<Position> OwnPosition(const std::string& photo) {
  const exif::ReadOnlyFile file(photo);
  if (file.Status() != exif::FileStatus::kOk) return std::nullopt;
  exif::ExifReader reader;
  reader.SetPointerTags(exif::ExifReader::CameraPointerTags());
  if (const std::optional<catalogue::LngLat> position = catalogue::ReadExifPosition(reader, file)) {
    return Position{position->lat, position->lng, std::nullopt};
  }
  const std::optional<std::string> packet = exif::ReadXmpPacket(file);
  return packet ? FromXmp(exif::ParseXmp(*packet)) : std::nullopt;
}

}  // namespace

std::optional<Position> ReadCurrentPosition(const std::string& photo) {
  // The sidecar first: it is what other programs wrote last.
  if (std::optional<Position> position = SidecarPosition(catalogue::FindSidecar(FolderOf(photo), NameOf(photo)))) {
    return position;
  }
  return OwnPosition(photo);
}

PositionEditor::PositionEditor(std::unique_ptr<Journal> journal, std::string backup_folder)
    : journal_(std::move(journal)), backup_folder_(std::move(backup_folder)) {}

PositionEditor::~PositionEditor() = default;

std::unique_ptr<PositionEditor> PositionEditor::Open(const std::string& data_home, std::string* error) {
  const std::string path = Journal::DefaultPath(data_home);
  if (path.empty()) {
    if (error != nullptr) *error = "no data folder (neither XDG_DATA_HOME nor HOME is an absolute path)";
    return nullptr;
  }
  const std::string backup_folder = data_home + "/" + kFolderName + "/" + kBackupFolderName;
  if (const auto failed = exif::MakePrivateFolder(backup_folder)) {
    if (error != nullptr) *error = backup_folder + ": " + exif::SystemErrorText(failed->code);
    return nullptr;
  }
  std::unique_ptr<Journal> journal = Journal::Open(path, error);
  if (journal == nullptr) return nullptr;
  std::unique_ptr<PositionEditor> editor(new PositionEditor(std::move(journal), backup_folder));
  std::string ignored;  // an entry that cannot be settled now is settled at the next start
  for (const EntryState state : {EntryState::kPending, EntryState::kUndoing}) {
    for (const JournalRecord& record : editor->journal_->InState(state, &ignored)) {
      // Another Tavimo (the window, a command line) may be writing it right now.
      if (!StillRunning(record.pid)) editor->Settle(record);
    }
  }
  // Copies no entry names, made by a process killed before it recorded them.
  std::set<std::string> named;
  for (const JournalRecord& record : editor->journal_->WithBackups(&ignored)) named.insert(record.previous.backup);
  if (ignored.empty()) {
    if (DIR* folder = ::opendir(backup_folder.c_str())) {
      const auto now = std::chrono::system_clock::now();
      while (const dirent* item = ::readdir(folder)) {
        const std::string name = item->d_name;
        struct stat info {};
        const std::string copy = backup_folder + "/" + name;
        if (name == "." || name == ".." || named.count(name) != 0 || ::lstat(copy.c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
          continue;
        }
        const auto made = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        if (now - made > kStrayCopyAge) ::unlink(copy.c_str());
      }
      ::closedir(folder);
    }
  }
  return editor;
}

void PositionEditor::Settle(const JournalRecord& record) {
  std::string error;
  RemoveLeftTemporaries(FolderOf(record.entry.written_path), NameOf(record.entry.written_path));
  const std::optional<FileLook> now = LookAt(record.entry.written_path, true, &error);
  if (!now) return;  // cannot be told now: left for the next start
  const bool previous = HoldsPrevious(record, *now);
  if (record.state == EntryState::kPending) {
    if (previous) {
      // The write never replaced the file.
      if (DeleteBackup(record, &error)) journal_->Drop(record.entry.id, &error);
      return;
    }
    // Replaced. Undone later only while it holds what was written.
    WrittenFile after;
    const std::optional<Position> written = record.entry.target == Target::kFile
                                                ? OwnPosition(record.entry.written_path)
                                                : SidecarPosition(record.entry.written_path);
    if (now->regular && SamePosition(written, record.entry.new_position)) {
      after = {now->hash, now->size, now->mtime_ns};
    }
    journal_->MarkDone(record.entry.id, after, true, &error);
    return;
  }
  if (record.state == EntryState::kUndoing) {
    if (previous && journal_->SetState(record.entry.id, EntryState::kUndone, &error)) {
      if (DeleteBackup(record, &error)) journal_->ForgetBackup(record.entry.id, &error);
      return;
    }
    journal_->SetState(record.entry.id, EntryState::kDone, &error);
  }
}

bool PositionEditor::DeleteBackup(const JournalRecord& record, std::string* error) {
  if (record.previous.backup.empty()) return true;
  const std::string copy = backup_folder_ + "/" + record.previous.backup;
  if (::unlink(copy.c_str()) != 0 && errno != ENOENT) {
    if (error != nullptr) *error = copy + ": " + exif::SystemErrorText(errno);
    return false;
  }
  return true;
}

EditOutcome PositionEditor::ApplyOne(const PositionChange& change, const EditOptions& options, bool ends_redo) {
  EditOutcome outcome;
  outcome.photo = change.photo;
  if (change.position && !IsValidPosition(*change.position)) {
    return Refused(std::move(outcome), WriteCode::kUnsupported, "not a position on the globe");
  }
  std::string error;
  const std::optional<FileLook> photo = LookAt(change.photo, false, &error);
  if (!photo) return Refused(std::move(outcome), WriteCode::kIo, error);
  if (!photo->exists) return Refused(std::move(outcome), WriteCode::kIo, exif::SystemErrorText(ENOENT));
  if (!photo->regular) return Refused(std::move(outcome), WriteCode::kUnsupported, "not a regular file");
  if (change.expected && catalogue::FileStamp{photo->size, photo->mtime_ns} != *change.expected) {
    return Refused(std::move(outcome), WriteCode::kChangedSinceRead, kChangedText);
  }
  // What will be written: the photo itself, or its sidecar.
  const bool in_place = options.target == Target::kFile && WritesInPlace(change.photo);
  WriteResult& planned = outcome.result;
  planned.written_to = in_place ? Target::kFile : Target::kSidecar;
  planned.fell_back = options.target == Target::kFile && !in_place;
  planned.written_path = in_place ? change.photo : SidecarPathFor(change.photo);
  if (options.dry_run) return outcome;

  JournalRecord record;
  JournalEntry& entry = record.entry;
  entry.when = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
  entry.photo = change.photo;
  entry.written_path = planned.written_path;
  entry.target = planned.written_to;
  entry.old_position = ReadCurrentPosition(change.photo);
  entry.new_position = change.position;
  // What puts the file back: its bytes, or a flushed copy of it, made
  // before anything is written.
  const std::optional<FileLook> before = LookAt(entry.written_path, true, &error);
  if (!before) return Refused(std::move(outcome), WriteCode::kIo, error);
  if (before->exists && !before->regular) {
    return Refused(std::move(outcome), WriteCode::kUnsupported, entry.written_path + ": not a regular file");
  }
  PreviousFile& previous = record.previous;
  previous.existed = before->exists;
  previous.hash = before->hash;
  previous.size = before->size;
  previous.mode = before->mode;
  previous.atime_ns = before->atime_ns;
  previous.mtime_ns = before->mtime_ns;
  std::optional<catalogue::FileStamp> expected = change.expected;
  if (before->exists) {
    std::optional<std::string> bytes;
    if (!in_place) bytes = exif::ReadOwnFile(entry.written_path, kMaxBytesInJournal);
    if (bytes && LookAtBytes(*bytes).hash == before->hash) {
      previous.bytes = std::move(bytes);
    } else {
      const std::optional<BackupCopy> copy = CopyToBackup(entry.written_path, backup_folder_, &error);
      if (!copy) return Refused(std::move(outcome), WriteCodeOfErrno(errno), error);
      previous.backup = copy->name;
      previous.backup_size = copy->source.size;
      // What was copied is what must be replaced: the write checks the stamp.
      const catalogue::FileStamp copied{copy->source.size, copy->source.mtime_ns};
      if (copy->source.hash != before->hash || (in_place && expected && *expected != copied)) {
        DeleteBackup(record, &error);
        return Refused(std::move(outcome), WriteCode::kChangedSinceRead, kChangedText);
      }
      if (in_place) expected = copied;
    }
  }
  const std::optional<std::int64_t> id = journal_->Add(record, &error);
  if (!id) {
    DeleteBackup(record, &error);
    return Refused(std::move(outcome), WriteCode::kIo, error);
  }
  entry.id = *id;

  WriteRequest request;
  request.photo = change.photo;
  request.position = change.position;
  request.target = options.target;
  request.keep_file_time = options.keep_file_time;
  request.expected = expected;
  WriteResult written = WritePosition(request);
  if (written.written_path.empty()) written.written_path = planned.written_path;
  outcome.result = std::move(written);
  if (outcome.result.code != WriteCode::kOk || outcome.result.written_path != entry.written_path) {
    // A failed write leaves the file as it was: then the entry goes. Should
    // the file have changed all the same, the entry stays to undo it.
    Settle(record);
    if (journal_->Find(entry.id, &error)) outcome.entry = entry.id;
    return outcome;
  }
  const std::optional<FileLook> after = LookAt(entry.written_path, true, &error);
  WrittenFile written_file;
  if (after && after->regular) written_file = {after->hash, after->size, after->mtime_ns};
  // A mark that fails leaves the entry pending: the next start settles it.
  journal_->MarkDone(entry.id, written_file, ends_redo, &error);
  outcome.entry = entry.id;
  return outcome;
}

EditOutcome PositionEditor::ApplyOrFallBack(const PositionChange& change, const EditOptions& options,
                                            bool ends_redo) {
  EditOptions to_sidecar = options;
  to_sidecar.target = Target::kSidecar;
  // A position in the sidecar wins over the file's when the photo is read:
  // written into the file, the new one would never show. It goes where the
  // position is read from.
  if (options.target == Target::kFile &&
      SidecarPosition(catalogue::FindSidecar(FolderOf(change.photo), NameOf(change.photo)))) {
    EditOutcome outcome = ApplyOne(change, to_sidecar, ends_redo);
    outcome.result.fell_back = true;
    outcome.result.fallback_reason = kSidecarWins;
    return outcome;
  }
  EditOutcome outcome = ApplyOne(change, options, ends_redo);
  const WriteResult& first = outcome.result;
  const bool refused_as_unsafe = first.code == WriteCode::kVerifyFailed || first.code == WriteCode::kUnsupported;
  if (options.dry_run || options.target != Target::kFile || first.written_to != Target::kFile ||
      !refused_as_unsafe || outcome.entry != 0) {
    return outcome;
  }
  EditOutcome again = ApplyOne(change, to_sidecar, ends_redo);
  if (again.result.code == WriteCode::kOk) {
    again.result.fell_back = true;
    again.result.fallback_reason = first.reason;
  }
  return again;
}

std::vector<EditOutcome> PositionEditor::Apply(const std::vector<PositionChange>& changes,
                                               const EditOptions& options,
                                               const std::function<void(std::size_t, std::size_t)>& progress,
                                               const std::atomic<bool>* cancel) {
  std::vector<EditOutcome> outcomes;
  outcomes.reserve(changes.size());
  for (const PositionChange& change : changes) {
    if (cancel != nullptr && cancel->load()) {
      EditOutcome outcome;
      outcome.photo = change.photo;
      outcomes.push_back(Refused(std::move(outcome), WriteCode::kCancelled, "cancelled"));
      continue;
    }
    outcomes.push_back(ApplyOrFallBack(change, options, true));
    if (progress) progress(outcomes.size(), changes.size());
  }
  return outcomes;
}

EditOutcome PositionEditor::Undo(std::int64_t id) {
  EditOutcome outcome;
  outcome.entry = id;
  std::string error;
  const std::optional<JournalRecord> found = journal_->Find(id, &error);
  if (!found) {
    return Refused(std::move(outcome), error.empty() ? WriteCode::kUnsupported : WriteCode::kIo,
                   error.empty() ? "no such change in the journal" : error);
  }
  const JournalRecord& record = *found;
  outcome.photo = record.entry.photo;
  outcome.result.written_path = record.entry.written_path;
  outcome.result.written_to = record.entry.target;
  if (record.state != EntryState::kDone) {
    return Refused(std::move(outcome), WriteCode::kUnsupported,
                   record.state == EntryState::kUndone ? "already undone" : "not finished");
  }
  if (!record.entry.can_undo) {
    return Refused(std::move(outcome), WriteCode::kUnsupported,
                   "can no longer be undone: the copy of the original was cleared");
  }
  if (journal_->DoneLaterOn(id, record.entry.written_path, &error)) {
    return Refused(std::move(outcome), WriteCode::kChangedSinceRead, "changed again since: undo the later change first");
  }
  if (!error.empty()) return Refused(std::move(outcome), WriteCode::kIo, error);
  const std::optional<FileLook> now = LookAt(record.entry.written_path, true, &error);
  if (!now) return Refused(std::move(outcome), WriteCode::kIo, error);
  if (!SameFile(*now, AfterLook(record))) {
    return Refused(std::move(outcome), WriteCode::kChangedSinceRead, kChangedText);
  }
  if (!journal_->SetState(id, EntryState::kUndoing, &error)) {
    return Refused(std::move(outcome), WriteCode::kIo, error);
  }
  bool changed = false;
  bool restored = false;
  const PreviousFile& previous = record.previous;
  if (!previous.existed) {
    restored = RemoveWritten(record.entry.written_path, *now, &changed, &error);
  } else {
    PreviousBytes from;
    from.bytes = previous.bytes;
    if (!from.bytes) from.copy = backup_folder_ + "/" + previous.backup;
    restored = PutBack(record.entry.written_path, from, previous.mode, previous.atime_ns, previous.mtime_ns, *now,
                       &changed, &error);
  }
  const int failure = errno;
  JournalRecord undoing = record;
  undoing.state = EntryState::kUndoing;
  Settle(undoing);  // undone when the previous bytes are back, else done again
  std::string ignored;
  const std::optional<JournalRecord> settled = journal_->Find(id, &ignored);
  if (settled && settled->state == EntryState::kUndone) return outcome;
  if (changed) return Refused(std::move(outcome), WriteCode::kChangedSinceRead, kChangedText);
  if (restored) return Refused(std::move(outcome), WriteCode::kVerifyFailed, "the previous bytes did not read back");
  return Refused(std::move(outcome), WriteCodeOfErrno(failure), error);
}

std::optional<EditOutcome> PositionEditor::UndoLast() {
  std::string error;
  const std::optional<std::int64_t> id = journal_->LastDone(&error);
  if (!id) return std::nullopt;
  return Undo(*id);
}

std::optional<EditOutcome> PositionEditor::RedoLast() {
  std::string error;
  const std::optional<std::int64_t> id = journal_->NextRedo(&error);
  if (!id) return std::nullopt;
  const std::optional<JournalRecord> record = journal_->Find(*id, &error);
  if (!record) return std::nullopt;
  EditOutcome outcome;
  outcome.photo = record->entry.photo;
  outcome.result.written_path = record->entry.written_path;
  outcome.result.written_to = record->entry.target;
  // The file must still be what the undo left.
  const std::optional<FileLook> now = LookAt(record->entry.written_path, true, &error);
  if (!now) return Refused(std::move(outcome), WriteCode::kIo, error);
  if (!HoldsPrevious(*record, *now)) return Refused(std::move(outcome), WriteCode::kChangedSinceRead, kChangedText);
  EditOptions options;
  options.target = record->entry.target;
  PositionChange change;
  change.photo = record->entry.photo;
  change.position = record->entry.new_position;
  EditOutcome redone = ApplyOrFallBack(change, options, false);
  if (redone.result.code == WriteCode::kOk) journal_->EndRedo(*id, &error);
  return redone;
}

std::vector<JournalEntry> PositionEditor::History(std::size_t limit) const {
  std::string error;
  return journal_->History(limit, &error);
}

std::int64_t PositionEditor::BackupBytes() const {
  std::string error;
  return journal_->BackupBytes(&error);
}

bool PositionEditor::ClearBackups(std::string* error) {
  std::string failure;
  bool all = true;
  for (const JournalRecord& record : journal_->WithBackups(&failure)) {
    // A write or an undo under way (here or in another process) still needs its copy.
    if (record.state != EntryState::kDone && record.state != EntryState::kUndone) continue;
    if (!DeleteBackup(record, &failure) || !journal_->ForgetBackup(record.entry.id, &failure)) all = false;
  }
  if (!failure.empty() && error != nullptr) *error = failure;
  return all && failure.empty();
}

}  // namespace tavimo::edits
