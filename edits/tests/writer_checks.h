#pragma once

// What the writer's tests read back from a written photo or sidecar, with
// the project's own EXIF reader and libexiv2's XMP toolkit.

#include <optional>
#include <string>
#include <vector>

#include "edits/position_writer.h"

namespace tavimo::testing {

// The whole content of `path`; empty when it cannot be read.
std::string Slurp(const std::string& path);

// The position our EXIF reader reads from the file at `path`; nullopt when
// it holds none (no latitude and no longitude tag).
std::optional<edits::Position> ExifPositionOf(const std::string& path);

// The records our reader reads from `path` (GPS and Exif directories too),
// as "tag type count hex-value" lines, sorted, without the GPS directory's
// position tags and without the tags that hold offsets into the file.
std::vector<std::string> OtherTagsOf(const std::string& path);

// The exif: position of an XMP packet or sidecar; nullopt when it has none.
std::optional<edits::Position> XmpPositionOf(const std::string& xmp);

// Every XMP property of a packet but the exif:GPS ones, as "key=value"
// lines, sorted; empty when it is not XMP.
std::vector<std::string> OtherXmpOf(const std::string& xmp);

// Files in `folder` whose names look like the writer's temporary files.
std::vector<std::string> TemporariesIn(const std::string& folder);

}  // namespace tavimo::testing
