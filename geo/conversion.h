#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/photo_record.h"
#include "geo/script_host.h"

namespace tavimo::geo {

// The coordinate transform module (WGS-84, GCJ-02, BD-09), CR LF line ends.
std::string_view ConversionScript();
// Runs ConversionScript in the host; a failure leaves every conversion empty.
void LoadConversionScript(ScriptHost& host);
// "lng,lat" in WGS-84 to the engine's text of the GCJ-02 pair; empty when
// the expression fails (a position that is not two numbers, no script).
std::string ConvertToGcj02(ScriptHost& host, const std::string& position);
// The two numbers of `position` when ConvertToGcj02 hands it to the script
// as numbers (two plain decimal texts, finite); nullopt for any other text,
// which it evaluates as written.
std::optional<catalogue::LngLat> PlainPosition(std::string_view position);
// The GCJ-02 position of WGS-84 `wgs84`, as ConvertToGcj02 gives it, read
// back as numbers; nullopt when the conversion gives no two finite numbers
// (no script loaded, a position that is not finite).
std::optional<catalogue::LngLat> Wgs84ToGcj02(ScriptHost& host, catalogue::LngLat wgs84);
// Wgs84ToGcj02 of each of `wgs84`, the same numbers, in one call into the
// engine (thousands of positions at a time: a call each would take a
// hundred times as long). Parallel to `wgs84`; all nullopt without a script.
std::vector<std::optional<catalogue::LngLat>> Wgs84ToGcj02All(ScriptHost& host,
                                                              std::span<const catalogue::LngLat> wgs84);

// How near the conversion of Gcj02ToWgs84's answer lands to the position
// asked, in degrees on each axis.
inline constexpr double kInverseTolerance = 1e-7;
// How many corrections Gcj02ToWgs84 makes at most. A correction shrinks the
// error about three hundred times, so a few suffice wherever it converges.
inline constexpr int kInverseSteps = 40;

// The WGS-84 position whose conversion (Wgs84ToGcj02) lands within
// kInverseTolerance of `gcj02` on both axes: found by correcting w by
// gcj02 - F(w), starting at w = gcj02. Outside China the conversion is the
// identity, and so is this. nullopt when no such position is found within
// kInverseSteps: in the narrow strips inside China's box where no WGS-84
// position converts to (the conversion jumps at the box's edges), and when
// the conversion fails (no script, a position that is not finite).
std::optional<catalogue::LngLat> Gcj02ToWgs84(ScriptHost& host, catalogue::LngLat gcj02);

// The ECMAScript Number-to-String text of a value ("1e-7", "0", "-2.5").
std::string EcmaNumberText(double value);

}  // namespace tavimo::geo
