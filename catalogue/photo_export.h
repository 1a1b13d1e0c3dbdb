#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/photo_catalogue.h"
#include "catalogue/place_index.h"

namespace tavimo::catalogue {

// The file formats photos are exported in.
enum class ExportFormat { kCsv, kGeoJson, kGpx, kKml };

// The format named "csv", "geojson", "gpx" or "kml"; nullopt for any other
// name.
std::optional<ExportFormat> ExportFormatNamed(std::string_view name);
// The usual file name suffix of `format`, without the dot ("csv", "geojson",
// "gpx", "kml").
std::string_view ExportSuffix(ExportFormat format);

// The photos of `catalogue` as a file of `format`, in the catalogue's order.
// Positions are WGS-84, as every one of these formats means them; GeoJSON
// and CSV carry the converted GCJ-02 pair beside them. Only photos on the map
// (see OnMap) have a position; GeoJSON, GPX and KML hold only those, CSV
// holds every photo and leaves the position fields of the others empty.
// Dates are ISO 8601 (see TakenTimeText; GPX times are UTC when the offset
// is known, see TakenTimeUtcText). `places`, when given, names each located
// photo's country, the nearest place in it and the place's region (see
// PlaceIndex::Locate), in GeoNames' names; without it, or where they are not
// known, those fields are empty (CSV) or null (GeoJSON), or left out (GPX,
// KML).
//
//  - CSV (RFC 4180, CRLF line ends): the header "path,taken,longitude,
//    latitude,gcj02_longitude,gcj02_latitude,place,country,region", a row
//    per photo; paths as their bytes.
//  - GeoJSON (RFC 7946): a FeatureCollection of Points with the properties
//    "path", "taken", "place", "country", "region" and "gcj02" ([longitude,
//    latitude]). A path that is not UTF-8 keeps its bytes as
//    AppendJsonString escapes.
//  - GPX 1.1: a waypoint per photo with its time, its path as the name and
//    "place, region, country" as the description.
//  - KML 2.2: a folder of placemarks with a TimeStamp, and a folder with a
//    LineString for each day of two or more dated photos, joined in the
//    order they were taken (the day is the camera's calendar day).
// In GPX and KML a byte of a path that is not UTF-8 becomes U+FFFD (see
// AppendXmlText). Never fails.
std::string ExportPhotos(const PhotoCatalogue& catalogue, ExportFormat format, const PlaceIndex* places);

// A coordinate in plain decimal notation (no exponent), the fewest digits
// that read back as the same double: what XML's decimal type and every
// reader of these formats take.
std::string DecimalCoordinate(double value);

}  // namespace tavimo::catalogue
