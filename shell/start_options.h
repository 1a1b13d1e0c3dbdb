#pragma once

#include <optional>
#include <string>

#include "shell/map_choice.h"
#include "shell/texts.h"

namespace tavimo::shell {

// The map server's port when TAVIMO_PORT gives none.
inline constexpr int kDefaultMapPort = 8080;

// How the window starts, as the command line and the environment say. The
// environment is read once, on the GUI thread, and never written after
// threads run: setenv while another thread (the browser's, a driver's)
// reads the environment can crash that thread. Tests fill in their own.
struct StartOptions {
  bool use_scan_cache = true;      // false: scans read every photo and keep nothing
  int port = kDefaultMapPort;      // TAVIMO_PORT; 0 listens on any free port
  std::string amap_key;            // TAVIMO_AMAP_KEY, letters and digits; empty for none
  std::string amap_security_code;  // TAVIMO_AMAP_SECURITY_CODE, likewise
  std::optional<TileSource> tiles;  // TAVIMO_TILE_URL and TAVIMO_TILE_DATUM, when usable
  std::string web_folder;           // the built-in map's files (see mapview::WebFolder)
  std::optional<Language> language;  // TAVIMO_LANG, "zh" or "en"; none for any other
};

// The options the environment gives. Needs a QCoreApplication (for the
// folder of the built-in map's files). A TAVIMO_PORT that is not a port
// gives kDefaultMapPort; a key with other characters, or a tile template or
// datum that cannot be used, counts as none.
StartOptions StartOptionsFromEnvironment();

}  // namespace tavimo::shell
