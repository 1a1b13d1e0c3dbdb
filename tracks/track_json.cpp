// GeoJSON through nlohmann-json's SAX interface: the document is never held
// whole; each feature is kept only until its object ends.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracks/track_builder.h"
#include "tracks/track_text.h"

namespace tavimo::tracks {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Objects and arrays nested deeper than this stop the read as malformed.
constexpr std::size_t kMostDepth = 64;
// A number of this size or more in a times list counts milliseconds.
constexpr double kMillisecondsFrom = 1e11;
constexpr double kMillisecondsInSecond = 1000;
constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

// A position of a "coordinates" array: the numbers of one innermost array.
struct Position {
  double lng = kNaN, lat = kNaN, ele = kNaN;
  std::uint32_t parent = kNoParent;  // which array one level up holds it (its index at that depth)
  std::uint8_t depth = 0;            // 1 for the "coordinates" array itself
  bool readable = false;
};

// A value of a times list.
struct TimeValue {
  double time = kNaN;
  std::uint32_t parent = kNoParent;  // which inner list holds it (depth 2)
  std::uint8_t depth = 0;            // 1: the list itself, 2: a list inside it
};

// What one object that may be a feature or a geometry said.
struct Record {
  std::string type;
  std::string name;        // "name" at the top, or properties.name
  std::vector<Position> positions;
  std::vector<TimeValue> coord_times, times;
  bool has_coord_times = false, has_times = false;
  std::vector<Record> children;  // its geometry / the geometries of a collection
};

// What an open object or array is to the reader.
enum class Role : std::uint8_t {
  kSkip,          // read past
  kRecord,        // the top object, a feature, a geometry
  kFeatures,      // "features": each object a record
  kGeometries,    // "geometries": each object a record
  kProperties,    // a record's "properties"
  kCoordProperties,  // properties."coordinateProperties"
  kCoordinates,   // an array at some depth of "coordinates"
  kTimes,         // an array of a times list
};

struct Frame {
  Role role = Role::kSkip;
  bool array = false;
  std::string key;            // the member being read (objects)
  std::uint8_t depth = 0;     // of a coordinates or times array: 1 for the outermost
  bool coord_times = false;   // a times list: "coordTimes" (else "times")
  // A coordinates array: whether it held arrays, numbers, other values.
  bool has_arrays = false;
  std::uint8_t numbers = 0;
  bool other = false;
  std::array<double, 3> values = {kNaN, kNaN, kNaN};
};

bool KnownType(std::string_view type) {
  for (const std::string_view known : {"FeatureCollection", "Feature", "GeometryCollection", "Point", "MultiPoint",
                                       "LineString", "MultiLineString", "Polygon", "MultiPolygon"}) {
    if (type == known) return true;
  }
  return false;
}

class GeoJsonReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit GeoJsonReader(TrackBuilder& builder) : builder_(builder) {}

  ParseOutcome Outcome() {
    if (outcome_.code != TrackReadCode::kOk) return outcome_;
    if (!known_) return {TrackReadCode::kUnknownFormat, "a JSON document without a GeoJSON \"type\""};
    return {};
  }

  bool null() override { return Scalar(kNaN, nullptr); }
  bool boolean(bool) override { return Scalar(kNaN, nullptr); }
  bool number_integer(number_integer_t value) override { return Number(static_cast<double>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Number(static_cast<double>(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Number(value); }
  bool string(string_t& value) override { return Scalar(kNaN, &value); }
  bool binary(binary_t&) override { return Scalar(kNaN, nullptr); }

  bool start_object(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_array() override { return Close(); }
  bool key(string_t& value) override {
    if (!frames_.empty()) frames_.back().key = value;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    if (outcome_.code == TrackReadCode::kOk) {
      outcome_ = {TrackReadCode::kMalformed, "byte " + std::to_string(position) + ": " + error.what()};
    }
    return false;
  }

 private:
  bool Stop(TrackReadCode code, std::string reason) {
    if (outcome_.code == TrackReadCode::kOk) outcome_ = {code, std::move(reason)};
    return false;
  }
  bool Follow(bool go_on) { return go_on ? true : Stop(builder_.Stopped(), {}); }

  Record& CurrentRecord() { return records_.back(); }

  // The role of a value about to be read in the innermost open frame.
  Frame ChildFrame(bool array) {
    Frame child;
    child.array = array;
    if (frames_.empty()) {
      if (!array) child.role = Role::kRecord;
      return child;
    }
    const Frame& parent = frames_.back();
    switch (parent.role) {
      case Role::kRecord:
        if (parent.key == "features" && array) child.role = Role::kFeatures;
        if (parent.key == "geometries" && array) child.role = Role::kGeometries;
        if (parent.key == "geometry" && !array) child.role = Role::kRecord;
        if (parent.key == "properties" && !array) child.role = Role::kProperties;
        if (parent.key == "coordinates" && array) {
          child.role = Role::kCoordinates;
          child.depth = 1;
        }
        break;
      case Role::kFeatures:
      case Role::kGeometries:
        if (!array) child.role = Role::kRecord;
        break;
      case Role::kProperties:
      case Role::kCoordProperties:
        if (parent.role == Role::kProperties && parent.key == "coordinateProperties" && !array) {
          child.role = Role::kCoordProperties;
        } else if (array && ((parent.role == Role::kProperties && (parent.key == "coordTimes" || parent.key == "times")) ||
                             (parent.role == Role::kCoordProperties && parent.key == "times"))) {
          child.role = Role::kTimes;
          child.depth = 1;
          child.coord_times = parent.key == "coordTimes";
        }
        break;
      case Role::kCoordinates:
        if (array) {
          child.role = Role::kCoordinates;
          child.depth = static_cast<std::uint8_t>(parent.depth + 1);
        }
        break;
      case Role::kTimes:
        if (array && parent.depth == 1) {
          child.role = Role::kTimes;
          child.depth = 2;
          child.coord_times = parent.coord_times;
        }
        break;
      case Role::kSkip:
        break;
    }
    return child;
  }

  bool Open(bool array) {
    if (frames_.size() >= kMostDepth) {
      return Stop(TrackReadCode::kMalformed, "values nested more than " + std::to_string(kMostDepth) + " deep");
    }
    Frame child = ChildFrame(array);
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      if (parent.role == Role::kCoordinates) parent.has_arrays = true;
      // Anything but a time or a list of them in a times list is an unreadable time.
      if (parent.role == Role::kTimes && child.role != Role::kTimes) PushTime(kNaN);
    }
    if (child.role == Role::kRecord) records_.emplace_back();
    if (child.role == Role::kCoordinates) {
      if (opened_.size() <= child.depth) opened_.resize(child.depth + std::size_t{1}, 0);
      ++opened_[child.depth];
      // A new coordinates list starts the counts afresh.
      if (child.depth == 1) std::fill(opened_.begin() + 2, opened_.end(), 0);
    }
    if (child.role == Role::kTimes) {
      Record& record = CurrentRecord();
      if (child.depth == 1) {
        auto& list = child.coord_times ? record.coord_times : record.times;
        list.clear();
        (child.coord_times ? record.has_coord_times : record.has_times) = true;
        times_inner_ = 0;
      } else {
        ++times_inner_;
      }
    }
    frames_.push_back(std::move(child));
    return true;
  }

  bool Close() {
    if (frames_.empty()) return true;
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    switch (frame.role) {
      case Role::kCoordinates:
        if (!frame.has_arrays) return AddPosition(frame);
        return true;
      case Role::kRecord: {
        Record record = std::move(records_.back());
        records_.pop_back();
        if (frames_.empty()) return EndTop(std::move(record));
        const Frame& parent = frames_.back();
        if (parent.role == Role::kFeatures) return Emit(record, nullptr);
        // A geometry or a member of a collection: its holder emits it.
        if (!records_.empty()) records_.back().children.push_back(std::move(record));
        return true;
      }
      default:
        return true;
    }
  }

  bool AddPosition(const Frame& frame) {
    Position position;
    position.depth = frame.depth;
    position.parent = frame.depth >= 2 ? opened_[frame.depth - 1] - 1 : kNoParent;
    position.readable = !frame.other && frame.numbers >= 2 && std::fabs(frame.values[1]) <= 90 &&
                        std::fabs(frame.values[0]) <= 180;
    position.lng = frame.values[0];
    position.lat = frame.values[1];
    position.ele = frame.numbers >= 3 ? frame.values[2] : kNaN;
    if (!builder_.Meet(1)) return Follow(false);
    CurrentRecord().positions.push_back(position);
    return true;
  }

  void PushTime(double time) {
    const Frame& list = frames_.back();
    Record& record = CurrentRecord();
    auto& times = list.coord_times ? record.coord_times : record.times;
    TimeValue value;
    value.time = time;
    value.depth = list.depth;
    value.parent = list.depth == 2 ? times_inner_ - 1 : kNoParent;
    times.push_back(value);
  }

  bool Number(double value) {
    if (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.role == Role::kCoordinates) {
        if (frame.numbers < 3) frame.values[frame.numbers] = value;
        if (frame.numbers < std::numeric_limits<std::uint8_t>::max()) ++frame.numbers;
        return true;
      }
      if (frame.role == Role::kTimes) {
        PushTime(std::fabs(value) >= kMillisecondsFrom ? value / kMillisecondsInSecond : value);
        return true;
      }
    }
    return Scalar(kNaN, nullptr);
  }

  bool Scalar(double, string_t* text) {
    if (frames_.empty()) return true;
    Frame& frame = frames_.back();
    switch (frame.role) {
      case Role::kCoordinates:
        frame.other = true;
        break;
      case Role::kTimes:
        PushTime(text != nullptr ? ParseTrackTime(*text).value_or(kNaN) : kNaN);
        break;
      case Role::kRecord:
        if (text == nullptr) break;
        if (frame.key == "type") CurrentRecord().type = *text;
        if (frame.key == "name" && frames_.size() == 1) CurrentRecord().name = Capped(*text);
        break;
      case Role::kProperties:
        if (text != nullptr && frame.key == "name") CurrentRecord().name = Capped(*text);
        break;
      default:
        break;
    }
    return true;
  }

  static std::string Capped(const std::string& text) {
    CappedText capped;
    capped.append(text.data(), text.size());
    return capped.Name();
  }

  bool EndTop(Record record) {
    known_ = KnownType(record.type);
    if (!known_) return Stop(TrackReadCode::kUnknownFormat, "a JSON object of type \"" + Capped(record.type) + "\"");
    if (!record.name.empty()) builder_.File().name = record.name;
    return Emit(record, nullptr);
  }

  // Adds the lines and waypoints of `record` (a feature, a geometry or the
  // top object); `feature` is the feature whose properties a geometry takes.
  bool Emit(const Record& record, const Record* feature) {
    const Record& properties = feature != nullptr ? *feature : record;
    const std::string_view type = record.type;
    if (type == "LineString" || type == "MultiLineString") return EmitLines(record, properties);
    if (type == "Point" || type == "MultiPoint") return EmitPoints(record, properties);
    if (type == "Feature") {
      for (const Record& child : record.children) {
        if (!Emit(child, &record)) return false;
      }
      return true;
    }
    if (type == "GeometryCollection") {
      for (const Record& child : record.children) {
        // The members of a collection share its feature's name, not its times.
        Record named;
        named.name = properties.name;
        if (!Emit(child, &named)) return false;
      }
    }
    return true;
  }

  bool EmitPoints(const Record& record, const Record& properties) {
    const std::uint8_t depth = record.type == "Point" ? 1 : 2;
    for (const Position& position : record.positions) {
      const bool readable = position.readable && position.depth == depth;
      if (!builder_.AddWaypoint(properties.name, readable ? position.lat : kNaN,
                                readable ? position.lng : kNaN, kNaN, true)) {
        return Follow(false);
      }
    }
    return true;
  }

  bool EmitLines(const Record& record, const Record& properties) {
    const bool multi = record.type == "MultiLineString";
    const std::uint8_t depth = multi ? 3 : 2;
    const bool timed = properties.has_coord_times || properties.has_times;
    const std::vector<TimeValue>& times = properties.has_coord_times ? properties.coord_times : properties.times;
    // Times by line: for a MultiLineString, a list per line, or one flat
    // list across all its lines.
    const bool flat_times = !multi || std::none_of(times.begin(), times.end(),
                                                   [](const TimeValue& value) { return value.depth == 2; });
    // Where each line's list starts among `times` (each list's values lie together).
    std::vector<std::size_t> line_times;
    if (!flat_times) {
      for (std::size_t i = 0; i < times.size(); ++i) {
        const TimeValue& value = times[i];
        if (value.depth != 2 || value.parent < line_times.size()) continue;
        line_times.resize(value.parent + std::size_t{1}, times.size());
        line_times[value.parent] = i;
      }
    }
    std::size_t flat_index = 0;
    std::uint32_t line = kNoParent;
    std::size_t in_line = 0;
    std::size_t line_times_begin = 0;
    for (const Position& position : record.positions) {
      if (position.depth != depth) {
        ++builder_.File().skipped;  // counted when it was read
        continue;
      }
      const std::uint32_t this_line = multi ? position.parent : 0;
      if (this_line != line || !builder_.LineOpen()) {
        builder_.BeginLine(timed ? LineKind::kTrack : LineKind::kPath, properties.name);
        line = this_line;
        in_line = 0;
        if (!flat_times) line_times_begin = line < line_times.size() ? line_times[line] : times.size();
      }
      double time = kNaN;
      if (timed) {
        if (flat_times) {
          if (flat_index < times.size() && times[flat_index].depth == 1) time = times[flat_index].time;
        } else {
          const std::size_t at = line_times_begin + in_line;
          if (at < times.size() && times[at].depth == 2 && times[at].parent == line) time = times[at].time;
        }
      }
      ++flat_index;
      ++in_line;
      const bool readable = position.readable;
      if (!builder_.AddPoint(readable ? position.lat : kNaN, readable ? position.lng : kNaN, position.ele, time,
                             true)) {
        return Follow(false);
      }
    }
    builder_.EndLine(timed ? LineKind::kTrack : LineKind::kPath);
    return true;
  }

  TrackBuilder& builder_;
  ParseOutcome outcome_;
  bool known_ = false;
  std::vector<Frame> frames_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> opened_;  // coordinates arrays opened so far, by depth
  std::uint32_t times_inner_ = 0;      // inner lists of the open times list so far
};

}  // namespace

ParseOutcome ParseJsonTrack(std::streambuf& bytes, TrackBuilder& builder) {
  builder.File().format = TrackFormat::kGeoJson;
  std::istream stream(&bytes);
  GeoJsonReader reader(builder);
  nlohmann::json::sax_parse(stream, &reader, nlohmann::json::input_format_t::json, true);
  return reader.Outcome();
}

}  // namespace tavimo::tracks
