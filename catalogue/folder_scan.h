#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/photo_catalogue.h"
#include "catalogue/photo_record.h"
#include "exif/exif_reader.h"
#include "exif/xmp_reader.h"
#include "geo/script_host.h"

namespace tavimo::catalogue {

// A photo or sub-folder that a scan could not read.
struct ReadFailure {
  std::string name;    // relative to the scanned folder, "/" separated; a folder's ends with "/"
  std::string reason;  // the system's words, e.g. "Permission denied"
};

// What a scan could not read. Photos and folders that vanish while it runs
// are not failures: they are simply no longer there.
struct ScanReport {
  std::string folder_error;           // why the folder itself could not be read; empty when it was
  bool folder_gone = false;           // the folder itself is no longer there
  std::vector<ReadFailure> failures;  // below the folder, sorted byte-wise by name
};

// A listed photo's XMP sidecar: NAME.EXT.xmp, else NAME.xmp, beside it.
struct ListedSidecar {
  std::uint32_t photo = 0;  // the photo's place in the listing
  std::string name;         // relative to the folder, "/" separated
  FileStamp stamp;          // size and time as the listing saw them
};

// The photo files of a folder and what could not be read on the way.
struct FolderListing {
  PathList names;                  // relative to the folder, "/" separated, sorted byte-wise
  std::vector<FileStamp> stamps;   // parallel to names: size and time as the listing saw them
  std::vector<ListedSidecar> sidecars;  // of the photos that have one, by rising `photo`
  ScanReport report;
};

// The sidecar of listed photo `id`; nullptr when it has none.
const ListedSidecar* SidecarOf(const FolderListing& listing, std::uint32_t id);
// The stamp a scan cache keys photo `id` by for its sidecar: the sidecar's,
// or kNoSidecar.
FileStamp SidecarStampOf(const FolderListing& listing, std::uint32_t id);

// How a file named `candidate` in the same folder stands to the photo named
// `photo` (file names, no folders): 1 for "PHOTO.xmp", 2 for "STEM.xmp"
// where STEM is the photo's name without its last extension (".xmp" in any
// letter case), 0 for any other name. The lower number wins.
int SidecarRank(std::string_view photo, std::string_view candidate);

// The path of the XMP sidecar of the photo `name` (a file name, or a path
// relative to `folder`) in `folder`: `folder`/NAME.EXT.xmp, else
// `folder`/NAME.xmp, ".xmp" in any letter case, regular files only (links
// to them included). Empty when there is none or the folder cannot be read.
std::string FindSidecar(const std::string& folder, std::string_view name);

// True when `path` names an existing folder (symbolic links followed, paths
// longer than PATH_MAX included); false for anything else, the empty path
// included.
bool IsFolder(const std::string& path);

// True when `name` ends in one of the photo and video extensions below, in
// any letter case.
bool HasPhotoSuffix(std::string_view name);

// The tags a photo's facts come from (position, date taken, orientation,
// thumbnail), in the reader's hex form. A scan reads values over 64 bytes
// of these tags only: a maker note or a preview of tens of kilobytes is
// never read.
const std::vector<std::string>& ScanFactTags();

// Files under `folder` and its sub-folders whose names end in a photo or
// video extension (.jpg .jpeg .jpe .heic .heif .hif .avif .png .webp .tif
// .tiff .dng .cr2 .cr3 .nef .nrw .arw .orf .rw2 .pef .srw .raf .mp4 .mov .m4v
// .3gp) in any letter case and that are regular files (symbolic links to them included),
// relative to `folder`. FIFOs, sockets and devices are left out, and links to
// folders are not followed. Each folder is opened relative to the one above
// it, so paths longer than PATH_MAX are listed as well. Sub-folders that
// cannot be read and such names whose file cannot be looked at (a broken
// link, say) are in the report; a `folder` that cannot be opened gives no
// names and the report's folder_error. XMP sidecars are never listed as
// photos: the walk notes the ".xmp" names of each folder as it reads it and
// gives each photo its sidecar (see FindSidecar), looking at the sidecar's
// stamp only when there is one.
// Stops early, with what it found so far, once `*cancelled` is set.
FolderListing ListPhotoFiles(const std::string& folder, const std::atomic<bool>* cancelled = nullptr);
// What a scan derives from the open photo `photo`: both positions, status,
// orientation and whether it has a thumbnail. A video's position is its
// ISO 6709 location text and its date taken mvhd's creation time; one whose
// moov was read but holds no location is kNoGps. The position's source:
// the sidecar at `sidecar` (a path; empty for none) when it parses and gives
// a position, else the file's EXIF block, else the XMP packet inside the
// file. The date taken comes from XMP (the sidecar first) only when the file
// gives none. A sidecar that is not XML or whose values cannot be read gives
// nothing. Never fails: an unreadable photo gives status kUnreadable and
// `photo`'s status tells why.
PhotoFacts ReadPhotoFacts(const exif::ExifReader& reader, geo::ScriptHost& host, const exif::ReadOnlyFile& photo,
                          const std::string& sidecar = {});
// ReadPhotoFacts in steps, so that a batch of photos has its positions
// converted in one call into the script: read each file, convert all the
// positions, finish each photo.
struct UnconvertedFacts {
  PhotoFacts facts;      // all but the GCJ-02 position and the status
  std::string position;  // "lng,lat" in WGS-84 degrees texts, as the conversion takes it
  bool has_records = false;       // the file has an EXIF block with records
  bool unreadable_texts = false;  // a degrees text holds a broken value ("1.#...")
  std::optional<exif::LocateStatus> video_status;  // a video's moov, when the file is one
};
// What a conversion of a position gave: the GCJ-02 numbers, or that the
// script gave nothing (`failed`, numbers then 0,0).
struct Conversion {
  bool failed = true;
  std::vector<double> numbers;
};
// Reads the photo's own EXIF block (a video: its moov) from the bytes of
// its open file; the file's status tells whether a read failed.
UnconvertedFacts ReadUnconvertedFacts(const exif::ExifReader& reader, const exif::ByteSource& photo);
// The conversion of one position text, through the script as ConvertToGcj02 does.
Conversion ConvertPosition(geo::ScriptHost& host, const std::string& position);
// ConvertPosition of each of `positions`, parallel to them and equal bit for
// bit: the texts of two plain numbers in one call into the script, any other
// text alone (its oddities stay the engine's).
std::vector<Conversion> ConvertPositions(geo::ScriptHost& host, const std::vector<const std::string*>& positions);
// Whether finishing `read` may ask for the XMP packet inside the file: when
// the file gives no date, or a position that may not convert to one on the map.
bool MayWantXmpPacket(const UnconvertedFacts& read);
// The XMP facts of the packet inside a photo's bytes; nullopt for none.
std::optional<exif::XmpFacts> ReadXmpPacketFacts(const exif::ByteSource& photo);
// Gives the XMP facts of the packet inside a photo's file; called at most
// once, and only when the packet may give the position or the date.
using PacketReader = std::function<std::optional<exif::XmpFacts>()>;
// The facts of a photo from what was read of its file (`file_read`: whether
// that read went without a failure) and its position's conversion
// `converted`, then its XMP as ReadPhotoFacts says: the sidecar at `sidecar`
// (a path; empty for none), then the packet `read_packet` gives.
PhotoFacts FinishPhotoFacts(geo::ScriptHost& host, UnconvertedFacts read, const Conversion& converted, bool file_read,
                            const std::string& sidecar, const PacketReader& read_packet);
// The WGS-84 position the open photo `photo` holds in its own EXIF block
// (a video: its ISO 6709 location), hemisphere signs applied, as a scan
// reads it before converting it; nullopt when it holds none, or one that is
// not a finite position on the globe.
std::optional<LngLat> ReadExifPosition(const exif::ExifReader& reader, const exif::ReadOnlyFile& photo);
// The GCJ-02 position of the open photo `photo`; {0, 0} when it has none or
// it cannot be read: `photo`'s status then tells which.
LngLat ReadPhotoPosition(const exif::ExifReader& reader, geo::ScriptHost& host,
                         const exif::ReadOnlyFile& photo);
// Reads the positions of `listing`'s photos below tables.current_folder and
// replaces names, table and map points with them. A photo that is gone, or no
// longer a regular file, is left out; one that cannot be read stays, without
// a position, and joins the report's failures. Returns the listing's report
// with those failures.
ScanReport ScanListedPhotos(PhotoTables& tables, FolderListing listing, const exif::ExifReader& reader,
                            geo::ScriptHost& host);
// Lists and scans tables.current_folder as the two above do; a folder that
// cannot be listed leaves names, table and map points empty. Returns what
// could not be read.
ScanReport ScanFolder(PhotoTables& tables, const exif::ExifReader& reader, geo::ScriptHost& host);

}  // namespace tavimo::catalogue
