#pragma once

#include <string>

#include "exif/exif_reader.h"

namespace tavimo::app {

// Appends to `out` one line of compact JSON (no line end) describing what the
// reader finds in `path`: the container its first bytes name and why no block
// was found (when none was; both left out for a file of no known kind), a video's ISO 6709 text and creation time, then
// the block's records; when the block has no GPS position and the file's XMP
// packet has one, "source": "xmp" with "xmp_longitude" and "xmp_latitude"
// (signed degrees); never fails (an unreadable file shows as a block
// without records, "off" 5). Reusing `out` across files saves allocations.
void AppendInspectLine(const exif::ExifReader& reader, const std::string& path, std::string& out);
// The same line as a new string.
std::string InspectLine(const exif::ExifReader& reader, const std::string& path);

}  // namespace tavimo::app
