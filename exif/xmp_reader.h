#pragma once

// Positions and dates kept in XMP: a sidecar file beside a photo, or the
// packet a photo carries inside (JPEG APP1, TIFF tag 700, PNG iTXt, WebP
// "XMP " chunk, HEIF mime item, MP4/QuickTime uuid box).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exif/byte_source.h"
#include "exif/file_access.h"

namespace tavimo::exif {

// An XMP packet or sidecar larger than this is not parsed.
inline constexpr std::size_t kMaxXmpBytes = 4 * 1024 * 1024;

struct XmpPosition {
  double latitude = 0;             // WGS-84 degrees, south negative
  double longitude = 0;            // west negative
  std::optional<double> altitude;  // metres, below sea level negative
};

struct XmpFacts {
  bool parsed = false;                  // well-formed XMP without a DTD, within kMaxXmpBytes
  std::optional<XmpPosition> position;  // both exif:GPSLatitude and exif:GPSLongitude readable
  // exif:DateTimeOriginal, else xmp:CreateDate, else photoshop:DateCreated
  // (the first that reads), in seconds as catalogue's TakenTime gives them:
  // the UTC moment when the date carries an offset, else the wall-clock time
  // read as UTC.
  std::optional<std::int64_t> taken;
  std::optional<int> taken_offset_minutes;  // the date's offset when it has one ("Z": 0)
};

// Parses an XMP packet or a whole sidecar file with a real XML parser:
// properties are matched by namespace URI (exif http://ns.adobe.com/exif/1.0/,
// xmp http://ns.adobe.com/xap/1.0/, photoshop http://ns.adobe.com/photoshop/1.0/),
// as attributes of rdf:Description or as its child elements, in any number of
// descriptions (the first value of a property counts). Never fails:
// parsed=false when not XML, larger than kMaxXmpBytes, or with a document
// type declaration (refused before anything in it is read: no entity is
// expanded and no external file is ever opened).
XmpFacts ParseXmp(std::string_view packet);

// A coordinate as XMP writes it: "DDD,MM,SSk" or "DDD,MM.mmmk" with k one of
// `positive` / `negative` ('N'/'S' for a latitude, 'E'/'W' for a longitude),
// or a plain decimal "DDD.ddd" with or without that letter or a sign. Signed
// degrees; nullopt for any other text or beyond `limit` degrees.
std::optional<double> ParseXmpCoordinate(std::string_view text, char positive, char negative, double limit);

// An ISO 8601 date-time as XMP writes it: "YYYY-MM-DDThh:mm", with ":ss",
// a fraction of a second (dropped) and an offset ("Z", "+hh:mm", "-hh:mm")
// each optional; colons for dashes in the date and a blank for the 'T' are
// taken too. Nullopt for a date alone, any other text or a date that does
// not exist.
struct XmpDate {
  std::int64_t wall_seconds = 0;  // the wall-clock time read as UTC
  std::optional<int> offset_minutes;
};
std::optional<XmpDate> ParseXmpDate(std::string_view text);

// The XMP packet inside an open photo (JPEG APP1, TIFF/raw tag 700, PNG
// iTXt "XML:com.adobe.xmp" compressed or not, WebP "XMP " chunk, HEIF mime
// item application/rdf+xml, MP4/MOV XMP uuid box at the top level or a
// moov/udta "XMP_" atom); nullopt when it has none, when the way to it is
// cut short or malformed, or when it is larger than kMaxXmpBytes.
std::optional<std::string> ReadXmpPacket(const ReadOnlyFile& photo);
std::optional<std::string> ReadXmpPacket(const ByteSource& photo);

}  // namespace tavimo::exif
