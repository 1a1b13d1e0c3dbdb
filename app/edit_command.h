#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "edits/position_writer.h"

namespace tavimo::app {

// A position edit asked on the command line.
struct EditCommand {
  enum class Kind { kSetPosition, kClearPosition, kUndoLast };
  Kind kind = Kind::kSetPosition;
  std::optional<edits::Position> position;  // --set-position's; nullopt for the others
  edits::Target target = edits::Target::kSidecar;
  bool dry_run = false;
  std::vector<std::string> photos;  // as given
};

// Reads `args` (the program's arguments, the command first: "--set-position
// LNG,LAT [--write sidecar|file] [--dry-run] PHOTO...", "--clear-position
// [--write sidecar|file] [--dry-run] PHOTO...", "--undo-last"). Options may
// come among the photos; after "--" every argument is a photo. nullopt with
// `error` set for a usage error: a position that is not "lng,lat" in
// degrees on the globe, an unknown option or target, no photo, or anything
// after --undo-last.
std::optional<EditCommand> ParseEditCommand(const std::vector<std::string>& args, std::string* error);

// Carries `command` out with the journal under `data_home`: each photo
// written and read back (a dry run says on `out` what would be written),
// or the last change undone. One line on `err` per photo that failed
// ("tavimo: PHOTO: reason"). Returns the exit code: 0 when every photo was
// written (or undone), 1 otherwise.
int RunEditCommand(const EditCommand& command, const std::string& data_home, std::ostream& out, std::ostream& err);

// Why a write or undo ended as it did, in words: the writer's own reason when
// it gave one, else one for its code.
std::string WriteReasonText(const edits::WriteResult& result);

}  // namespace tavimo::app
