#include "bridge/map_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/loopback_http.h"
#include "bridge/page_access.h"
#include "bridge/static_files.h"
#include "catalogue/map_clusters.h"
#include "catalogue/taken_time.h"
#include "catalogue/thread_name.h"
#include "catalogue/timeline.h"
#include "catalogue/track.h"
#include "geo/conversion.h"
#include "geo/script_host.h"
#include "tracks/track_shape.h"

namespace tavimo::bridge {
namespace {

constexpr int kBadRequest = 400;
constexpr int kForbiddenStatus = 403;
constexpr int kNotFound = 404;
constexpr int kUnprocessable = 422;
constexpr int kNotImplemented = 501;
constexpr int kUnavailable = 503;
constexpr int kNoContent = 204;
constexpr const char* kJson = "application/json";
// How often a handler waiting for the GUI thread looks whether the server stops.
constexpr std::chrono::milliseconds kStopSlice{20};
// The built-in map's own files; public, unlike the photos' data.
constexpr std::string_view kMapPagePrefix = "/map/";
// How long a browser may keep a preflight's answer.
constexpr const char* kPreflightMaxAge = "600";

// Why a request is not answered as asked: the status and the JSON result's message.
struct Refusal {
  int status;
  std::string reason;
};

// What a route makes of a request: its question, or why it cannot be asked.
template <typename Question>
using Parsed = std::variant<Question, Refusal>;

std::optional<std::string> HeaderOf(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

RequestOrigin OriginOf(const httplib::Request& request) {
  RequestOrigin origin;
  const auto [first, last] = request.headers.equal_range("Host");
  for (auto it = first; it != last; ++it) origin.hosts.push_back(it->second);
  origin.origin = HeaderOf(request, "Origin");
  origin.fetch_site = HeaderOf(request, "Sec-Fetch-Site");
  origin.token = request.get_param_value(kTokenParameter);
  origin.http10 = request.version == "HTTP/1.0";
  return origin;
}

// Reads one request's parameters, each once; the first that is missing or
// malformed is kept as the refusal (400) and ends the reading.
class ParameterReader {
 public:
  explicit ParameterReader(const httplib::Request& request) : request_(request) {}

  // The parameter's text, or empty when it is not given; false when it is
  // given more than once.
  bool OptionalText(const char* name, std::string& text) {
    if (request_.get_param_value_count(name) > 1) return Fail(name, "is given more than once");
    text = request_.get_param_value(name);
    return true;
  }
  // A finite decimal number, as JSON and JavaScript write them.
  bool Number(const char* name, double& number) {
    if (!Whole(name, number, "is not a number")) return false;
    return std::isfinite(number) ? true : Fail(name, "is not a number");
  }
  // A decimal integer: digits, "-" before them for a negative one.
  bool Integer(const char* name, std::int64_t& integer) { return Whole(name, integer, "is not an integer"); }
  // A record id: decimal digits only, within 0 .. 4294967295.
  bool Id(const char* name, std::uint32_t& id) { return Whole(name, id, "is not a photo's id"); }
  // Record ids joined by ",", at least one: rising, each once.
  bool Ids(const char* name, std::vector<std::uint32_t>& ids) {
    std::string text;
    if (!Present(name, text)) return false;
    for (std::size_t from = 0; from <= text.size();) {
      const std::size_t comma = std::min(text.find(',', from), text.size());
      std::uint32_t id = 0;
      const char* end = text.data() + comma;
      const auto [stop, error] = std::from_chars(text.data() + from, end, id);
      if (error != std::errc() || stop != end) return Fail(name, "is not a list of photo ids");
      ids.push_back(id);
      from = comma + 1;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return true;
  }
  // "0" or "1".
  bool Flag(const char* name, bool& flag) {
    std::string text;
    if (!Present(name, text)) return false;
    if (text != "0" && text != "1") return Fail(name, "is neither 0 nor 1");
    flag = text == "1";
    return true;
  }
  // A version: decimal digits within 64 bits; nullopt when not given.
  bool OptionalVersion(const char* name, std::optional<std::uint64_t>& version) {
    if (!request_.has_param(name)) return true;
    std::uint64_t value = 0;
    if (!Whole(name, value, "is not a version")) return false;
    version = value;
    return true;
  }
  bool Datum(catalogue::Datum& datum) {
    std::string text;
    if (!Present("datum", text)) return false;
    if (text == "wgs84") {
      datum = catalogue::Datum::kWgs84;
    } else if (text == "gcj02") {
      datum = catalogue::Datum::kGcj02;
    } else {
      return Fail("datum", "is neither wgs84 nor gcj02");
    }
    return true;
  }
  // The time span "from" and "to" name (either may be left out: the span
  // then reaches as far as times go); no filter when neither is given.
  bool Span(catalogue::TimeFilter& filter) {
    const bool has_from = request_.has_param("from");
    const bool has_to = request_.has_param("to");
    if (!has_from && !has_to) return true;
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    if ((has_from && !Integer("from", from)) || (has_to && !Integer("to", to))) return false;
    if (from >= to) return Fail("from", "is not before to");
    filter = catalogue::TimeRange{from, to};
    return true;
  }
  // The refusal of the first parameter that failed.
  Refusal Refused() const { return {kBadRequest, fault_}; }

 private:
  // The parameter's text; false when it is missing, empty or given twice.
  bool Present(const char* name, std::string& text) {
    if (!OptionalText(name, text)) return false;
    return text.empty() ? Fail(name, "is required") : true;
  }
  // The parameter, present, read whole by from_chars as a `T` (which takes
  // no "+", no blanks and, for an unsigned `T`, no "-"); else refused `why`.
  template <typename T>
  bool Whole(const char* name, T& value, const char* why) {
    std::string text;
    if (!Present(name, text)) return false;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end ? true : Fail(name, why);
  }
  bool Fail(const char* name, const char* why) {
    if (fault_.empty()) fault_ = std::string(name) + " " + why;
    return false;
  }

  const httplib::Request& request_;
  std::string fault_;
};

// The questions the routes ask, each parsed from the request once.

struct NoQuestion {};

// "/data": the trimmed longitude and latitude texts; empty when not given.
struct PositionTexts {
  std::string lng;
  std::string lat;
};

// "/clusters".
struct ClustersQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  int zoom = 0;  // clamped to 0 .. kDeepestZoom
  catalogue::GeoBounds view;
  catalogue::TimeFilter filter;
};

// "/expand" and "/list": one cell of the cluster grid.
struct CellQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  catalogue::ClusterCell cell;
  catalogue::TimeFilter filter;
};

// "/select": the box drawn on the map, in the datum of the layer shown.
struct BoxQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  catalogue::GeoBounds box;
  catalogue::TimeFilter filter;
};

// "/track".
struct TrackQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  catalogue::TimeFilter filter;
};

// "/photo" and "/thumb".
struct PhotoQuestion {
  std::uint32_t id = 0;
};

// "/spot": an exact GCJ-02 position.
struct SpotQuestion {
  double lng = 0;
  double lat = 0;
};

// "/edit/place": photos to a position in the datum of the layer shown.
struct PlaceQuestion {
  std::vector<std::uint32_t> ids;  // rising, each once
  catalogue::LngLat position;
  catalogue::Datum datum = catalogue::Datum::kWgs84;
};

// "/edit/mode".
struct ModeQuestion {
  bool on = false;
};

// "/edit/pending".
struct PendingQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  std::optional<std::uint64_t> since;  // the version the page has drawn
  std::chrono::milliseconds wait{0};   // how long to wait for a newer one
};

// "/tracks/lines": the view in the layer's datum.
struct TrackLinesQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  int zoom = 0;
  tracks::Bounds view;
};

// "/tracks/pick": a click on a track in the layer's datum, and how far from
// it a track point may lie.
struct PickQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  catalogue::LngLat position;
  double metres = 0;
};

// "/places": the start of a place's name.
struct PlacesQuestion {
  std::string text;
  catalogue::Datum datum = catalogue::Datum::kWgs84;
};

// "/near": the photos within a radius of a position in the layer's datum.
struct NearQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  catalogue::LngLat position;
  double km = 0;
  catalogue::TimeFilter filter;
};

// "/convert": a WGS-84 position wanted in another datum.
struct ConvertQuestion {
  catalogue::Datum datum = catalogue::Datum::kWgs84;
  catalogue::LngLat wgs84;
};

// "/map" and "/map/...".
struct PageFileQuestion {
  bool bare = false;     // "/map" itself, without the slash
  std::string relative;  // the file below the folder; "" for its index
  std::string token;
};

Parsed<NoQuestion> ParseNothing(const httplib::Request&) { return NoQuestion{}; }

Parsed<PositionTexts> ParsePositionTexts(const httplib::Request& request) {
  ParameterReader read(request);
  PositionTexts texts;
  // A field not given reads as the empty text, which matches every photo.
  if (!read.OptionalText("lng", texts.lng) || !read.OptionalText("lat", texts.lat)) return read.Refused();
  texts.lng = TrimCoordinate(texts.lng);
  texts.lat = TrimCoordinate(texts.lat);
  return texts;
}

Parsed<ClustersQuestion> ParseClusters(const httplib::Request& request) {
  ParameterReader read(request);
  ClustersQuestion question;
  std::int64_t zoom = 0;
  if (!read.Datum(question.datum) || !read.Integer("zoom", zoom) || !read.Number("west", question.view.west) ||
      !read.Number("south", question.view.south) || !read.Number("east", question.view.east) ||
      !read.Number("north", question.view.north) || !read.Span(question.filter)) {
    return read.Refused();
  }
  question.zoom = static_cast<int>(std::clamp<std::int64_t>(zoom, 0, catalogue::kDeepestZoom));
  return question;
}

Parsed<CellQuestion> ParseCell(const httplib::Request& request) {
  ParameterReader read(request);
  CellQuestion question;
  std::int64_t zoom = 0;
  if (!read.Datum(question.datum) || !read.Integer("zoom", zoom) || !read.Integer("x", question.cell.x) ||
      !read.Integer("y", question.cell.y) || !read.Span(question.filter)) {
    return read.Refused();
  }
  if (zoom < 0 || zoom > catalogue::kDeepestZoom) return Refusal{kBadRequest, "zoom is not within 0 .. 19"};
  question.cell.zoom = static_cast<int>(zoom);
  return question;
}

Parsed<BoxQuestion> ParseBox(const httplib::Request& request) {
  ParameterReader read(request);
  BoxQuestion question;
  catalogue::GeoBounds& box = question.box;
  if (!read.Datum(question.datum) || !read.Number("west", box.west) || !read.Number("south", box.south) ||
      !read.Number("east", box.east) || !read.Number("north", box.north) || !read.Span(question.filter)) {
    return read.Refused();
  }
  if (box.south > box.north) return Refusal{kBadRequest, "south is north of north"};
  return question;
}

Parsed<TrackQuestion> ParseTrack(const httplib::Request& request) {
  ParameterReader read(request);
  TrackQuestion question;
  if (!read.Datum(question.datum) || !read.Span(question.filter)) return read.Refused();
  return question;
}

Parsed<PhotoQuestion> ParsePhoto(const httplib::Request& request) {
  ParameterReader read(request);
  PhotoQuestion question;
  if (!read.Id("id", question.id)) return read.Refused();
  return question;
}

Parsed<SpotQuestion> ParseSpot(const httplib::Request& request) {
  ParameterReader read(request);
  SpotQuestion question;
  if (!read.Number("lng", question.lng) || !read.Number("lat", question.lat)) return read.Refused();
  return question;
}

// The widest longitude and latitude a position may have.
constexpr double kMaxLongitude = 180;
constexpr double kMaxLatitude = 90;

// Reads "lng" and "lat" into `position`: the refusal when either is
// missing or malformed or they lie beyond ±180 and ±90, else nullopt.
std::optional<Refusal> ReadPosition(ParameterReader& read, catalogue::LngLat& position) {
  if (!read.Number("lng", position.lng) || !read.Number("lat", position.lat)) return read.Refused();
  if (std::fabs(position.lng) > kMaxLongitude) return Refusal{kBadRequest, "lng is not within -180 .. 180"};
  if (std::fabs(position.lat) > kMaxLatitude) return Refusal{kBadRequest, "lat is not within -90 .. 90"};
  return std::nullopt;
}

Parsed<PlaceQuestion> ParsePlace(const httplib::Request& request) {
  ParameterReader read(request);
  PlaceQuestion question;
  if (!read.Ids("ids", question.ids)) return read.Refused();
  if (const std::optional<Refusal> refused = ReadPosition(read, question.position)) return *refused;
  if (!read.Datum(question.datum)) return read.Refused();
  return question;
}

Parsed<ModeQuestion> ParseMode(const httplib::Request& request) {
  ParameterReader read(request);
  ModeQuestion question;
  if (!read.Flag("on", question.on)) return read.Refused();
  return question;
}

Parsed<PendingQuestion> ParsePending(const httplib::Request& request) {
  ParameterReader read(request);
  PendingQuestion question;
  std::int64_t wait = 0;
  if (!read.Datum(question.datum) || !read.OptionalVersion("since", question.since) ||
      (request.has_param("wait") && !read.Integer("wait", wait))) {
    return read.Refused();
  }
  if (wait < 0 || wait > MapServer::kMaxPendingWait) return Refusal{kBadRequest, "wait is not within 0 .. 25000"};
  question.wait = std::chrono::milliseconds(wait);
  return question;
}

// The deepest zoom track lines are asked for.
constexpr std::int64_t kDeepestTrackZoom = 22;

Parsed<TrackLinesQuestion> ParseTrackLines(const httplib::Request& request) {
  ParameterReader read(request);
  TrackLinesQuestion question;
  std::int64_t zoom = 0;
  if (!read.Datum(question.datum) || !read.Integer("zoom", zoom) || !read.Number("west", question.view.west) ||
      !read.Number("south", question.view.south) || !read.Number("east", question.view.east) ||
      !read.Number("north", question.view.north)) {
    return read.Refused();
  }
  if (zoom < 0 || zoom > kDeepestTrackZoom) return Refusal{kBadRequest, "zoom is not within 0 .. 22"};
  question.zoom = static_cast<int>(zoom);
  return question;
}

Parsed<PickQuestion> ParsePick(const httplib::Request& request) {
  ParameterReader read(request);
  PickQuestion question;
  if (const std::optional<Refusal> refused = ReadPosition(read, question.position)) return *refused;
  if (!read.Number("metres", question.metres) || !read.Datum(question.datum)) return read.Refused();
  if (!(question.metres > 0)) return Refusal{kBadRequest, "metres is not above 0"};
  return question;
}

Parsed<PlacesQuestion> ParsePlaces(const httplib::Request& request) {
  ParameterReader read(request);
  PlacesQuestion question;
  if (!read.OptionalText("q", question.text) || (request.has_param("datum") && !read.Datum(question.datum))) {
    return read.Refused();
  }
  if (question.text.empty()) return Refusal{kBadRequest, "q is required"};
  if (question.text.size() > MapServer::kMaxPlaceQuery) return Refusal{kBadRequest, "q is longer than 200 bytes"};
  return question;
}

Parsed<NearQuestion> ParseNear(const httplib::Request& request) {
  ParameterReader read(request);
  NearQuestion question;
  if (const std::optional<Refusal> refused = ReadPosition(read, question.position)) return *refused;
  if (!read.Number("km", question.km) || !read.Datum(question.datum) || !read.Span(question.filter)) {
    return read.Refused();
  }
  if (!(question.km > 0) || question.km > MapServer::kMaxNearKm) return Refusal{kBadRequest, "km is not within 0 .. 100"};
  return question;
}

Parsed<ConvertQuestion> ParseConvert(const httplib::Request& request) {
  ParameterReader read(request);
  ConvertQuestion question;
  if (const std::optional<Refusal> refused = ReadPosition(read, question.wgs84)) return *refused;
  if (!read.Datum(question.datum)) return read.Refused();
  return question;
}

// Appends `value` (finite) as JSON writes a number: the shortest text that
// reads back as the same double.
void AppendNumber(std::string& text, double value) {
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  text.append(buffer.data(), written.ptr);
}

// The decimals of a degree that keep a position within a tenth of a screen
// pixel at web-map `zoom` (256-pixel tiles): more would only lengthen the
// answer.
int DecimalsAt(int zoom) {
  constexpr double kTenthPixels = 10 * 256.0 / 360.0;  // tenths of a pixel per degree at zoom 0
  return static_cast<int>(std::ceil(std::log10(kTenthPixels * std::ldexp(1.0, zoom))));
}

// Appends `value` (finite) with at most `decimals` decimals, trailing zeros
// left out.
void AppendRounded(std::string& text, double value, int decimals) {
  std::array<char, 48> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  std::string_view digits(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  if (digits.find('.') != std::string_view::npos) {
    while (digits.back() == '0') digits.remove_suffix(1);
    if (digits.back() == '.') digits.remove_suffix(1);
  }
  if (digits == "-0") digits = "0";
  text += digits;
}

// A conversion engine with the conversion script, for the calling thread
// alone: an engine belongs to the thread that made it.
geo::ScriptHost ConversionHost() {
  geo::ScriptHost host;
  geo::LoadConversionScript(host);
  return host;
}

// `points` without the photos `left_out` (rising).
std::shared_ptr<const catalogue::PointList> PointsWithout(const catalogue::PointList& points,
                                                          const std::vector<std::uint32_t>& left_out) {
  auto kept = std::make_shared<catalogue::PointList>();
  kept->reserve(points.size());
  for (const catalogue::MapPoint& point : points) {
    if (!std::binary_search(left_out.begin(), left_out.end(), point.id)) kept->push_back(point);
  }
  return kept;
}

Parsed<PageFileQuestion> ParsePageFile(const httplib::Request& request) {
  PageFileQuestion question;
  question.bare = request.path.size() < kMapPagePrefix.size();
  if (!question.bare) question.relative = request.path.substr(kMapPagePrefix.size());
  question.token = request.get_param_value(kTokenParameter);
  return question;
}

nlohmann::json BoundsJson(const std::optional<catalogue::GeoBounds>& bounds) {
  if (!bounds) return nullptr;
  return {bounds->west, bounds->south, bounds->east, bounds->north};
}

bool IsMapPagePath(const std::string& path) {
  return path == "/map" || path.compare(0, kMapPagePrefix.size(), kMapPagePrefix) == 0;
}

// Which routes a server has.
enum class RouteSet {
  kAlways,   // from its construction
  kMapPage,  // once ServeMapPage gave it the built-in map's folder
};

}  // namespace

std::string TrimCoordinate(const std::string& text) {
  const std::size_t point = text.find('.');
  // 1-based p, or -1 without a point: keep p + 10 characters.
  const std::size_t keep = point == std::string::npos ? 9 : point + 1 + 10;
  return text.substr(0, std::min(keep, text.size()));
}

std::string PointsJson(const catalogue::PointList& points) {
  nlohmann::json array = nlohmann::json::array();
  for (const catalogue::MapPoint& point : points) {
    // The AMap page draws the photos off the prime meridian, as it was made to.
    if (catalogue::OnMap(point.gcj02)) array.push_back({point.gcj02.lng, point.gcj02.lat});
  }
  return array.dump();
}

// Listings handed to the GUI thread, shared with the tasks posted there (which
// may outlive the server). Only the newest listing not yet taken is kept: a
// newer one replaces it, since the list shows the last listing's photos
// either way.
struct ListingHandOff {
  enum class State { kWaiting, kTaken, kDone, kReplaced };
  struct Listing {
    std::function<void()> list;  // fills the window's list; GUI thread only
    State state = State::kWaiting;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<Listing> pending;
  bool closed = false;

  // Runs on the GUI thread: lists the pending listing, if any is left.
  void TakeAndList() {
    std::shared_ptr<Listing> listing;
    {
      const std::lock_guard lock(mutex);
      if (closed || !pending) return;
      listing = std::exchange(pending, nullptr);
      listing->state = State::kTaken;
    }
    listing->list();
    {
      const std::lock_guard lock(mutex);
      listing->state = State::kDone;
    }
    changed.notify_all();
  }
};

struct MapServer::Impl {
  Impl(const catalogue::MapPointStore& store, Post poster, ListAt lister, std::chrono::milliseconds wait)
      : points(store), post(std::move(poster)), list_at(std::move(lister)), timeout(wait) {}

  const catalogue::MapPointStore& points;
  Post post;
  ListAt list_at;
  std::chrono::milliseconds timeout;
  std::string token = NewAccessToken();
  std::shared_ptr<ListingHandOff> hand_off = std::make_shared<ListingHandOff>();
  StaticFiles page_files;
  ListIds list_ids;
  ListIds select_ids;  // "/select"; list_ids when not given
  DescribePhoto describe;
  MakeThumbnail thumbnail;
  // Where "/places" finds places.
  std::mutex place_mutex;
  PlaceSearchSource place_search;
  std::atomic<bool> stopping = false;
  // The "/edit/" routes' hooks and the pending positions last published.
  using Ids = std::vector<std::uint32_t>;
  std::mutex edit_mutex;
  MapEditHooks edit_hooks;
  std::shared_ptr<const PendingView> pending;
  // The tracks last published (under edit_mutex, as a long poll waits for
  // either), and the long polls waiting for a newer view or tracks.
  std::shared_ptr<const TrackLayers> track_layers;
  std::condition_variable published;
  std::size_t pending_waiters = 0;
  std::shared_ptr<const Ids> pending_ids = std::make_shared<const Ids>();  // rising, each once
  // The "pending" list of the last view answered, one per datum.
  std::mutex pending_list_mutex;
  std::array<std::shared_ptr<const PendingView>, 2> pending_list_views;
  std::array<std::shared_ptr<const std::string>, 2> pending_lists;  // JSON array texts
  // The cluster index of the newest points, one per datum, made when first
  // asked; the points and the pending photos left out of it that it was made for.
  std::mutex index_mutex;
  std::array<std::shared_ptr<const catalogue::ClusterIndex>, 2> indexes;
  std::array<std::shared_ptr<const catalogue::PointList>, 2> index_points;
  std::array<std::shared_ptr<const Ids>, 2> index_left_out;
  // The histogram of the newest points and the points it was made for.
  std::mutex timeline_mutex;
  std::shared_ptr<const catalogue::PointList> timeline_points;
  std::shared_ptr<const catalogue::Histogram> timeline;
  // The track of the newest points, one per datum, made when first asked.
  std::mutex track_mutex;
  std::array<std::shared_ptr<const catalogue::TrackIndex>, 2> tracks;
  std::array<std::uint64_t, 2> track_generations{};  // the generation each track's points are of
  LoopbackHttpServer server;
  std::thread thread;
  int port = 0;
  bool started = false;
  bool stopped = false;

  // Who may ask: see JudgeHost and JudgeAccess. Every route needs a request
  // addressed to this server; the built-in map's files are public, the rest
  // is for callers that are no web page and for our own pages. Sets the CORS
  // headers of those answered; refuses the others before their body is
  // read, and answers preflights.
  httplib::Server::HandlerResponse Gate(const httplib::Request& request, httplib::Response& response) const {
    const RequestOrigin origin = OriginOf(request);
    const Access host = JudgeHost(origin, port);
    if (host == Access::kBadHost) {
      AnswerFailure(response, kBadRequest, "one Host header is required");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (host == Access::kForbidden) {
      AnswerFailure(response, kForbiddenStatus, "the request is not addressed to 127.0.0.1 or localhost");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (IsMapPagePath(request.path)) return httplib::Server::HandlerResponse::Unhandled;
    const Access access = JudgeAccess(origin, port, token);
    if (access != Access::kDirect && access != Access::kOwnPage) {
      AnswerFailure(response, kForbiddenStatus, "a web page needs this run's token");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (access == Access::kDirect) {
      response.set_header("Access-Control-Allow-Origin", "*");
    } else if (origin.origin && !origin.origin->empty()) {
      response.set_header("Access-Control-Allow-Origin", *origin.origin);
      response.set_header("Vary", "Origin");
    }
    if (access == Access::kOwnPage && request.method == "OPTIONS" &&
        request.has_header("Access-Control-Request-Method")) {
      AnswerPreflight(request, response);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  static void AnswerPreflight(const httplib::Request& request, httplib::Response& response) {
    response.status = kNoContent;
    // Every method is answered alike, so the one asked for is allowed.
    response.set_header("Access-Control-Allow-Methods", request.get_header_value("Access-Control-Request-Method"));
    if (request.has_header("Access-Control-Request-Headers")) {
      response.set_header("Access-Control-Allow-Headers", request.get_header_value("Access-Control-Request-Headers"));
    }
    // Chromium asks before a page reaches a loopback address.
    if (request.get_header_value("Access-Control-Request-Private-Network") == "true") {
      response.set_header("Access-Control-Allow-Private-Network", "true");
    }
    response.set_header("Access-Control-Max-Age", kPreflightMaxAge);
  }

  // A route's handler: parses the request with `parse`, once, and answers
  // its question with `answer`, or its refusal with the JSON result.
  template <typename Question>
  httplib::Server::Handler Bind(Parsed<Question> (*parse)(const httplib::Request&),
                                void (Impl::*answer)(const Question&, httplib::Response&)) {
    return [this, parse, answer](const httplib::Request& request, httplib::Response& response) {
      const Parsed<Question> parsed = parse(request);
      if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        AnswerFailure(response, refusal->status, refusal->reason);
        return;
      }
      (this->*answer)(std::get<Question>(parsed), response);
    };
  }

  // A route: its path pattern, when the server has it, and its handler.
  struct RouteEntry {
    const char* pattern;
    RouteSet set;
    httplib::Server::Handler handler;
  };

  // Every route of the server, in one place.
  std::vector<RouteEntry> RouteTable() {
    return {
        {"/", RouteSet::kAlways, Bind(ParseNothing, &Impl::AnswerPoints)},
        {"/data", RouteSet::kAlways, Bind(ParsePositionTexts, &Impl::AnswerData)},
        {"/map|/map/.*", RouteSet::kMapPage, Bind(ParsePageFile, &Impl::AnswerPageFile)},
        {"/clusters", RouteSet::kMapPage, Bind(ParseClusters, &Impl::AnswerClusters)},
        {"/heat", RouteSet::kMapPage, Bind(ParseClusters, &Impl::AnswerHeat)},
        {"/expand", RouteSet::kMapPage, Bind(ParseCell, &Impl::AnswerExpand)},
        {"/list", RouteSet::kMapPage, Bind(ParseCell, &Impl::AnswerList)},
        {"/select", RouteSet::kMapPage, Bind(ParseBox, &Impl::AnswerSelect)},
        {"/places", RouteSet::kMapPage, Bind(ParsePlaces, &Impl::AnswerPlaces)},
        {"/near", RouteSet::kMapPage, Bind(ParseNear, &Impl::AnswerNear)},
        {"/convert", RouteSet::kMapPage, Bind(ParseConvert, &Impl::AnswerConvert)},
        {"/timeline", RouteSet::kMapPage, Bind(ParseNothing, &Impl::AnswerTimeline)},
        {"/track", RouteSet::kMapPage, Bind(ParseTrack, &Impl::AnswerTrack)},
        {"/photo", RouteSet::kMapPage, Bind(ParsePhoto, &Impl::AnswerPhoto)},
        {"/thumb", RouteSet::kMapPage, Bind(ParsePhoto, &Impl::AnswerThumbnail)},
        {"/spot", RouteSet::kMapPage, Bind(ParseSpot, &Impl::AnswerSpot)},
        {"/edit/place", RouteSet::kMapPage, Bind(ParsePlace, &Impl::AnswerPlace)},
        {"/edit/mode", RouteSet::kMapPage, Bind(ParseMode, &Impl::AnswerMode)},
        {"/edit/pending", RouteSet::kMapPage, Bind(ParsePending, &Impl::AnswerPending)},
        {"/tracks", RouteSet::kMapPage, Bind(ParseNothing, &Impl::AnswerTracks)},
        {"/tracks/lines", RouteSet::kMapPage, Bind(ParseTrackLines, &Impl::AnswerTrackLines)},
        {"/tracks/pick", RouteSet::kMapPage, Bind(ParsePick, &Impl::AnswerPick)},
    };
  }

  // Routes the table's routes of `set`.
  void RouteAll(RouteSet set) {
    for (RouteEntry& route : RouteTable()) {
      if (route.set == set) server.Route(route.pattern, std::move(route.handler));
    }
  }

  void AnswerPoints(const NoQuestion&, httplib::Response& response) {
    response.set_content(PointsJson(*points.Snapshot()), kJson);
  }

  void AnswerData(const PositionTexts& position, httplib::Response& response) {
    AnswerListing([list = list_at, position] { list(position.lng, position.lat); }, response);
  }

  void AnswerPageFile(const PageFileQuestion& question, httplib::Response& response) {
    if (question.bare) {
      // Relative links resolve against "/map/".
      response.set_redirect("/map/?" + std::string(kTokenParameter) + "=" + question.token);
      return;
    }
    const std::optional<StaticFile> file = page_files.Read(question.relative);
    if (!file) {
      AnswerFailure(response, kNotFound, "no such file of the map page");
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(file->bytes, file->media_type);
  }

  // The cluster index of the current points in `datum`, the photos with a
  // pending position left out.
  std::pair<std::shared_ptr<const catalogue::ClusterIndex>, std::uint64_t> IndexOf(catalogue::Datum datum) {
    auto [current, generation] = points.SnapshotAndGeneration();
    std::shared_ptr<const Ids> left_out;
    {
      const std::lock_guard lock(edit_mutex);
      left_out = pending_ids;
    }
    const std::lock_guard lock(index_mutex);
    const auto at = static_cast<std::size_t>(datum);
    std::shared_ptr<const catalogue::ClusterIndex>& index = indexes[at];
    if (!index || index_points[at] != current || *index_left_out[at] != *left_out) {
      index = std::make_shared<catalogue::ClusterIndex>(left_out->empty() ? current : PointsWithout(*current, *left_out),
                                                        datum);
      index_points[at] = current;
      index_left_out[at] = left_out;
    }
    return {index, generation};
  }

  // The histogram of the current points.
  std::pair<std::shared_ptr<const catalogue::Histogram>, std::uint64_t> TimelineOf() {
    auto [current, generation] = points.SnapshotAndGeneration();
    const std::lock_guard lock(timeline_mutex);
    if (!timeline || timeline_points != current) {
      timeline = std::make_shared<const catalogue::Histogram>(catalogue::HistogramOf(*current));
      timeline_points = current;
    }
    return {timeline, generation};
  }

  // The track of the current points in `datum`.
  std::pair<std::shared_ptr<const catalogue::TrackIndex>, std::uint64_t> TrackOf(catalogue::Datum datum) {
    auto [current, generation] = points.SnapshotAndGeneration();
    const std::lock_guard lock(track_mutex);
    const auto at = static_cast<std::size_t>(datum);
    std::shared_ptr<const catalogue::TrackIndex>& track = tracks[at];
    if (!track || track->Points() != current) {
      // Within a generation the list only grows at its end: while a scan
      // brings results, each new track sorts only what came.
      track = track && track_generations[at] == generation
                  ? std::make_shared<const catalogue::TrackIndex>(track->Extended(current))
                  : std::make_shared<const catalogue::TrackIndex>(current, datum);
      track_generations[at] = generation;
    }
    return {track, generation};
  }

  void AnswerClusters(const ClustersQuestion& question, httplib::Response& response) {
    const auto [index, generation] = IndexOf(question.datum);
    nlohmann::json clusters = nlohmann::json::array();
    for (const catalogue::Cluster& cluster : index->ClustersIn(question.zoom, question.view, question.filter)) {
      clusters.push_back({{"lng", cluster.position.lng},
                          {"lat", cluster.position.lat},
                          {"count", cluster.count},
                          {"x", cluster.cell.x},
                          {"y", cluster.cell.y},
                          {"id", cluster.first_id},
                          {"oneSpot", cluster.one_spot}});
    }
    const catalogue::Extent extent = index->ExtentOf(question.filter);
    const nlohmann::json answer = {{"generation", generation},
                                   {"count", extent.count},
                                   {"zoom", question.zoom},
                                   {"bounds", BoundsJson(extent.bounds)},
                                   {"clusters", std::move(clusters)}};
    response.set_content(answer.dump(), kJson);
  }

  // The heat layer's squares of the view: their column, row and count, three
  // numbers a square in one flat list, so that a screenful of them stays a
  // small answer that the page reads without an object per square.
  void AnswerHeat(const ClustersQuestion& question, httplib::Response& response) {
    const auto [index, generation] = IndexOf(question.datum);
    const std::vector<catalogue::HeatCell> cells = index->HeatIn(question.zoom, question.view, question.filter);
    std::string flat;
    flat.reserve(cells.size() * 16);
    for (const catalogue::HeatCell& cell : cells) {
      if (!flat.empty()) flat += ',';
      flat += std::to_string(cell.x);
      flat += ',';
      flat += std::to_string(cell.y);
      flat += ',';
      flat += std::to_string(cell.count);
    }
    const nlohmann::json head = {{"generation", generation},
                                 {"zoom", question.zoom},
                                 {"cellPixels", catalogue::kHeatCellPixels}};
    std::string answer = head.dump();
    answer.pop_back();  // the closing brace: the cells follow
    answer += ",\"cells\":[" + flat + "]}";
    response.set_content(answer, kJson);
  }

  void AnswerExpand(const CellQuestion& question, httplib::Response& response) {
    const catalogue::Expansion expansion = IndexOf(question.datum).first->ExpansionOf(question.cell, question.filter);
    const nlohmann::json answer = {
        {"zoom", expansion.zoom ? nlohmann::json(*expansion.zoom) : nlohmann::json(nullptr)},
        {"bounds", expansion.count > 0 ? BoundsJson(expansion.bounds) : nlohmann::json(nullptr)}};
    response.set_content(answer.dump(), kJson);
  }

  void AnswerList(const CellQuestion& question, httplib::Response& response) {
    std::vector<std::uint32_t> ids = IndexOf(question.datum).first->IdsIn(question.cell, question.filter);
    std::sort(ids.begin(), ids.end());
    AnswerListing([list = list_ids, ids = std::move(ids)] { list(ids); }, response);
  }

  // Lists the photos within the box in the window's list, as a cluster's
  // are; the answer's data gives how many there are.
  void AnswerSelect(const BoxQuestion& question, httplib::Response& response) {
    AnswerSelection(IndexOf(question.datum).first->IdsWithin(question.box, question.filter), response);
  }

  // Lists the photos of a place as a box's are.
  void AnswerNear(const NearQuestion& question, httplib::Response& response) {
    const std::optional<catalogue::LngLat> wgs84 = ToWgs84(question.position, question.datum);
    if (!wgs84) {
      AnswerFailure(response, kUnprocessable, "no WGS-84 position converts to this GCJ-02 position");
      return;
    }
    AnswerSelection(IndexOf(question.datum).first->IdsNear(*wgs84, question.km, question.filter), response);
  }

  // Lists photos `ids` (rising) through the selection hook; the answer's
  // data gives how many there are.
  void AnswerSelection(std::vector<std::uint32_t> ids, httplib::Response& response) {
    const nlohmann::json data = {{"count", ids.size()}};
    AnswerListing([list = select_ids ? select_ids : list_ids, ids = std::move(ids)] { list(ids); }, response, data);
  }

  // The places whose names start with the text asked, in the datum asked.
  void AnswerPlaces(const PlacesQuestion& question, httplib::Response& response) {
    PlaceSearchSource source;
    {
      const std::lock_guard lock(place_mutex);
      source = place_search;
    }
    const PlaceSearchState state = source ? source() : PlaceSearchState();
    const std::shared_ptr<const catalogue::PlaceSearch>& search = state.search;
    const std::vector<const catalogue::Place*> found = search ? search->Find(question.text) : std::vector<const catalogue::Place*>();
    std::vector<catalogue::LngLat> positions;
    for (const catalogue::Place* place : found) positions.push_back(place->position);
    if (question.datum == catalogue::Datum::kGcj02 && !positions.empty()) {
      geo::ScriptHost host = ConversionHost();
      const std::vector<std::optional<catalogue::LngLat>> shown = geo::Wgs84ToGcj02All(host, positions);
      // A place that does not convert keeps its WGS-84 position: a few
      // hundred metres off at worst.
      for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = shown[i].value_or(positions[i]);
    }
    nlohmann::json places = nlohmann::json::array();
    for (std::size_t i = 0; i < found.size(); ++i) {
      const catalogue::Place& place = *found[i];
      const catalogue::Region* region = search->RegionOf(place);
      places.push_back({{"name", place.name},
                        {"chinese", place.chinese_name},
                        {"country", place.country},
                        {"region", place.region},
                        {"region_name", region ? region->name : ""},
                        {"region_chinese", region ? region->chinese_name : ""},
                        {"lng", positions[i].lng},
                        {"lat", positions[i].lat},
                        {"population", place.population}});
    }
    nlohmann::json answer = {{"ready", search != nullptr}, {"places", std::move(places)}};
    if (!search && state.unreadable) answer["unreadable"] = true;
    // The table's names are bytes: any that are not UTF-8 show with replacement marks.
    response.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
  }

  // A typed WGS-84 position as the layer shows it.
  void AnswerConvert(const ConvertQuestion& question, httplib::Response& response) {
    std::optional<catalogue::LngLat> shown = question.wgs84;
    if (question.datum == catalogue::Datum::kGcj02) {
      geo::ScriptHost host = ConversionHost();
      shown = geo::Wgs84ToGcj02(host, question.wgs84);
    }
    if (!shown) {
      AnswerFailure(response, kUnprocessable, "this position does not convert to GCJ-02");
      return;
    }
    response.set_content(nlohmann::json{{"lng", shown->lng}, {"lat", shown->lat}}.dump(), kJson);
  }

  void AnswerTimeline(const NoQuestion&, httplib::Response& response) {
    const auto [histogram, generation] = TimelineOf();
    nlohmann::json buckets = nlohmann::json::array();
    for (const auto& [start, count] : histogram->buckets) buckets.push_back({start, count});
    const nlohmann::json answer = {{"generation", generation},
                                   {"unit", catalogue::UnitName(histogram->unit)},
                                   {"undated", histogram->undated},
                                   {"buckets", std::move(buckets)}};
    response.set_content(answer.dump(), kJson);
  }

  void AnswerTrack(const TrackQuestion& question, httplib::Response& response) {
    const auto [track, generation] = TrackOf(question.datum);
    nlohmann::json days = nlohmann::json::array();
    for (const catalogue::TrackDay& day : track->DaysIn(question.filter)) {
      nlohmann::json positions = nlohmann::json::array();
      for (const catalogue::LngLat& position : day.positions) positions.push_back({position.lng, position.lat});
      days.push_back({{"day", catalogue::DayText(day.day * catalogue::kSecondsPerDay)}, {"points", std::move(positions)}});
    }
    const nlohmann::json answer = {{"generation", generation}, {"days", std::move(days)}};
    response.set_content(answer.dump(), kJson);
  }

  // The photo with record id `id`, asked on the GUI thread, or why there is
  // none to give: 501 when the server was given no way to describe photos,
  // 503 when the GUI thread did not answer within the time-out or the
  // server stops, 404 when no photo has this id.
  std::variant<PhotoSummary, Refusal> PhotoOf(std::uint32_t id) {
    if (!describe) return Refusal{kNotImplemented, "this server describes no photos"};
    std::optional<std::optional<PhotoSummary>> answer =
        OnGuiThread<std::optional<PhotoSummary>>([describe = describe, id] { return describe(id); });
    if (!answer) return Refusal{kUnavailable, "the window did not answer in time"};
    if (!*answer) return Refusal{kNotFound, "no photo has this id"};
    return **std::move(answer);
  }

  // What `task` gives, run on the GUI thread; nullopt when the GUI thread did
  // not run it within the hand-off time-out or the server stops meanwhile.
  template <typename T>
  std::optional<T> OnGuiThread(std::function<T()> task) {
    struct Answer {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    post([answer, task = std::move(task)] {
      T value = task();
      const std::lock_guard lock(answer->mutex);
      answer->value = std::move(value);
      answer->done.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // In short slices, so that a stop does not wait for a busy window.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!answer->value && !stopping && std::chrono::steady_clock::now() < deadline) {
      answer->done.wait_for(lock, kStopSlice);
    }
    return std::move(answer->value);
  }

  // `position` in `datum` turned back to WGS-84; nullopt where no WGS-84
  // position converts to it.
  static std::optional<catalogue::LngLat> ToWgs84(catalogue::LngLat position, catalogue::Datum datum) {
    if (datum != catalogue::Datum::kGcj02) return position;
    geo::ScriptHost host = ConversionHost();
    return geo::Gcj02ToWgs84(host, position);
  }

  MapEditHooks EditHooks() {
    const std::lock_guard lock(edit_mutex);
    return edit_hooks;
  }

  // Places photos: every id known to the window, the position turned back
  // to WGS-84, then the place hook.
  void AnswerPlace(const PlaceQuestion& question, httplib::Response& response) {
    const MapEditHooks hooks = EditHooks();
    if (!hooks.place) {
      AnswerFailure(response, kNotImplemented, "this server places no photos");
      return;
    }
    if (!describe) {
      AnswerFailure(response, kNotImplemented, "this server describes no photos");
      return;
    }
    const std::optional<std::optional<std::uint32_t>> unknown =
        OnGuiThread<std::optional<std::uint32_t>>([describe = describe, ids = question.ids] {
          for (const std::uint32_t id : ids) {
            if (!describe(id)) return std::optional(id);
          }
          return std::optional<std::uint32_t>();
        });
    if (!unknown) {
      AnswerFailure(response, kUnavailable, "the window did not answer in time");
      return;
    }
    if (*unknown) {
      AnswerFailure(response, kNotFound, "no photo has id " + std::to_string(**unknown));
      return;
    }
    const std::optional<catalogue::LngLat> wgs84 = ToWgs84(question.position, question.datum);
    if (!wgs84) {
      AnswerFailure(response, kUnprocessable, "no WGS-84 position converts to this GCJ-02 position");
      return;
    }
    hooks.place(question.ids, *wgs84);
    response.set_content(ResultJson(true, 0, ""), kJson);
  }

  void AnswerMode(const ModeQuestion& question, httplib::Response& response) {
    const MapEditHooks hooks = EditHooks();
    if (!hooks.set_edit_mode) {
      AnswerFailure(response, kNotImplemented, "this server has no edit mode");
      return;
    }
    hooks.set_edit_mode(question.on);
    response.set_content(ResultJson(true, 0, ""), kJson);
  }

  // The "pending" list of `view` in `datum` as JSON text, made once for each
  // view (an offset tuned live publishes thousands of positions many times a
  // second): a position that does not convert is left out.
  std::shared_ptr<const std::string> PendingListOf(const std::shared_ptr<const PendingView>& view,
                                                   catalogue::Datum datum) {
    const auto at = static_cast<std::size_t>(datum);
    {
      const std::lock_guard lock(pending_list_mutex);
      if (pending_lists[at] && pending_list_views[at] == view) return pending_lists[at];
    }
    auto list = std::make_shared<std::string>("[");
    if (view) {
      constexpr std::size_t kItemBytes = 64;
      list->reserve(view->ids.size() * kItemBytes);
      const std::size_t count = std::min(view->ids.size(), view->wgs84.size());
      std::vector<std::optional<catalogue::LngLat>> converted;
      if (datum == catalogue::Datum::kGcj02) {
        geo::ScriptHost host = ConversionHost();
        converted = geo::Wgs84ToGcj02All(host, std::span(view->wgs84).first(count));
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::optional<catalogue::LngLat> position =
            datum == catalogue::Datum::kGcj02 ? converted[i] : std::optional(view->wgs84[i]);
        if (!position || !std::isfinite(position->lng) || !std::isfinite(position->lat)) continue;
        *list += list->size() == 1 ? "{\"id\":" : ",{\"id\":";
        *list += std::to_string(view->ids[i]);
        *list += ",\"lng\":";
        AppendNumber(*list, position->lng);
        *list += ",\"lat\":";
        AppendNumber(*list, position->lat);
        if (i < view->gap_seconds.size() && std::isfinite(view->gap_seconds[i])) {
          *list += ",\"gap\":";
          AppendNumber(*list, view->gap_seconds[i]);
        }
        *list += '}';
      }
    }
    *list += ']';
    const std::lock_guard lock(pending_list_mutex);
    pending_list_views[at] = view;
    pending_lists[at] = list;
    return list;
  }

  void AnswerPending(const PendingQuestion& question, httplib::Response& response) {
    std::shared_ptr<const PendingView> view;
    std::shared_ptr<const TrackLayers> layers;
    {
      std::unique_lock lock(edit_mutex);
      if (!edit_hooks.place && !edit_hooks.set_edit_mode) {
        lock.unlock();
        AnswerFailure(response, kNotImplemented, "this server keeps no pending positions");
        return;
      }
      view = pending;
      layers = track_layers;
      const auto version_of = [](const std::shared_ptr<const PendingView>& v) { return v ? v->version : 0; };
      // A long poll waits while the page has the newest view; beyond the
      // bound it is answered at once, as a plain poll.
      if (question.wait.count() > 0 && question.since == version_of(view) && pending_waiters < kMaxPendingWaiters) {
        ++pending_waiters;
        published.wait_for(lock, question.wait,
                           [&] { return stopping || pending != view || track_layers != layers; });
        --pending_waiters;
        view = pending;
        layers = track_layers;
      }
    }
    const std::uint64_t version = view ? view->version : 0;
    std::string answer = "{\"version\":" + std::to_string(version) +
                         ",\"edit_mode\":" + (view && view->edit_mode ? "true" : "false") +
                         ",\"tracks\":" + std::to_string(layers ? layers->version : 0);
    if (question.since == version) {
      answer += ",\"changed\":false}";
    } else {
      answer += ",\"changed\":true,\"pending\":";
      answer += *PendingListOf(view, question.datum);
      answer += '}';
    }
    response.set_content(answer, kJson);
  }

  // The tracks last published; an empty set when none were.
  std::shared_ptr<const TrackLayers> TrackLayersNow() {
    const std::lock_guard lock(edit_mutex);
    return track_layers ? track_layers : std::make_shared<const TrackLayers>();
  }

  void AnswerTracks(const NoQuestion&, httplib::Response& response) {
    const std::shared_ptr<const TrackLayers> layers = TrackLayersNow();
    nlohmann::json list = nlohmann::json::array();
    const auto time = [](double seconds) { return std::isfinite(seconds) ? nlohmann::json(seconds) : nlohmann::json(); };
    for (const TrackLayer& layer : layers->layers) {
      if (!layer.shape) continue;
      const tracks::TrackSummary& summary = layer.shape->Summary();
      nlohmann::json item = {{"id", layer.id},
                             {"name", summary.name},
                             {"start", time(summary.start)},
                             {"end", time(summary.end)},
                             {"start_text", layer.start_text},
                             {"end_text", layer.end_text},
                             {"length_m", summary.length_m},
                             {"points", summary.points},
                             {"bounds", {summary.bounds.west, summary.bounds.south, summary.bounds.east,
                                         summary.bounds.north}}};
      if (std::isfinite(layer.local_offset_seconds)) {
        item["start_local"] = time(summary.start + layer.local_offset_seconds);
        item["end_local"] = time(summary.end + layer.local_offset_seconds);
      }
      list.push_back(std::move(item));
    }
    const nlohmann::json answer = {{"version", layers->version}, {"tracks", std::move(list)}};
    // Names are bytes: those that are not UTF-8 show with replacement marks.
    response.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
  }

  // The lines of every track in the view, simplified for the zoom, in the
  // datum asked for: only the simplified points are converted. Written
  // straight into the answer's text, as a year of logging gives many points.
  void AnswerTrackLines(const TrackLinesQuestion& question, httplib::Response& response) {
    const std::shared_ptr<const TrackLayers> layers = TrackLayersNow();
    tracks::Bounds box = question.view;
    const bool gcj02 = question.datum == catalogue::Datum::kGcj02;
    std::optional<geo::ScriptHost> host;
    if (gcj02) {
      // A GCJ-02 view stands within a few hundred metres of its WGS-84 one.
      constexpr double kShiftMargin = 0.01;
      box = {box.west - kShiftMargin, box.south - kShiftMargin, box.east + kShiftMargin, box.north + kShiftMargin};
    }
    // `line` in the datum asked for; nullopt where a position does not convert.
    const auto shown = [&](const std::vector<catalogue::LngLat>& line) {
      if (!gcj02) return std::vector<std::optional<catalogue::LngLat>>(line.begin(), line.end());
      if (!host) host = ConversionHost();
      return geo::Wgs84ToGcj02All(*host, line);
    };
    const int decimals = DecimalsAt(question.zoom);
    std::string text = "{\"version\":" + std::to_string(layers->version) + ",\"lines\":[";
    bool first_layer = true;
    for (const TrackLayer& layer : layers->layers) {
      if (!layer.shape) continue;
      text += first_layer ? "{\"id\":" : ",{\"id\":";
      first_layer = false;
      text += std::to_string(layer.id) + ",\"lines\":[";
      bool first_line = true;
      for (const std::vector<catalogue::LngLat>& line : layer.shape->LinesAt(question.zoom, box)) {
        text += first_line ? "[" : ",[";
        first_line = false;
        bool first_point = true;
        for (const std::optional<catalogue::LngLat>& at : shown(line)) {
          if (!at || !std::isfinite(at->lng) || !std::isfinite(at->lat)) continue;
          text += first_point ? "[" : ",[";
          first_point = false;
          AppendRounded(text, at->lng, decimals);
          text += ',';
          AppendRounded(text, at->lat, decimals);
          text += ']';
        }
        text += ']';
      }
      text += "]}";
    }
    nlohmann::json waypoints = nlohmann::json::array();
    const bool wraps = box.west > box.east;
    for (const TrackLayer& layer : layers->layers) {
      if (!layer.shape || !layer.shape->File()) continue;
      for (const tracks::Waypoint& waypoint : layer.shape->File()->waypoints) {
        const bool across = wraps ? (waypoint.lng >= box.west || waypoint.lng <= box.east)
                                  : (waypoint.lng >= box.west && waypoint.lng <= box.east);
        if (!across || waypoint.lat < box.south || waypoint.lat > box.north) continue;
        const std::optional<catalogue::LngLat> at = shown({{waypoint.lng, waypoint.lat}})[0];
        if (!at) continue;
        waypoints.push_back({{"id", layer.id}, {"name", waypoint.name}, {"lng", at->lng}, {"lat", at->lat}});
      }
    }
    text += "],\"waypoints\":";
    text += waypoints.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '}';
    response.set_content(text, kJson);
  }

  // A click on a track: turned back to WGS-84 and handed to the pick_track hook.
  void AnswerPick(const PickQuestion& question, httplib::Response& response) {
    const MapEditHooks hooks = EditHooks();
    if (!hooks.pick_track) {
      AnswerFailure(response, kNotImplemented, "this server takes no clicks on tracks");
      return;
    }
    const std::optional<catalogue::LngLat> wgs84 = ToWgs84(question.position, question.datum);
    if (!wgs84) {
      AnswerFailure(response, kUnprocessable, "no WGS-84 position converts to this GCJ-02 position");
      return;
    }
    hooks.pick_track(*wgs84, question.metres);
    response.set_content(ResultJson(true, 0, ""), kJson);
  }

  // Where the map point of photo `id` got its position; kExif for a photo
  // that is not on the map. The points are in the catalogue's order, by
  // rising id.
  catalogue::PositionSource SourceOf(std::uint32_t id) const {
    const std::shared_ptr<const catalogue::PointList> snapshot = points.Snapshot();
    const auto found = std::lower_bound(
        snapshot->begin(), snapshot->end(), id,
        [](const catalogue::MapPoint& point, std::uint32_t wanted) { return point.id < wanted; });
    return found != snapshot->end() && found->id == id ? found->source : catalogue::PositionSource::kExif;
  }

  // The photos at exactly one GCJ-02 position, as "/" gives positions: how
  // many, and the first of them in time order.
  void AnswerSpot(const SpotQuestion& spot, httplib::Response& response) {
    const std::shared_ptr<const catalogue::PointList> snapshot = points.Snapshot();
    std::size_t count = 0;
    const catalogue::MapPoint* first = nullptr;
    for (const catalogue::MapPoint& point : *snapshot) {
      if (point.gcj02.lng != spot.lng || point.gcj02.lat != spot.lat) continue;
      ++count;
      // Dated before undated, earlier before later; ties keep the list's order.
      const bool sooner = first != nullptr && point.local_time != catalogue::kUnknownTime &&
                          (first->local_time == catalogue::kUnknownTime || point.local_time < first->local_time);
      if (first == nullptr || sooner) first = &point;
    }
    if (first == nullptr) {
      AnswerFailure(response, kNotFound, "no photo is at this position");
      return;
    }
    response.set_content(nlohmann::json{{"count", count}, {"id", first->id}}.dump(), kJson);
  }

  void AnswerPhoto(const PhotoQuestion& question, httplib::Response& response) {
    const std::variant<PhotoSummary, Refusal> found = PhotoOf(question.id);
    if (const Refusal* refusal = std::get_if<Refusal>(&found)) {
      AnswerFailure(response, refusal->status, refusal->reason);
      return;
    }
    const PhotoSummary& photo = std::get<PhotoSummary>(found);
    nlohmann::json answer = {
        {"id", question.id}, {"name", photo.name}, {"taken", photo.taken}, {"place", photo.place}};
    // Where the position came from, said only when it is not the EXIF block:
    // the answers about other photos stay as they were.
    const catalogue::PositionSource source = SourceOf(question.id);
    if (source != catalogue::PositionSource::kExif) answer["source"] = catalogue::PositionSourceName(source);
    // Names are bytes: those that are not UTF-8 show with replacement marks.
    response.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
  }

  void AnswerThumbnail(const PhotoQuestion& question, httplib::Response& response) {
    if (!thumbnail) {
      AnswerFailure(response, kNotImplemented, "this server makes no thumbnails");
      return;
    }
    const std::variant<PhotoSummary, Refusal> found = PhotoOf(question.id);
    if (const Refusal* refusal = std::get_if<Refusal>(&found)) {
      AnswerFailure(response, refusal->status, refusal->reason);
      return;
    }
    const std::string png = thumbnail(std::get<PhotoSummary>(found).path);
    if (png.empty()) {
      AnswerFailure(response, kNotFound, "no thumbnail can be made of this photo");
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(png, "image/png");
  }

  // Answers a listing handed to the GUI thread as "/data" does, with `data`
  // in the result once it is listed.
  void AnswerListing(std::function<void()> listing, httplib::Response& response,
                     const nlohmann::json& data = nullptr) {
    switch (ListOnGuiThread(std::move(listing))) {
      case ListingHandOff::State::kDone:
        response.set_content(ResultJson(true, 0, "", data), kJson);
        return;
      case ListingHandOff::State::kReplaced:
        response.set_content(ResultJson(true, 0, "replaced by a later listing", data), kJson);
        return;
      case ListingHandOff::State::kWaiting:
      case ListingHandOff::State::kTaken:
        AnswerFailure(response, kUnavailable, "the window did not take the listing");
        return;
    }
  }

  // Hands the listing to the GUI thread and waits until it is listed or
  // replaced (kDone, kReplaced). Not taken within the time-out it is
  // withdrawn (kWaiting); the hand-off closing ends the wait too (kWaiting or
  // kTaken). The GUI thread never waits here.
  ListingHandOff::State ListOnGuiThread(std::function<void()> list) {
    auto listing = std::make_shared<ListingHandOff::Listing>(ListingHandOff::Listing{std::move(list)});
    std::shared_ptr<ListingHandOff> shared = hand_off;
    {
      const std::lock_guard lock(shared->mutex);
      if (shared->closed) return ListingHandOff::State::kWaiting;
      if (shared->pending) shared->pending->state = ListingHandOff::State::kReplaced;
      shared->pending = listing;
    }
    shared->changed.notify_all();
    post([shared] { shared->TakeAndList(); });
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, timeout,
                             [&] { return listing->state != ListingHandOff::State::kWaiting || shared->closed; });
    if (listing->state == ListingHandOff::State::kWaiting && shared->pending == listing) shared->pending = nullptr;
    // Once taken, the GUI thread is listing it: its end is near.
    shared->changed.wait(lock, [&] { return listing->state != ListingHandOff::State::kTaken || shared->closed; });
    return listing->state;
  }
};

MapServer::MapServer(const catalogue::MapPointStore& points, Post post, ListAt list_at,
                     std::chrono::milliseconds hand_off_timeout)
    : impl_(std::make_unique<Impl>(points, std::move(post), std::move(list_at), hand_off_timeout)) {
  Impl* impl = impl_.get();
  impl->server.SetGate([impl](const httplib::Request& request, httplib::Response& response) {
    return impl->Gate(request, response);
  });
  // Any method, each alike: the page posts, a person checking with curl gets.
  impl->RouteAll(RouteSet::kAlways);
}

MapServer::~MapServer() { Stop(); }

void MapServer::ServeMapPage(const std::string& folder, ListIds list_ids, DescribePhoto describe,
                             MakeThumbnail thumbnail) {
  Impl* impl = impl_.get();
  impl->page_files = StaticFiles(folder);
  impl->list_ids = std::move(list_ids);
  impl->describe = std::move(describe);
  impl->thumbnail = std::move(thumbnail);
  impl->RouteAll(RouteSet::kMapPage);
}

void MapServer::OnSelection(ListIds select_ids) { impl_->select_ids = std::move(select_ids); }

void MapServer::SetPlaceSearch(PlaceSearchSource source) {
  const std::lock_guard lock(impl_->place_mutex);
  impl_->place_search = std::move(source);
}

void MapServer::SetEditHooks(MapEditHooks hooks) {
  const std::lock_guard lock(impl_->edit_mutex);
  impl_->edit_hooks = std::move(hooks);
}

void MapServer::PublishPending(std::shared_ptr<const PendingView> view) {
  auto ids = std::make_shared<Impl::Ids>();
  if (view) ids->assign(view->ids.begin(), view->ids.end());
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  {
    const std::lock_guard lock(impl_->edit_mutex);
    impl_->pending = std::move(view);
    impl_->pending_ids = std::move(ids);
  }
  impl_->published.notify_all();
}

void MapServer::PublishTracks(std::shared_ptr<const TrackLayers> layers) {
  {
    const std::lock_guard lock(impl_->edit_mutex);
    impl_->track_layers = std::move(layers);
  }
  impl_->published.notify_all();
}

bool MapServer::Start(int port) {
  if (impl_->started || impl_->stopped) return false;
  const int bound = impl_->server.BindLoopback(port);
  if (bound < 0) return false;
  impl_->port = bound;
  impl_->started = true;
  impl_->thread = std::thread([impl = impl_.get()] {
    catalogue::NameThisThread("tavimo-listen");
    impl->server.listen_after_bind();
  });
  // A stop that came before the loop runs would be lost: wait until it does.
  for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int MapServer::Port() const { return impl_->port; }

const std::string& MapServer::AccessToken() const { return impl_->token; }

void MapServer::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping = true;
  {
    const std::lock_guard lock(impl_->hand_off->mutex);
    impl_->hand_off->closed = true;
  }
  impl_->hand_off->changed.notify_all();
  {
    // Taken so that no long poll is between its look at `stopping` and its wait.
    const std::lock_guard lock(impl_->edit_mutex);
  }
  impl_->published.notify_all();
  impl_->server.Shutdown();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace tavimo::bridge
