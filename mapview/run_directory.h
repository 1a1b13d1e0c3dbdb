#pragma once

#include <string>

namespace tavimo::mapview {

// The files the map page loads from beside itself.
inline constexpr const char* kPageFiles[] = {"jq.js", "demo-center.css", "poi-marker-default.png"};

// Where the map page lives: the program's own folder when it can be written
// and has the page's files beside it (as where it is built), else the user's
// data folder, with the page's three files copied there from the installed
// share folder. No trailing "/"; empty when neither can be had.
std::string RunDirectory();

// The built-in map's files: $TAVIMO_WEB_DIR when set, else the "web" folder
// beside the program, else the installed share/tavimo/web. No trailing "/".
std::string WebFolder();

}  // namespace tavimo::mapview
