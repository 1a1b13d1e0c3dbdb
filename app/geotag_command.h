#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/scan_job.h"
#include "edits/position_writer.h"
#include "tracks/geotag.h"

namespace tavimo::app {

// Placing a folder's photos on GPS tracks, asked on the command line.
struct GeotagCommand {
  std::vector<std::string> tracks;  // as given
  std::string folder;               // as given
  std::string zone;                 // empty: the zone at the tracks' first timed point
  std::int64_t clock_offset = 0;    // true time = camera time + offset
  tracks::MatchLimits limits;
  bool overwrite = false;  // place photos that have a position too
  edits::Target target = edits::Target::kSidecar;
  bool dry_run = false;
};

// Reads `args` (the program's arguments, the command first: "--geotag
// TRACK... [--zone Area/City] [--offset [+-][D ]HH:MM:SS]
// [--max-interpolation SECONDS] [--max-extrapolation SECONDS] [--overwrite]
// [--write sidecar|file] [--dry-run] FOLDER"). Options may come among the
// files; the last file is the folder, the others the tracks; after "--"
// every argument is a file. nullopt with `error` set for a usage error: no
// track or no folder, a zone the system does not know, an offset or limit
// that does not read (limits are seconds, 0 or more), an unknown option.
std::optional<GeotagCommand> ParseGeotagCommand(const std::vector<std::string>& args, std::string* error);

// Carries `command` out: reads the tracks (a track that cannot be read ends
// the run before anything is written), scans the folder (through `cache`
// when not null), matches each photo, prints one line per photo on `out`
// ("PATH\tINSTANT_UTC\tLAT,LNG\tGAP", "-" and the reason where there is
// none) and a summary line, then writes the matched positions through the
// journal under `data_home` (one undoable change; nothing with dry_run).
// Says on `err` how many points each track skipped and why each failed
// photo failed ("tavimo: PHOTO: reason"). Returns the exit code: 0 when
// every matched photo was written (or would be), 1 when a track or the
// folder could not be read, no track has a timed point, or a write failed.
int RunGeotagCommand(const GeotagCommand& command, const std::string& data_home,
                     std::shared_ptr<catalogue::SharedScanCache> cache, std::ostream& out, std::ostream& err);

// The journal entries the last --geotag run under `data_home` wrote, oldest
// first; empty when there was none or its list cannot be read. --undo-last
// undoes them together while the newest entry still done is one of them.
std::vector<std::int64_t> LastGeotagRun(const std::string& data_home);

// "YYYY-MM-DDTHH:MM:SSZ" for whole UTC seconds `instant` (years 0..9999;
// others are written as they come out of the civil calendar).
std::string UtcInstantText(std::int64_t instant);

}  // namespace tavimo::app
