/*
 * Converts positions between WGS-84 and GCJ-02 by running an embedded JavaScript module in a
 * ScriptHost, so the numbers come from the engine's arithmetic and not a C++ port.
 * LoadConversionScript has to run first: it defines the global coordtransform that every later
 * call looks up, and without it every conversion comes back empty. ConvertToGcj02 returns the
 * engine's text, and Wgs84ToGcj02 reads that pair back as numbers. Wgs84ToGcj02All does the same
 * for many pairs in one engine call. Gcj02ToWgs84 inverts the conversion by repeated correction,
 * and EcmaNumberText formats doubles the way the engine prints numbers.
 */
#include "geo/conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <QJSEngine>
#include <QJSValue>

namespace tavimo::geo {
namespace {

// One statement that defines the global object coordtransform.
constexpr std::string_view kConversionScript =
    "(function (root, factory) {\r\n"
    "  // 通用模块定义：AMD、CommonJS，否则挂到全局对象上\r\n"
    "  if (typeof define === 'function' && define.amd) {\r\n"
    "    define([], factory);\r\n"
    "  } else if (typeof module === 'object' && module.exports) {\r\n"
    "    module.exports = factory();\r\n"
    "  } else {\r\n"
    "    root.coordtransform = factory();\r\n"
    "  }\r\n"
    "}(this, function () {\r\n"
    "  // 常量：百度用的 π、圆周率、克拉索夫斯基椭球长半轴与第一偏心率平方\r\n"
    "  var x_PI = 3.14159265358979324 * 3000.0 / 180.0;\r\n"
    "  var PI = 3.1415926535897932384626;\r\n"
    "  var a = 6378245.0;\r\n"
    "  var ee = 0.00669342162296594323;\r\n"
    "\r\n"
    "  // 国外的点不做偏移\r\n"
    "  var out_of_china = function (lng, lat) {\r\n"
    "    lng = +lng;\r\n"
    "    lat = +lat;\r\n"
    "    return !(lng > 73.66 && lng < 135.05 && lat > 3.86 && lat < 53.55);\r\n"
    "  };\r\n"
    "\r\n"
    "  // 纬度偏移量，x、y 为相对 105°E、35°N 的经纬度差\r\n"
    "  var transformlat = function (x, y) {\r\n"
    "    x = +x;\r\n"
    "    y = +y;\r\n"
    "    var ret = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * Math.sqrt(Math.abs(x));\r\n"
    "    ret += (20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0 / 3.0;\r\n"
    "    ret += (20.0 * Math.sin(y * PI) + 40.0 * Math.sin(y / 3.0 * PI)) * 2.0 / 3.0;\r\n"
    "    ret += (160.0 * Math.sin(y / 12.0 * PI) + 320 * Math.sin(y * PI / 30.0)) * 2.0 / 3.0;\r\n"
    "    return ret;\r\n"
    "  };\r\n"
    "\r\n"
    "  // 经度偏移量\r\n"
    "  var transformlng = function (x, y) {\r\n"
    "    x = +x;\r\n"
    "    y = +y;\r\n"
    "    var ret = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * Math.sqrt(Math.abs(x));\r\n"
    "    ret += (20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0 / 3.0;\r\n"
    "    ret += (20.0 * Math.sin(x * PI) + 40.0 * Math.sin(x / 3.0 * PI)) * 2.0 / 3.0;\r\n"
    "    ret += (150.0 * Math.sin(x / 12.0 * PI) + 300.0 * Math.sin(x / 30.0 * PI)) * 2.0 / 3.0;\r\n"
    "    return ret;\r\n"
    "  };\r\n"
    "\r\n"
    "  // 火星坐标偏移后的点 [经度, 纬度]\r\n"
    "  var shifted = function (lng, lat) {\r\n"
    "    var dlat = transformlat(lng - 105.0, lat - 35.0);\r\n"
    "    var dlng = transformlng(lng - 105.0, lat - 35.0);\r\n"
    "    var radlat = lat / 180.0 * PI;\r\n"
    "    var magic = Math.sin(radlat);\r\n"
    "    magic = 1 - ee * magic * magic;\r\n"
    "    var sqrtmagic = Math.sqrt(magic);\r\n"
    "    dlat = (dlat * 180.0) / ((a * (1 - ee)) / (magic * sqrtmagic) * PI);\r\n"
    "    dlng = (dlng * 180.0) / (a / sqrtmagic * Math.cos(radlat) * PI);\r\n"
    "    return [lng + dlng, lat + dlat];\r\n"
    "  };\r\n"
    "\r\n"
    "  // WGS-84 转 GCJ-02\r\n"
    "  var wgs84togcj02 = function (lng, lat) {\r\n"
    "    lat = +lat;\r\n"
    "    lng = +lng;\r\n"
    "    if (out_of_china(lng, lat)) {\r\n"
    "      return [lng, lat];\r\n"
    "    }\r\n"
    "    return shifted(lng, lat);\r\n"
    "  };\r\n"
    "\r\n"
    "  // GCJ-02 转 WGS-84（近似）\r\n"
    "  var gcj02towgs84 = function (lng, lat) {\r\n"
    "    lat = +lat;\r\n"
    "    lng = +lng;\r\n"
    "    if (out_of_china(lng, lat)) {\r\n"
    "      return [lng, lat];\r\n"
    "    }\r\n"
    "    var moved = shifted(lng, lat);\r\n"
    "    return [lng * 2 - moved[0], lat * 2 - moved[1]];\r\n"
    "  };\r\n"
    "\r\n"
    "  // BD-09 转 GCJ-02\r\n"
    "  var bd09togcj02 = function (bd_lon, bd_lat) {\r\n"
    "    bd_lon = +bd_lon;\r\n"
    "    bd_lat = +bd_lat;\r\n"
    "    var x = bd_lon - 0.0065;\r\n"
    "    var y = bd_lat - 0.006;\r\n"
    "    var z = Math.sqrt(x * x + y * y) - 0.00002 * Math.sin(y * x_PI);\r\n"
    "    var theta = Math.atan2(y, x) - 0.000003 * Math.cos(x * x_PI);\r\n"
    "    return [z * Math.cos(theta), z * Math.sin(theta)];\r\n"
    "  };\r\n"
    "\r\n"
    "  // GCJ-02 转 BD-09\r\n"
    "  var gcj02tobd09 = function (lng, lat) {\r\n"
    "    lat = +lat;\r\n"
    "    lng = +lng;\r\n"
    "    var z = Math.sqrt(lng * lng + lat * lat) + 0.00002 * Math.sin(lat * x_PI);\r\n"
    "    var theta = Math.atan2(lat, lng) + 0.000003 * Math.cos(lng * x_PI);\r\n"
    "    return [z * Math.cos(theta) + 0.0065, z * Math.sin(theta) + 0.006];\r\n"
    "  };\r\n"
    "\r\n"
    "  return {\r\n"
    "    bd09togcj02: bd09togcj02,\r\n"
    "    gcj02tobd09: gcj02tobd09,\r\n"
    "    wgs84togcj02: wgs84togcj02,\r\n"
    "    gcj02towgs84: gcj02towgs84\r\n"
    "  };\r\n"
    "}));\r\n";

// The position text goes after this prefix and a ')' closes the call, so "116.4,39.9" becomes
// "coordtransform.wgs84togcj02(116.4,39.9)".
constexpr std::string_view kCallPrefix = "coordtransform.wgs84togcj02(";

// A numeric literal as our own texts write them: an optional minus, digits
// without a leading zero, an optional fraction and exponent. Anything else
// (hex, leading zeros, "#", spaces) is left to the engine's parser.
bool IsPlainNumber(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t first = i;
  const std::size_t whole = digits();
  // The leading-zero test reads text[first] only when at least two digits were read, so the index
  // is in range; "0.5" passes, while "007", "-" and "+1" fail here.
  if (whole == 0 || (whole > 1 && text[first] == '0')) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    // A point must be followed by a digit, so "1." is rejected while "1.0" is accepted.
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // The exponent needs digits after its optional sign: "2e+5" passes, "2e" fails.
    if (digits() == 0) return false;
  }
  // Trailing text such as a space or a second point leaves i short of the end, so "1.5 " fails.
  return i == text.size();
}

bool ParseNumber(std::string_view text, double& value) {
  if (!IsPlainNumber(text)) return false;
  // A value beyond the double range makes from_chars report an error, so a text like "1e400" is
  // refused and left to evaluation.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// The two finite numbers of an engine's array text "lng,lat"; nullopt otherwise.
std::optional<catalogue::LngLat> ReadPair(std::string_view text) {
  // The split is at the first comma, so "1,2,3" leaves "2,3" for the latitude, whose parse stops
  // early and fails the end check.
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  catalogue::LngLat pair;
  const auto read = [](std::string_view part, double& value) {
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars takes no leading blanks and must consume the whole part; isfinite drops whatever
    // reads as NaN or an infinity.
    return error == std::errc() && end == part.data() + part.size() && std::isfinite(value);
  };
  if (!read(text.substr(0, comma), pair.lng) || !read(text.substr(comma + 1), pair.lat)) return std::nullopt;
  return pair;
}

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run.
std::string_view ConversionScript() { return kConversionScript; }

void LoadConversionScript(ScriptHost& host) { host.ExecuteStatement(std::string(kConversionScript)); }

// A position like "1, 2" fails because of the blank; ConvertToGcj02 then evaluates it as written
// instead of calling with numbers.
std::optional<catalogue::LngLat> PlainPosition(std::string_view position) {
  const std::size_t comma = position.find(',');
  catalogue::LngLat numbers;
  if (comma == std::string_view::npos || !ParseNumber(position.substr(0, comma), numbers.lng) ||
      !ParseNumber(position.substr(comma + 1), numbers.lat)) {
    return std::nullopt;
  }
  return numbers;
}

std::string ConvertToGcj02(ScriptHost& host, const std::string& position) {
  // Calling the function with the two numbers gives the same text as
  // evaluating the expression, at a tenth of the cost; every other position
  // text is evaluated, so its failures and oddities stay the engine's.
  if (const std::optional<catalogue::LngLat> plain = PlainPosition(position)) {
    const double numbers[2] = {plain->lng, plain->lat};
    // When the direct call gives nothing (no script loaded, say), control falls through to
    // evaluating the expression, so the result text is whatever the engine gives.
    if (auto text = host.CallWithNumbers("coordtransform", "wgs84togcj02", numbers)) return *text;
  }
  std::string expression(kCallPrefix);
  expression += position;
  expression += ')';
  return host.Eval(expression);
}

std::optional<catalogue::LngLat> Wgs84ToGcj02(ScriptHost& host, catalogue::LngLat wgs84) {
  // Non-finite coordinates never reach the engine; the batch version skips them in the same way.
  if (!std::isfinite(wgs84.lng) || !std::isfinite(wgs84.lat)) return std::nullopt;
  const double numbers[2] = {wgs84.lng, wgs84.lat};
  const std::optional<std::string> text = host.CallWithNumbers("coordtransform", "wgs84togcj02", numbers);
  if (!text) return std::nullopt;
  return ReadPair(*text);
}

std::vector<std::optional<catalogue::LngLat>> Wgs84ToGcj02All(ScriptHost& host,
                                                              std::span<const catalogue::LngLat> wgs84) {
  // Every entry starts as nullopt, so each early return below still gives a vector parallel to the
  // input.
  std::vector<std::optional<catalogue::LngLat>> converted(wgs84.size());
  QJSEngine& engine = *host.HostedObject();
  const QJSValue target = engine.globalObject().property(QStringLiteral("coordtransform"));
  // An empty input returns before any script is evaluated.
  if (!target.isObject() || wgs84.empty()) return converted;
  // Every pair through the script's own function, the numbers handed over
  // and back as numbers, in one flat array each way.
  const QJSValue convert_all = engine.evaluate(QStringLiteral(
      "(function (t, flat) { var out = new Array(flat.length);"
      " for (var i = 0; i + 1 < flat.length; i += 2) { var p = t.wgs84togcj02(flat[i], flat[i + 1]);"
      " var ok = p instanceof Array && p.length === 2; out[i] = ok ? p[0] : NaN; out[i + 1] = ok ? p[1] : NaN; }"
      " return out; })"));
  if (!convert_all.isCallable()) return converted;
  // The pairs are laid flat: (a,b),(c,d) becomes [a,b,c,d], with each longitude at an even index
  // and its latitude at the next odd one.
  QJSValue flat = engine.newArray(static_cast<quint32>(2 * wgs84.size()));
  for (std::size_t i = 0; i < wgs84.size(); ++i) {
    flat.setProperty(static_cast<quint32>(2 * i), QJSValue(wgs84[i].lng));
    flat.setProperty(static_cast<quint32>(2 * i + 1), QJSValue(wgs84[i].lat));
  }
  // The coordtransform object goes in as t, so the helper calls the loaded module's own
  // wgs84togcj02.
  const QJSValue out = convert_all.call({target, flat});
  if (!out.isArray()) return converted;
  for (std::size_t i = 0; i < wgs84.size(); ++i) {
    // A non-finite input pair went through the script too, but it is left as nullopt to match
    // Wgs84ToGcj02, which refuses such pairs.
    if (!std::isfinite(wgs84[i].lng) || !std::isfinite(wgs84[i].lat)) continue;
    const QJSValue lng = out.property(static_cast<quint32>(2 * i));
    const QJSValue lat = out.property(static_cast<quint32>(2 * i + 1));
    // Only numbers, as the single conversion reads only numeric texts back.
    if (!lng.isNumber() || !lat.isNumber()) continue;
    const catalogue::LngLat pair{lng.toNumber(), lat.toNumber()};
    if (std::isfinite(pair.lng) && std::isfinite(pair.lat)) converted[i] = pair;
  }
  return converted;
}

std::optional<catalogue::LngLat> Gcj02ToWgs84(ScriptHost& host, catalogue::LngLat gcj02) {
  // Corrections go on well below the tolerance, so that the position found
  // is within it too, not only its conversion.
  constexpr double kAim = kInverseTolerance / 100;
  catalogue::LngLat wgs84 = gcj02;
  std::optional<catalogue::LngLat> within;  // the last position whose conversion is within the tolerance
  // Each step converts the guess w, measures the gap from the target on both axes, and moves w by
  // that gap.
  for (int step = 0; step < kInverseSteps; ++step) {
    const std::optional<catalogue::LngLat> converted = Wgs84ToGcj02(host, wgs84);
    if (!converted) return std::nullopt;
    const double lng_error = gcj02.lng - converted->lng;
    const double lat_error = gcj02.lat - converted->lat;
    const double error = std::max(std::fabs(lng_error), std::fabs(lat_error));
    // The larger of the two axis errors decides; once it is below the aim, w is returned at once.
    if (error < kAim) return wgs84;
    // Stored as the position before its correction; an error at or above the tolerance clears any
    // earlier hit, so only the last step's position can be returned.
    within = error < kInverseTolerance ? std::optional(wgs84) : std::nullopt;
    wgs84.lng += lng_error;
    wgs84.lat += lat_error;
  }
  // Reached only after kInverseSteps steps with the error never below the aim.
  return within;
}

std::string EcmaNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Negative zero compares equal to zero, so it prints as "0" too.
  if (value == 0) return "0";
  // Shortest digits that read back as the same double: "d.ddde±x".
  char buffer[40];
  // Scientific format with no precision gives the shortest digits that round-trip, e.g. 1234.5
  // becomes "1.2345e+03"; 40 characters is enough room for any double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  const int k = static_cast<int>(digits.size());
  // n is the decimal exponent plus one, the place of the decimal point among the digits; atoi
  // accepts the "+03" form. For 1234.5, digits is "12345", so k=5 and n=4.
  const int n = std::atoi(std::string(text.substr(e_at + 1)).c_str()) + 1;
  std::string out = value < 0 ? "-" : "";
  // A whole number up to 21 digits is padded with zeros: 1e20 gives digits "1", n=21, and so "1"
  // followed by twenty zeros.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

}  // namespace tavimo::geo
