/*
 * Keeps the map choice in the user's QSettings, reads it back with fallbacks, and turns it into
 * the built-in map page's address. LoadMapChoice reads each key with a default, lets a given tile
 * source replace the stored one, and drops a source that fails IsTileTemplate or IsDatum.
 * SaveMapChoice writes the same keys, but only after PrepareOwnFile has succeeded on the settings
 * file. LayerName is shared by the settings and the page address, so the layer text stored is the
 * text the page receives.
 */
#include "shell/map_choice.h"

#include <QFile>
#include <QSettings>
#include <QUrl>
#include <cstdio>
#include <optional>

#include "exif/file_access.h"
#include "exif/safe_files.h"
#include "shell/texts.h"

namespace tavimo::shell {
namespace {

// LoadMapChoice and SaveMapChoice must use the same keys, or a saved choice is never read back.
constexpr const char* kKindKey = "map/kind";
constexpr const char* kLayerKey = "map/layer";
constexpr const char* kTileUrlKey = "map/tileUrl";
constexpr const char* kTileDatumKey = "map/tileDatum";
constexpr const char* kTrackKey = "map/track";
constexpr const char* kHeatKey = "map/heat";
constexpr const char* kMarkersKey = "map/markers";

// LoadMapChoice reads "osm" and "custom" back and takes any other text, "offline" included, as the
// offline layer.
const char* LayerName(BaseLayer layer) {
  switch (layer) {
    case BaseLayer::kOpenStreetMap:
      return "osm";
    case BaseLayer::kCustom:
      return "custom";
    case BaseLayer::kOffline:
      break;
  }
  // kOffline breaks out of the switch to reach this return, which also serves any value outside
  // the enum's three.
  return "offline";
}

}  // namespace

bool IsTileTemplate(const std::string& url_template) {
  const bool web = url_template.rfind("http://", 0) == 0 || url_template.rfind("https://", 0) == 0;
  const bool placed = url_template.find("{z}") != std::string::npos && url_template.find("{x}") != std::string::npos &&
                      url_template.find("{y}") != std::string::npos;
  // Any space, tab, CR, LF, quote of either kind, angle bracket, backslash or backtick anywhere
  // rejects the template.
  return web && placed && url_template.find_first_of(" \t\r\n\"'<>\\`") == std::string::npos;
}

// The comparison is case-sensitive: "WGS84" is not a datum.
bool IsDatum(const std::string& datum) { return datum == "wgs84" || datum == "gcj02"; }

MapChoice LoadMapChoice(bool has_amap_key, bool has_built_in_map, const std::optional<TileSource>& given) {
  const QSettings settings;
  MapChoice choice;
  const QString kind = settings.value(kKindKey).toString();
  // A stored "amap" or "builtin" wins; with nothing stored, or other text, the AMap page is chosen
  // only when an AMap key exists.
  choice.kind = kind == QLatin1String("amap")      ? MapKind::kAMap
                : kind == QLatin1String("builtin") ? MapKind::kBuiltIn
                : has_amap_key                     ? MapKind::kAMap
                                                   : MapKind::kBuiltIn;
  const QString layer = settings.value(kLayerKey).toString();
  choice.layer = layer == QLatin1String("osm")      ? BaseLayer::kOpenStreetMap
                 : layer == QLatin1String("custom") ? BaseLayer::kCustom
                                                    : BaseLayer::kOffline;
  // The datum defaults to "wgs84", but the URL defaults to empty, which the check below rejects.
  choice.custom = {settings.value(kTileUrlKey).toString().toStdString(),
                   settings.value(kTileDatumKey, QStringLiteral("wgs84")).toString().toStdString()};
  choice.track = settings.value(kTrackKey, false).toBool();
  choice.heat = settings.value(kHeatKey, false).toBool();
  choice.markers = settings.value(kMarkersKey, true).toBool();
  // A given source replaces the stored one before the check, so an unusable given template is
  // dropped just as a stored one is.
  if (given) choice.custom = *given;
  if (!IsTileTemplate(choice.custom.url_template) || !IsDatum(choice.custom.datum)) {
    // An unusable source becomes an empty URL with "wgs84", and a custom layer that relied on it
    // falls back to offline.
    choice.custom = {};
    if (choice.layer == BaseLayer::kCustom) choice.layer = BaseLayer::kOffline;
  }
  // Applied last, so without the built-in map's files the AMap page is chosen even when "builtin"
  // was stored.
  if (!has_built_in_map) choice.kind = MapKind::kAMap;
  return choice;
}

void SaveMapChoice(const MapChoice& choice, const std::optional<TileSource>& given) {
  QSettings settings;
  // A tile source's URL may carry its key: the file is its user's alone, and
  // nothing is written through a link put in its place.
  if (const auto failed = exif::PrepareOwnFile(QFile::encodeName(settings.fileName()).toStdString())) {
    // On failure nothing is written, not even the kind or the layer; only this line on stderr
    // reports it.
    std::fprintf(stderr, "tavimo: settings not kept: %s: %s\n", QFile::encodeName(settings.fileName()).constData(),
                 exif::SystemErrorText(failed->code).c_str());
    return;
  }
  settings.setValue(kKindKey, choice.kind == MapKind::kAMap ? QStringLiteral("amap") : QStringLiteral("builtin"));
  settings.setValue(kLayerKey, QString::fromLatin1(LayerName(choice.layer)));
  settings.setValue(kTrackKey, choice.track);
  settings.setValue(kHeatKey, choice.heat);
  settings.setValue(kMarkersKey, choice.markers);
  // Otherwise the stored URL and datum stay as they were.
  if (!given && IsTileTemplate(choice.custom.url_template)) {
    settings.setValue(kTileUrlKey, QString::fromStdString(choice.custom.url_template));
    settings.setValue(kTileDatumKey, QString::fromStdString(choice.custom.datum));
  }
}

std::string BuiltInMapAddress(int port, const std::string& token, const MapChoice& choice) {
  const auto encoded = [](const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
  };
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/map/?token=" + encoded(token) +
                        "&layer=" + LayerName(choice.layer);
  // Percent-encoding turns the template's /, {, }, ? and & into escapes, so they cannot split the
  // query.
  if (choice.layer == BaseLayer::kCustom) {
    address += "&tiles=" + encoded(choice.custom.url_template) + "&datum=" + encoded(choice.custom.datum);
  }
  if (choice.track) address += "&track=1";
  if (choice.heat) address += "&heat=1";
  // Each flag appears only when it differs from MapChoice's defaults: track and heat off, markers
  // on.
  if (!choice.markers) address += "&markers=0";
  // Chinese adds no lang parameter; any other current language is passed as its code.
  if (CurrentLanguage() != "zh") address += "&lang=" + std::string(CurrentLanguage());
  return address;
}

}  // namespace tavimo::shell
