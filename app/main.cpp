/*
 * Runs the tavimo command line: after an optional leading --no-cache, the first argument picks the
 * desktop window, help, version, or one of the batch commands (inspect, export, convert, geotag,
 * position edits), and anything else is parsed as window arguments. Inspect, export and convert
 * build their output as strings, write it to stdout with fwrite and end through FinishOutput, so a
 * failed write or flush becomes exit code 1 with one reason line on stderr. Usage errors print the
 * error, then the usage text, and return 2 before anything is opened. Export, convert and geotag
 * create a QCoreApplication only once their arguments are checked. The scan cache, when enabled,
 * lives at the default path under the user cache home, and any notice it gathered goes to stderr
 * after the run.
 */
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/edit_command.h"
#include "app/export.h"
#include "app/geotag_command.h"
#include "app/inspect.h"
#include "catalogue/folder_scan.h"
#include "catalogue/photo_export.h"
#include "catalogue/place_index.h"
#include "catalogue/scan_cache.h"
#include "catalogue/scan_job.h"
#include "catalogue/thread_name.h"
#include "exif/exif_reader.h"
#include "geo/conversion.h"
#include "mapview/run_directory.h"
#include "platform/cache_home.h"
#include "shell/desktop.h"
#include "shell/scan_notice.h"

namespace {

// Printed in full on stdout for --help, and after every usage error on stderr; the tests look for
// "Usage: tavimo" in that error output.
constexpr const char* kUsage =
    "Usage: tavimo [--no-cache] [FOLDER] [--track TRACK...]\n"
    "       tavimo --inspect FILE...\n"
    "       tavimo [--no-cache] --export csv|geojson|gpx|kml FOLDER\n"
    "       tavimo --convert < positions\n"
    "       tavimo --set-position LNG,LAT [--write sidecar|file] [--dry-run] PHOTO...\n"
    "       tavimo --clear-position [--write sidecar|file] [--dry-run] PHOTO...\n"
    "       tavimo --undo-last\n"
    "       tavimo [--no-cache] --geotag TRACK... [--zone Area/City] [--offset [+-][D ]HH:MM:SS]\n"
    "              [--max-interpolation SECONDS] [--max-extrapolation SECONDS] [--overwrite]\n"
    "              [--write sidecar|file] [--dry-run] FOLDER\n"
    "Shows on a map where the photos of a folder were taken.\n"
    "\n"
    "  FOLDER                    open the window and show FOLDER's photos on the map\n"
    "  --track TRACK...          load GPS tracks (GPX, KML, GeoJSON) into the window, to see\n"
    "                            them on the built-in map and place photos by them\n"
    "  --inspect FILE...         print what the EXIF reader finds in each file, one JSON line each\n"
    "  --export FORMAT FOLDER    scan FOLDER and print its photos with their positions, dates,\n"
    "                            countries, nearest places and regions; positions are WGS-84\n"
    "                            in every format:\n"
    "      csv                   every photo: path,taken,longitude,latitude,gcj02_longitude,\n"
    "                            gcj02_latitude,place,country,region (longitude and latitude\n"
    "                            WGS-84, the GCJ-02 pair beside them; empty without a position)\n"
    "      geojson               the located photos as RFC 7946 points, GCJ-02 in \"gcj02\"\n"
    "      gpx                   the located photos as GPX 1.1 waypoints with their times\n"
    "      kml                   the located photos as KML placemarks, and each day's track\n"
    "  --convert                 read \"lng,lat\" WGS-84 lines, print each converted to GCJ-02\n"
    "  --set-position LNG,LAT    write the WGS-84 position (longitude first, in degrees) to\n"
    "                            each PHOTO, verified by reading it back; undoable\n"
    "  --clear-position          remove each PHOTO's position, the same way\n"
    "      --write sidecar       into the photo's XMP sidecar (the default; the photo itself\n"
    "                            is not opened for writing)\n"
    "      --write file          into the photo's own EXIF (JPEG, TIFF, DNG, PNG, WebP; other\n"
    "                            formats get the sidecar)\n"
    "      --dry-run             say what would be written, write nothing\n"
    "                            Exit code 0 when every photo was written, 1 otherwise (one\n"
    "                            \"tavimo: PHOTO: reason\" line each on standard error)\n"
    "  --undo-last               put back the files the last change wrote, exactly as before\n"
    "                            (every photo of the last --geotag run at once)\n"
    "  --geotag TRACK... FOLDER  place FOLDER's photos on the GPS tracks (GPX, KML, GeoJSON) by\n"
    "                            the time each was taken, and write the positions (undoable\n"
    "                            with --undo-last); one line per photo: PATH, the instant in\n"
    "                            UTC, LAT,LNG and the seconds to the nearest track point (\"-\"\n"
    "                            and why where there is none), then a summary\n"
    "      --zone Area/City      the zone the camera's clock showed, for photos that do not\n"
    "                            carry their offset from UTC (default: the zone where the\n"
    "                            track starts; daylight saving by each photo's date)\n"
    "      --offset [+-][D ]HH:MM:SS  the camera clock's error: true time = camera time +\n"
    "                            offset (also [+-]MM:SS or [+-]SS; default 0)\n"
    "      --max-interpolation SECONDS  interpolate between track points at most this far\n"
    "                            apart (default 1800)\n"
    "      --max-extrapolation SECONDS  else take the nearest track point when at most this\n"
    "                            far away in time (default 1800)\n"
    "      --overwrite           place photos that already have a position too\n"
    "      --write, --dry-run    as for --set-position. Exit code 0 when every matched\n"
    "                            photo was written, 1 when a track or the folder cannot be\n"
    "                            read or a write failed\n"
    "  --no-cache                read every photo, and keep nothing in the scan cache\n"
    "  --help                    show this help\n"
    "  --version                 show the version\n";

// Both --inspect and the export scan (through PointerTags) use this reader, so they follow the
// same camera pointer tags.
tavimo::exif::ExifReader CameraReader() {
  tavimo::exif::ExifReader reader;
  reader.SetPointerTags(tavimo::exif::ExifReader::CameraPointerTags());
  return reader;
}

// True only when every byte reached stdout's buffer. A short count leaves errno as the failed
// write set it, for FinishOutput to report.
bool Write(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// Ends the output: flushes it and says on standard error why it could not
// be written (a full disk, a closed pipe). An error an earlier, implicit
// flush met (reading standard input flushes standard output) counts too.
// The exit code: 0 when all of it was written, else 1.
int FinishOutput(bool written) {
  // errno is captured first, because fflush and the stream calls below may overwrite it. It is
  // then cleared, so a value left over from earlier calls is not taken as the flush's reason.
  int reason = written ? 0 : errno;  // what the failed write met
  errno = 0;
  if (std::fflush(stdout) != 0 && reason == 0) reason = errno;
  // ferror also catches an error that an earlier implicit flush set on the stream, even when this
  // fflush had nothing left to write and returned 0.
  if (written && reason == 0 && std::ferror(stdout) == 0) return 0;
  // An error seen only through ferror carries no errno, so EIO is reported for it.
  if (reason == 0) reason = EIO;
  std::cerr << "tavimo: cannot write the output: " << std::strerror(reason) << '\n';
  return 1;
}

// Prints one JSON line per file, in argument order. A missing or unreadable file still gets a
// line, because AppendInspectLine never fails. Only a failed write stops the loop early, with code
// 1; an empty file list is a usage error, code 2.
int Inspect(const std::vector<std::string>& files) {
  if (files.empty()) {
    std::cerr << "tavimo: --inspect needs at least one file\n" << kUsage;
    return 2;
  }
  const tavimo::exif::ExifReader reader = CameraReader();
  std::string line;
  for (const std::string& file : files) {
    // One buffer is cleared and reused for every file, as inspect.h suggests, to save allocations.
    line.clear();
    tavimo::app::AppendInspectLine(reader, file, line);
    line += '\n';
    if (!Write(line)) return FinishOutput(false);
  }
  return FinishOutput(true);
}

// args is the argument list with --no-cache already removed: args[0] is --export, args[1] the
// format, args[2] the folder. Any other count, or an unknown format name, is a usage error.
int Export(int argc, char** argv, const std::vector<std::string>& args, bool use_scan_cache) {
  const std::optional<tavimo::catalogue::ExportFormat> format =
      args.size() == 3 ? tavimo::catalogue::ExportFormatNamed(args[1]) : std::nullopt;
  if (!format) {
    std::cerr << "tavimo: --export takes a format (csv, geojson, gpx or kml) and one folder\n" << kUsage;
    return 2;
  }
  std::error_code error;
  // An existing path that is not a folder and a missing path get different messages. The
  // error_code overload keeps exists from throwing, so a path that cannot be checked reads as "no
  // such folder".
  if (!tavimo::catalogue::IsFolder(args[2])) {
    std::cerr << "tavimo: " << args[2] << ": "
              << (std::filesystem::exists(args[2], error) ? "not a folder" : "no such folder") << '\n';
    return 2;
  }
  QCoreApplication app(argc, argv);
  tavimo::catalogue::PhotoTables tables;
  tables.current_folder = args[2];
  // The trailing slash lets problem reports join the folder with each relative name, e.g. "/p/" +
  // "locked.jpg" gives "/p/locked.jpg".
  if (tables.current_folder.back() != '/') tables.current_folder += '/';
  // On every core, each worker with an engine of its own.
  auto cache = use_scan_cache ? std::make_shared<tavimo::catalogue::SharedScanCache>(
                                   tavimo::catalogue::ScanCache::DefaultPath(tavimo::platform::UserCacheHome()))
                             : nullptr;
  // With a null cache (--no-cache) the scan reads every photo and stores nothing, as the usage
  // text promises.
  const tavimo::catalogue::ScanReport report =
      tavimo::catalogue::ScanFolderInParallel(tables, CameraReader().PointerTags(), 0, cache);
  // A cache that could not be used slows the scan, nothing else: said, not fatal.
  if (cache) {
    if (const std::string notice = tavimo::shell::CacheNoticeText(cache->TakeNotice()); !notice.empty()) std::cerr << "tavimo: " << notice << '\n';
  }
  // Warns once per unreadable file or subfolder. Only a folder that cannot be read itself returns
  // false and fails the export with 1.
  if (!tavimo::app::ReportScanProblems(report, tables.current_folder, std::cerr)) return 1;
  // The places table is read and indexed only when a photo has a position
  // to name (most of a start's cost); without it the export still says
  // where and when, not what place.
  bool any_located = false;
  // Stops at the first photo whose status is kLocated.
  for (std::size_t i = 0; i < tables.catalogue.size() && !any_located; ++i) {
    any_located = tables.catalogue.Record(i).status == tavimo::catalogue::PhotoStatus::kLocated;
  }
  std::optional<tavimo::catalogue::PlaceIndex> places;
  if (any_located) {
    std::string places_error;
    // If the places file cannot be read, the run only warns; the export goes on with a null index
    // and leaves the place columns empty.
    const std::string places_path = tavimo::mapview::WebFolder() + "/data/places.tsv";
    places = tavimo::catalogue::PlaceIndex::FromFile(places_path, places_error);
    if (!places) {
      std::cerr << "tavimo: warning: no place names: cannot read " << places_path << ": " << places_error << '\n';
    }
  }
  // The whole export is built in memory and written in one call, so a failed write is seen once
  // and reported once.
  const std::string out =
      tavimo::catalogue::ExportPhotos(tables.catalogue, *format, places ? &*places : nullptr);
  return FinishOutput(Write(out));
}

// Converts each stdin line on its own. In the tests, an unconvertible line such as "1.#INF,39.9"
// still yields an empty output line, so output lines stay aligned with input lines.
int Convert(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tavimo::geo::ScriptHost host;
  // The conversion script is loaded once, before any input is read, and the same host serves every
  // line.
  tavimo::geo::LoadConversionScript(host);
  // Output is flushed where its errors are seen, not by each read of input.
  std::cin.tie(nullptr);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Dropping a trailing CR lets CRLF input convert like LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!Write(tavimo::geo::ConvertToGcj02(host, line) + '\n')) return FinishOutput(false);
  }
  return FinishOutput(true);
}

}  // namespace

int main(int argc, char** argv) {
  tavimo::catalogue::ScanNicenessFromEnvironment();
  std::vector<std::string> args(argv + 1, argv + argc);
  // --no-cache is recognised only as the very first argument. Removing it lets every command find
  // its own name at args[0]: "tavimo --no-cache --export csv F" leaves {--export, csv, F}, the
  // three entries Export expects.
  const bool use_scan_cache = args.empty() || args[0] != "--no-cache";
  if (!use_scan_cache) args.erase(args.begin());
  // With no arguments left (plain "tavimo" or "tavimo --no-cache"), the window opens with an empty
  // folder.
  if (args.empty()) tavimo::shell::RunDesktop(argc, argv, "", use_scan_cache);
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "tavimo " << TAVIMO_VERSION << '\n';
    return 0;
  }
  // Every argument after --inspect is taken as a file, even one that begins with "--".
  if (args[0] == "--inspect") return Inspect({args.begin() + 1, args.end()});
  if (args[0] == "--export") return Export(argc, argv, args, use_scan_cache);
  // --convert accepts nothing after it. "--convert x" falls through to the window parser, whose
  // error then prints the usage text.
  if (args[0] == "--convert" && args.size() == 1) return Convert(argc, argv);
  if (args[0] == "--geotag") {
    std::string error;
    // The parser gets the full list, "--geotag" included. A parse failure returns 2 before Qt or
    // the cache is set up.
    const std::optional<tavimo::app::GeotagCommand> command = tavimo::app::ParseGeotagCommand(args, &error);
    if (!command) {
      std::cerr << "tavimo: " << error << '\n' << kUsage;
      return 2;
    }
    QCoreApplication app(argc, argv);
    auto cache = use_scan_cache ? std::make_shared<tavimo::catalogue::SharedScanCache>(
                                     tavimo::catalogue::ScanCache::DefaultPath(tavimo::platform::UserCacheHome()))
                               : nullptr;
    // The user data home is where the edit commands keep what --undo-last puts back. Per-photo
    // lines and the summary go to cout.
    const int code =
        tavimo::app::RunGeotagCommand(*command, tavimo::platform::UserDataHome(), cache, std::cout, std::cerr);
    if (cache) {
      if (const std::string notice = tavimo::shell::CacheNoticeText(cache->TakeNotice()); !notice.empty()) {
        std::cerr << "tavimo: " << notice << '\n';
      }
    }
    // Flushing before the fail check means a write error still sitting in cout's buffer turns the
    // exit code to 1, even when geotagging itself succeeded.
    std::cout.flush();
    return std::cout.fail() ? 1 : code;
  }
  // The three edit commands share one parser, which gets args with the command name first.
  if (args[0] == "--set-position" || args[0] == "--clear-position" || args[0] == "--undo-last") {
    std::string error;
    const std::optional<tavimo::app::EditCommand> command = tavimo::app::ParseEditCommand(args, &error);
    if (!command) {
      std::cerr << "tavimo: " << error << '\n' << kUsage;
      return 2;
    }
    // The exit code comes straight from RunEditCommand.
    return tavimo::app::RunEditCommand(*command, tavimo::platform::UserDataHome(), std::cout, std::cerr);
  }
  std::string error;
  // Anything else is read as a FOLDER and --track options for the window. A failed parse fills
  // error and falls through to the usage message.
  if (std::optional<tavimo::shell::WindowArguments> window = tavimo::shell::ParseWindowArguments(args, &error)) {
    tavimo::shell::RunDesktop(argc, argv, window->folder, use_scan_cache, window->tracks);
  }
  std::cerr << "tavimo: " << error << '\n' << kUsage;
  return 2;
}
