// GPX 1.0 / 1.1 and KML 2.2 through expat, fed in chunks as they are read.

#include <expat.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tracks/track_builder.h"
#include "tracks/track_text.h"

namespace tavimo::tracks {
namespace {

// Stands for any point field the file lacks, or whose text does not parse.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Expat gives a name in a namespace as "URI" kNameSeparator "local name".
constexpr char kNameSeparator = '\x01';
// The bytes handed to expat at a time.
constexpr int kChunkBytes = 1 << 20;
// Elements nested deeper than this stop the read as malformed.
constexpr std::size_t kMostDepth = 256;

// The empty entry last accepts elements with no namespace at all.
constexpr std::array<std::string_view, 3> kGpxNamespaces = {
    "http://www.topografix.com/GPX/1/1", "http://www.topografix.com/GPX/1/0", ""};
constexpr std::array<std::string_view, 6> kKmlNamespaces = {
    "http://www.opengis.net/kml/2.2", "http://www.opengis.net/kml/2.3", "http://earth.google.com/kml/2.2",
    "http://earth.google.com/kml/2.1", "http://earth.google.com/kml/2.0", ""};
// The extension namespace is matched only for Track and coord, in KmlTag.
constexpr std::string_view kGxNamespace = "http://www.google.com/kml/ext/2.2";

// The elements the readers act on.
enum class Tag : std::uint8_t {
  // Elements that are not listed, or whose namespace is unknown, still get kOther pushed on the
  // open stack, so parent checks keep the right depth.
  kOther,
  // GPX
  kGpx, kMetadata, kName, kTrk, kTrkseg, kTrkpt, kRte, kRtept, kWpt, kEle, kTime,
  // KML (kName too)
  kKml, kDocument, kPlacemark, kPoint, kLineString, kCoordinates, kTrack, kWhen, kCoord, kTimeStamp,
};

template <std::size_t N>
bool OneOf(std::string_view ns, const std::array<std::string_view, N>& list) {
  for (const std::string_view known : list) {
    if (ns == known) return true;
  }
  return false;
}

struct Name {
  std::string_view ns;
  std::string_view local;
};

// A name with no separator has no namespace, so its ns is empty and matches the "" entries of the
// namespace lists.
Name Split(std::string_view name) {
  const std::size_t cut = name.find(kNameSeparator);
  if (cut == std::string_view::npos) return {{}, name};
  return {name.substr(0, cut), name.substr(cut + 1)};
}

Tag GpxTag(const Name& name) {
  // Only the namespace gates the match, so an element with a listed local name in a foreign
  // namespace stays kOther.
  if (!OneOf(name.ns, kGpxNamespaces)) return Tag::kOther;
  static constexpr std::array<std::pair<std::string_view, Tag>, 11> kTags = {{
      {"gpx", Tag::kGpx}, {"metadata", Tag::kMetadata}, {"name", Tag::kName}, {"trk", Tag::kTrk},
      {"trkseg", Tag::kTrkseg}, {"trkpt", Tag::kTrkpt}, {"rte", Tag::kRte}, {"rtept", Tag::kRtept},
      {"wpt", Tag::kWpt}, {"ele", Tag::kEle}, {"time", Tag::kTime},
  }};
  for (const auto& [local, tag] : kTags) {
    if (name.local == local) return tag;
  }
  return Tag::kOther;
}

Tag KmlTag(const Name& name) {
  const bool kml = OneOf(name.ns, kKmlNamespaces);
  // gx:Track and gx:coord (KML 2.3 has them in its own namespace).
  if (kml || name.ns == kGxNamespace) {
    if (name.local == "Track") return Tag::kTrack;
    if (name.local == "coord") return Tag::kCoord;
  }
  if (!kml) return Tag::kOther;
  static constexpr std::array<std::pair<std::string_view, Tag>, 9> kTags = {{
      {"kml", Tag::kKml}, {"Document", Tag::kDocument}, {"Placemark", Tag::kPlacemark}, {"name", Tag::kName},
      {"Point", Tag::kPoint}, {"LineString", Tag::kLineString}, {"coordinates", Tag::kCoordinates},
      {"when", Tag::kWhen}, {"TimeStamp", Tag::kTimeStamp},
  }};
  for (const auto& [local, tag] : kTags) {
    if (name.local == local) return tag;
  }
  return Tag::kOther;
}

// A point whose element is open: what its attributes and children said.
struct OpenPoint {
  // NaN until an attribute or child sets it, so a missing value reaches the builder as NaN.
  double lat = kNaN, lng = kNaN, ele = kNaN, time = kNaN;
  std::string name;
};

// The state the expat callbacks share.
struct XmlState {
  XML_Parser parser = nullptr;
  TrackBuilder* builder = nullptr;
  TrackFile* file = nullptr;
  // Set by the first start element, which also fixes the file's format.
  bool format_known = false;
  // Holds only the first failure; later StopWith calls leave it unchanged.
  ParseOutcome outcome;
  // Tags of the elements now open, innermost last.
  std::vector<Tag> open;
  CappedText text;       // character data of the innermost element read as text
  // True from the start of a text element until the next start or end, so text of its children or
  // after its children is not mixed in.
  bool collecting = false;
  // GPX
  OpenPoint point;
  bool line_has_time = false;  // a time element met on the open trkseg
  std::string trk_name;        // of the open trk or rte
  // Index in file.lines of the first line made inside the open trk or rte, so its name can be
  // given to each of them.
  std::size_t trk_first_line = 0;
  // KML
  bool document_named = false;
  std::string placemark_name;
  double placemark_time = kNaN;
  // Where the open Placemark's lines and waypoints begin, so its name and time reach only those.
  std::size_t placemark_first_line = 0, placemark_first_waypoint = 0;
  std::string coordinates;     // LineString coordinates not yet read (a tuple cut by a chunk)
  std::vector<double> whens;   // of the open gx:Track
};

// open.back() is the element itself, so up 1 is its parent and up 2 its grandparent; kOther when
// the stack is not that deep, as for the root.
Tag Parent(const XmlState& state, std::size_t up = 1) {
  return state.open.size() > up ? state.open[state.open.size() - 1 - up] : Tag::kOther;
}

// XML_FALSE makes the stop final rather than resumable; callbacks also test outcome.code so any
// event expat still delivers is ignored.
void StopWith(XmlState& state, TrackReadCode code, std::string reason) {
  if (state.outcome.code == TrackReadCode::kOk) {
    state.outcome.code = code;
    state.outcome.reason = std::move(reason);
  }
  XML_StopParser(state.parser, XML_FALSE);
}

// Stops the parser when the builder says the read is over.
void Follow(XmlState& state, bool go_on) {
  // The reason code comes from the builder's Stopped(), with no text.
  if (!go_on) StopWith(state, state.builder->Stopped(), {});
}

double AttributeNumber(const XML_Char** attributes, std::string_view wanted) {
  // Expat hands attributes as name, value pairs ended by a null; a value that does not parse gives
  // NaN, as does a missing attribute.
  for (const XML_Char** at = attributes; at[0] != nullptr && at[1] != nullptr; at += 2) {
    if (std::string_view(at[0]) == wanted) return ParseTrackNumber(at[1]).value_or(kNaN);
  }
  return kNaN;
}

// "lng,lat[,alt]" (KML coordinates) or "lng lat [alt]" (gx:coord) into
// `point`; false when it is not two or three numbers.
bool ReadTuple(std::string_view tuple, char separator, OpenPoint& point) {
  std::array<double, 3> values{};
  std::size_t count = 0;
  while (true) {
    // With a blank separator any blank splits and the rest is trimmed, so runs of blanks between
    // numbers count as one.
    std::size_t cut = separator == ' ' ? tuple.find_first_of(" \t\r\n") : tuple.find(separator);
    const std::string_view part = tuple.substr(0, cut);
    // Tested before parsing, so a fourth part fails the tuple.
    if (count == values.size()) return false;
    const auto value = ParseTrackNumber(part);
    if (!value) return false;
    values[count++] = *value;
    if (cut == std::string_view::npos) break;
    tuple.remove_prefix(cut + 1);
    if (separator == ' ') tuple = TrimBlanks(tuple);
  }
  if (count < 2) return false;
  point.lng = values[0];
  point.lat = values[1];
  point.ele = count == 3 ? values[2] : kNaN;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Adds the whitespace-separated tuples of `text` to the open LineString; with
// `all` false the last one is kept back in state.coordinates (more may come).
void ReadLineCoordinates(XmlState& state, bool all) {
  std::string_view rest = state.coordinates;
  std::size_t taken = 0;
  while (!rest.empty()) {
    std::size_t start = 0;
    while (start < rest.size() && IsBlank(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    // Only blanks are left: they are taken and the loop ends.
    if (start == end) {
      taken += rest.size();
      break;
    }
    // A tuple that runs to the end of the buffered text may be cut by the chunk, so it waits
    // unless this is the last call.
    if (end == rest.size() && !all) break;
    OpenPoint point;
    const bool read = ReadTuple(rest.substr(start, end - start), ',', point);
    // A tuple that does not read still reaches the builder, as a point with a NaN position,
    // instead of being passed over.
    if (!state.builder->AddPoint(read ? point.lat : kNaN, read ? point.lng : kNaN, point.ele, kNaN)) {
      Follow(state, false);
      state.coordinates.clear();
      return;
    }
    taken += end;
    rest.remove_prefix(end);
  }
  // Only the consumed prefix is erased, so a cut tuple stays at the front for the next OnText.
  state.coordinates.erase(0, taken);
}

void StartGpx(XmlState& state, Tag tag, const XML_Char** attributes) {
  TrackBuilder& builder = *state.builder;
  const Tag parent = Parent(state);
  switch (tag) {
    case Tag::kTrk:
    case Tag::kRte:
      // Only a trk or rte directly under gpx counts. A route is one line begun here; a track's
      // lines begin at each trkseg.
      if (parent != Tag::kGpx) break;
      state.trk_name.clear();
      state.trk_first_line = state.file->lines.size();
      if (tag == Tag::kRte) builder.BeginLine(LineKind::kRoute);
      break;
    case Tag::kTrkseg:
      if (parent != Tag::kTrk) break;
      // Begun as a track; EndLine gets kPath instead when no time element was met in the segment.
      builder.BeginLine(LineKind::kTrack);
      state.line_has_time = false;
      break;
    case Tag::kTrkpt:
    case Tag::kRtept:
    case Tag::kWpt:
      // Reset so no field of the previous point carries over.
      state.point = OpenPoint{};
      state.point.lat = AttributeNumber(attributes, "lat");
      state.point.lng = AttributeNumber(attributes, "lon");
      break;
    case Tag::kName:
    case Tag::kEle:
    case Tag::kTime:
      // Text is collected whatever the parent; the end handler checks the parent before using it.
      state.collecting = true;
      state.text.clear();
      break;
    default:
      break;
  }
}

void EndGpx(XmlState& state, Tag tag) {
  TrackBuilder& builder = *state.builder;
  const Tag parent = Parent(state);
  switch (tag) {
    case Tag::kName: {
      std::string name = state.text.Name();
      // The first name under metadata or gpx names the file; later ones do not replace it.
      if (parent == Tag::kMetadata || parent == Tag::kGpx) {
        if (state.file->name.empty()) state.file->name = std::move(name);
      } else if (parent == Tag::kTrk || parent == Tag::kRte) {
        state.trk_name = std::move(name);
      } else if (parent == Tag::kWpt) {
        state.point.name = std::move(name);
      }
      break;
    }
    case Tag::kEle:
      if (parent == Tag::kTrkpt || parent == Tag::kRtept || parent == Tag::kWpt) {
        // Text flagged overlong is treated as unreadable.
        state.point.ele = state.text.overlong ? kNaN : ParseTrackNumber(state.text.text).value_or(kNaN);
      }
      break;
    case Tag::kTime:
      if (parent == Tag::kTrkpt || parent == Tag::kRtept || parent == Tag::kWpt) {
        state.point.time = state.text.overlong ? kNaN : ParseTrackTime(state.text.text).value_or(kNaN);
        // Set for any time element of a trkpt, even one whose text does not parse.
        if (parent == Tag::kTrkpt) state.line_has_time = true;
      }
      break;
    case Tag::kTrkpt:
      // Only a trkpt in a trkseg of a trk is added; others are read and dropped.
      if (parent == Tag::kTrkseg && Parent(state, 2) == Tag::kTrk) {
        Follow(state, builder.AddPoint(state.point.lat, state.point.lng, state.point.ele, state.point.time));
      }
      break;
    case Tag::kRtept:
      if (parent == Tag::kRte && Parent(state, 2) == Tag::kGpx) {
        Follow(state, builder.AddPoint(state.point.lat, state.point.lng, state.point.ele, kNaN));
      }
      break;
    case Tag::kWpt:
      if (parent == Tag::kGpx) {
        Follow(state, builder.AddWaypoint(std::move(state.point.name), state.point.lat, state.point.lng,
                                          state.point.time));
      }
      break;
    case Tag::kTrkseg:
      if (parent == Tag::kTrk) builder.EndLine(state.line_has_time ? LineKind::kTrack : LineKind::kPath);
      break;
    case Tag::kTrk:
    case Tag::kRte:
      if (parent != Tag::kGpx) break;
      if (tag == Tag::kRte) builder.EndLine(LineKind::kRoute);
      // Lines of this trk or rte that have no name of their own take its name.
      for (std::size_t i = state.trk_first_line; i < state.file->lines.size(); ++i) {
        if (state.file->lines[i].name.empty()) state.file->lines[i].name = state.trk_name;
      }
      // An unnamed file takes the name of a trk, never of a rte.
      if (tag == Tag::kTrk && state.file->name.empty() && !state.trk_name.empty()) {
        state.file->name = state.trk_name;
      }
      break;
    default:
      break;
  }
}

// Looks at every open element, so a LineString or Point counts at any depth under a Placemark.
bool InPlacemark(const XmlState& state) {
  for (const Tag tag : state.open) {
    if (tag == Tag::kPlacemark) return true;
  }
  return false;
}

void StartKml(XmlState& state, Tag tag) {
  TrackBuilder& builder = *state.builder;
  const Tag parent = Parent(state);
  switch (tag) {
    case Tag::kPlacemark:
      state.placemark_name.clear();
      state.placemark_time = kNaN;
      state.placemark_first_line = state.file->lines.size();
      state.placemark_first_waypoint = state.file->waypoints.size();
      break;
    case Tag::kLineString:
      // A LineString outside a Placemark begins no line, so its coordinates are not added as
      // points.
      if (!InPlacemark(state)) break;
      builder.BeginLine(LineKind::kPath);
      state.coordinates.clear();
      break;
    case Tag::kTrack:
      if (!InPlacemark(state)) break;
      builder.BeginLine(LineKind::kTrack);
      state.whens.clear();
      break;
    case Tag::kCoordinates:
      // Coordinates are only gathered under a LineString or a Point; OnText sends them to
      // state.coordinates rather than state.text.
      if (parent == Tag::kLineString || parent == Tag::kPoint) {
        state.collecting = true;
        state.text.clear();
        state.coordinates.clear();
      }
      break;
    case Tag::kName:
    case Tag::kWhen:
    case Tag::kCoord:
      state.collecting = true;
      state.text.clear();
      break;
    default:
      break;
  }
}

void EndKml(XmlState& state, Tag tag) {
  TrackBuilder& builder = *state.builder;
  const Tag parent = Parent(state);
  switch (tag) {
    case Tag::kName:
      // Only the first Document name is used, and only when the file has none yet.
      if (parent == Tag::kDocument && !state.document_named) {
        state.document_named = true;
        if (state.file->name.empty()) state.file->name = state.text.Name();
      } else if (parent == Tag::kPlacemark) {
        state.placemark_name = state.text.Name();
      }
      break;
    case Tag::kWhen: {
      const double time = state.text.overlong ? kNaN : ParseTrackTime(state.text.text).value_or(kNaN);
      if (parent == Tag::kTrack && builder.LineOpen()) {
        // A time and a coordinate of the same point count once.
        if (state.whens.size() >= builder.LinePoints()) Follow(state, builder.Meet(1));
        state.whens.push_back(time);
      } else if (parent == Tag::kTimeStamp && Parent(state, 2) == Tag::kPlacemark) {
        state.placemark_time = time;
      }
      break;
    }
    case Tag::kCoord:
      if (parent == Tag::kTrack && builder.LineOpen()) {
        OpenPoint point;
        const bool read = !state.text.overlong && ReadTuple(TrimBlanks(state.text.text), ' ', point);
        // True when a when already came for this point, so the builder does not count it a second
        // time.
        const bool counted = builder.LinePoints() < state.whens.size();
        Follow(state,
               builder.AddPoint(read ? point.lat : kNaN, read ? point.lng : kNaN, point.ele, kNaN, counted));
      }
      break;
    case Tag::kCoordinates:
      if (parent == Tag::kLineString && builder.LineOpen()) {
        // The last call, with `all` true, also adds the final tuple kept back while text arrived.
        ReadLineCoordinates(state, true);
      } else if (parent == Tag::kPoint && InPlacemark(state)) {
        OpenPoint point;
        // A Point has one tuple, read from the buffer OnText capped at CappedText::kMostBytes.
        const std::string_view text = TrimBlanks(state.coordinates);
        const bool read = ReadTuple(text, ',', point);
        Follow(state, builder.AddWaypoint({}, read ? point.lat : kNaN, read ? point.lng : kNaN, kNaN));
        state.coordinates.clear();
      }
      break;
    case Tag::kLineString:
      if (builder.LineOpen()) builder.EndLine(LineKind::kPath);
      break;
    case Tag::kTrack:
      if (!builder.LineOpen()) break;
      {
        TrackFile& file = *state.file;
        const std::size_t begin = builder.LineBegin();
        // Times pair with the line's points by order. With 3 coords and 5 whens, 3 times are set
        // and 2 go to skipped; with 5 coords and 3 whens the last 2 keep the time AddPoint gave
        // them.
        const std::size_t points = file.time.size() - begin;
        for (std::size_t i = 0; i < points && i < state.whens.size(); ++i) file.time[begin + i] = state.whens[i];
        // Times with no coordinates to go with them are points without a position.
        if (state.whens.size() > points) file.skipped += state.whens.size() - points;
        // A gx:Track with no when at all ends as a plain path.
        builder.EndLine(state.whens.empty() ? LineKind::kPath : LineKind::kTrack);
        state.whens.clear();
      }
      break;
    case Tag::kPlacemark:
      // The Placemark's name, empty or not, is written over every line and waypoint made inside
      // it, and its TimeStamp becomes the waypoints' time.
      for (std::size_t i = state.placemark_first_line; i < state.file->lines.size(); ++i) {
        state.file->lines[i].name = state.placemark_name;
      }
      for (std::size_t i = state.placemark_first_waypoint; i < state.file->waypoints.size(); ++i) {
        state.file->waypoints[i].name = state.placemark_name;
        state.file->waypoints[i].time = state.placemark_time;
      }
      break;
    default:
      break;
  }
}

void OnStart(void* data, const XML_Char* element, const XML_Char** attributes) {
  auto& state = *static_cast<XmlState*>(data);
  if (state.outcome.code != TrackReadCode::kOk) return;
  // Tested before the push, so the stack never holds more than kMostDepth tags.
  if (state.open.size() >= kMostDepth) {
    StopWith(state, TrackReadCode::kMalformed, "elements nested more than " + std::to_string(kMostDepth) + " deep");
    return;
  }
  const Name name = Split(element);
  // The root decides the format: gpx or kml in a known namespace, anything else ends the read.
  if (!state.format_known) {
    state.format_known = true;
    if (name.local == "gpx" && OneOf(name.ns, kGpxNamespaces)) {
      state.file->format = TrackFormat::kGpx;
    } else if (name.local == "kml" && OneOf(name.ns, kKmlNamespaces)) {
      state.file->format = TrackFormat::kKml;
    } else {
      StopWith(state, TrackReadCode::kUnknownFormat, "root element " + std::string(name.local));
      return;
    }
  }
  // Cleared so an enclosing text element stops collecting at its first child.
  state.collecting = false;
  const bool gpx = state.file->format == TrackFormat::kGpx;
  const Tag tag = gpx ? GpxTag(name) : KmlTag(name);
  // Pushed before the handler runs, so Parent(state) there is the parent of this element.
  state.open.push_back(tag);
  if (gpx) {
    StartGpx(state, tag, attributes);
  } else {
    StartKml(state, tag);
  }
}

void OnEnd(void* data, const XML_Char*) {
  auto& state = *static_cast<XmlState*>(data);
  if (state.outcome.code != TrackReadCode::kOk || state.open.empty()) return;
  // The tag comes from the stack rather than the name; the end handler runs while the element is
  // still on it, so Parent is its parent.
  const Tag tag = state.open.back();
  if (state.file->format == TrackFormat::kGpx) {
    EndGpx(state, tag);
  } else {
    EndKml(state, tag);
  }
  state.collecting = false;
  state.open.pop_back();
}

void OnText(void* data, const XML_Char* text, int length) {
  auto& state = *static_cast<XmlState*>(data);
  // Expat may split one element's text over several calls, so each piece is appended.
  if (!state.collecting || length <= 0 || state.outcome.code != TrackReadCode::kOk) return;
  const auto size = static_cast<std::size_t>(length);
  // collecting is only true while an element is open, so open.back() exists here. LineString
  // tuples are drained as they arrive, so the buffer keeps only a cut tuple.
  if (state.open.back() == Tag::kCoordinates) {
    state.coordinates.append(text, size);
    if (Parent(state) == Tag::kLineString && state.builder->LineOpen()) {
      ReadLineCoordinates(state, false);
    } else if (state.coordinates.size() > CappedText::kMostBytes) {
      // A Point's one tuple is short: what is longer is unreadable.
      state.coordinates.resize(CappedText::kMostBytes);
    }
    return;
  }
  // The end handlers test this CappedText's overlong flag before parsing its text.
  state.text.append(text, size);
}

// A DOCTYPE stops the parse where it starts: its entities are never
// declared, so none is expanded and no external one is looked for.
void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& state = *static_cast<XmlState*>(data);
  StopWith(state, TrackReadCode::kMalformed,
           "line " + std::to_string(XML_GetCurrentLineNumber(state.parser)) + ": a document type declaration");
}

void OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
              const XML_Char*, const XML_Char*) {
  auto& state = *static_cast<XmlState*>(data);
  StopWith(state, TrackReadCode::kMalformed,
           "line " + std::to_string(XML_GetCurrentLineNumber(state.parser)) + ": an entity declaration");
}

struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

ParseOutcome ParseXmlTrack(std::streambuf& bytes, TrackBuilder& builder) {
  // The separator makes expat report names as URI, separator, local name, which Split takes apart.
  const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNameSeparator));
  if (!parser) return {TrackReadCode::kUnreadable, "out of memory"};
  XmlState state;
  state.parser = parser.get();
  state.builder = &builder;
  state.file = &builder.File();
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetEntityDeclHandler(parser.get(), OnEntity);
  // Parameter entities are never parsed, so no external DTD part is read.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  for (;;) {
    // Bytes are read straight into expat's own buffer, with no copy between.
    void* buffer = XML_GetBuffer(parser.get(), kChunkBytes);
    if (buffer == nullptr) return {TrackReadCode::kUnreadable, "out of memory"};
    const std::streamsize got = bytes.sgetn(static_cast<char*>(buffer), kChunkBytes);
    // A read of zero bytes ends the input; parsing it with the final flag tells expat the document
    // is over, so elements left open are reported as an error.
    const bool last = got <= 0;
    const XML_Status status = XML_ParseBuffer(parser.get(), static_cast<int>(last ? 0 : got), last);
    // Checked before the status because a stopped parser also returns an error status; the reason
    // set by StopWith is the one returned.
    if (state.outcome.code != TrackReadCode::kOk) return state.outcome;
    if (status != XML_STATUS_OK) {
      const XML_Error error = XML_GetErrorCode(parser.get());
      return {TrackReadCode::kMalformed, "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                                             ", column " +
                                             std::to_string(XML_GetCurrentColumnNumber(parser.get())) + ": " +
                                             XML_ErrorString(error)};
    }
    if (last) break;
  }
  // Input with no element at all, such as empty input, fired no start handler.
  if (!state.format_known) return {TrackReadCode::kMalformed, "no element"};
  // Lines left open by a document that ended early are closed by expat's
  // error above; one still open here cannot happen, but end it as read.
  if (builder.LineOpen()) builder.EndLine(builder.File().lines.back().kind);
  return {};
}

}  // namespace tavimo::tracks
