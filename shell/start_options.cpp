/*
 * Reads the window's start options from the process environment, using the defaults when a
 * variable is unset or cannot be used.
 */
#include "shell/start_options.h"

#include <cstdlib>

#include "mapview/map_page.h"
#include "mapview/run_directory.h"

namespace tavimo::shell {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as an empty string, so callers treat unset and empty alike.
  return value == nullptr ? std::string() : std::string(value);
}

int PortFromEnvironment() {
  const std::string text = Environment("TAVIMO_PORT");
  if (text.empty()) return kDefaultMapPort;
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  // The whole text must parse as a number in [0, 65536): "8080x" leaves end on 'x' and "70000" is
  // too large, so both give the default, while "0" passes.
  return end != text.c_str() && *end == '\0' && port >= 0 && port < 65536 ? static_cast<int>(port)
                                                                            : kDefaultMapPort;
}

std::optional<TileSource> TilesFromEnvironment() {
  TileSource source{Environment("TAVIMO_TILE_URL"), Environment("TAVIMO_TILE_DATUM")};
  // An unset datum means wgs84; a template or datum the checks reject drops the tile source
  // entirely.
  if (source.datum.empty()) source.datum = "wgs84";
  if (!IsTileTemplate(source.url_template) || !IsDatum(source.datum)) return std::nullopt;
  return source;
}

}  // namespace

StartOptions StartOptionsFromEnvironment() {
  StartOptions options;
  options.port = PortFromEnvironment();
  const mapview::PageSettings keys = mapview::PageSettingsFromEnvironment(options.port, "");
  options.amap_key = keys.key;
  options.amap_security_code = keys.security_code;
  options.tiles = TilesFromEnvironment();
  options.web_folder = mapview::WebFolder();
  // An unset TAVIMO_LANG reaches LanguageOfCode as an empty code.
  options.language = LanguageOfCode(Environment("TAVIMO_LANG"));
  return options;
}

}  // namespace tavimo::shell
