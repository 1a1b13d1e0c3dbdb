#pragma once

#include <optional>
#include <string_view>

namespace tavimo::tracks {

// The UTC seconds of an ISO 8601 / XML Schema date and time as track files
// write it: "YYYY-MM-DDTHH:MM:SS" (a space or a lowercase t also separates),
// an optional fraction of any length after '.' or ',', then "Z", an offset
// "+HH:MM", "+HHMM" or "+HH" of at most 14 hours, or nothing (then UTC).
// Blanks around it are ignored. Nullopt for anything else, for a date that
// does not exist (years 1 to 9999) and for a time out of range.
std::optional<double> ParseTrackTime(std::string_view text);

// A decimal number ("-12.5", "+3", "1e-3"), blanks around it ignored;
// nullopt for anything else, NaN and infinities included.
std::optional<double> ParseTrackNumber(std::string_view text);

// `text` without the blanks (space, tab, CR, LF) at its ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace tavimo::tracks
