#include "bridge/map_server.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/loopback_http.h"
#include "bridge/page_access.h"
#include "bridge/static_files.h"
#include "catalogue/map_clusters.h"
#include "catalogue/taken_time.h"
#include "catalogue/thread_name.h"
#include "catalogue/timeline.h"
#include "catalogue/track.h"

namespace tavimo::bridge {
namespace {

constexpr int kBadRequest = 400;
constexpr int kForbiddenStatus = 403;
constexpr int kUnavailable = 503;
constexpr int kNoContent = 204;
constexpr const char* kJson = "application/json";
constexpr int kNotFound = 404;
// How often a handler waiting for the GUI thread looks whether the server stops.
constexpr std::chrono::milliseconds kStopSlice{20};
// The built-in map's own files; public, unlike the photos' data.
constexpr std::string_view kMapPagePrefix = "/map/";
// How long a browser may keep a preflight's answer.
constexpr const char* kPreflightMaxAge = "600";

std::string Result(bool stat, int code, const std::string& message) {
  return nlohmann::json{{"stat", stat}, {"code", code}, {"message", message}, {"data", nullptr}}.dump();
}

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
  return origin;
}

bool FilledIn(const httplib::Request& request, const char* name) {
  return request.has_param(name) && !request.get_param_value(name).empty();
}

// A parameter as a finite number; nullopt when missing or not one.
std::optional<double> NumberParameter(const httplib::Request& request, const char* name) {
  if (!FilledIn(request, name)) return std::nullopt;
  const std::string text = request.get_param_value(name);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> IntegerParameter(const httplib::Request& request, const char* name) {
  const std::optional<double> value = NumberParameter(request, name);
  if (!value || *value != std::floor(*value) || std::fabs(*value) > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::optional<catalogue::Datum> DatumParameter(const httplib::Request& request) {
  const std::string text = request.get_param_value("datum");
  if (text == "wgs84") return catalogue::Datum::kWgs84;
  if (text == "gcj02") return catalogue::Datum::kGcj02;
  return std::nullopt;
}

std::optional<catalogue::ClusterCell> CellParameter(const httplib::Request& request) {
  const auto zoom = IntegerParameter(request, "zoom");
  const auto x = IntegerParameter(request, "x");
  const auto y = IntegerParameter(request, "y");
  if (!zoom || !x || !y || *zoom < 0 || *zoom > catalogue::kDeepestZoom) return std::nullopt;
  return catalogue::ClusterCell{static_cast<int>(*zoom), *x, *y};
}

// The time span "from" and "to" name (either may be left out: the span then
// reaches as far as times go); no filter when neither is given; nullopt
// when one is not an integer or the span is empty.
std::optional<catalogue::TimeFilter> FilterParameter(const httplib::Request& request) {
  const bool has_from = request.has_param("from");
  const bool has_to = request.has_param("to");
  if (!has_from && !has_to) return catalogue::TimeFilter{};
  const auto from = has_from ? IntegerParameter(request, "from") : std::numeric_limits<std::int64_t>::min();
  const auto to = has_to ? IntegerParameter(request, "to") : std::numeric_limits<std::int64_t>::max();
  if (!from || !to || *from >= *to) return std::nullopt;
  return catalogue::TimeFilter{catalogue::TimeRange{*from, *to}};
}

nlohmann::json BoundsJson(const std::optional<catalogue::GeoBounds>& bounds) {
  if (!bounds) return nullptr;
  return {bounds->west, bounds->south, bounds->east, bounds->north};
}

void AnswerBadRequest(httplib::Response& response, const std::string& why) {
  response.status = kBadRequest;
  response.set_content(Result(false, kBadRequest, why), kJson);
}

bool IsMapPagePath(const std::string& path) {
  return path == "/map" || path.compare(0, kMapPagePrefix.size(), kMapPagePrefix) == 0;
}

}  // namespace

std::string TrimCoordinate(const std::string& text) {
  const std::size_t point = text.find('.');
  // 1-based p, or -1 without a point: keep p + 10 characters.
  const std::size_t keep = point == std::string::npos ? 9 : point + 1 + 10;
  return text.substr(0, std::min(keep, text.size()));
}

std::string PointsJson(const catalogue::PointList& points) {
  nlohmann::json array = nlohmann::json::array();
  for (const catalogue::MapPoint& point : points) array.push_back({point.gcj02.lng, point.gcj02.lat});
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
  DescribePhoto describe;
  MakeThumbnail thumbnail;
  std::atomic<bool> stopping = false;
  // The cluster index of the newest points, one per datum, made when first asked.
  std::mutex index_mutex;
  std::array<std::shared_ptr<const catalogue::ClusterIndex>, 2> indexes;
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

  // Who may ask: see JudgeAccess. Sets the CORS headers of those answered;
  // refuses the others before their body is read, and answers preflights.
  httplib::Server::HandlerResponse Gate(const httplib::Request& request, httplib::Response& response) const {
    const RequestOrigin origin = OriginOf(request);
    const Access access = JudgeAccess(origin, port, token);
    if (access != Access::kBadHost && IsMapPagePath(request.path)) return httplib::Server::HandlerResponse::Unhandled;
    if (access == Access::kBadHost || access == Access::kForbidden) {
      response.status = access == Access::kBadHost ? kBadRequest : kForbiddenStatus;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (access == Access::kDirect) {
      response.set_header("Access-Control-Allow-Origin", "*");
    } else if (origin.origin) {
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

  void AnswerPoints(httplib::Response& response) const {
    response.set_content(PointsJson(*points.Snapshot()), kJson);
  }

  void AnswerData(const httplib::Request& request, httplib::Response& response) {
    // Without a position every photo would match, and listing a whole
    // folder on the GUI thread freezes the window.
    if (!FilledIn(request, "lng") || !FilledIn(request, "lat")) {
      response.status = kBadRequest;
      response.set_content(Result(false, kBadRequest, "lng and lat are both required"), kJson);
      return;
    }
    AnswerListing([list = list_at, lng = TrimCoordinate(request.get_param_value("lng")),
                   lat = TrimCoordinate(request.get_param_value("lat"))] { list(lng, lat); },
                  response);
  }

  void AnswerPageFile(const httplib::Request& request, httplib::Response& response) const {
    if (request.path == "/map") {
      // Relative links resolve against "/map/".
      response.set_redirect("/map/?" + std::string(kTokenParameter) + "=" + request.get_param_value(kTokenParameter));
      return;
    }
    const std::optional<StaticFile> file = page_files.Read(request.path.substr(kMapPagePrefix.size()));
    if (!file) {
      response.status = kNotFound;
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(file->bytes, file->media_type);
  }

  // The cluster index of the current points in `datum`.
  std::pair<std::shared_ptr<const catalogue::ClusterIndex>, std::uint64_t> IndexOf(catalogue::Datum datum) {
    auto [current, generation] = points.SnapshotAndGeneration();
    const std::lock_guard lock(index_mutex);
    std::shared_ptr<const catalogue::ClusterIndex>& index = indexes[static_cast<std::size_t>(datum)];
    if (!index || index->Points() != current) index = std::make_shared<catalogue::ClusterIndex>(current, datum);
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

  void AnswerClusters(const httplib::Request& request, httplib::Response& response) {
    const auto datum = DatumParameter(request);
    const auto zoom = IntegerParameter(request, "zoom");
    const auto west = NumberParameter(request, "west");
    const auto south = NumberParameter(request, "south");
    const auto east = NumberParameter(request, "east");
    const auto north = NumberParameter(request, "north");
    const auto filter = FilterParameter(request);
    if (!datum || !zoom || !west || !south || !east || !north) {
      AnswerBadRequest(response, "datum, zoom, west, south, east and north are all required");
      return;
    }
    if (!filter) {
      AnswerBadRequest(response, "from and to are integers, from before to");
      return;
    }
    const auto [index, generation] = IndexOf(*datum);
    nlohmann::json clusters = nlohmann::json::array();
    const int clamped = static_cast<int>(std::clamp<std::int64_t>(*zoom, 0, catalogue::kDeepestZoom));
    for (const catalogue::Cluster& cluster : index->ClustersIn(clamped, {*west, *south, *east, *north}, *filter)) {
      clusters.push_back({{"lng", cluster.position.lng},
                          {"lat", cluster.position.lat},
                          {"count", cluster.count},
                          {"x", cluster.cell.x},
                          {"y", cluster.cell.y},
                          {"id", cluster.first_id},
                          {"oneSpot", cluster.one_spot}});
    }
    const catalogue::Extent extent = index->ExtentOf(*filter);
    const nlohmann::json answer = {{"generation", generation},
                                   {"count", extent.count},
                                   {"zoom", clamped},
                                   {"bounds", BoundsJson(extent.bounds)},
                                   {"clusters", std::move(clusters)}};
    response.set_content(answer.dump(), kJson);
  }

  // What a request about one cell names.
  struct CellQuestion {
    std::shared_ptr<const catalogue::ClusterIndex> index;
    catalogue::ClusterCell cell;
    catalogue::TimeFilter filter;
  };

  // The index, cell and time filter a request names; nullopt, answered 400,
  // when it names no cell or a bad span.
  std::optional<CellQuestion> CellOf(const httplib::Request& request, httplib::Response& response) {
    const auto datum = DatumParameter(request);
    const auto cell = CellParameter(request);
    const auto filter = FilterParameter(request);
    if (!datum || !cell) {
      AnswerBadRequest(response, "datum, zoom, x and y are all required");
      return std::nullopt;
    }
    if (!filter) {
      AnswerBadRequest(response, "from and to are integers, from before to");
      return std::nullopt;
    }
    return CellQuestion{IndexOf(*datum).first, *cell, *filter};
  }

  void AnswerExpand(const httplib::Request& request, httplib::Response& response) {
    const auto asked = CellOf(request, response);
    if (!asked) return;
    const catalogue::Expansion expansion = asked->index->ExpansionOf(asked->cell, asked->filter);
    const nlohmann::json answer = {
        {"zoom", expansion.zoom ? nlohmann::json(*expansion.zoom) : nlohmann::json(nullptr)},
        {"bounds", expansion.count > 0 ? BoundsJson(expansion.bounds) : nlohmann::json(nullptr)}};
    response.set_content(answer.dump(), kJson);
  }

  void AnswerList(const httplib::Request& request, httplib::Response& response) {
    const auto asked = CellOf(request, response);
    if (!asked) return;
    std::vector<std::uint32_t> ids = asked->index->IdsIn(asked->cell, asked->filter);
    std::sort(ids.begin(), ids.end());
    AnswerListing([list = list_ids, ids = std::move(ids)] { list(ids); }, response);
  }

  void AnswerTimeline(httplib::Response& response) {
    const auto [histogram, generation] = TimelineOf();
    nlohmann::json buckets = nlohmann::json::array();
    for (const auto& [start, count] : histogram->buckets) buckets.push_back({start, count});
    const nlohmann::json answer = {{"generation", generation},
                                   {"unit", catalogue::UnitName(histogram->unit)},
                                   {"undated", histogram->undated},
                                   {"buckets", std::move(buckets)}};
    response.set_content(answer.dump(), kJson);
  }

  void AnswerTrack(const httplib::Request& request, httplib::Response& response) {
    const auto datum = DatumParameter(request);
    const auto filter = FilterParameter(request);
    if (!datum) {
      AnswerBadRequest(response, "datum is required");
      return;
    }
    if (!filter) {
      AnswerBadRequest(response, "from and to are integers, from before to");
      return;
    }
    const auto [track, generation] = TrackOf(*datum);
    nlohmann::json days = nlohmann::json::array();
    for (const catalogue::TrackDay& day : track->DaysIn(*filter)) {
      nlohmann::json positions = nlohmann::json::array();
      for (const catalogue::LngLat& position : day.positions) positions.push_back({position.lng, position.lat});
      days.push_back({{"day", catalogue::DayText(day.day * catalogue::kSecondsPerDay)}, {"points", std::move(positions)}});
    }
    const nlohmann::json answer = {{"generation", generation}, {"days", std::move(days)}};
    response.set_content(answer.dump(), kJson);
  }

  // The photo `request` names by its "id", asked on the GUI thread; nullopt
  // when there is none, or the GUI thread did not answer in time.
  std::optional<PhotoSummary> PhotoOf(const httplib::Request& request) {
    const auto id = IntegerParameter(request, "id");
    if (!id || *id < 0 || *id > std::numeric_limits<std::uint32_t>::max() || !describe) return std::nullopt;
    struct Answer {
      std::mutex mutex;
      std::condition_variable done;
      bool answered = false;
      std::optional<PhotoSummary> photo;
    };
    auto answer = std::make_shared<Answer>();
    post([answer, describe = describe, id = static_cast<std::uint32_t>(*id)] {
      std::optional<PhotoSummary> photo = describe(id);
      const std::lock_guard lock(answer->mutex);
      answer->photo = std::move(photo);
      answer->answered = true;
      answer->done.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // In short slices, so that a stop does not wait for a busy window.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!answer->answered && !stopping && std::chrono::steady_clock::now() < deadline) {
      answer->done.wait_for(lock, kStopSlice);
    }
    return answer->photo;
  }

  // The photos at exactly one GCJ-02 position, as "/" gives positions: how
  // many, and the first of them in time order.
  void AnswerSpot(const httplib::Request& request, httplib::Response& response) const {
    const std::optional<double> lng = NumberParameter(request, "lng");
    const std::optional<double> lat = NumberParameter(request, "lat");
    if (!lng || !lat) {
      response.status = kBadRequest;
      return;
    }
    const std::shared_ptr<const catalogue::PointList> snapshot = points.Snapshot();
    std::size_t count = 0;
    const catalogue::MapPoint* first = nullptr;
    for (const catalogue::MapPoint& point : *snapshot) {
      if (point.gcj02.lng != *lng || point.gcj02.lat != *lat) continue;
      ++count;
      // Dated before undated, earlier before later; ties keep the list's order.
      const bool sooner = first != nullptr && point.local_time != catalogue::kUnknownTime &&
                          (first->local_time == catalogue::kUnknownTime || point.local_time < first->local_time);
      if (first == nullptr || sooner) first = &point;
    }
    if (first == nullptr) {
      response.status = kNotFound;
      return;
    }
    response.set_content(nlohmann::json{{"count", count}, {"id", first->id}}.dump(), kJson);
  }

  void AnswerPhoto(const httplib::Request& request, httplib::Response& response) {
    const std::optional<PhotoSummary> photo = PhotoOf(request);
    if (!photo) {
      response.status = kNotFound;
      return;
    }
    const nlohmann::json answer = {{"id", std::stoll(request.get_param_value("id"))},
                                   {"name", photo->name},
                                   {"taken", photo->taken},
                                   {"place", photo->place}};
    // Names are bytes: those that are not UTF-8 show with replacement marks.
    response.set_content(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJson);
  }

  void AnswerThumbnail(const httplib::Request& request, httplib::Response& response) {
    const std::optional<PhotoSummary> photo = PhotoOf(request);
    const std::string png = photo && thumbnail ? thumbnail(photo->path) : std::string();
    if (png.empty()) {
      response.status = kNotFound;
      return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(png, "image/png");
  }

  // Answers a listing handed to the GUI thread as "/data" does.
  void AnswerListing(std::function<void()> listing, httplib::Response& response) {
    switch (ListOnGuiThread(std::move(listing))) {
      case ListingHandOff::State::kDone:
        response.set_content(Result(true, 0, ""), kJson);
        return;
      case ListingHandOff::State::kReplaced:
        response.set_content(Result(true, 0, "replaced by a later listing"), kJson);
        return;
      case ListingHandOff::State::kWaiting:
      case ListingHandOff::State::kTaken:
        response.status = kUnavailable;
        response.set_content(Result(false, kUnavailable, "the window did not take the listing"), kJson);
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
  const auto points_route = [impl](const httplib::Request&, httplib::Response& response) { impl->AnswerPoints(response); };
  const auto data_route = [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerData(request, response);
  };
  // Any method, each alike: the page posts, a person checking with curl gets.
  impl->server.Route("/", points_route);
  impl->server.Route("/data", data_route);
}

MapServer::~MapServer() { Stop(); }

void MapServer::ServeMapPage(const std::string& folder, ListIds list_ids, DescribePhoto describe,
                             MakeThumbnail thumbnail) {
  Impl* impl = impl_.get();
  impl->page_files = StaticFiles(folder);
  impl->list_ids = std::move(list_ids);
  impl->describe = std::move(describe);
  impl->thumbnail = std::move(thumbnail);
  impl->server.Route("/photo", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerPhoto(request, response);
  });
  impl->server.Route("/spot", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerSpot(request, response);
  });
  impl->server.Route("/thumb", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerThumbnail(request, response);
  });
  impl->server.Route("/map|/map/.*", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerPageFile(request, response);
  });
  impl->server.Route("/clusters", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerClusters(request, response);
  });
  impl->server.Route("/expand", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerExpand(request, response);
  });
  impl->server.Route("/list", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerList(request, response);
  });
  impl->server.Route("/timeline", [impl](const httplib::Request&, httplib::Response& response) {
    impl->AnswerTimeline(response);
  });
  impl->server.Route("/track", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->AnswerTrack(request, response);
  });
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
  impl_->server.Shutdown();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace tavimo::bridge
