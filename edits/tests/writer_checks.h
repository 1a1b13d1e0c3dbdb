#pragma once

// What the writer's tests read back from a written photo or sidecar, with
// the project's own EXIF reader and libexiv2's XMP toolkit.

#include <cstdint>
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

// The position libexiv2 reads from the photo at `path`; nullopt when it
// holds none or libexiv2 cannot read the file.
std::optional<edits::Position> Exiv2PositionOf(const std::string& path);

// The exif: position our XMP reader reads from a packet or sidecar; nullopt
// when it has none.
std::optional<edits::Position> XmpPositionOf(const std::string& xmp);

// True when `xmp` is a whole XMP packet libexiv2's toolkit reads.
bool IsWholeXmp(const std::string& xmp);

// Every XMP property of a packet but the exif:GPS ones, as "key=value"
// lines, sorted; empty when it is not XMP.
std::vector<std::string> OtherXmpOf(const std::string& xmp);

// The rationals of the first record carrying `tag` (e.g. "0002"), as
// numerator/denominator pairs; empty when none carries it.
std::vector<std::pair<std::uint32_t, std::uint32_t>> RationalsOf(const std::string& path, const std::string& tag);

// True when our reader finds a record carrying `tag` in the file.
bool HasTag(const std::string& path, const std::string& tag);

// The XMP packet inside the photo at `path`, as libexiv2 finds it; empty when none.
std::string EmbeddedXmpOf(const std::string& path);

// Files in `folder` whose names look like the writer's temporary files.
std::vector<std::string> TemporariesIn(const std::string& folder);

}  // namespace tavimo::testing
