/*
 * Reads GPS track files, scans a folder's photos, matches each photo's capture time against the
 * tracks and writes the matched positions through the edit journal. RunGeotagCommand keeps a
 * strict order: tracks read and built into one timeline, zone chosen (given, looked up at the
 * first timed point, else UTC), folder scanned, photos matched, one line per photo and a summary
 * printed, then all changes applied in one call. The journal entry ids of that call are written to
 * a file beside the journal, which LastGeotagRun reads back so --undo-last can undo the run
 * together. ParseGeotagCommand takes the last non-option argument as the folder and the others as
 * tracks.
 */
#include "app/geotag_command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/edit_command.h"
#include "app/export.h"
#include "catalogue/folder_scan.h"
#include "catalogue/photo_catalogue.h"
#include "edits/position_editor.h"
#include "exif/exif_reader.h"
#include "tracks/time_zones.h"
#include "tracks/track_file.h"

namespace tavimo::app {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The zone used when the tracks' first point has none (at a pole).
constexpr const char* kFallbackZone = "UTC";

// A number of seconds written whole in `text`, 0 or more; nullopt otherwise.
std::optional<double> SecondsIn(std::string_view text) {
  double value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Negative values are refused, but "-0" reads as negative zero, which is not below 0, and
  // passes.
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0) {
    return std::nullopt;
  }
  return value;
}

// `value` with at most three decimals, trailing zeros dropped ("12", "0.5").
std::string ShortNumber(double value) {
  char text[64];
  // Rounds to three decimals, then strips trailing zeros and a bare point: 12.0 prints "12.000"
  // and becomes "12", 0.5 becomes "0.5", 0.0004 becomes "0".
  const int length = std::snprintf(text, sizeof text, "%.3f", value);
  std::string result(text, static_cast<std::size_t>(std::max(length, 0)));
  while (!result.empty() && result.back() == '0') result.pop_back();
  if (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

std::string PositionText(double lat, double lng) {
  char text[64];
  // Seven decimals, latitude first, matching the LAT,LNG column of each photo line.
  const int length = std::snprintf(text, sizeof text, "%.7f,%.7f", lat, lng);
  return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

std::string TrackReadText(const tracks::TrackRead& read) {
  std::string what;
  switch (read.code) {
    case tracks::TrackReadCode::kOk:
      return "read";
    case tracks::TrackReadCode::kUnreadable:
      what = "cannot be read";
      break;
    case tracks::TrackReadCode::kTooLarge:
      what = "轨迹文件过大";
      break;
    case tracks::TrackReadCode::kTooManyPoints:
      what = "轨迹点过多";
      break;
    case tracks::TrackReadCode::kMalformed:
      what = "not well-formed";
      break;
    case tracks::TrackReadCode::kUnknownFormat:
      what = "neither GPX, KML nor GeoJSON";
      break;
    case tracks::TrackReadCode::kNoPoints:
      what = "no track point in it";
      break;
    case tracks::TrackReadCode::kCancelled:
      what = "cancelled";
      break;
  }
  return read.reason.empty() || read.reason == what ? what : what + ": " + read.reason;
}

std::string AbsoluteFolder(const std::string& folder) {
  std::error_code failure;
  std::string absolute = folder;
  // Only a relative folder is made absolute and normalised; when that fails, or the folder is
  // absolute, the text is kept as given.
  if (folder.empty() || folder[0] != '/') {
    const std::filesystem::path made = std::filesystem::absolute(folder, failure);
    if (!failure) absolute = made.lexically_normal().string();
  }
  // The trailing '/' lets names be appended directly, as ReportScanProblems and the photo paths
  // below do.
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  return absolute;
}

// The file beside the journal listing the last run's entries.
std::string RunListPath(const std::string& data_home) {
  const std::string journal = edits::Journal::DefaultPath(data_home);
  // Without a journal path there is no run list: RememberRun then fails and LastGeotagRun returns
  // nothing.
  if (journal.empty()) return {};
  return std::filesystem::path(journal).parent_path().string() + "/last-geotag-run";
}

// Keeps `entries` as the last run's, replacing the list whole (a new file
// renamed over the old). False when it cannot be written: the run's writes
// are then still undone one by one.
bool RememberRun(const std::string& data_home, const std::vector<std::int64_t>& entries) {
  const std::string path = RunListPath(data_home);
  if (path.empty()) return false;
  // Written to a ".new" file first and renamed over the list, so a reader finds either the old
  // list or the whole new one.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::int64_t entry : entries) out << entry << '\n';
    out.flush();
    // The stream is checked after flushing, which also catches a file that could not be opened;
    // the block closes it before the rename.
    if (!out) return false;
  }
  std::error_code failure;
  std::filesystem::rename(temporary, path, failure);
  return !failure;
}

// How many photos ended which way.
struct Tally {
  std::size_t photos = 0, interpolated = 0, nearest = 0, undated = 0, out_of_reach = 0, kept = 0;
};

}  // namespace

std::vector<std::int64_t> LastGeotagRun(const std::string& data_home) {
  std::vector<std::int64_t> entries;
  const std::string path = RunListPath(data_home);
  if (path.empty()) return entries;
  std::ifstream in(path, std::ios::binary);
  // Reads whitespace-separated integers until one fails to parse; a missing file gives an empty
  // list, and entries after a bad one are dropped.
  for (std::int64_t entry = 0; in >> entry;) entries.push_back(entry);
  return entries;
}

std::string UtcInstantText(std::int64_t instant) {
  // Days to the civil date (proleptic Gregorian), after H. Hinnant's method.
  const std::int64_t days = instant >= 0 ? instant / kSecondsPerDay : (instant - (kSecondsPerDay - 1)) / kSecondsPerDay;
  const std::int64_t second_of_day = instant - days * kSecondsPerDay;
  // Worked for instant 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1,
  // year 369 + 1600 + 1, so "1970-01-01T00:00:00Z".
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so January and February (mp 10 and 11) fall in the next civil
  // year, which the +1 on year adds.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                                   static_cast<long long>(year), static_cast<long long>(month),
                                   static_cast<long long>(day), static_cast<long long>(second_of_day / 3600),
                                   static_cast<long long>(second_of_day % 3600 / 60),
                                   static_cast<long long>(second_of_day % 60));
  return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

std::optional<GeotagCommand> ParseGeotagCommand(const std::vector<std::string>& args, std::string* error) {
  const auto fail = [error](std::string what) {
    *error = std::move(what);
    return std::nullopt;
  };
  if (args.empty() || args[0] != "--geotag") return fail("no --geotag command");
  GeotagCommand command;
  std::vector<std::string> files;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The option's value: the next argument, whatever it starts with (an
    // offset may be negative); null when there is none.
    const auto value = [&args, &i]() -> const std::string* { return i + 1 == args.size() ? nullptr : &args[++i]; };
    // A lone "-", an empty argument and everything after "--" are files.
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--dry-run") {
      command.dry_run = true;
    } else if (arg == "--overwrite") {
      command.overwrite = true;
    } else if (arg == "--zone") {
      const std::string* zone = value();
      if (zone == nullptr) return fail("--zone needs a time zone such as Europe/Berlin");
      if (!tracks::IsKnownZone(*zone)) return fail("unknown time zone " + *zone + " (an IANA name such as Asia/Shanghai)");
      command.zone = *zone;
    } else if (arg == "--offset") {
      const std::string* text = value();
      const std::optional<std::int64_t> offset = text ? tracks::ParseClockOffset(*text) : std::nullopt;
      if (!offset) {
        return fail("--offset takes the camera clock's correction as [+-][D ]HH:MM:SS, [+-]MM:SS or [+-]SS" +
                    (text ? ", not " + *text : std::string()));
      }
      command.clock_offset = *offset;
    } else if (arg == "--max-interpolation" || arg == "--max-extrapolation") {
      const std::string* text = value();
      const std::optional<double> seconds = text ? SecondsIn(*text) : std::nullopt;
      if (!seconds) return fail(arg + " takes a number of seconds, 0 or more" + (text ? ", not " + *text : std::string()));
      (arg == "--max-interpolation" ? command.limits.max_interpolation : command.limits.max_extrapolation) = *seconds;
    } else if (arg == "--write") {
      const std::string* target = value();
      if (target == nullptr) return fail("--write needs sidecar or file");
      if (*target == "sidecar") {
        command.target = edits::Target::kSidecar;
      } else if (*target == "file") {
        command.target = edits::Target::kFile;
      } else {
        return fail("--write takes sidecar or file, not " + *target);
      }
    } else {
      return fail("unknown option " + arg);
    }
  }
  // The last file is the folder: "a.gpx b.gpx Photos" gives tracks a.gpx and b.gpx and folder
  // Photos; one file alone is an error.
  if (files.size() < 2) return fail("--geotag needs at least one track file and a folder");
  command.folder = files.back();
  files.pop_back();
  command.tracks = std::move(files);
  return command;
}

int RunGeotagCommand(const GeotagCommand& command, const std::string& data_home,
                     std::shared_ptr<catalogue::SharedScanCache> cache, std::ostream& out, std::ostream& err) {
  // The tracks first: a track that cannot be read stops the run before the
  // folder is scanned or anything written.
  std::vector<std::shared_ptr<const tracks::TrackFile>> files;
  for (const std::string& path : command.tracks) {
    const tracks::TrackRead read = tracks::ReadTrackFile(path);
    // A kOk read without a file counts as a failure too.
    if (read.code != tracks::TrackReadCode::kOk || read.file == nullptr) {
      err << "tavimo: " << path << ": " << TrackReadText(read) << '\n';
      return 1;
    }
    if (read.file->skipped > 0) err << "tavimo: " << path << ": 已跳过 " << read.file->skipped << " 个无效轨迹点\n";
    files.push_back(read.file);
  }
  auto timeline = std::make_shared<const tracks::TrackTimeline>(files);
  if (timeline->empty()) {
    err << "tavimo: no track point with a time in " << (command.tracks.size() == 1 ? "the track" : "the tracks")
        << ": nothing to match photos against\n";
    return 1;
  }
  std::string zone = command.zone;
  if (zone.empty()) {
    tracks::ZoneFinder finder;
    // The zone is looked up at the timeline's first point only, even when the tracks cross zones.
    zone = finder.ZoneAt(timeline->Lats().front(), timeline->Lngs().front());
    if (!tracks::IsKnownZone(zone)) {
      err << "tavimo: warning: no time zone known at the track's start"
          << (zone.empty() ? std::string() : " (" + zone + ")") << "; photos without an offset are read in "
          << kFallbackZone << " (--zone sets one)\n";
      zone = kFallbackZone;
    }
  }

  catalogue::PhotoTables tables;
  tables.current_folder = AbsoluteFolder(command.folder);
  if (!catalogue::IsFolder(tables.current_folder)) {
    err << "tavimo: " << command.folder << ": not a folder\n";
    return 1;
  }
  const catalogue::ScanReport report =
      catalogue::ScanFolderInParallel(tables, exif::ExifReader::CameraPointerTags(), 0, std::move(cache));
  // Unreadable photos only warn; only an unreadable folder ends the run.
  if (!ReportScanProblems(report, tables.current_folder, err)) return 1;

  const catalogue::PhotoCatalogue& catalogue = tables.catalogue;
  std::vector<tracks::GeotagPhoto> photos;
  photos.reserve(catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const catalogue::PhotoRecord& record = catalogue.Record(i);
    // Each photo goes in with its absolute path, taken time and offset, and whether it is already
    // located; tagger.Photos() and the matches are indexed alike.
    photos.push_back({tables.current_folder + std::string(catalogue.Path(i)), record.taken, record.taken_offset,
                      record.status == catalogue::PhotoStatus::kLocated});
  }
  const tracks::Geotagger tagger(timeline, std::move(photos), zone);
  const std::vector<tracks::Match> matches = tagger.MatchAll(command.clock_offset, command.limits, command.overwrite);

  Tally tally;
  std::vector<edits::PositionChange> changes;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const tracks::GeotagPhoto& photo = tagger.Photos()[i];
    const tracks::Match& match = matches[i];
    const std::optional<double> base = tagger.BaseInstant(i);
    ++tally.photos;
    std::string line = photo.path + '\t';
    // The printed time is the base instant plus the clock offset, cut to whole seconds; "-" when
    // the photo has no date.
    line += base ? UtcInstantText(static_cast<std::int64_t>(*base) + command.clock_offset) : "-";
    line += '\t';
    // Checked in order: a match, then no date, then a position kept without --overwrite; anything
    // else had no track point within the limits.
    if (match.kind != tracks::MatchKind::kNone) {
      // Every kind other than kInterpolated counts as nearest.
      ++(match.kind == tracks::MatchKind::kInterpolated ? tally.interpolated : tally.nearest);
      line += PositionText(match.lat, match.lng) + '\t' + ShortNumber(match.gap_seconds);
      // The change carries the match's elevation into the position.
      changes.push_back({photo.path, edits::Position{match.lat, match.lng, match.ele}, std::nullopt});
    } else if (!base) {
      ++tally.undated;
      line += "-\t- (no date taken)";
    } else if (photo.has_position && !command.overwrite) {
      ++tally.kept;
      line += "-\t- (has a position; --overwrite replaces it)";
    } else {
      ++tally.out_of_reach;
      line += "-\t- (no track point within reach)";
    }
    out << line << '\n';
  }
  // The summary is printed before anything is written, dry run or not.
  out << tally.photos << " photos: " << tally.interpolated + tally.nearest << " matched (" << tally.interpolated
      << " between track points, " << tally.nearest << " at the nearest), " << tally.out_of_reach
      << " out of the track's reach, " << tally.undated << " without a date, " << tally.kept
      << " with a position left alone; zone " << zone << ", clock offset "
      << tracks::ClockOffsetText(command.clock_offset) << (command.dry_run ? "; dry run, nothing written" : "")
      << '\n';
  // With nothing matched the journal is never opened, the exit code is 0 and the previous run list
  // stays.
  if (changes.empty()) return 0;

  std::string error;
  const std::unique_ptr<edits::PositionEditor> editor = edits::PositionEditor::Open(data_home, &error);
  if (editor == nullptr) {
    err << "tavimo: cannot open the edit journal: " << error << '\n';
    return 1;
  }
  edits::EditOptions options;
  options.target = command.target;
  options.dry_run = command.dry_run;
  const std::vector<edits::EditOutcome> outcomes = editor->Apply(changes, options, nullptr, nullptr);
  int code = 0;
  std::vector<std::int64_t> entries;
  for (const edits::EditOutcome& outcome : outcomes) {
    // An entry id of 0 is skipped; any other is kept, whether the write succeeded or not.
    if (outcome.entry != 0) entries.push_back(outcome.entry);
    if (outcome.result.code != edits::WriteCode::kOk) {
      err << "tavimo: " << outcome.photo << ": " << WriteReasonText(outcome.result) << '\n';
      code = 1;
    } else if (!command.dry_run && outcome.result.fell_back) {
      err << "tavimo: " << outcome.photo << ": not written in place"
          << (outcome.result.fallback_reason.empty() ? std::string() : " (" + outcome.result.fallback_reason + ")")
          << ": written to its sidecar " << outcome.result.written_path << '\n';
    }
  }
  // Dry runs and runs with no entry leave the previous list in place; a list that cannot be kept
  // only warns.
  if (!command.dry_run && !entries.empty() && !RememberRun(data_home, entries)) {
    err << "tavimo: warning: cannot keep the list of this run's writes: --undo-last undoes them one at a time\n";
  }
  return code;
}

}  // namespace tavimo::app
