#pragma once

// Writing a photo's position: into an XMP sidecar beside it, or, for the
// formats libexiv2 writes well, into the photo's own EXIF. Every write goes
// to a new file in the same folder, is flushed, read back and checked
// (position within 1e-7 degrees, every other tag unchanged), and only then
// renamed over the old file; the photo is never left half written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "catalogue/photo_record.h"

namespace tavimo::edits {

// A position on the WGS-84 ellipsoid.
struct Position {
  double latitude = 0;              // degrees, south negative
  double longitude = 0;             // degrees, west negative
  std::optional<double> altitude;   // metres, below sea level negative
};

// Where a position is written.
enum class Target : std::uint8_t { kSidecar = 0, kFile = 1 };

// How a write ended.
enum class WriteCode : std::uint8_t {
  kOk,
  kChangedSinceRead,      // the photo's size or time is not the one it was read with
  kReadOnly,              // the file or its folder may not be written
  kNoSpace,               // the disk (or the user's quota) is full
  kReplacedDuringWrite,   // the file was changed or replaced while the new one was written
  kVerifyFailed,          // the new file did not read back as meant
  kUnsupported,           // a file this writer cannot change safely, or not a position
  kIo,                    // any other failure of the system
  kCancelled,
};

// The code of a failure of the system with errno `error`: kReadOnly for
// EACCES, EPERM and EROFS, kNoSpace for ENOSPC and EDQUOT, kIo for the rest.
WriteCode WriteCodeOfErrno(int error);

// True for a finite latitude within ±90, longitude within ±180 and, when
// given, altitude within a thousand kilometres of sea level.
bool IsValidPosition(const Position& position);

// One write.
struct WriteRequest {
  std::string photo;                             // absolute path
  std::optional<Position> position;              // nullopt: clear the position
  Target target = Target::kSidecar;              // kFile falls back to the sidecar for other formats
  bool keep_file_time = false;                   // the replaced file keeps its access and modification times
  std::optional<catalogue::FileStamp> expected;  // the photo's stamp when it was read; nullopt: not checked
};

// What became of a write. Whatever the code, a file not written is as it was
// and no temporary file is left.
struct WriteResult {
  WriteCode code = WriteCode::kOk;
  std::string reason;                     // the system's or the writer's words; empty on success
  Target written_to = Target::kSidecar;   // written, or refused: the one meant; after a fallback: kSidecar
  bool fell_back = false;                 // kFile asked, the position went to the sidecar instead
  std::string fallback_reason;            // after a fallback: why the photo was not written in place
  std::string written_path;               // the file replaced or created (sidecar or photo)
};

// Writes (or clears) the position of `request.photo`, as its declaration's
// fields say. In place: the photo's bytes changed in memory by libexiv2 (its
// embedded XMP's exif: position too when it holds one). Sidecar: the
// existing sidecar updated keeping all else it holds, or a new NAME.EXT.xmp;
// the photo is not opened for writing. Temporary files are named
// ".<file name>.tavimo-<pid>-<counter>.tmp" beside the file they replace.
// Never throws.
WriteResult WritePosition(const WriteRequest& request);

// The sidecar WritePosition writes for `photo`: the existing NAME.EXT.xmp,
// else NAME.xmp (any case of ".xmp"), else the path NAME.EXT.xmp.
std::string SidecarPathFor(const std::string& photo);

// True when `photo`'s content is a JPEG, a plain TIFF, a DNG, a PNG or a
// WebP, the formats written in place; false for anything else, and when it
// cannot be read.
bool WritesInPlace(const std::string& photo);

// Deletes the temporary files WritePosition left beside `file_name` in
// `folder` when it was stopped (killed, power lost): those of processes no
// longer running, and any older than an hour. Returns how many went.
int RemoveLeftTemporaries(const std::string& folder, const std::string& file_name);

// Tests only: called with the file about to be replaced, after the new one
// is whole and flushed and just before the final checks and the rename. An
// empty function removes it.
void SetBeforeRenameSeamForTesting(std::function<void(const std::string& path)> seam);

}  // namespace tavimo::edits
