#pragma once

#include <cstdlib>
#include <string>

namespace tavimo::platform {

// The user's cache folder, as the XDG base directory rules name it:
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache when HOME
// is one; empty when neither is. Reads the environment, which no thread may
// set meanwhile.
inline std::string UserCacheHome() {
  const char* xdg_cache_home = std::getenv("XDG_CACHE_HOME");
  if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/') return xdg_cache_home;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache";
  return {};
}

// The user's data folder, for what Tavimo keeps that the user cannot lose
// (the edit journal, copies of originals): $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share when HOME is one; empty when
// neither is. Reads the environment, which no thread may set meanwhile.
inline std::string UserDataHome() {
  const char* xdg_data_home = std::getenv("XDG_DATA_HOME");
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') return xdg_data_home;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return {};
}

}  // namespace tavimo::platform
