#pragma once

#include <string_view>

namespace tavimo::tracks {

// The text of npm's @photostructure/tz-lookup tz.js (CC0), embedded at build
// time: it defines the global function tzlookup(lat, lng) -> IANA zone name.
std::string_view TzLookupScript();

}  // namespace tavimo::tracks
