/*
 * Turns the edit command's arguments into an EditCommand and carries it out through a
 * PositionEditor opened on the journal under the data home. ParseEditCommand takes the command
 * word first, then options and photos in any order. RunEditCommand either undoes, trying the whole
 * last geotag run before the single newest change, or builds one change per photo and applies them
 * all in one call. The i-th outcome is reported under the i-th photo as given, so Apply's outcomes
 * are read in the changes' order.
 */
#include "app/edit_command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/geotag_command.h"
#include "edits/position_editor.h"

namespace tavimo::app {
namespace {

// Limits in degrees; PositionIn rejects a value whose absolute value is above them, so the edges
// themselves, such as -180 or 90, pass.
constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;

// A number written whole in `text`; nullopt for anything else.
std::optional<double> NumberIn(std::string_view text) {
  double value = 0;
  // from_chars reads without locale and refuses leading whitespace or '+'; requiring the parse to
  // reach the text's end rejects "12abc", and isfinite rejects "inf" and "nan".
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "lng,lat" in degrees, longitude first as everywhere in the program.
std::optional<edits::Position> PositionIn(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<double> lng = NumberIn(text.substr(0, comma));
  const std::optional<double> lat = NumberIn(text.substr(comma + 1));
  if (!lng || !lat || std::abs(*lng) > kMaxLongitude || std::abs(*lat) > kMaxLatitude) return std::nullopt;
  // The text is longitude first but Position is built latitude first: "13.4,52.5" gives latitude
  // 52.5 and longitude 13.4; the third member stays nullopt.
  return edits::Position{*lat, *lng, std::nullopt};
}

// A path starting with '/' is kept; any other is made absolute against the current directory, and
// when that fails the path comes back unchanged.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code failure;
  const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  return failure ? path : absolute.string();
}

const char* TargetName(edits::Target target) { return target == edits::Target::kFile ? "file" : "sidecar"; }

// How many of the newest journal entries are looked at for the newest done one.
constexpr std::size_t kHistoryLook = 64;

// Undoes every entry of the last --geotag run, newest first, when the newest
// entry still done is one of them; nullopt (nothing done) otherwise. The
// exit code: 0 when each was undone, 1 otherwise ("tavimo: PHOTO: reason").
std::optional<int> UndoGeotagRun(edits::PositionEditor& editor, const std::vector<std::int64_t>& run,
                                 std::ostream& out, std::ostream& err) {
  // With fewer than two entries nothing is undone here and the caller falls back to UndoLast.
  if (run.size() < 2) return std::nullopt;
  const std::vector<edits::JournalEntry> history = editor.History(run.size() + kHistoryLook);
  // The first entry not undone is taken as the newest done one, so History is read newest first;
  // the kHistoryLook extra entries let changes made after the run be seen.
  const auto newest_done =
      std::find_if(history.begin(), history.end(), [](const edits::JournalEntry& entry) { return !entry.undone; });
  // A run is undone whole only while nothing newer is still done: with run {7,8,9} and entry 10
  // done after it, nullopt is returned and UndoLast undoes 10 alone.
  if (newest_done == history.end() || std::find(run.begin(), run.end(), newest_done->id) == run.end()) {
    return std::nullopt;
  }
  int code = 0;
  for (auto id = run.rbegin(); id != run.rend(); ++id) {
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [&id](const edits::JournalEntry& seen) { return seen.id == *id; });
    // An id outside the history window is not skipped; Undo is still tried on it.
    if (entry != history.end() && entry->undone) continue;  // undone already, on its own
    const edits::EditOutcome undone = editor.Undo(*id);
    // A failed undo does not stop the loop: later entries are still tried and the exit code
    // becomes 1.
    if (undone.result.code != edits::WriteCode::kOk) {
      err << "tavimo: " << undone.photo << ": " << WriteReasonText(undone.result) << '\n';
      code = 1;
      continue;
    }
    out << "undone: " << undone.photo << " (" << undone.result.written_path << ")\n";
  }
  return code;
}

}  // namespace

std::string WriteReasonText(const edits::WriteResult& result) {
  if (!result.reason.empty()) return result.reason;
  switch (result.code) {
    case edits::WriteCode::kOk:
      return "written";
    case edits::WriteCode::kChangedSinceRead:
      return "照片已被修改，请重新读取";
    case edits::WriteCode::kReadOnly:
      return "read-only";
    case edits::WriteCode::kNoSpace:
      return "no space left on the disk";
    case edits::WriteCode::kReplacedDuringWrite:
      return "replaced while it was written";
    case edits::WriteCode::kVerifyFailed:
      return "did not read back as written";
    case edits::WriteCode::kUnsupported:
      return "cannot be written";
    case edits::WriteCode::kIo:
      return "input/output error";
    case edits::WriteCode::kCancelled:
      return "cancelled";
  }
  return "failed";
}

std::optional<EditCommand> ParseEditCommand(const std::vector<std::string>& args, std::string* error) {
  const auto fail = [error](std::string what) {
    *error = std::move(what);
    return std::nullopt;
  };
  if (args.empty()) return fail("no command");
  EditCommand command;
  std::size_t next = 1;
  if (args[0] == "--undo-last") {
    if (args.size() > 1) return fail("--undo-last takes nothing more");
    command.kind = EditCommand::Kind::kUndoLast;
    return command;
  }
  if (args[0] == "--set-position") {
    if (args.size() < 2) return fail("--set-position needs a position LNG,LAT");
    command.position = PositionIn(args[1]);
    if (!command.position) {
      return fail("not a position: " + args[1] + " (longitude,latitude in degrees, -180..180,-90..90)");
    }
    next = 2;
  } else if (args[0] == "--clear-position") {
    command.kind = EditCommand::Kind::kClearPosition;
  } else {
    return fail("unknown command " + args[0]);
  }
  bool options_end = false;
  for (std::size_t i = next; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      command.photos.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--dry-run") {
      command.dry_run = true;
    } else if (arg == "--write") {
      // The value is taken with ++i so it is not read again as a photo; --write as the last
      // argument has none.
      if (i + 1 == args.size()) return fail("--write needs sidecar or file");
      const std::string& target = args[++i];
      if (target == "sidecar") {
        command.target = edits::Target::kSidecar;
      } else if (target == "file") {
        command.target = edits::Target::kFile;
      } else {
        return fail("--write takes sidecar or file, not " + target);
      }
    } else {
      return fail("unknown option " + arg);
    }
  }
  if (command.photos.empty()) return fail(args[0] + " needs at least one photo");
  return command;
}

int RunEditCommand(const EditCommand& command, const std::string& data_home, std::ostream& out,
                   std::ostream& err) {
  std::string error;
  const std::unique_ptr<edits::PositionEditor> editor = edits::PositionEditor::Open(data_home, &error);
  if (editor == nullptr) {
    err << "tavimo: cannot open the edit journal: " << error << '\n';
    return 1;
  }
  if (command.kind == EditCommand::Kind::kUndoLast) {
    // The geotag run's undo is tried first; when it acts, its code is the exit code even if some
    // entries failed, and UndoLast is not called.
    if (const std::optional<int> code = UndoGeotagRun(*editor, LastGeotagRun(data_home), out, err)) return *code;
    const std::optional<edits::EditOutcome> undone = editor->UndoLast();
    if (!undone) {
      err << "tavimo: nothing to undo\n";
      return 1;
    }
    if (undone->result.code != edits::WriteCode::kOk) {
      err << "tavimo: " << undone->photo << ": " << WriteReasonText(undone->result) << '\n';
      return 1;
    }
    out << "undone: " << undone->photo << " (" << undone->result.written_path << ")\n";
    return 0;
  }
  std::vector<edits::PositionChange> changes;
  // Paths are made absolute for the journal, while the messages below name each photo as given.
  for (const std::string& photo : command.photos) changes.push_back({AbsolutePath(photo), command.position, {}});
  edits::EditOptions options;
  options.target = command.target;
  options.dry_run = command.dry_run;
  const std::vector<edits::EditOutcome> outcomes = editor->Apply(changes, options, nullptr, nullptr);
  int code = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const edits::EditOutcome& outcome = outcomes[i];
    const std::string& photo = command.photos[i];
    if (outcome.result.code != edits::WriteCode::kOk) {
      err << "tavimo: " << photo << ": " << WriteReasonText(outcome.result) << '\n';
      code = 1;
      continue;
    }
    // Only successful outcomes reach here; a dry run names the file that would be written and
    // whether it is the photo or its sidecar.
    if (command.dry_run) {
      out << photo << ": would write " << outcome.result.written_path << " ("
          << TargetName(outcome.result.written_to) << ")\n";
    }
    // A real write that went to the sidecar instead of in place is reported on out, not err, and
    // does not change the exit code.
    if (!command.dry_run && outcome.result.fell_back) {
      const std::string& why = outcome.result.fallback_reason;
      out << photo << (why.empty() ? ": its format is not written in place" : ": not written in place (" + why + ")")
          << ": written to its sidecar " << outcome.result.written_path
          << '\n';
    }
  }
  return code;
}

}  // namespace tavimo::app
