#pragma once

#include <optional>
#include <string>

namespace tavimo::shell {

// Which map the browser box shows.
enum class MapKind { kAMap, kBuiltIn };
// The built-in map's base layer; the offline one is always drawn beneath.
enum class BaseLayer { kOffline, kOpenStreetMap, kCustom };

// A user-defined raster tile source: a URL template with {z}, {x} and {y},
// and the datum its tiles are drawn in ("wgs84" or "gcj02").
struct TileSource {
  std::string url_template;
  std::string datum = "wgs84";
  friend bool operator==(const TileSource&, const TileSource&) = default;
};

struct MapChoice {
  MapKind kind = MapKind::kBuiltIn;
  BaseLayer layer = BaseLayer::kOffline;
  TileSource custom;
  bool track = false;  // the built-in map draws the photos' track
  bool heat = false;     // the built-in map draws the photos' heat layer
  bool markers = true;   // the built-in map draws the photos' markers
  friend bool operator==(const MapChoice&, const MapChoice&) = default;
};

// True for a template a tile layer can use: http or https, with {z}, {x}
// and {y}, and no spaces or quotes.
bool IsTileTemplate(const std::string& url_template);
// True for "wgs84" and "gcj02".
bool IsDatum(const std::string& datum);

// The choice kept in the user's settings. Without one, the AMap page when
// an AMap key is set (`has_amap_key`), else the built-in map with its
// offline layer. Without the built-in map's files (`has_built_in_map`
// false) the AMap page, whatever was chosen. A tile source `given` at start
// (StartOptions::tiles) takes the place of the kept one.
MapChoice LoadMapChoice(bool has_amap_key, bool has_built_in_map = true,
                        const std::optional<TileSource>& given = std::nullopt);
// Keeps `choice` in the user's settings; the tile source only when none was
// `given` at start, so that a given one never overwrites the user's own.
void SaveMapChoice(const MapChoice& choice, const std::optional<TileSource>& given = std::nullopt);

// The built-in map page's address on the map server at `port`, carrying the
// access token and the base layer: "/map/?token=...&layer=offline|osm|custom",
// with "tiles" and "datum" for a custom layer, and "track=1" when the track
// is drawn.
std::string BuiltInMapAddress(int port, const std::string& token, const MapChoice& choice);

}  // namespace tavimo::shell
